/*
 * Implements the preview's web engine on WebKitGTK: it makes web views, compiles content rules and
 * schedules main-loop timers. The engine creates one web context on first use and shares it among
 * its views, while each view has its own content manager and reaches the rest of the program
 * through its delegate. WebKit's signals enter static callbacks that receive the view object as
 * user data, convert the event and call the delegate inside guarded(). A load is announced to the
 * tracker before WebKit hears of it, so later events can be matched to it. Printing, clipboard
 * reads and rule compilation keep their state on the heap until their last callback.
 */
#include "Preview/WebKitPreviewEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <gtkmm/overlay.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include "Platform/Background.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainThread.h"
#include "Platform/Menu.h"
#include "Platform/Paths.h"
#include "Platform/PrintJobEnding.h"
#include "Platform/Responder.h"
#include "Platform/SignalHandler.h"
#include "Platform/WidgetResponders.h"
#include "Platform/Window.h"
#include "Preview/InspectorServer.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewSchemeRouter.h"
#include "Preview/PreviewStatusBubble.h"
#include "Preview/WebKitInspectMenu.h"
#include "Preview/WebKitInspectorDock.h"
#include "Preview/WebKitSupport.h"
#include "Viewers/ViewController.h"

namespace quorvel {

namespace {

using namespace webkitsupport;

// An ephemeral session (nothing on disk) that takes no cookies.
WebKitNetworkSession *newPrivateSession()
{
    // The caller receives the session's reference and has to release it; both uses in makeWebView
    // put it straight into a GObjectPtr. The cookie manager belongs to the session and is not
    // released here.
    WebKitNetworkSession *session = webkit_network_session_new_ephemeral();
    webkit_cookie_manager_set_accept_policy(webkit_network_session_get_cookie_manager(session),
                                            WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
    return session;
}

// The application's own script world, whose globals and message handlers pages cannot see.
constexpr const char *clientWorld = "QuorvelClient";

// WebKit takes a null world name as the page's own world, so every call that accepts a world can
// pass this result on unchanged.
const char *worldName(ScriptWorld world)
{
    return world == ScriptWorld::client ? clientWorld : nullptr;
}

// The first page a web view asks for makes WebKit set up EGL on the main thread, which loads the software GL
// driver where there is no GPU: some 60 ms during which the window does not answer. Setting up a display of our own
// on another thread beforehand leaves the driver loaded for WebKit's (the display is kept for the run, so the
// driver stays). Done only where WebKit paints in shared memory (see prepareEnvironment).
void loadGraphicsDriverAhead()
{
    // The test is for the variable's presence and not its value: setting it to "0" still counts as
    // set and starts the set-up.
    if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) {
        return;
    }

    // Never destroyed: the thread may still use it while the program exits.
    struct Progress
    {
        // Shared by the worker thread and the exit handler. `done` is read and written under
        // `lock`; `changed` wakes an exit that is already waiting.
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
    };

    // Static, so that both captureless lambdas below can reach it; std::atexit takes a plain
    // function pointer, which a capturing lambda cannot become.
    static auto *progress = new Progress;
    Background::run([] {
        const auto finish = [] {
            {
                // The flag changes under the lock so that the waiter cannot test it, find it false
                // and then miss the notification sent before it sleeps. The inner block releases
                // the lock before notifying, so the woken thread does not block on it at once.
                const std::lock_guard held(progress->lock);
                progress->done = true;
            }
            progress->changed.notify_all();
        };
        // Loaded at run time, so a system without the library or without either function just ends
        // with a null display and skips the set-up. The handle is not closed, which keeps the
        // library in the process for WebKit's own use.
        void *library = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        using GetPlatformDisplay = void *(*)(unsigned, void *, const intptr_t *);
        using Initialize = unsigned (*)(void *, int *, int *);
        const auto getDisplay =
            library ? reinterpret_cast<GetPlatformDisplay>(::dlsym(library, "eglGetPlatformDisplay")) : nullptr;
        const auto initialize = library ? reinterpret_cast<Initialize>(::dlsym(library, "eglInitialize")) : nullptr;
        constexpr unsigned surfacelessPlatform = 0x31DD; // EGL_PLATFORM_SURFACELESS_MESA: no display connection
        void *display = getDisplay && initialize ? getDisplay(surfacelessPlatform, nullptr, nullptr) : nullptr;
        if (!display) {
            finish();
            return;
        }
        // Getting the display registered the EGL library's own clean-up at exit, which takes the display apart:
        // a handler registered after it runs before it, and lets an exit wait until the set-up is done.
        std::atexit([] {
            // Returns at once when the set-up has already finished, because the condition is
            // tested before waiting. Otherwise exit is held up for at most two seconds, so a
            // driver that hangs cannot keep the program from ending.
            std::unique_lock held(progress->lock);
            progress->changed.wait_for(held, std::chrono::seconds(2), [] { return progress->done; });
        });
        int major = 0;
        int minor = 0;
        // The version numbers and the result are not used: the call is made for its side effect of
        // loading the driver. finish() follows whether or not it succeeded, so a waiting exit is
        // released either way.
        initialize(display, &major, &minor);
        finish();
    });
}

// A main-loop job; destroying the handle removes it.
class GLibTimer final : public PreviewTimer
{
public:
    GLibTimer(double seconds, bool repeats, std::function<void()> job)
        : m_job(std::make_shared<Job>())
    {
        m_job->work = std::move(job);
        m_job->repeats = repeats;
        // Seconds become whole milliseconds: 0.25 gives 250, 0.0004 rounds to 0, and a negative
        // delay is raised to 0 before the conversion to an unsigned type, where it would otherwise
        // turn into a huge wait. A delay of 0 still runs the job on a later turn of the loop, not
        // here.
        const auto milliseconds = static_cast<guint>(std::max(0.0, std::round(seconds * 1000)));
        // A heap copy of the shared pointer serves as the source's user data. GLib calls the
        // destroy function below when the source goes, by itself or through g_source_remove, and
        // that releases the source's share of the job.
        auto *held = new std::shared_ptr<Job>(m_job);
        m_job->source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, milliseconds,
            +[](gpointer data) -> gboolean {
                // The source's own reference keeps the job alive while it runs, even if its handle goes meanwhile.
                const auto running = *static_cast<std::shared_ptr<Job> *>(data);
                // A one-shot source is about to end, so its id is cleared before the work runs. If
                // the work destroys the handle, the destructor then sees 0 and does not remove a
                // source that is already on its way out.
                if (!running->repeats) {
                    running->source = 0;
                }
                if (running->work) {
                    guarded("timer", running->work);
                }
                // The id is read again after the work: a repeating job whose handle was destroyed
                // during the call finds 0 here and stops, although `repeats` is still true.
                return running->repeats && running->source != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            held, +[](gpointer data) { delete static_cast<std::shared_ptr<Job> *>(data); });
    }

