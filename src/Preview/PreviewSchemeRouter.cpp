/*
 * Answers page requests for the preview's own URI scheme by passing each one to the handler of the
 * web view that made it. A request enters at handleRequest, is wrapped in a task and goes to the
 * handler's startTask; the handler later answers through respond or fail, or hears of a stop if
 * WebKit drops the request first. Requests and views are both watched through GObject weak
 * references whose callbacks carry raw pointers, so a reference that has not fired must be removed
 * before the object it points to is destroyed.
 */
#include "Preview/PreviewSchemeRouter.h"

#include <functional>
#include <string>

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "Platform/GLibPtr.h"
#include "Platform/MainThread.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewSchemeTask.h"

namespace quorvel {

namespace {

// The object-data key under which a context stores its router; forContext reads and writes with
// the same key.
constexpr const char *routerKey = "quorvel-preview-scheme-router";

GQuark urlErrorQuark()
{
    // GLib keeps this pointer instead of copying the string, so the domain must have static
    // storage.
    return g_quark_from_static_string(PreviewURLError::domain);
}

std::optional<std::string> text(const char *value)
{
    // Building a std::string from a null pointer is undefined, so null becomes an empty optional.
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// One WebKit scheme request as the handler's task. It holds the request weakly: WebKit keeps the request alive
// while it wants the answer, and its release (navigation, an aborted fetch, the view's end) is the stop.
class WebKitSchemeTask final : public PreviewSchemeTask
{
public:
    // Copies the URL and method at once, so url() and httpMethod() still answer after the request
    // itself has gone.
    explicit WebKitSchemeTask(WebKitURISchemeRequest *request)
        : m_request(request)
        , m_url(text(webkit_uri_scheme_request_get_uri(request)))
        , m_method(text(webkit_uri_scheme_request_get_http_method(request)))
    {
        g_object_weak_ref(G_OBJECT(m_request), &WebKitSchemeTask::released, this);
    }

    ~WebKitSchemeTask() override { forget(); }

    WebKitSchemeTask(const WebKitSchemeTask &) = delete;
    WebKitSchemeTask &operator=(const WebKitSchemeTask &) = delete;

    // Called on a later main-loop turn when WebKit lets the pending request go.
    void setOnStopped(std::function<void()> onStopped) { m_onStopped = std::move(onStopped); }

    std::optional<std::string> url() const override { return m_url; }

    std::optional<std::string> httpMethod() const override { return m_method; }

    void respond(const PreviewSchemeResponse &answer, std::vector<std::uint8_t> body) override
    {
        // Null after an answer as well as after a release, so a second answer also ends here.
        if (!m_request) {
            return; // WebKit no longer wants it
        }
        // Read before the move on the next line, which would leave the body empty and the length
        // 0.
        const auto size = static_cast<gint64>(body.size());
        // The vector moves to the heap so that the GBytes can use its buffer without a copy; the
        // free function deletes it when the last reader lets go.
        auto *owned = new std::vector<std::uint8_t>(std::move(body));
        GBytesPtr bytes(g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t> *>(data); },
            owned));
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
        webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
        webkit_uri_scheme_response_set_content_type(response.get(), answer.mimeType.c_str());
        SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto &[name, value] : answer.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
        // The lambda may capture locals by reference because finish runs it before returning.
        finish([&](WebKitURISchemeRequest *request) {
            webkit_uri_scheme_request_finish_with_response(request, response.get());
        });
    }

    void fail(const Error &error) override
    {
        if (!m_request) {
            return;
        }
        GErrorPtr failure(g_error_new_literal(urlErrorQuark(), error.code(), error.description().c_str()));
        finish(
            [&](WebKitURISchemeRequest *request) { webkit_uri_scheme_request_finish_error(request, failure.get()); });
    }

private:
    // Answers once. A reference is held across the call: WebKit may let the request go while it finishes it.
    void finish(const std::function<void(WebKitURISchemeRequest *)> &answer)
    {
        GObjectPtr<WebKitURISchemeRequest> request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(m_request)));
        // Comes before the answer: otherwise a release during the answer would reach released and
        // report an answered task as stopped.
        forget();
        answer(request.get());
    }

    // Runs after an answer and again from the destructor; the null test keeps the weak reference
    // from being removed twice.
    void forget()
    {
        if (m_request) {
            g_object_weak_unref(G_OBJECT(m_request), &WebKitSchemeTask::released, this);
            m_request = nullptr;
        }
        m_onStopped = nullptr;
    }

    static void released(gpointer data, GObject *)
    {
        auto *self = static_cast<WebKitSchemeTask *>(data);
        // GObject has already used up this weak reference, so clearing the pointer keeps forget
        // from touching a dying object.
        self->m_request = nullptr;
        // The request is being finalised, possibly deep inside WebKit: tell the handler on a later turn.
        if (auto onStopped = std::exchange(self->m_onStopped, nullptr)) {
            invokeOnMainContext(std::move(onStopped));
        }
    }

    WebKitURISchemeRequest *m_request; // weak
    std::optional<std::string> m_url;
    std::optional<std::string> m_method;
    std::function<void()> m_onStopped;
};