    ~GLibTimer() override
    {
        // The id is cleared before removal because this may run inside the job's own callback,
        // which looks at it once the work returns. With an id of 0 the source has already ended,
        // and removing it again would make GLib complain about an unknown source.
        if (m_job->source != 0) {
            const guint source = m_job->source;
            m_job->source = 0;
            g_source_remove(source);
        }
    }

    GLibTimer(const GLibTimer &) = delete;
    GLibTimer &operator=(const GLibTimer &) = delete;

private:
    struct Job
    {
        std::function<void()> work;
        bool repeats = false;
        guint source = 0;
    };

    std::shared_ptr<Job> m_job;
};

// Owns one reference to a compiled filter and gives it up on destruction. Copying is disabled
// because two copies would each release the same reference. Views share the list through
// shared_ptr, so the filter lives as long as the last view or caller that holds it.
class WebKitContentRuleList final : public ContentRuleList
{
public:
    WebKitContentRuleList(std::string identifier, WebKitUserContentFilter *filter)
        : m_identifier(std::move(identifier))
        , m_filter(filter)
    {}

    ~WebKitContentRuleList() override { webkit_user_content_filter_unref(m_filter); }

    WebKitContentRuleList(const WebKitContentRuleList &) = delete;
    WebKitContentRuleList &operator=(const WebKitContentRuleList &) = delete;

    const std::string &identifier() const override { return m_identifier; }

    WebKitUserContentFilter *filter() const { return m_filter; }

private:
    std::string m_identifier;
    WebKitUserContentFilter *m_filter;
};

// The web view of one viewer: a WebKitWebView in an overlay that also carries the viewer's status in its
// bottom-left corner.
// The Edit menu's Copy for a web view whose editor page said whether it can copy: the command follows the page and
// runs WebKit's copy, which the page answers with its own clipboard data. A page that never said leaves Copy to
// the web view's own key handling.
class PageCopyResponder final : public platform::Responder
{
public:
    PageCopyResponder(WebKitWebView *view, const LocalHTMLWebView &owner)
        : m_view(view)
        , m_owner(owner)
    {}

    // Together with validateMenuItem this gives three states: with no value in pageCanCopy the
    // command is not claimed at all, with false it is claimed but disabled, and with true it is
    // enabled and performed. The value is read at each call, so a change by the page needs no
    // notification here.
    bool respondsToAction(std::string_view action) const override
    {
        return action == "copy:" && m_owner.pageCanCopy.has_value();
    }

    void performAction(std::string_view action, platform::MenuItem *) override
    {
        // Checked again although the menu item was validated, since the page may have changed its
        // answer between the validation and the command.
        if (action == "copy:" && m_owner.pageCanCopy.value_or(false)) {
            webkit_web_view_execute_editing_command(m_view, WEBKIT_EDITING_COMMAND_COPY);
        }
    }

    bool validateMenuItem(platform::MenuItem &item) override
    {
        // Items for other actions are reported as valid: this responder disables nothing but its
        // own Copy.
        return item.action() != "copy:" || m_owner.pageCanCopy.value_or(false);
    }

private:
    WebKitWebView *m_view;
    const LocalHTMLWebView &m_owner;
};

// The widgets nest from the inside out: web view, overlay, and the inspector dock's widget, which
// is what callers install. Signal callbacks hold a plain pointer to this object, so copying is
// disabled and the destructor disconnects them before it takes anything apart.
class WebKitLocalHTMLWebView final : public LocalHTMLWebView
{
public:
    WebKitLocalHTMLWebView(WebKitWebContext *context, WebKitNetworkSession *session,
                           std::weak_ptr<PreviewFilePermissions> schemeHandler)
        : m_context(context)
    {
        // The content manager comes first because a web view accepts one only while it is being
        // constructed, as it does its context and session. It is also kept here, since scripts,
        // message handlers and filters are added through it later.
        m_contentManager.reset(webkit_user_content_manager_new());
        m_view = sinkGObject(
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                         "user-content-manager", m_contentManager.get(), nullptr)));
        // The handler is passed on as a weak pointer, so this view does not keep the file
        // permissions alive. The registration is keyed by the web view and undone by detach() in
        // the destructor.
        PreviewSchemeRouter::forContext(context).attach(m_view.get(), std::move(schemeHandler));
        // A page whose file has an opaque origin gets every script error of its own as "Script error." without a
        // line. File access from the page's file gives it its errors back; what it may load stays confined by the
        // content rules, which admit no file but the page's own.
        webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(m_view.get()), TRUE);

        m_overlay = std::make_unique<Gtk::Overlay>();
        m_overlay->set_hexpand(true);
        m_overlay->set_vexpand(true);
        gtk_widget_set_hexpand(GTK_WIDGET(m_view.get()), TRUE);
        gtk_widget_set_vexpand(GTK_WIDGET(m_view.get()), TRUE);
        gtk_overlay_set_child(GTK_OVERLAY(m_overlay->gobj()), GTK_WIDGET(m_view.get()));
        InspectorServer::firstWebViewWasMade();
        // The dock and the menu receive the address of m_delegate and not its value, which is
        // still null at this point. A delegate set or cleared later is thereby seen by both
        // without being told. The menu also refers to the dock, so the dock is made first.
        m_inspector = std::make_unique<WebKitInspectorDock>(m_view.get(), *m_overlay, &m_delegate);
        m_inspectMenu = std::make_unique<WebKitInspectMenu>(m_view.get(), &m_delegate, *m_inspector);
        m_copyResponder = std::make_unique<PageCopyResponder>(m_view.get(), *this);
        platform::WidgetResponders::set(*m_overlay, m_copyResponder.get());

        WebKitWebView *view = m_view.get();
        m_viewHandlers.emplace_back(view, "load-changed", G_CALLBACK(&WebKitLocalHTMLWebView::loadChanged), this);
        m_viewHandlers.emplace_back(view, "load-failed", G_CALLBACK(&WebKitLocalHTMLWebView::loadFailed), this);
        m_viewHandlers.emplace_back(view, "web-process-terminated", G_CALLBACK(&WebKitLocalHTMLWebView::terminated),
                                    this);
        m_viewHandlers.emplace_back(view, "decide-policy", G_CALLBACK(&WebKitLocalHTMLWebView::decidePolicy), this);
        m_viewHandlers.emplace_back(view, "create", G_CALLBACK(&WebKitLocalHTMLWebView::create), this);
        m_viewHandlers.emplace_back(view, "map", G_CALLBACK(&WebKitLocalHTMLWebView::mapped), this);
    }

    ~WebKitLocalHTMLWebView() override
    {
        // Cleared first: whatever the steps below set off, a callback that still arrives finds no
        // delegate and reports nothing from a half-destroyed view.
        m_delegate = nullptr;
        // Both this call and the next remove a weak pointer registered on a foreign widget. Were
        // one left behind, GLib would write null into this object's freed memory when that widget
        // is destroyed.
        setStatusAnchor(nullptr);
        observeWindow(nullptr);
        m_viewHandlers.clear();
        // The web view, and with it its content manager, can outlive this object (a script still running in the
        // page holds it until the script answers): the page's later messages must find no handler of ours.
        m_handlers.clear();
        // The web view must still exist here, as it is the key of the registration.
        PreviewSchemeRouter::forContext(m_context).detach(m_view.get());
        platform::WidgetResponders::set(*m_overlay, nullptr);
        // What was built on top goes first: the status bubble sits in the overlay, the menu refers
        // to the dock, and the dock holds the overlay. The overlay is then taken out of any parent
        // it still has before its wrapper is deleted, and the web view's reference is dropped last
        // but one.
        m_status.reset();
        m_inspectMenu.reset();
        m_inspector.reset();
        if (m_overlay->get_parent()) {
            m_overlay->unparent();
        }
        m_overlay.reset();
        m_view.reset();
        m_contentManager.reset();
    }

    WebKitLocalHTMLWebView(const WebKitLocalHTMLWebView &) = delete;
    WebKitLocalHTMLWebView &operator=(const WebKitLocalHTMLWebView &) = delete;

    void setDelegate(LocalHTMLWebViewDelegate *delegate) override { m_delegate = delegate; }

    Gtk::Widget *widget() override { return &m_inspector->widget(); }

    void addScriptMessageHandler(const std::string &name, ScriptWorld world) override
    {
        // Registration fails for a name that is already taken in that world. Returning then leaves
        // the first handler as the sole one, so a message is not delivered twice.
        if (!webkit_user_content_manager_register_script_message_handler(m_contentManager.get(), name.c_str(),
                                                                         worldName(world))) {
            return;
        }
        // Each handler is allocated on its own because its address is the signal's user data: it
        // has to stay the same when m_handlers grows and moves its elements.
        auto handler = std::make_unique<Handler>();
        handler->owner = this;
        handler->name = name;
        // The message name is the detail of the signal, so a handler for "ready" is connected to
        // "script-message-received::ready" and is not called for messages of other names.
        const std::string signal = "script-message-received::" + name;
        handler->received = SignalHandler(m_contentManager.get(), signal.c_str(),
                                          G_CALLBACK(&WebKitLocalHTMLWebView::scriptMessage), handler.get());
        m_handlers.push_back(std::move(handler));
    }

    void setUserScripts(const std::vector<UserScript> &scripts) override
    {
        // The given list replaces the earlier one completely; an empty list leaves no scripts.
        // Scripts are injected at document start, so a page that is already loaded is not affected
        // until its next load.
        webkit_user_content_manager_remove_all_scripts(m_contentManager.get());
        for (const auto &script : scripts) {
            constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
            constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
            WebKitUserScript *made =
                script.world == ScriptWorld::client
                    ? webkit_user_script_new_for_world(script.source.c_str(), frames, time, clientWorld, nullptr,
                                                       nullptr)
                    : webkit_user_script_new(script.source.c_str(), frames, time, nullptr, nullptr);
            // The content manager takes a reference of its own, so the one from construction is
            // released right after.
            webkit_user_content_manager_add_script(m_contentManager.get(), made);
            webkit_user_script_unref(made);
        }
    }

    void addContentRuleList(const std::shared_ptr<ContentRuleList> &list) override
    {
        // Lists are compared by identity, not by identifier. Adding the same object twice has no
        // effect, so one removal is enough to take it out again.
        if (std::find(m_filters.begin(), m_filters.end(), list) != m_filters.end()) {
            return;
        }
        m_filters.push_back(list);
        // The cast relies on the list having been made by this engine's compileContentRuleList;
        // there is no check at run time.
        webkit_user_content_manager_add_filter(m_contentManager.get(),
                                               static_cast<const WebKitContentRuleList &>(*list).filter());
    }

    void removeContentRuleList(const std::shared_ptr<ContentRuleList> &list) override
    {
        // A list that was not added is ignored. Erasing drops the view's share before the filter
        // is handed to WebKit below.
        if (std::erase(m_filters, list) == 0) {
            return;
        }
        webkit_user_content_manager_remove_filter(m_contentManager.get(),
                                                  static_cast<const WebKitContentRuleList &>(*list).filter());
    }

    void disallowCookies(std::function<void()> done) override
    {
        // The session refuses cookies from its construction (the setting is synchronous); the answer comes on a
        // later turn as for any engine.
        invokeOnMainContext(std::move(done));
    }

    NavigationID loadFileURL(const std::string &url) override
    {
        // The number is drawn before WebKit is asked, so that an event raised during the request
        // already finds the load announced. The caller gets the same number back and later sees it
        // in the delegate's finish or failure report.
        const NavigationID navigation = m_loads.willLoad();
        webkit_web_view_load_uri(m_view.get(), url.c_str());
        return navigation;
    }

    void stopLoading() override { webkit_web_view_stop_loading(m_view.get()); }

    void evaluateJavaScript(const std::string &script, ScriptWorld world,
                            std::function<void(ScriptResult)> completion) override
    {
        evaluateScript(m_view.get(), worldName(world), "evaluateJavaScript", script, std::move(completion));
    }

    void callAsyncJavaScript(const std::string &body, ScriptWorld world,
                             std::function<void(ScriptResult)> completion) override
    {
        callAsyncFunction(m_view.get(), worldName(world), "callAsyncJavaScript", body, nullptr, std::move(completion));
    }

    bool showInspector(const InspectorPlacement &placement) override { return m_inspector->show(placement); }

    std::optional<InspectorPlacement> inspectorPlacement() const override { return m_inspector->placement(); }

    bool isInMainWindow() const override
    {
        auto *application = GTK_APPLICATION(g_application_get_default());
        GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(m_view.get()));
        // The page counts as being in the main window when it is visible and its toplevel is the
        // application's active window. Without a default application the answer is false.
        return isInWindow() && application && GTK_IS_WINDOW(root) &&
               gtk_application_get_active_window(application) == GTK_WINDOW(root);
    }

    bool closeInspector() override { return m_inspector->close(); }

    std::shared_ptr<InspectorFrontend> inspectorFrontend() const override { return m_inspector->frontend(); }

    Gtk::Window *inspectorWindow() const override { return m_inspector->window(); }

    void allowInspectorFocus() override { m_inspector->allowFocus(); }

    bool focusInspector() override { return m_inspector->focus(); }

    bool inspectElementAt(double x, double y) override { return m_inspector->inspectElementAt(x, y); }

    bool recordKeyboardFocus() override { return m_inspector->recordFocus(); }

    std::optional<bool> restoreRecordedFocus(bool forget) override { return m_inspector->restoreFocus(forget); }

    std::pair<double, double> pageSize() const override { return {m_overlay->get_width(), m_overlay->get_height()}; }

    Size showStatus(const std::optional<Status> &status) override
    {
        // The bubble is created with the first status to show; hiding a status before then creates
        // nothing and returns an empty size. An anchor that was set earlier is applied at
        // creation, so the order of setStatusAnchor and showStatus does not matter.
        if (!m_status) {
            if (!status) {
                return {};
            }
            m_status = std::make_unique<PreviewStatusBubble>(*m_overlay);
            m_status->setAnchor(anchorOverlay());
            m_status->onAction = [this](const StatusAction &action) {
                if (m_delegate) {
                    guarded("statusAction", [&] { m_delegate->webViewStatusAction(action); });
                }
            };
        }
        return m_status->show(status);
    }

    void setStatusAnchor(Gtk::Widget *anchor) override
    {
        // The old registration has to go before the member is overwritten. Otherwise the
        // destruction of the former anchor would null m_anchor while it already names a new one.
        if (m_anchor) {
            g_object_remove_weak_pointer(G_OBJECT(m_anchor), reinterpret_cast<gpointer *>(&m_anchor));
        }
        m_anchor = anchor ? anchor->gobj() : nullptr;
        if (m_anchor) {
            g_object_add_weak_pointer(G_OBJECT(m_anchor), reinterpret_cast<gpointer *>(&m_anchor));
        }
        if (m_status) {
            m_status->setAnchor(anchorOverlay());
        }
    }

    bool statusIsOnAnchor() const override { return m_status && m_status->isOnAnchor(); }

    void slideStatusAway() override
    {
        if (m_status) {
            m_status->slideAway();
        }
    }

    // The strictest of the three visibility tests: the view must be mapped and its window visible
    // and not minimized. isShown() asks just for mapping, and isInWindow() for a toplevel with the
    // view and its parents visible, so a minimized window can pass isInWindow() and fail here.
    bool isDisplayed() const override
    {
        GtkWidget *view = GTK_WIDGET(m_view.get());
        if (!gtk_widget_get_mapped(view)) {
            return false; // also a tab that is not the selected one
        }
        GtkRoot *root = gtk_widget_get_root(view);
        if (!GTK_IS_WINDOW(root) || !gtk_widget_get_visible(GTK_WIDGET(root))) {
            return false;
        }
        GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(root));
        // The minimized flag is one bit of the surface's state, so it is masked out: a window that
        // is both maximized and minimized still counts as not displayed.
        return surface && GDK_IS_TOPLEVEL(surface) &&
               !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    }

    bool isInWindow() const override
    {
        GtkWidget *view = GTK_WIDGET(m_view.get());
        return GTK_IS_WINDOW(gtk_widget_get_root(view)) && gtk_widget_is_visible(view);
    }

    bool isShown() const override { return gtk_widget_get_mapped(GTK_WIDGET(m_view.get())); }

    std::optional<bool> isSelectedTab() const override
    {
        GtkWidget *view = GTK_WIDGET(m_view.get());
        for (platform::Window *window : platform::WindowSystem::shared().windows()) {
            Gtk::Widget *content = window->contentView();
            // The view is looked for below each window's content, because the inspector dock and
            // other containers may lie between them.
            if (!content || !gtk_widget_is_ancestor(view, content->gobj())) {
                continue;
            }
            const platform::TabGroup *group = window->tabGroup();
            // A window without a tab group, or a group without a selection, has nothing in front
            // of the page and counts as selected. No value is returned when no window's content
            // holds the view, which callers can tell apart from false.
            const platform::Window *selected = group ? group->selectedWindow() : nullptr;
            return !selected || selected == window;
        }
        return std::nullopt;
    }

    bool holdsKeyboardFocus() const override
    {
        GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(m_view.get()));
        GtkWidget *focus = GTK_IS_WINDOW(root) ? gtk_window_get_focus(GTK_WINDOW(root)) : nullptr;
        // Focus on a child of the web view counts as well as on the view itself; a view that is in
        // no window has none.
        return focus && (focus == GTK_WIDGET(m_view.get()) || gtk_widget_is_ancestor(focus, GTK_WIDGET(m_view.get())));
    }

    void takeKeyboardFocus() override { gtk_widget_grab_focus(GTK_WIDGET(m_view.get())); }

    void resignKeyboardFocus() override
    {
        if (GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(m_view.get())); GTK_IS_WINDOW(root)) {
            // This clears the focus of the whole window, whichever widget has it.
            // holdsKeyboardFocus() tells whether that is the page.
            gtk_window_set_focus(GTK_WINDOW(root), nullptr);
        }
    }

    void print(const std::map<std::string, std::string> &settings, const std::optional<std::filesystem::path> &pdf,
               std::function<void(const std::optional<Error> &)> completion) override
    {
        // WebKit lays the page out for the paper itself; pages are printed from their top (there is no vertical
        // centring to switch off). The job lives from here until "finished", or until its dialog is cancelled.
        struct Job
        {
            // Owned by no one object: the signal handlers below carry the raw pointer, and end()
            // takes it back and frees it. Every path that ends the job goes through end() once and
            // must not touch the job afterwards.
            PrintOperation::Completion completion;
            GObjectPtr<WebKitPrintOperation> operation;
            std::optional<Error> failure;
            std::vector<SignalHandler> handlers;

            static void end(Job *job, const std::optional<Error> &failure)
            {
                // The job is freed when this function returns, not earlier: `failure` may refer to
                // the job's own member, as it does from the "finished" handler, and has to stay
                // valid through endPrintJob. The completion and the operation are moved out first
                // because they outlast the job, and the handlers are disconnected before the
                // operation is passed on.
                const std::unique_ptr<Job> ended(job);
                auto completion = std::move(ended->completion);
                GObjectPtr<GObject> operation(G_OBJECT(ended->operation.release()));
                ended->handlers.clear();
                endPrintJob(std::move(operation), failure, std::move(completion));
            }
        };

        auto *job = new Job{std::move(completion),
                            GObjectPtr<WebKitPrintOperation>(webkit_print_operation_new(m_view.get())),
                            std::nullopt,
                            {}};
        WebKitPrintOperation *operation = job->operation.get();
        const GObjectPtr<GtkPrintSettings> printSettings(gtk_print_settings_new());
        for (const auto &[key, value] : settings) {
            gtk_print_settings_set(printSettings.get(), key.c_str(), value.c_str());
        }
        // Applied after the caller's settings, so that the printer, format and target of a PDF
        // override entries of the same name. This path shows no dialog and starts printing at
        // once.
        if (pdf) {
            GCharPtr uri(g_filename_to_uri(pdf->c_str(), nullptr, nullptr));
            gtk_print_settings_set_printer(printSettings.get(), "Print to File");
            gtk_print_settings_set(printSettings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
            gtk_print_settings_set(printSettings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri.get() : "");
        }
        webkit_print_operation_set_print_settings(operation, printSettings.get());
        job->handlers.push_back(SignalHandler::connect<void(WebKitPrintOperation *, GError *)>(
            operation, "failed", [job](WebKitPrintOperation *, GError *error) {
                // The error is just noted. WebKit emits "finished" after "failed" too, so the job
                // ends in one place and the completion is called once, with this error if there
                // was one.
                job->failure = printingError(error, "The page could not be printed.");
            }));
        job->handlers.push_back(SignalHandler::connect<void(WebKitPrintOperation *)>(
            operation, "finished", [job](WebKitPrintOperation *) { Job::end(job, job->failure); }));
        if (pdf) {
            webkit_print_operation_print(operation);
            return;
        }
        // The dialog is our own, answered on the main loop: WebKit's would hold the program in a loop of its own
        // until it closes.
        GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(m_view.get()));
        GtkWidget *dialog = gtk_print_unix_dialog_new("Print", GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
        auto *panel = GTK_PRINT_UNIX_DIALOG(dialog);
        gtk_print_unix_dialog_set_embed_page_setup(panel, TRUE);
        gtk_print_unix_dialog_set_manual_capabilities(
            panel, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                        GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                        GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF));
        // The operation's settings are shown in the dialog, so the user starts from the values
        // passed to print() and may change them.
        if (GtkPrintSettings *chosen = webkit_print_operation_get_print_settings(operation)) {
            gtk_print_unix_dialog_set_settings(panel, chosen);
        }
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        job->handlers.push_back(SignalHandler::connect<void(GtkDialog *, int)>(
            dialog, "response", [job](GtkDialog *answered, int response) {
                // Everything is read from the form before the window is destroyed. The settings
                // come with a reference of their own, hence the smart pointer, whereas the printer
                // and the page setup are borrowed from the dialog. Any response but OK, closing
                // the window included, counts as cancelling.
                auto *form = GTK_PRINT_UNIX_DIALOG(answered);
                if (response == GTK_RESPONSE_OK) {
                    const GObjectPtr<GtkPrintSettings> chosen(gtk_print_unix_dialog_get_settings(form));
                    if (GtkPrinter *printer = gtk_print_unix_dialog_get_selected_printer(form)) {
                        gtk_print_settings_set_printer(chosen.get(), gtk_printer_get_name(printer));
                    }
                    webkit_print_operation_set_print_settings(job->operation.get(), chosen.get());
                    if (GtkPageSetup *setup = gtk_print_unix_dialog_get_page_setup(form)) {
                        webkit_print_operation_set_page_setup(job->operation.get(), setup);
                    }
                    gtk_window_destroy(GTK_WINDOW(answered));
                    webkit_print_operation_print(job->operation.get()); // "finished" ends the job
                    return;
                }
                // A cancelled dialog prints nothing and reports no error.
                gtk_window_destroy(GTK_WINDOW(answered));
                Job::end(job, std::nullopt);
            }));
        gtk_window_present(GTK_WINDOW(dialog));
    }

    bool writeClipboard(const std::string &mimeType, const std::string &bytes) override
    {
        GdkClipboard *clipboard = gtk_widget_get_clipboard(GTK_WIDGET(m_view.get()));
        GBytes *data = g_bytes_new(bytes.data(), bytes.size());
        // The provider keeps its own reference to the bytes, which g_bytes_new copied from the
        // string. The caller's buffer may therefore go as soon as this returns, although other
        // programs ask for the content later.
        const GObjectPtr<GdkContentProvider> provider(gdk_content_provider_new_for_bytes(mimeType.c_str(), data));
        g_bytes_unref(data);
        return gdk_clipboard_set_content(clipboard, provider.get());
    }

    bool writeClipboardImage(const std::string &bytes) override
    {
        GBytes *data = g_bytes_new(bytes.data(), bytes.size());
        const GObjectPtr<GdkTexture> texture(gdk_texture_new_from_bytes(data, nullptr));
        g_bytes_unref(data);
        // Bytes that cannot be decoded as an image give no texture; the clipboard then keeps what
        // it held, and the caller learns of it from the result.
        if (!texture) {
            return false;
        }
        gdk_clipboard_set_texture(gtk_widget_get_clipboard(GTK_WIDGET(m_view.get())), texture.get());
        return true;
    }

    std::optional<std::string> clipboardOffers(const std::vector<std::string> &mimeTypes) const override
    {
        GdkContentFormats *formats = gdk_clipboard_get_formats(gtk_widget_get_clipboard(GTK_WIDGET(m_view.get())));
        // The caller's order decides, not the clipboard's: for image/png before text/plain, a
        // clipboard offering both gives image/png.
        for (const auto &type : mimeTypes) {
            if (formats && gdk_content_formats_contain_mime_type(formats, type.c_str())) {
                return type;
            }
        }
        return std::nullopt;
    }

    void readClipboard(const std::string &mimeType, std::size_t limit,
                       std::function<void(std::optional<std::string>)> completion) override
    {
        // One read in progress, which deletes itself in finish(). It refers to nothing in the web
        // view object, so it can complete after that is gone. Exactly one of two things follows
        // each chunk: another request through next(), or finish().
        struct Read
        {
            std::function<void(std::optional<std::string>)> completion;
            std::size_t limit = 0;
            GObjectPtr<GInputStream> stream;
            std::string bytes;
            char buffer[65536];

            void finish(std::optional<std::string> result)
            {
                // The completion is moved to a local and the object deleted before the call, so
                // the callback may start another read or tear things down without meeting this
                // one. `result` is a parameter with its own storage and survives the deletion.
                stream.reset();
                auto done = std::move(completion);
                delete this;
                guarded("readClipboard", [&] { done(std::move(result)); });
            }

            static void chunk(GObject *source, GAsyncResult *result, gpointer data)
            {
                auto *read = static_cast<Read *>(data);
                const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
                // A failure in the middle gives no value, and the bytes read so far are dropped; a
                // count of zero is the normal end of the stream, so empty content yields an empty
                // string and not a missing one.
                if (count < 0) {
                    read->finish(std::nullopt);
                    return;
                }
                if (count == 0) {
                    read->finish(std::move(read->bytes));
                    return;
                }
                read->bytes.append(read->buffer, static_cast<std::size_t>(count));
                // Reading stops once the limit is exceeded, and what has arrived is delivered
                // uncut. With a limit of 100000 and full chunks of 65536, the first total is below
                // it and the second, 131072, ends the read. A result longer than the limit thus
                // tells the caller that there was too much; content of exactly the limit is read
                // to its end.
                if (read->bytes.size() > read->limit) {
                    read->finish(std::move(read->bytes));
                    return;
                }
                read->next();
            }

            void next()
            {
                g_input_stream_read_async(stream.get(), buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
                                          &Read::chunk, this);
            }
        };

        auto *read = new Read{std::move(completion), limit, nullptr, {}, {}};
        const char *types[] = {mimeType.c_str(), nullptr};
        gdk_clipboard_read_async(
            gtk_widget_get_clipboard(GTK_WIDGET(m_view.get())), types, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject *source, GAsyncResult *result, gpointer data) {
                auto *reading = static_cast<Read *>(data);
                reading->stream.reset(gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr));
                if (!reading->stream) {
                    reading->finish(std::nullopt);
                    return;
                }
                reading->next();
            },
            read);
    }