// Answers a request directly, without a task, when no handler can take it or handling it threw.
void refuse(WebKitURISchemeRequest *request)
{
    const Error error = PreviewURLError::make(PreviewURLError::noPermissionsToReadFile);
    GErrorPtr failure(g_error_new_literal(urlErrorQuark(), error.code(), error.description().c_str()));
    webkit_uri_scheme_request_finish_error(request, failure.get());
}

} // namespace

// A friend of the router, which lets these plain C callbacks reach its private members.
struct PreviewSchemeRouterAccess
{
    static void handleRequest(WebKitURISchemeRequest *request, gpointer data)
    {
        auto *router = static_cast<PreviewSchemeRouter *>(data);
        // WebKit calls this from C code, through which an exception must not unwind.
        try {
            const auto handler = router->handlerFor(webkit_uri_scheme_request_get_web_view(request));
            if (!handler) {
                refuse(request);
                return;
            }
            auto task = std::make_shared<WebKitSchemeTask>(request);
            // The task stores this callback, so a strong capture of the task would keep it alive
            // for good. Either object may also be gone by the later turn on which the callback
            // runs.
            task->setOnStopped([weakHandler = std::weak_ptr(handler), weakTask = std::weak_ptr(task)] {
                const auto stoppedHandler = weakHandler.lock();
                const auto stoppedTask = weakTask.lock();
                if (stoppedHandler && stoppedTask) {
                    stoppedHandler->stopTask(*stoppedTask);
                }
            });
            handler->startTask(task);
        } catch (const std::exception &exception) {
            PreviewFilePermissions::errorLogger().log(LogType::Error, "previewSchemeRequestFailed error=%{public}s",
                                                      exception.what());
            refuse(request);
        }
    }

    static void viewFinalized(gpointer data, GObject *view)
    {
        // The dying view serves only as a map key here. Its weak reference has fired and needs no
        // removal.
        static_cast<PreviewSchemeRouter *>(data)->m_routes.erase(reinterpret_cast<WebKitWebView *>(view));
    }
};

PreviewSchemeRouter &PreviewSchemeRouter::forContext(WebKitWebContext *context)
{
    if (auto *existing = static_cast<PreviewSchemeRouter *>(g_object_get_data(G_OBJECT(context), routerKey))) {
        return *existing;
    }
    auto *router = new PreviewSchemeRouter();
    // Ties the router's life to the context, which keeps the raw pointer given to the scheme
    // callback below valid.
    g_object_set_data_full(G_OBJECT(context), routerKey, router,
                           [](gpointer data) { delete static_cast<PreviewSchemeRouter *>(data); });
    const std::string scheme(PreviewFilePermissions::scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &PreviewSchemeRouterAccess::handleRequest, router,
                                           nullptr);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return *router;
}

PreviewSchemeRouter::~PreviewSchemeRouter()
{
    // Views may outlive the context's router, and their callbacks would then receive a deleted
    // pointer.
    for (const auto &[view, handler] : m_routes) {
        g_object_weak_unref(G_OBJECT(view), &PreviewSchemeRouterAccess::viewFinalized, this);
    }
}

void PreviewSchemeRouter::attach(WebKitWebView *view, std::weak_ptr<PreviewFilePermissions> handler)
{
    // One weak reference per view, however often it is attached: two calls replace the handler but
    // add one reference, which a single detach removes.
    if (!m_routes.contains(view)) {
        g_object_weak_ref(G_OBJECT(view), &PreviewSchemeRouterAccess::viewFinalized, this);
    }
    m_routes[view] = std::move(handler);
}

void PreviewSchemeRouter::detach(WebKitWebView *view)
{
    // Nothing is erased for a view that was never attached or has already ended, and then there is
    // no weak reference to remove.
    if (m_routes.erase(view) > 0) {
        g_object_weak_unref(G_OBJECT(view), &PreviewSchemeRouterAccess::viewFinalized, this);
    }
}

// Gives null both for an unknown view and for a handler that has been destroyed. Otherwise the
// returned pointer keeps the handler alive while the request is started.
std::shared_ptr<PreviewFilePermissions> PreviewSchemeRouter::handlerFor(WebKitWebView *view) const
{
    const auto found = m_routes.find(view);
    return found == m_routes.end() ? nullptr : found->second.lock();
}

} // namespace quorvel