private:
    Gtk::Overlay *anchorOverlay() const
    {
        // The anchor may be gone, which the weak pointer turns into null, or may not be an
        // overlay; in both cases the bubble gets no anchor.
        return m_anchor && GTK_IS_OVERLAY(m_anchor) ? Glib::wrap(GTK_OVERLAY(m_anchor)) : nullptr;
    }

    // A script message handler's signal data, connected for as long as it lives.
    struct Handler
    {
        WebKitLocalHTMLWebView *owner = nullptr;
        std::string name;
        SignalHandler received;
    };

    static void loadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data)
    {
        auto *self = static_cast<WebKitLocalHTMLWebView *>(data);
        if (event == WEBKIT_LOAD_STARTED) {
            self->m_loads.started();
        } else if (event == WEBKIT_LOAD_FINISHED) {
            // A finish for which the tracker has no navigation is not reported. That matters
            // because WebKit sends this event after a failed load as well. Redirects and commits
            // are passed over.
            if (const auto navigation = self->m_loads.finished(); navigation && self->m_delegate) {
                guarded("loadFinished", [&] { self->m_delegate->webViewDidFinish(*navigation); });
            }
        }
    }

    static gboolean loadFailed(WebKitWebView *, WebKitLoadEvent event, gchar *, GError *error, gpointer data)
    {
        auto *self = static_cast<WebKitLocalHTMLWebView *>(data);
        // The tracker is told even without a delegate, so that its record keeps in step with
        // WebKit and a later load is not mistaken for this one.
        const NavigationID navigation = self->m_loads.failed();
        if (self->m_delegate) {
            guarded("loadFailed", [&] {
                // The last argument is true when the load failed before it was committed, that is,
                // while the former page was still in place, and false when the new document had
                // already begun to arrive.
                self->m_delegate->webViewDidFail(navigation, errorFrom(error), event != WEBKIT_LOAD_COMMITTED);
            });
        }
        return TRUE; // no error page: it would be a load of its own
    }

    static void terminated(WebKitWebView *, WebKitWebProcessTerminationReason, gpointer data)
    {
        auto *self = static_cast<WebKitLocalHTMLWebView *>(data);
        if (self->m_delegate) {
            guarded("webProcessTerminated", [&] { self->m_delegate->webViewWebContentProcessDidTerminate(); });
        }
    }

    static NavigationAction::Type actionType(WebKitNavigationType type)
    {
        switch (type) {
            case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
                return NavigationAction::Type::linkActivated;
            case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
                return NavigationAction::Type::formSubmitted;
            case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
                return NavigationAction::Type::backForward;
            case WEBKIT_NAVIGATION_TYPE_RELOAD:
                return NavigationAction::Type::reload;
            case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
                return NavigationAction::Type::formResubmitted;
            case WEBKIT_NAVIGATION_TYPE_OTHER:
            default:
                return NavigationAction::Type::other;
        }
    }

    static NavigationAction action(WebKitNavigationAction *navigation, NavigationAction::Frame frame)
    {
        NavigationAction result;
        result.type = actionType(webkit_navigation_action_get_navigation_type(navigation));
        // A missing request or address leaves the URL as it was default-constructed; the type and
        // frame are filled in regardless.
        if (WebKitURIRequest *request = webkit_navigation_action_get_request(navigation)) {
            if (const char *uri = webkit_uri_request_get_uri(request)) {
                result.url = uri;
            }
        }
        result.targetFrame = frame;
        return result;
    }

    static gboolean decidePolicy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                                 gpointer data)
    {
        auto *self = static_cast<WebKitLocalHTMLWebView *>(data);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                // WebKitGTK does not say here which frame a navigation targets; a subframe's document is refused
                // when its response arrives (below), so "main" holds for whatever this lets through.
                auto *navigation = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                // Refusal is the default: with no delegate set, the navigation is ignored.
                bool allow = false;
                if (self->m_delegate) {
                    guarded("decidePolicy", [&] {
                        allow = self->m_delegate->webViewShouldAllow(action(navigation, NavigationAction::Frame::main));
                    });
                }
                if (allow) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision);
                }
                // TRUE tells WebKit that the decision has been made here. Each of the three known
                // kinds is settled before returning; FALSE at the end leaves a kind unknown to
                // this code to WebKit's default.
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
                auto *navigation = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                // Refused before the delegate is told: the request is reported with no target
                // frame, and whatever the delegate does with the address happens outside this
                // view.
                webkit_policy_decision_ignore(decision);
                if (self->m_delegate) {
                    guarded("newWindow", [&] {
                        self->m_delegate->webViewDidRequestNewWindow(action(navigation, NavigationAction::Frame::none));
                    });
                }
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
                auto *response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
                if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                    webkit_policy_decision_use(decision);
                } else {
                    webkit_policy_decision_ignore(decision); // no document ever loads into a subframe
                }
                return TRUE;
            }
        }
        return FALSE;
    }

    static GtkWidget *create(WebKitWebView *, WebKitNavigationAction *navigation, gpointer data)
    {
        auto *self = static_cast<WebKitLocalHTMLWebView *>(data);
        if (self->m_delegate) {
            guarded("create", [&] {
                self->m_delegate->webViewDidRequestNewWindow(action(navigation, NavigationAction::Frame::none));
            });
        }
        return nullptr; // no window is ever made
    }

    static void scriptMessage(WebKitUserContentManager *, JSCValue *value, gpointer data)
    {
        auto *handler = static_cast<Handler *>(data);
        auto *self = handler->owner;
        if (!self->m_delegate) {
            return;
        }
        GCharPtr json(jsc_value_to_json(value, 0));
        // A value without a JSON form gives null, and the message is dropped without a report.
        if (json) {
            guarded("scriptMessage",
                    [&] { self->m_delegate->webViewDidReceiveScriptMessage(handler->name, json.get()); });
        }
    }

    // ---- The focus of the window that holds the web view ----

    static void mapped(GtkWidget *widget, gpointer data)
    {
        auto *self = static_cast<WebKitLocalHTMLWebView *>(data);
        // A view is mapped again whenever it reappears, for instance after a tab change or a move
        // to another window, so the toplevel is looked up each time. The delegate hears of every
        // appearance, not just the first.
        GtkRoot *root = gtk_widget_get_root(widget);
        self->observeWindow(GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
        if (self->m_delegate) {
            guarded("webViewDidShow", [&] { self->m_delegate->webViewDidShow(); });
        }
    }

    void observeWindow(GtkWindow *window)
    {
        // Mapping again in the same window changes nothing, so the handler is not connected twice.
        // For another window the old connection and weak pointer are removed first; null just
        // stops observing, as the destructor needs.
        if (window == m_window) {
            return;
        }
        if (m_window) {
            m_windowFocus.disconnect();
            g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer *>(&m_window));
        }
        m_window = window;
        if (m_window) {
            g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer *>(&m_window));
            m_windowFocus = SignalHandler(m_window, "notify::focus-widget",
                                          G_CALLBACK(&WebKitLocalHTMLWebView::focusChanged), this);
        }
    }

    static void focusChanged(GtkWindow *window, GParamSpec *, gpointer data)
    {
        auto *self = static_cast<WebKitLocalHTMLWebView *>(data);
        GtkWidget *focus = gtk_window_get_focus(window);
        // GTK may notify without a real change, and such calls are filtered out by comparing
        // addresses. The stored pointer is not followed, because the widget may have been
        // destroyed since; that is why its type name is kept as a string.
        if (focus == self->m_focus) {
            return;
        }
        const std::string previous = self->m_focusTypeName;
        self->m_focus = focus;
        self->m_focusTypeName = focus ? G_OBJECT_TYPE_NAME(focus) : "nil";
        if (self->m_delegate) {
            guarded("focusChanged",
                    [&] { self->m_delegate->webViewWindowFocusDidChange(previous, self->m_focusTypeName); });
        }
    }

    // The dock and the inspect menu hold this member's address, so it must stay in place for as
    // long as they live.
    LocalHTMLWebViewDelegate *m_delegate = nullptr;
    WebKitWebContext *m_context;
    GObjectPtr<WebKitUserContentManager> m_contentManager;
    GObjectPtr<WebKitWebView> m_view;
    std::unique_ptr<Gtk::Overlay> m_overlay;
    std::unique_ptr<WebKitInspectorDock> m_inspector; // holds the overlay
    std::unique_ptr<WebKitInspectMenu> m_inspectMenu;
    std::unique_ptr<PreviewStatusBubble> m_status;
    std::unique_ptr<PageCopyResponder> m_copyResponder;
    std::vector<std::unique_ptr<Handler>> m_handlers;
    // Keeps each added list, and so its filter, alive while the view uses it; also what recognises
    // duplicates in addContentRuleList.
    std::vector<std::shared_ptr<ContentRuleList>> m_filters;
    LoadEventTracker m_loads;
    GtkWindow *m_window = nullptr; // weak
    GtkWidget *m_anchor = nullptr; // weak: the source text's overlay beside the page
    const void *m_focus = nullptr; // compared only
    std::string m_focusTypeName = "nil";
    std::vector<SignalHandler> m_viewHandlers;
    SignalHandler m_windowFocus;
};

} // namespace

WebKitPreviewEngine::WebKitPreviewEngine() = default;

WebKitPreviewEngine::~WebKitPreviewEngine() = default;

WebKitWebContext *WebKitPreviewEngine::context()
{
    // Runs once, as the context is kept afterwards. The driver is started before the context is
    // made, to give the other thread as much of a lead as possible over the first page.
    if (!m_context) {
        loadGraphicsDriverAhead();
        m_context.reset(webkit_web_context_new());
        // A preview never goes back: no back/forward cache keeping old pages (and their pending scripts) alive.
        webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Before any web view of the context loads a page.
        PreviewSchemeRouter::forContext(m_context.get());
    }
    return m_context.get();
}

void WebKitPreviewEngine::install()
{
    // WebKit starts its inspector servers with the first of its classes; they are taken over before the main loop
    // turns again (InspectorServer.h).
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_NETWORK_SESSION));
    // Has to follow the class initialisation above directly, with no return to the main loop
    // between them. The engine is installed last, so no web view can be asked of it before the
    // servers are taken over.
    InspectorServer::serverDidStart();
    PreviewWebEngine::install(std::make_shared<WebKitPreviewEngine>());
}

std::unique_ptr<LocalHTMLWebView> WebKitPreviewEngine::makeWebView(std::weak_ptr<PreviewFilePermissions> schemeHandler)
{
    // The editor pages are the application's own and keep nothing in a session: they share one. Each preview of
    // the user's pages gets a session of its own, so that no page sees what another stored (local storage,
    // IndexedDB, caches) or reaches it through a broadcast channel: every preview page has the same file origin.
    const auto permissions = schemeHandler.lock();
    // The policy is what marks an editor page. A handler that has already expired gives no policy,
    // so the view is treated as a user's page and gets a session of its own.
    const bool editorPage = permissions && permissions->policy() == PreviewFilePermissions::Policy::rasterImages;
    // Held just until the web view has been constructed, which takes its own reference; from then
    // on the session lives and dies with the view. For an editor page this stays null and the
    // shared session is used.
    GObjectPtr<WebKitNetworkSession> ownSession(editorPage ? nullptr : newPrivateSession());
    if (editorPage && !m_editorPageSession) {
        m_editorPageSession.reset(newPrivateSession());
    }
    return std::make_unique<WebKitLocalHTMLWebView>(
        context(), editorPage ? m_editorPageSession.get() : ownSession.get(), std::move(schemeHandler));
}

WebKitUserContentFilterStore *WebKitPreviewEngine::store()
{
    // The folder and the store are made at the first compilation or removal, so an engine that
    // uses no rules touches no disk here.
    if (!m_store) {
        const auto folder = Paths::cacheHome() / "quorvel" / "content-rules";
        try {
            Paths::createPrivateFolder(folder);
        } catch (const Error &) {
            // The store reports the failure with the first compilation.
        }
        m_store.reset(webkit_user_content_filter_store_new(folder.c_str()));
    }
    return m_store.get();
}

void WebKitPreviewEngine::compileContentRuleList(
    const std::string &identifier, const std::string &json,
    std::function<void(std::shared_ptr<ContentRuleList>, std::optional<Error>)> completion)
{
    using Completion = std::function<void(std::shared_ptr<ContentRuleList>, std::optional<Error>)>;

    // What the callback needs once this function has returned. The identifier is copied because
    // the caller's string may be gone by then.
    struct Pending
    {
        std::string identifier;
        Completion completion;
    };

    // The JSON is copied into the byte block, and WebKit takes its own reference for the
    // compilation, so neither the caller's string nor this local has to last until the answer.
    GBytesPtr bytes(g_bytes_new(json.data(), json.size()));
    webkit_user_content_filter_store_save(
        store(), identifier.c_str(), bytes.get(), nullptr,
        +[](GObject *object, GAsyncResult *result, gpointer data) {
            // heldCompletion and takeCompletion are a pair: the first puts the state behind a raw
            // pointer, the second takes it back, which must happen once. GLib calls an
            // asynchronous callback one time, so the state is neither leaked nor freed twice.
            auto pending = takeCompletion<Pending>(data);
            GError *raw = nullptr;
            WebKitUserContentFilter *filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &raw);
            GErrorPtr error(raw);
            // The new list takes over the reference returned by the finish call, so it is not
            // released here. On failure the filter is null and the completion receives a null list
            // together with the error.
            auto list = filter ? std::make_shared<WebKitContentRuleList>(pending->identifier, filter) : nullptr;
            const auto failure = error ? std::optional<Error>(errorFrom(error.get())) : std::nullopt;
            guarded("compileContentRuleList", [&] { pending->completion(std::move(list), failure); });
        },
        heldCompletion(Pending{identifier, std::move(completion)}));
}

void WebKitPreviewEngine::removeContentRuleList(const std::string &identifier,
                                                std::function<void(std::optional<Error>)> completion)
{
    using Completion = std::function<void(std::optional<Error>)>;
    // This removes the stored compilation and not the filter from views that have added it; those
    // keep it until their own removeContentRuleList is called.
    webkit_user_content_filter_store_remove(
        store(), identifier.c_str(), nullptr,
        +[](GObject *object, GAsyncResult *result, gpointer data) {
            auto pending = takeCompletion<Completion>(data);
            GError *raw = nullptr;
            const bool removed =
                webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &raw);
            GErrorPtr error(raw);
            // The error is read just when the removal failed, since on success there is none to
            // convert.
            const auto failure = removed ? std::nullopt : std::optional<Error>(errorFrom(error.get()));
            guarded("removeContentRuleList", [&] { (*pending)(failure); });
        },
        heldCompletion(Completion(std::move(completion))));
}

std::unique_ptr<PreviewTimer> WebKitPreviewEngine::schedule(double seconds, bool repeats, std::function<void()> job)
{
    // The timer lives as long as the returned handle: dropping the result at once would cancel the
    // job before it ran.
    return std::make_unique<GLibTimer>(seconds, repeats, std::move(job));
}

} // namespace quorvel
