/*
 * Puts a preview page and its web inspector into one split pane, or the inspector into a window of
 * its own, and keeps the user's chosen side, size and keyboard focus. When the inspector server
 * has a port, a second web view loads the front end over HTTP; otherwise WebKit's local inspector
 * supplies the view. Both hand their view to the same container, which is then moved between pane
 * and window. Divider sizes are applied and read back in idle steps after layout, guarded by flags
 * that tell a layout from a drag. Callbacks that run later check a liveness token before they
 * touch the object.
 */
#include "Preview/WebKitInspectorDock.h"

#include <map>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/paned.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include "Documents/DocumentWindow.h"
#include "Platform/GLibPtr.h"
#include "Platform/Liveness.h"
#include "Platform/Logger.h"
#include "Platform/MenuBar.h"
#include "Platform/ScopeExit.h"
#include "Platform/SignalHandler.h"
#include "Platform/UptimeClock.h"
#include "Platform/Uuid.h"
#include "Preview/InspectorServer.h"
#include "Preview/WebDebuggingController.h"
#include "Preview/WebKitSupport.h"

namespace quorvel {

using namespace webkitsupport;

namespace {

// How long the front end may take to start before the inspector gives up on scripting it.
constexpr int frontendStartMilliseconds = 30000;

std::string jsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // Holds the six characters of one escape and the terminating null.
            char escaped[8];
            g_snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The JSON text of a script's result; an error and a result without a value both give nullopt. A
// string comes with its quotes, which is why callers compare with quoted text or cut the quotes
// off.
std::optional<std::string> resultText(const ScriptResult &result)
{
    const auto *value = std::get_if<std::optional<std::string>>(&result);
    return value ? *value : std::nullopt;
}

// A press of the user into the inspector's view gives it the keyboard while the press is being handled, when the
// window's guard knows it for the user's click.
void focusOnPress(GtkWidget *view)
{
    GtkGesture *click = gtk_gesture_click_new();
    // Button 0 lets the gesture react to every mouse button, not just the primary one.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    // The capture phase runs from the window down to the view, so the focus moves before the web
    // view handles the press itself, and after FocusGuard::eventSeen, which sits on the window in
    // the same phase and has by then marked the press as current.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(click));
    SignalHandler::connectForEmitterLifetime<void(GtkGestureClick *, int, double, double)>(
        click, "pressed", [](GtkGestureClick *gesture, int, double, double) {
            gtk_widget_grab_focus(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture)));
        });
}

// The text the user edits: a text view, but not one of a web view's own parts.
bool isEditorTextView(GtkWidget *widget)
{
    // A null widget answers false, so callers may pass a focus that does not exist.
    return widget && GTK_IS_TEXT_VIEW(widget) && !gtk_widget_get_ancestor(widget, WEBKIT_TYPE_WEB_VIEW_BASE);
}

// The document window's hold on its editing view lasts no longer than the view.
void holdEditingView(DocumentWindow &window, GtkWidget *view)
{
    // A null view clears any earlier hold of the window.
    window.inspectorRestorationEditingView = view ? Glib::wrap(view) : nullptr;
    if (!view) {
        return;
    }

    // Carries the window's number instead of its pointer, because the document window may be gone
    // before the view is; the callback then looks the number up and finds no such window.
    struct Hold
    {
        int window;
        GtkWidget *view;
    };

    // Runs when the view is being disposed of. The pointers are compared first, since the window
    // may hold another view by then, and that newer hold has to stay. Holding the same view
    // several times registers several callbacks: the first clears the hold, the others find
    // nothing to clear. Each one frees its own record.
    g_object_weak_ref(
        G_OBJECT(view),
        +[](gpointer data, GObject *) {
            const auto *hold = static_cast<Hold *>(data);
            auto *held = dynamic_cast<DocumentWindow *>(platform::WindowSystem::shared().window(hold->window));
            if (held && held->inspectorRestorationEditingView &&
                held->inspectorRestorationEditingView->gobj() == hold->view) {
                held->inspectorRestorationEditingView = nullptr;
            }
            delete hold;
        },
        new Hold{window.number(), view});
}

// Selects the page's element at the point `x`, `y` in the Elements tab, as the front end does for an element the
// page asks it to inspect; false when no element is there.
constexpr const char *inspectAtPointScript = R"(const wi = window.WI;
const target = wi?.assumingMainTarget?.();
if (typeof target?.RuntimeAgent?.evaluate?.invoke !== 'function' || typeof wi.RemoteObject?.fromPayload !== 'function' ||
    typeof wi.domManager?.inspectNodeObject !== 'function') {
    throw new Error('Inspector debugger API unavailable');
}
const answer = await Promise.race([
    target.RuntimeAgent.evaluate.invoke({
        expression: `document.elementFromPoint(${Number(x)}, ${Number(y)})`,
        objectGroup: 'console',
        includeCommandLineAPI: false,
        doNotPauseOnExceptionsAndMuteConsole: true,
        returnByValue: false,
    }),
    new Promise((_, reject) => setTimeout(() => reject(new Error('the page did not answer')), 5000)),
]);
const result = answer?.result;
if (answer?.wasThrown || result?.type !== 'object' || result.subtype !== 'node') {
    return false;
}
wi.domManager.inspectNodeObject(wi.RemoteObject.fromPayload(result, target));
return true;)";

// A loaded front end: scripts and script messages of its main frame.
class HostedFrontend final : public InspectorFrontend
{
public:
    // Takes its own references to the view and the manager, so a holder of the shared pointer can
    // still use or destroy this object after the Hosted that made it has dropped its references.
    HostedFrontend(WebKitWebView *view, WebKitUserContentManager *manager)
        : m_view(retainGObject(view))
        , m_manager(retainGObject(manager))
    {}

    // Disconnects each signal before its name is unregistered: the handlers belong to this object,
    // while the manager may live on.
    ~HostedFrontend() override
    {
        for (auto &[name, handler] : m_handlers) {
            handler->signal.disconnect();
            webkit_user_content_manager_unregister_script_message_handler(m_manager.get(), name.c_str(), nullptr);
        }
    }

    HostedFrontend(const HostedFrontend &) = delete;
    HostedFrontend &operator=(const HostedFrontend &) = delete;

    // Passes the arguments as a dictionary of names to variants, which WebKit turns into variables
    // that the script body can read. An argument is sent as a 64-bit integer if it holds one, and
    // is otherwise read as a string.
    void callAsyncJavaScript(const std::string &body, const std::map<std::string, ArgumentValue> &arguments,
                             std::function<void(ScriptResult)> completion) override
    {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (const auto &[name, value] : arguments) {
            if (const auto *number = std::get_if<std::int64_t>(&value)) {
                g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_int64(*number));
            } else {
                g_variant_builder_add(&builder, "{sv}", name.c_str(),
                                      g_variant_new_string(std::get<std::string>(value).c_str()));
            }
        }
        callAsyncFunction(m_view.get(), nullptr, "inspectorAsyncScript", body, g_variant_builder_end(&builder),
                          std::move(completion));
    }

    void evaluateJavaScript(const std::string &script, std::function<void(ScriptResult)> completion) override
    {
        evaluateScript(m_view.get(), nullptr, "inspectorScript", script, std::move(completion));
    }

    // Gives a message name a new receiver. The former one is taken away first, so a name has at
    // most one receiver here, and an empty function just removes it. When the manager refuses the
    // registration, the name is left without a receiver.
    void setScriptMessageHandler(const std::string &name,
                                 std::function<void(const std::string &body)> receiver) override
    {
        if (auto found = m_handlers.find(name); found != m_handlers.end()) {
            found->second->signal.disconnect();
            webkit_user_content_manager_unregister_script_message_handler(m_manager.get(), name.c_str(), nullptr);
            m_handlers.erase(found);
        }
        if (!receiver ||
            !webkit_user_content_manager_register_script_message_handler(m_manager.get(), name.c_str(), nullptr)) {
            return;
        }
        auto handler = std::make_unique<Handler>();
        handler->receiver = std::move(receiver);
        // The signal's detail is the message name, so each handler hears the messages of its own
        // name and no others.
        const std::string signal = "script-message-received::" + name;
        // The handler lives on the heap, so this pointer stays valid when its unique_ptr moves
        // into the map below.
        Handler *registered = handler.get();
        handler->signal = SignalHandler::connect<void(WebKitUserContentManager *, JSCValue *)>(
            m_manager.get(), signal.c_str(), [registered](WebKitUserContentManager *, JSCValue *value) {
                // Receivers get the message as JSON text, whatever value the script posted; a
                // value that has no JSON form is dropped.
                GCharPtr json(jsc_value_to_json(value, 0));
                if (json && registered->receiver) {
                    const auto deliver = registered->receiver; // the receiver may replace the handler
                    guarded("inspectorMessage", [&] { deliver(json.get()); });
                }
            });
        m_handlers.emplace(name, std::move(handler));
    }

private:
    // A receiver together with the connection that feeds it; the signal's callback points at this
    // record, so the connection has to be cut before the record is freed.
    struct Handler
    {
        std::function<void(const std::string &)> receiver;
        SignalHandler signal;
    };

    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<WebKitUserContentManager> m_manager;
    std::map<std::string, std::unique_ptr<Handler>> m_handlers;
};

} // namespace

// ---- The front end served over HTTP ----

class WebKitInspectorDock::Hosted
{
public:
    // Builds the view but loads nothing yet: start() does that, after the dock has put the view on
    // screen.
    Hosted(WebKitInspectorDock &dock, uint16_t port)
        : m_dock(dock)
        , m_port(port)
        , m_started(UptimeClock::now())
    {
        // The session is ephemeral, so the front end leaves no website data on disk.
        GObjectPtr<WebKitNetworkSession> session(webkit_network_session_new_ephemeral());
        m_manager.reset(webkit_user_content_manager_new());
        // Session and content manager are construct-only properties of a web view, so they go in
        // here and cannot be set later. The new view starts with a floating reference, which is
        // sunk to make this object an owner.
        m_view = sinkGObject(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.get(),
                                                          "user-content-manager", m_manager.get(), nullptr)));
        gtk_widget_set_hexpand(GTK_WIDGET(m_view.get()), TRUE);
        gtk_widget_set_vexpand(GTK_WIDGET(m_view.get()), TRUE);
        m_loadChanged = SignalHandler(m_view.get(), "load-changed", G_CALLBACK(&Hosted::loadChanged), this);
        m_loadFailed = SignalHandler(m_view.get(), "load-failed", G_CALLBACK(&Hosted::loadFailed), this);
    }

    // The order matters. Ending the liveness first turns pending script answers into no-ops. The
    // load signals are cut before the loading is stopped, because stopping can itself report a
    // failed load, which would run fail() on an object that is being torn down.
    ~Hosted()
    {
        m_liveness.end();
        m_frontend.reset();
        m_loadChanged.disconnect();
        m_loadFailed.disconnect();
        webkit_web_view_stop_loading(m_view.get());
        m_view.reset();
        m_manager.reset();
    }

    Hosted(const Hosted &) = delete;
    Hosted &operator=(const Hosted &) = delete;

    GtkWidget *view() const { return GTK_WIDGET(m_view.get()); }

    // Null until the front end has started and proved to inspect this page.
    const std::shared_ptr<InspectorFrontend> &frontend() const { return m_frontend; }

    // The last point asked for wins; it waits for the front end to get ready.
    void inspectAt(double x, double y)
    {
        // Overwrites a point that is still waiting, so several requests made during startup end in
        // a single selection.
        m_inspectPoint = {x, y};
        if (m_stage == Stage::ready) {
            inspectPendingPoint();
        }
    }

    // Finds the page's target in the server's list by a title set for the purpose, then loads its front end.
    void start()
    {
        // A fresh random mark for every start, so that pages with equal titles, or another preview
        // being opened at the same moment, cannot be mistaken for this one in the list. Its
        // letters, digits and hyphens need no escaping in HTML, so the search through the list's
        // markup finds it literally.
        m_mark = "quorvel-inspect-" + Uuid::random().lowercaseString();
        const auto alive = m_liveness.token();
        evaluateScript(m_dock.m_page, nullptr, "inspectorScript",
                       "(() => { const title = document.title; document.title = " + jsonString(m_mark) +
                           "; return title; })()",
                       [this, alive](ScriptResult result) {
                           if (!alive) {
                               return;
                           }
                           if (std::holds_alternative<Error>(result)) {
                               fail("the page did not answer: " + std::get<Error>(result).description());
                               return;
                           }
                           // Kept as JSON text, quotes included, so that restoreTitle() can paste
                           // it back into a script as it is.
                           m_savedTitle = resultText(result).value_or("\"\"");
                           // Set before the load begins, since loadChanged() decides by the stage
                           // what a finished load means.
                           m_stage = Stage::listing;
                           const std::string list = "http://127.0.0.1:" + std::to_string(m_port) + "/";
                           webkit_web_view_load_uri(m_view.get(), list.c_str());
                       });
    }

private:
    // Where the startup stands. It runs from idle through listing (the server's target list is
    // loading) and frontend (the inspector itself is loading or starting) to ready; an error leads
    // to failed. Load events are acted on in the two middle stages and ignored in the others,
    // which also keeps the finish that follows a failed load from starting anything.
    enum class Stage
    {
        idle,
        listing,
        frontend,
        ready,
        failed,
    };

    // Does nothing without a point or before the front end exists, so it can be called both when a
    // point arrives and when the front end gets ready.
    void inspectPendingPoint()
    {
        if (!m_inspectPoint || !m_frontend) {
            return;
        }
        // Plain copies, not a structured binding: clang 14 cannot capture bindings in a lambda.
        const auto x = m_inspectPoint->first;
        const auto y = m_inspectPoint->second;
        // Taken out before the script is sent, so one request is not carried out twice.
        m_inspectPoint.reset();
        // Script arguments are integers or strings, so fractions are cut off: a point at 120.7,
        // 48.2 is looked up at 120, 48. The completion captures plain numbers and not this object,
        // so it needs no liveness check.
        m_frontend->callAsyncJavaScript(
            inspectAtPointScript, {{"x", std::int64_t(x)}, {"y", std::int64_t(y)}}, [x, y](ScriptResult result) {
                if (const auto *error = std::get_if<Error>(&result)) {
                    webDebuggingErrorLogger().log(LogType::Error, "inspectorInspectElementFailed error=%{public}s",
                                                  error->description().c_str());
                    return;
                }
                // The script answers with a boolean, which arrives as the JSON text true or false.
                webDebuggingLogger().log(LogType::Default, "inspectorInspectElement x=%d y=%d found=%{bool}d", int(x),
                                         int(y), resultText(result) == "true");
            });
    }

    // Ends the startup: with this stage set, later load events and a late answer of the waiting
    // script are ignored. The view stays where it is, and show() does not begin again while this
    // object exists, so a new attempt takes a close() first.
    void fail(const std::string &reason)
    {
        m_stage = Stage::failed;
        webDebuggingErrorLogger().log(LogType::Error, "inspectorFrontendFailed error=%{public}s", reason.c_str());
    }

    void restoreTitle()
    {
        // The trailing true makes the script's result a plain value; the answer is not used.
        evaluateScript(m_dock.m_page, nullptr, "inspectorScript", "document.title = " + m_savedTitle + "; true",
                       [](ScriptResult) {});
    }

    void listingDidLoad()
    {
        // Looks for the mark in the list's markup and then for the first socket path behind it,
        // which belongs to the entry with that title. A path /socket/1/25/WebPage gives 1:25, the
        // connection and the target; a list without the mark, or without such a path after it,
        // gives an empty string.
        const std::string find =
            "(() => { const html = document.documentElement.innerHTML; const at = html.indexOf(" + jsonString(m_mark) +
            "); if (at < 0) { return ''; } const match = /\\/socket\\/(\\d+)\\/(\\d+)\\/WebPage/.exec(html.slice(at)); "
            "return match ? match[1] + ':' + match[2] : ''; })()";
        const auto alive = m_liveness.token();
        evaluateScript(m_view.get(), nullptr, "inspectorScript", find, [this, alive](ScriptResult result) {
            if (!alive) {
                return;
            }
            const auto text = resultText(result).value_or("");
            const auto colon = text.find(':');
            // The text still has its JSON quotes, so the shortest usable answer, one digit on
            // either side of the colon, is five characters long.
            if (text.size() < 5 || colon == std::string::npos) {
                // The list may not show the new title yet.
                if (++m_listingAttempts < 20) {
                    webkit_web_view_reload(m_view.get());
                    return;
                }
                restoreTitle();
                fail("the page is not in the inspector's target list");
                return;
            }
            // The mark has done its work once the numbers are known, so the page gets its own
            // title back before the front end loads and could show it.
            restoreTitle();
            // Cuts the quotes off while splitting. For the six characters "1:25" with quotes, the
            // colon is at 2: the connection is one character from position 1, giving 1, and the
            // target is 6 - 2 - 2 = 2 characters from position 3, giving 25.
            const auto connection = std::stoll(text.substr(1, colon - 1));
            const auto target = std::stoll(text.substr(colon + 1, text.size() - colon - 2));
            m_stage = Stage::frontend;
            const auto url = InspectorServer::frontendURL(m_port, connection, target);
            webDebuggingLogger().log(LogType::Default, "inspectorFrontendLoading target=%ld", long(target));
            webkit_web_view_load_uri(m_view.get(), url.c_str());
        });
    }

    // The front end starts its objects some seconds after it loaded; then it must be the page's own.
    void frontendDidLoad()
    {
        // Polls inside the front end every 50 milliseconds until its debugger manager and a page
        // target exist, or throws at the deadline. The manager is tested first, as page() reads WI
        // and would throw while that is not defined yet.
        const std::string wait =
            "const deadline = performance.now() + " + std::to_string(frontendStartMilliseconds) +
            ";\n"
            "const page = () => [WI.pageTarget, WI.mainTarget].find(t => t?.identifier?.startsWith('page-'));\n"
            "while (!(window.WI?.debuggerManager && page())) {\n"
            "    if (performance.now() > deadline) { throw new Error('Inspector debugger API unavailable'); }\n"
            "    await new Promise(resolve => setTimeout(resolve, 50));\n"
            "}\n"
            "return page().identifier;";
        const auto alive = m_liveness.token();
        callAsyncFunction(m_view.get(), nullptr, "inspectorAsyncScript", wait, nullptr,
                          [this, alive](ScriptResult result) {
                              // A second finished load in this stage starts a second wait;
                              // whichever answers first moves the stage on, and the other stops
                              // here.
                              if (!alive || m_stage != Stage::frontend) {
                                  return;
                              }
                              if (const auto *error = std::get_if<Error>(&result)) {
                                  fail(error->description());
                                  return;
                              }
                              // The front end names its target by the page's identifier, so page 7
                              // has to answer "page-7", quotes included. This catches a list entry
                              // that led to some other page before any script is run against it.
                              const std::string expected =
                                  "\"page-" + std::to_string(webkit_web_view_get_page_id(m_dock.m_page)) + "\"";
                              if (resultText(result) != expected) {
                                  fail("the front end inspects another page: " + resultText(result).value_or("") +
                                       ", not " + expected);
                                  return;
                              }
                              // Stage and front end are both set before the delegate hears of
                              // them, because it may ask the dock for frontend() or request an
                              // element from within the call.
                              m_stage = Stage::ready;
                              m_frontend = std::make_shared<HostedFrontend>(m_view.get(), m_manager.get());
                              webDebuggingLogger().log(LogType::Default, "inspectorFrontendLoaded milliseconds=%f",
                                                       (UptimeClock::now() - m_started) * 1000);
                              if (*m_dock.m_delegate) {
                                  (*m_dock.m_delegate)->webViewInspectorFrontendDidLoad();
                              }
                              // The delegate may have closed the inspector during the call, which
                              // destroys this object.
                              if (alive) {
                                  inspectPendingPoint();
                              }
                          });
    }

    static void loadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data)
    {
        auto *self = static_cast<Hosted *>(data);
        // The earlier load events say nothing about whether the document can be scripted yet.
        if (event != WEBKIT_LOAD_FINISHED) {
            return;
        }
        guarded("inspectorLoad", [&] {
            if (self->m_stage == Stage::listing) {
                self->listingDidLoad();
            } else if (self->m_stage == Stage::frontend) {
                self->frontendDidLoad();
            }
        });
    }

    static gboolean loadFailed(WebKitWebView *, WebKitLoadEvent, gchar *, GError *error, gpointer data)
    {
        auto *self = static_cast<Hosted *>(data);
        if (self->m_stage == Stage::listing || self->m_stage == Stage::frontend) {
            // The page carries the mark during the listing stage; by the time the front end loads,
            // its title has already been given back.
            if (self->m_stage == Stage::listing) {
                self->restoreTitle();
            }
            self->fail(error && error->message ? error->message : "the inspector did not load");
        }
        // FALSE leaves the display of the error to WebKit.
        return FALSE;
    }

    // The dock owns this object, so the reference outlives it.
    WebKitInspectorDock &m_dock;
    const uint16_t m_port;
    // Moment of creation, for the startup time in the log.
    const double m_started;
    GObjectPtr<WebKitUserContentManager> m_manager;
    GObjectPtr<WebKitWebView> m_view;
    Stage m_stage = Stage::idle;
    std::string m_mark;
    std::string m_savedTitle = "\"\"";
    // Finished loads of the target list that did not show the mark.
    int m_listingAttempts = 0;
    std::shared_ptr<InspectorFrontend> m_frontend;
    // The element position still to be inspected, or nothing.
    std::optional<std::pair<double, double>> m_inspectPoint;
    Liveness m_liveness;
    SignalHandler m_loadChanged;
    SignalHandler m_loadFailed;
};

// ---- WebKit's local inspector ----

class WebKitInspectorDock::Local
{
public:
    explicit Local(WebKitInspectorDock &dock)
        : m_dock(dock)
    {
        // WebKit offers no inspector for a page without developer extras, so they are switched on
        // before it is asked for.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(dock.m_page), TRUE);
        m_inspector = retainGObject(webkit_web_view_get_inspector(dock.m_page));
        m_handlers.emplace_back(m_inspector.get(), "attach", G_CALLBACK(&Local::attach), this);
        m_handlers.emplace_back(m_inspector.get(), "detach", G_CALLBACK(&Local::detach), this);
        m_handlers.emplace_back(m_inspector.get(), "closed", G_CALLBACK(&Local::closed), this);
    }

    ~Local()
    {
        // Disconnected before the inspector is released, so that none of its signals can reach the
        // dock from here on.
        m_handlers.clear();
        m_inspector.reset();
    }

    Local(const Local &) = delete;
    Local &operator=(const Local &) = delete;

    void show()
    {
        // Set first, as the calls below may emit attach, or even closed, before they return.
        m_shown = true;
        webkit_web_inspector_attach(m_inspector.get());
        webkit_web_inspector_show(m_inspector.get());
    }

    void close() { webkit_web_inspector_close(m_inspector.get()); }

    bool isShown() const { return m_shown; }

private:
    // The inspector's view always lives in the dock's own container; WebKit's dock buttons move that instead.
    static gboolean attach(WebKitWebInspector *inspector, gpointer data)
    {
        auto *self = static_cast<Local *>(data);
        // The first attach brings a view the dock does not have yet, which is presented wherever
        // the placement says, even in a separate window. An attach for the view already held is a
        // request to dock it, so it changes the placement instead.
        if (auto *view = GTK_WIDGET(webkit_web_inspector_get_web_view(inspector))) {
            if (self->m_dock.m_inspector && self->m_dock.m_inspector->gobj() == view) {
                self->m_dock.setDetached(false);
            } else {
                self->m_dock.present(*Glib::wrap(view));
            }
        }
        // TRUE tells WebKit that the attaching has been dealt with, so it does not put the view
        // beside the page itself.
        return TRUE;
    }

    static gboolean detach(WebKitWebInspector *, gpointer data)
    {
        static_cast<Local *>(data)->m_dock.setDetached(true);
        // Likewise keeps WebKit from opening an inspector window of its own.
        return TRUE;
    }

    static void closed(WebKitWebInspector *, gpointer data)
    {
        auto *self = static_cast<Local *>(data);
        // The view leaves the container before the delegate is told, and the shown flag is cleared
        // before that too, so a delegate that calls close() from within finds nothing open. A
        // close without a preceding show() is not reported.
        self->m_dock.remove();
        if (self->m_shown) {
            self->m_shown = false;
            if (*self->m_dock.m_delegate) {
                guarded("inspectorClosed", [&] { (*self->m_dock.m_delegate)->webViewInspectorWillClose(); });
            }
        }
    }

    WebKitInspectorDock &m_dock;
    GObjectPtr<WebKitWebInspector> m_inspector;
    bool m_shown = false;
    std::vector<SignalHandler> m_handlers;
};

// ---- The dock ----

struct WebKitInspectorDock::RecordedFocus
{
    // Weak, so that remembering the focus does not keep a closed editor alive; it reads as null
    // once the widget is gone. GLib keeps track of the reference by its address, hence the struct
    // is neither copied nor moved.
    GWeakRef widget;

    explicit RecordedFocus(GtkWidget *focus) { g_weak_ref_init(&widget, focus); }

    ~RecordedFocus() { g_weak_ref_clear(&widget); }

    RecordedFocus(const RecordedFocus &) = delete;
    RecordedFocus &operator=(const RecordedFocus &) = delete;
};

// ---- The document window's guard of the keyboard ----

// Follows the focus of the window that holds the page (the last widget that had it). When it moves into the docked
// inspector, the document window decides (DocumentWindow::allowsFirstResponder) and a refused move is taken back
// at once, before any key reaches the inspector. The presses of the window are followed too: whether the event
// being handled is the user's click, and where.
class WebKitInspectorDock::FocusGuard
{
public:
    // The weak reference is initialised before follow() runs, because follow() stores the window's
    // present focus in it. The page may not be in a window yet; the root notification then brings
    // the guard in later.
    explicit FocusGuard(WebKitInspectorDock &dock)
        : m_dock(dock)
    {
        g_weak_ref_init(&m_lastFocus, nullptr);
        GtkWidget *paned = GTK_WIDGET(dock.m_paned->gobj());
        m_rootChanged = SignalHandler(paned, "notify::root", G_CALLBACK(&FocusGuard::rootChanged), this);
        follow(gtk_widget_get_root(paned));
    }

    ~FocusGuard()
    {
        // The root signal goes first, so that nothing can make the guard follow a window again
        // after it has let go of the present one.
        m_rootChanged.disconnect();
        follow(nullptr);
        g_weak_ref_clear(&m_lastFocus);
    }

    FocusGuard(const FocusGuard &) = delete;
    FocusGuard &operator=(const FocusGuard &) = delete;

private:
    static void rootChanged(GtkWidget *paned, GParamSpec *, gpointer data)
    {
        static_cast<FocusGuard *>(data)->follow(gtk_widget_get_root(paned));
    }

    // Moves the guard to another toplevel, or to none. The weak pointer sets m_window to null when
    // the window dies, so a dead window skips the removal of signals and controller, which went
    // with it.
    void follow(GtkRoot *root)
    {
        GtkWindow *window = GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
        if (window == m_window) {
            return;
        }
        if (m_window) {
            m_windowFocus.disconnect();
            m_pressEvents.disconnect();
            gtk_widget_remove_controller(GTK_WIDGET(m_window), m_presses);
            g_object_remove_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer *>(&m_window));
        }
        m_presses = nullptr; // removed above, or gone with its window
        m_window = window;
        // Starts from the focus the window already has, so the first change seen is compared with
        // a real widget.
        g_weak_ref_set(&m_lastFocus, m_window ? gtk_window_get_focus(m_window) : nullptr);
        if (!m_window) {
            return;
        }
        g_object_add_weak_pointer(G_OBJECT(m_window), reinterpret_cast<gpointer *>(&m_window));
        m_windowFocus = SignalHandler(m_window, "notify::focus-widget", G_CALLBACK(&FocusGuard::focusChanged), this);
        m_presses = gtk_event_controller_legacy_new();
        // In the capture phase the window sees the press before any widget inside it, hence before
        // a click moves the focus and focusChanged() asks about the press.
        gtk_event_controller_set_propagation_phase(m_presses, GTK_PHASE_CAPTURE);
        m_pressEvents = SignalHandler(m_presses, "event", G_CALLBACK(&FocusGuard::eventSeen), this);
        gtk_widget_add_controller(GTK_WIDGET(m_window), m_presses);
    }

    // The page's tab is the one shown: the document window is the one the user sees.
    DocumentWindow *shownDocumentWindow() const
    {
        // A page in a hidden tab is not mapped. Its guard then stays quiet, so several previews in
        // one window do not all report the same press or focus.
        return gtk_widget_get_mapped(GTK_WIDGET(m_dock.m_paned->gobj())) ? m_dock.documentWindow() : nullptr;
    }

    // A press stays the current event while it is being handled: until the main loop turns.
    static gboolean eventSeen(GtkEventControllerLegacy *, GdkEvent *event, gpointer data)
    {
        auto *self = static_cast<FocusGuard *>(data);
        if (gdk_event_get_event_type(event) != GDK_BUTTON_PRESS || !self->m_window) {
            return FALSE;
        }
        DocumentWindow *window = self->shownDocumentWindow();
        if (!window) {
            return FALSE;
        }
        double x = 0, y = 0, offsetX = 0, offsetY = 0;
        gdk_event_get_position(event, &x, &y);
        gtk_native_get_surface_transform(GTK_NATIVE(self->m_window), &offsetX, &offsetY);
        // The event's position counts from the surface, which may include a shadow around the
        // window, while picking counts from the window widget. With an offset of 14, an event at x
        // 114 is looked up at x 100.
        GtkWidget *picked = gtk_widget_pick(GTK_WIDGET(self->m_window), x - offsetX, y - offsetY, GTK_PICK_DEFAULT);
        self->m_pressIsCurrent = true;
        self->m_pressIsInInspector = self->m_dock.isInDockedInspector(picked);
        window->mouseDidGoDown();
        // High priority makes this run ahead of the next input event, so the press counts for what
        // happens while it is handled and for nothing later. The guard may be gone by then, hence
        // the token; the pair is freed by the destroy callback whether or not the source ever ran.
        g_idle_add_full(
            G_PRIORITY_HIGH,
            +[](gpointer alive) -> gboolean {
                auto *token = static_cast<std::pair<Liveness::Token, FocusGuard *> *>(alive);
                if (token->first) {
                    token->second->m_pressIsCurrent = false;
                }
                return G_SOURCE_REMOVE;
            },
            new std::pair<Liveness::Token, FocusGuard *>(self->m_liveness.token(), self),
            +[](gpointer alive) { delete static_cast<std::pair<Liveness::Token, FocusGuard *> *>(alive); });
        // The guard just watches: the press goes on to the widget it was meant for.
        return FALSE;
    }

    static void focusChanged(GtkWindow *window, GParamSpec *, gpointer data)
    {
        auto *self = static_cast<FocusGuard *>(data);
        GtkWidget *focus = gtk_window_get_focus(window);
        // Holds a strong reference for the length of this call, since the decision below may
        // change the focus, and the old widget must not vanish in between.
        const GObjectPtr<GtkWidget> previousReference(static_cast<GtkWidget *>(g_weak_ref_get(&self->m_lastFocus)));
        GtkWidget *previous = previousReference.get();
        // A move of the keyboard passes through no focus at all first: the widget before counts.
        if (!focus) {
            return;
        }
        g_weak_ref_set(&self->m_lastFocus, focus);
        // While a refused move is being taken back, the nested notification records the widget and
        // stops, so the document window is not asked about the guard's own correction.
        DocumentWindow *document = self->m_isTakingBack ? nullptr : self->shownDocumentWindow();
        if (!document || focus == previous) {
            return;
        }
        // Asks at the border only: moves inside the inspector, out of it, or between other widgets
        // are merely reported below.
        if (self->m_dock.isInDockedInspector(focus) && !self->m_dock.isInDockedInspector(previous)) {
            Gtk::Widget *held = document->inspectorRestorationEditingView;
            Gtk::Widget *content = document->contentView();
            DocumentWindow::FocusRequest request;
            request.isInspector = true;
            request.firstResponderIsTextView = isEditorTextView(previous);
            request.eventIsMouseDown = self->m_pressIsCurrent;
            // A position left from an earlier press counts for nothing unless a press is being
            // handled now.
            request.eventIsInResponder = self->m_pressIsCurrent && self->m_pressIsInInspector;
            request.restorationViewIsInWindow =
                held && content && (held == content || gtk_widget_is_ancestor(held->gobj(), content->gobj()));
            if (!document->allowsFirstResponder(request)) {
                ValueRestorer takingBack(self->m_isTakingBack, true);
                // The old widget may have been removed or moved to another window since, or may
                // refuse the focus. Then the window is left without any focus, which still keeps
                // keys out of the inspector.
                if (!previous || gtk_widget_get_root(previous) != GTK_ROOT(window) ||
                    !gtk_widget_grab_focus(previous)) {
                    gtk_window_set_focus(window, nullptr);
                }
                // Read again from the window, because the nested notification does not record a
                // focus that became null. The refused move is not reported as a change.
                g_weak_ref_set(&self->m_lastFocus, gtk_window_get_focus(window));
                return;
            }
        }
        document->firstResponderDidChange(isEditorTextView(focus));
    }

    WebKitInspectorDock &m_dock;
    GtkWindow *m_window = nullptr; // weak
    GtkEventController *m_presses = nullptr;
    GWeakRef m_lastFocus;
    // True from a button press until the main loop turns.
    bool m_pressIsCurrent = false;
    // Meaningful only while m_pressIsCurrent is true.
    bool m_pressIsInInspector = false;
    // True during the guard's own grab of the focus after a refusal.
    bool m_isTakingBack = false;
    Liveness m_liveness;
    SignalHandler m_rootChanged;
    SignalHandler m_windowFocus;
    SignalHandler m_pressEvents;
};

WebKitInspectorDock::WebKitInspectorDock(WebKitWebView *page, Gtk::Widget &pageWidget,
                                         LocalHTMLWebViewDelegate *const *delegate)
    : m_page(page)
    , m_delegate(delegate)
    , m_paned(std::make_unique<Gtk::Paned>(Gtk::Orientation::HORIZONTAL))
    , m_container(std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL))
    , m_sideButton(std::make_unique<Gtk::Button>())
    , m_detachButton(std::make_unique<Gtk::Button>())
{
    // The pane holds the page from the start, and the inspector becomes its second child once
    // there is one; opening and closing therefore do not move the page to another parent.
    m_paned->set_hexpand(true);
    m_paned->set_vexpand(true);
    m_paned->set_shrink_start_child(false);
    m_paned->set_shrink_end_child(true); // the inspector's view asks for more than a short page leaves
    // The inspector keeps its extent when the window changes size; the page takes the difference.
    m_paned->set_resize_start_child(true);
    m_paned->set_resize_end_child(false);
    m_paned->set_start_child(pageWidget);
    m_paned->property_position().signal_changed().connect([this] { readExtent(); });
    // The largest possible position follows the pane's size. A change at the size last applied
    // needs nothing, unless an extent is still waiting for a size, as on the first layout.
    m_paned->property_max_position().signal_changed().connect([this] {
        if (m_extentIsPending || panedSize() != m_appliedSize) {
            m_extentIsPending = true;
            scheduleExtent();
        }
    });

    // The bar: what the inspector shows, and where it goes. Its buttons leave the keyboard focus where it is.
    auto *bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    bar->add_css_class("toolbar");
    auto *title = Gtk::make_managed<Gtk::Label>("Web Inspector");
    title->set_hexpand(true);
    title->set_xalign(0);
    title->set_margin_start(6);
    bar->append(*title);
    for (Gtk::Button *button : {m_sideButton.get(), m_detachButton.get()}) {
        button->set_focus_on_click(false);
        button->set_focusable(false);
        button->add_css_class("flat");
        bar->append(*button);
    }
    m_sideButton->signal_clicked().connect([this] {
        setSide(m_placement.side == InspectorDockSide::right ? InspectorDockSide::bottom : InspectorDockSide::right);
    });
    m_detachButton->signal_clicked().connect([this] { setDetached(!m_placement.detached); });
    m_container->append(*bar);
    m_container->set_hexpand(true);
    m_container->set_vexpand(true);
    updateBar();
    // Made last, since its constructor already reads the pane.
    m_focusGuard = std::make_unique<FocusGuard>(*this);
}

WebKitInspectorDock::~WebKitInspectorDock()
{
    // The guard goes first: taking the inspector apart moves the focus, and the document window
    // should not be asked about that.
    m_focusGuard.reset();
    // A hold of the document window on the keyboard that this inspector's opening made ends with it.
    if (DocumentWindow *window = m_recordedFocus ? documentWindow() : nullptr) {
        const GObjectPtr<GtkWidget> recorded(static_cast<GtkWidget *>(g_weak_ref_get(&m_recordedFocus->widget)));
        Gtk::Widget *held = window->inspectorRestorationEditingView;
        if ((held ? held->gobj() : nullptr) == recorded.get()) {
            window->inspectorRestorationEditingView = nullptr;
        }
    }
    // The timer's callback has a bare pointer to this object, so it must not fire any more.
    m_reportSource.remove();
    // The view has to leave the container while it still exists, so this comes before its owners,
    // Hosted and Local, are destroyed.
    remove();
    m_hosted.reset();
    m_local.reset();
    // The page's widget belongs to the caller; it is let go before the pane is destroyed.
    gtk_paned_set_start_child(m_paned->gobj(), nullptr);
    if (m_paned->get_parent()) {
        m_paned->unparent();
    }
}

Gtk::Widget &WebKitInspectorDock::widget()
{
    return *m_paned;
}

// The inspector's view goes into the container, which goes where the placement says.
void WebKitInspectorDock::present(Gtk::Widget &inspector)
{
    // Presenting the same view again changes nothing and sends no second message to the delegate.
    if (m_inspector == &inspector) {
        return;
    }
    if (m_inspector) {
        m_container->remove(*m_inspector);
    }
    m_inspector = &inspector;
    // A mark on the widget itself, because the same view may be presented again after remove();
    // without it, each time would add one more gesture.
    if (!g_object_get_data(G_OBJECT(inspector.gobj()), "quorvel-focus-on-press")) {
        focusOnPress(inspector.gobj());
        g_object_set_data(G_OBJECT(inspector.gobj()), "quorvel-focus-on-press", GINT_TO_POINTER(1));
    }
    inspector.set_hexpand(true);
    inspector.set_vexpand(true);
    m_container->append(inspector);
    place();
    if (*m_delegate) {
        guarded("inspectorAttached", [&] { (*m_delegate)->webViewInspectorDidAttach(); });
    }
}

// Takes the inspector off the screen without destroying its view, and does nothing when there is
// none. The stored placement stays as it is.
void WebKitInspectorDock::remove()
{
    if (!m_inspector) {
        return;
    }
    m_container->remove(*m_inspector);
    m_inspector = nullptr;
    if (m_container->get_parent() == m_paned.get()) {
        gtk_paned_set_end_child(m_paned->gobj(), nullptr);
    }
    if (m_window) {
        // The container belongs to the dock and is used again, so it is taken out before its
        // window is destroyed.
        gtk_window_set_child(m_window->gobj(), nullptr);
        m_window->hide();
        m_window.reset();
    }
}

// Puts the container where the placement says. It first leaves its present parent, since a GTK
// widget has one parent at a time. The placing flag is up throughout, so divider moves caused here
// are not read as the user's drag.
void WebKitInspectorDock::place()
{
    ValueRestorer placing(m_isPlacing, true);
    if (m_container->get_parent() == m_paned.get()) {
        gtk_paned_set_end_child(m_paned->gobj(), nullptr);
    }
    if (m_window) {
        gtk_window_set_child(m_window->gobj(), nullptr);
    }
    updateBar();
    if (m_placement.detached) {
        // An existing window is kept, so placing again does not reset its position or size.
        if (!m_window) {
            m_window = std::make_unique<Gtk::Window>();
            m_window->set_title("Web Inspector");
            // The menus' key equivalents work here too: they go to the preview the inspector belongs to.
            platform::MenuBar::addKeyController(*m_window);
            if (auto *root = dynamic_cast<Gtk::Window *>(m_paned->get_root())) {
                m_window->set_transient_for(*root);
                if (auto application = root->get_application()) {
                    m_window->set_application(application);
                }
            }
            // The size it opens at is the one it comes back at, until the user resizes it.
            if (m_placement.windowWidth <= 0 || m_placement.windowHeight <= 0) {
                m_placement.windowWidth = 800;
                m_placement.windowHeight = 600;
            }
            m_window->set_default_size(m_placement.windowWidth, m_placement.windowHeight);
            // Closing the window closes the inspector.
            m_window->signal_close_request().connect(
                [this] {
                    // Closing destroys this window, which must not happen while its own signal is
                    // being emitted, so it waits for an idle moment. Returning true stops GTK from
                    // closing the window by itself in the meantime.
                    Glib::signal_idle().connect_once([this, alive = m_liveness.token()] {
                        if (alive) {
                            close();
                        }
                    });
                    return true;
                },
                false);
            // GTK 4 updates the default size as the user resizes the window, so these properties
            // give the size to remember. They are connected after the first size was set, so that
            // one is not reported as a change.
            const auto sized = [this] {
                if (m_window) {
                    m_window->get_default_size(m_placement.windowWidth, m_placement.windowHeight);
                    placementDidChange();
                }
            };
            m_window->property_default_width().signal_changed().connect(sized);
            m_window->property_default_height().signal_changed().connect(sized);
        }
        m_window->set_child(*m_container);
        m_window->present();
    } else {
        if (m_window) {
            m_window->hide();
            m_window.reset();
        }
        const bool bottom = m_placement.side == InspectorDockSide::bottom;
        const auto orientation = bottom ? Gtk::Orientation::VERTICAL : Gtk::Orientation::HORIZONTAL;
        // The first layout in a new orientation moves the divider by the old axis's length: place it again after.
        m_orientationIsSettling = m_paned->get_orientation() != orientation;
        m_paned->set_orientation(orientation);
        m_paned->set_end_child(*m_container);
        // The extent goes by the paned's size in its new orientation, known once it is laid out again.
        m_extentIsPending = true;
        scheduleExtent();
    }
    webDebuggingLogger().log(LogType::Default, "inspectorDocked side=%{public}s detached=%{bool}d extent=%d",
                             m_placement.side == InspectorDockSide::bottom ? "bottom" : "right", m_placement.detached,
                             m_placement.extent);
    if (m_placement.detached) {
        logBar();
    }
}

// Where the inspector and its bar's buttons ended up in their window, once laid out.
void WebKitInspectorDock::logBar(int attempts)
{
    Glib::signal_timeout().connect_once(
        [this, attempts, alive = m_liveness.token()] {
            if (!alive || !m_inspector) {
                return;
            }
            if (m_container->get_width() <= 0 && attempts > 1) {
                logBar(attempts - 1); // not laid out yet
                return;
            }
            // Position and size within the window as x,y,width,height in whole pixels, or none for
            // a widget that is in no window or cannot be measured.
            const auto bounds = [](Gtk::Widget &widget) {
                graphene_rect_t rect;
                GtkWidget *root = GTK_WIDGET(gtk_widget_get_root(widget.gobj()));
                if (!root || !gtk_widget_compute_bounds(widget.gobj(), root, &rect)) {
                    return std::string("none");
                }
                return std::to_string(int(rect.origin.x)) + "," + std::to_string(int(rect.origin.y)) + "," +
                       std::to_string(int(rect.size.width)) + "," + std::to_string(int(rect.size.height));
            };
            webDebuggingLogger().log(LogType::Default,
                                     "inspectorBarPlaced detached=%{bool}d extent=%d inspector=%{public}s "
                                     "sideButton=%{public}s detachButton=%{public}s",
                                     m_placement.detached, m_placement.extent, bounds(*m_container).c_str(),
                                     bounds(*m_sideButton).c_str(), bounds(*m_detachButton).c_str());
        },
        500);
}

// After the layout pass that gives the paned its size.
void WebKitInspectorDock::scheduleExtent()
{
    // Several of these may be queued at once: the first that finds a size clears the pending flag,
    // and the others return without effect.
    Glib::signal_idle().connect_once([this, alive = m_liveness.token()] {
        if (alive) {
            applyExtent();
        }
    });
}

// The docked inspector's extent, once the paned knows its own size; again whenever that size changes, so that the
// inspector keeps its extent (as far as the page leaves room) while the window grows and shrinks.
int WebKitInspectorDock::panedSize() const
{
    // The size along the axis the divider moves on.
    return m_placement.side == InspectorDockSide::bottom ? m_paned->get_height() : m_paned->get_width();
}

void WebKitInspectorDock::applyExtent()
{
    // The request may be out of date by the time the idle callback runs.
    if (!m_extentIsPending || m_placement.detached || m_container->get_parent() != m_paned.get()) {
        return;
    }
    const int size = panedSize();
    // Not laid out yet. The flag stays set, so the change of the maximum position that comes with
    // the first real size schedules this again.
    if (size <= 0) {
        return;
    }
    m_extentIsPending = false;
    m_appliedSize = size;
    ValueRestorer placing(m_isPlacing, true);
    // An extent of 0 stands for no choice yet and gives half of the pane. The divider counts from
    // the page's side: a pane of 1200 with an extent of 400 puts it at 800, without an extent at
    // 600, and an extent of 1500 stops at 0 instead of going negative.
    const int extent = m_placement.extent > 0 ? m_placement.extent : size / 2;
    m_paned->set_position(std::max(0, size - extent));
    if (m_orientationIsSettling) {
        // When the new orientation's first layout came before this, it has no move left to make: once a frame has
        // been laid out since, the next move of the divider is the user's.
        struct Frames
        {
            WebKitInspectorDock *dock;
            Liveness::Token alive;
            int ticks = 0;
        };

        gtk_widget_add_tick_callback(
            GTK_WIDGET(m_paned->gobj()),
            +[](GtkWidget *, GdkFrameClock *, gpointer data) -> gboolean {
                auto &frames = *static_cast<Frames *>(data);
                if (!frames.alive) {
                    return G_SOURCE_REMOVE;
                }
                // The first tick comes before its frame is laid out, so only the second proves
                // that a whole frame has passed.
                if (++frames.ticks < 2) {
                    return G_SOURCE_CONTINUE;
                }
                frames.dock->m_orientationIsSettling = false;
                return G_SOURCE_REMOVE;
            },
            new Frames{this, m_liveness.token()}, +[](gpointer data) { delete static_cast<Frames *>(data); });
    }
    logBar();
}

// A move of the divider at the same size is the user's drag; anything else is a new layout.
void WebKitInspectorDock::readExtent()
{
    // Ignores moves made by this class, moves before the extent has been applied, and moves while
    // the inspector is not in the pane.
    if (m_isPlacing || m_extentIsPending || m_placement.detached || m_container->get_parent() != m_paned.get()) {
        return;
    }
    const int size = panedSize();
    // The pane has another size than the one the extent was applied to, or has just turned: GTK
    // moved the divider, so the stored extent is applied again instead of being overwritten by
    // this position.
    if (size != m_appliedSize || m_orientationIsSettling) {
        m_orientationIsSettling = false;
        m_extentIsPending = true;
        scheduleExtent();
        return;
    }
    // What lies past the divider: at a size of 1200, a divider dragged to 750 gives 450. An extent
    // of 0 or less is not stored, since applyExtent() would take it for no choice and open at
    // half.
    const int extent = size - m_paned->get_position();
    if (size <= 0 || extent <= 0 || extent == m_placement.extent) {
        return;
    }
    m_placement.extent = extent;
    placementDidChange();
}

// A drag of the divider or of the window's edge is reported once the user has stopped moving it for a moment.
void WebKitInspectorDock::placementDidChange()
{
    // Each call replaces the waiting timer, so a drag that sends many changes ends in one report,
    // 300 milliseconds after the last of them.
    m_reportSource = ScopedSource(g_timeout_add(
        300,
        +[](gpointer data) -> gboolean {
            auto *self = static_cast<WebKitInspectorDock *>(data);
            // Returning G_SOURCE_REMOVE ends the source, so its id is given up first and is not
            // removed a second time. Doing so before the delegate is called also lets a change
            // made during that call start a new timer.
            self->m_reportSource.release();
            if (*self->m_delegate && self->m_inspector) {
                guarded("inspectorPlacement", [&] { (*self->m_delegate)->webViewInspectorPlacementDidChange(); });
            }
            return G_SOURCE_REMOVE;
        },
        this));
}

// A click on the bar's buttons is reported at once: a quit right after it still keeps where the inspector went.
void WebKitInspectorDock::reportPlacementNow()
{
    // Drops a report still waiting from a drag; the one sent now covers it.
    m_reportSource.remove();
    if (*m_delegate && m_inspector) {
        guarded("inspectorPlacement", [&] { (*m_delegate)->webViewInspectorPlacementDidChange(); });
    }
}

void WebKitInspectorDock::updateBar()
{
    // The labels name what a click will do, not the present state. A side means nothing in a
    // separate window, so its button is hidden there.
    m_sideButton->set_label(m_placement.side == InspectorDockSide::right ? "Dock Below" : "Dock Right");
    m_sideButton->set_visible(!m_placement.detached);
    m_detachButton->set_label(m_placement.detached ? "Attach" : "Detach");
}

void WebKitInspectorDock::setDetached(bool detached)
{
    if (m_placement.detached == detached) {
        return;
    }
    m_placement.detached = detached;
    // Without an inspector on show there is nothing to move or report, so the flag alone changes.
    if (m_inspector) {
        place();
        reportPlacementNow();
    }
}

void WebKitInspectorDock::setSide(InspectorDockSide side)
{
    if (m_placement.side == side) {
        return;
    }
    m_placement.side = side;
    // The old extent was measured along the other axis, a width where a height is now needed. Zero
    // makes applyExtent() start at half: a pane 900 high gives the inspector 450.
    m_placement.extent = 0;
    if (m_inspector) {
        place();
        reportPlacementNow();
    }
}

bool WebKitInspectorDock::show(const InspectorPlacement &placement)
{
    // The caller's placement counts for a fresh opening only; with an inspector on show, the user
    // may have moved it since.
    if (!m_inspector) {
        m_placement = placement;
    }
    if (const auto port = InspectorServer::port()) {
        if (!m_hosted) {
            // The view is on screen before its loading starts, so the delegate hears of the
            // attachment well before it hears of a loaded front end. A second show() finds the
            // object and leaves its startup alone.
            m_hosted = std::make_unique<Hosted>(*this, *port);
            present(*Glib::wrap(m_hosted->view()));
            m_hosted->start();
        }
        return true;
    }
    if (!m_local) {
        // Made once and kept for the dock's lifetime, closed or not, so the inspector can be shown
        // again through the same signal connections.
        m_local = std::make_unique<Local>(*this);
    }
    if (!m_local->isShown()) {
        m_local->show();
    }
    return true;
}

// Answers whether there was an inspector to close. The hosted one is taken down right here; for
// the local one WebKit is asked, and Local::closed does the removal and tells the delegate.
bool WebKitInspectorDock::close()
{
    if (m_hosted) {
        remove();
        // Told while the front end still exists, so the delegate can use it for its last messages.
        if (*m_delegate) {
            guarded("inspectorWillClose", [&] { (*m_delegate)->webViewInspectorWillClose(); });
        }
        m_hosted.reset(); // the front end disconnects, and a paused page runs on
        return true;
    }
    if (m_local && m_local->isShown()) {
        m_local->close();
        return true;
    }
    return false;
}

std::shared_ptr<InspectorFrontend> WebKitInspectorDock::frontend() const
{
    // Null with the local inspector as well, which offers no front end to script.
    return m_hosted ? m_hosted->frontend() : nullptr;
}

// The window the inspector is seen in: its own when detached, otherwise the one that holds the
// page, and null when no inspector is on show.
Gtk::Window *WebKitInspectorDock::window() const
{
    if (!m_inspector) {
        return nullptr;
    }
    if (m_placement.detached && m_window) {
        return m_window.get();
    }
    return dynamic_cast<Gtk::Window *>(m_paned->get_root());
}

void WebKitInspectorDock::allowFocus()
{
    if (DocumentWindow *window = documentWindow()) {
        window->inspectorFocusWasRequested = true;
    }
}

bool WebKitInspectorDock::focus()
{
    Gtk::Window *toplevel = window();
    if (!toplevel) {
        return false;
    }
    // Has to come before the focus moves: grabbing it notifies the guard at once, which asks the
    // document window whether the move is allowed.
    allowFocus();
    toplevel->present();
    return m_inspector->grab_focus();
}

// True means that the request was accepted, not that an element was found; the search runs later
// and logs its outcome. The local inspector has no such way in and answers false.
bool WebKitInspectorDock::inspectElementAt(double x, double y)
{
    if (!m_hosted) {
        return false;
    }
    m_hosted->inspectAt(x, y);
    return true;
}

// Remembers the widget that has the keyboard, to be given back by restoreFocus(), and makes the
// document window hold the same widget. An earlier record is dropped even when there is no focus
// now; the window's hold is then cleared too, and the answer is false.
bool WebKitInspectorDock::recordFocus()
{
    m_recordedFocus.reset();
    auto *root = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(m_paned->gobj())));
    GtkWidget *focus = root && GTK_IS_WINDOW(root) ? gtk_window_get_focus(root) : nullptr;
    if (DocumentWindow *window = documentWindow()) {
        holdEditingView(*window, focus);
    }
    if (!focus) {
        return false;
    }
    m_recordedFocus = std::make_unique<RecordedFocus>(focus);
    return true;
}

// Gives the keyboard back to the recorded widget. Nullopt means that nothing was recorded, false
// that the focus could not or should not go back, and true that the widget has it. Without
// `forget` the record survives, so the call can be repeated.
std::optional<bool> WebKitInspectorDock::restoreFocus(bool forget)
{
    if (!m_recordedFocus) {
        return std::nullopt;
    }
    // Clears the record on every way out below, the early returns included.
    ScopeExit dropRecord([this, forget] {
        if (forget) {
            m_recordedFocus.reset();
        }
    });
    const GObjectPtr<GtkWidget> recordedReference(static_cast<GtkWidget *>(g_weak_ref_get(&m_recordedFocus->widget)));
    GtkWidget *recorded = recordedReference.get();
    if (DocumentWindow *window = documentWindow()) {
        Gtk::Widget *held = window->inspectorRestorationEditingView;
        if ((held ? held->gobj() : nullptr) != recorded) {
            return false; // the user pressed a button in the window since, or another opening took over
        }
        if (forget) {
            window->inspectorRestorationEditingView = nullptr;
        }
    }
    GtkRoot *root = gtk_widget_get_root(GTK_WIDGET(m_paned->gobj()));
    // The widget may be destroyed or moved to another window, and an inactive window should not
    // have its focus changed behind the user's back.
    if (!recorded || !GTK_IS_WINDOW(root) || gtk_widget_get_root(recorded) != root ||
        !gtk_window_is_active(GTK_WINDOW(root))) {
        return false;
    }
    if (gtk_window_get_focus(GTK_WINDOW(root)) == recorded) {
        return true;
    }
    return gtk_widget_grab_focus(recorded) != FALSE;
}

// Searched afresh on each call, because the page can move to another document window. Null when
// the pane is not inside any document window's content.
DocumentWindow *WebKitInspectorDock::documentWindow() const
{
    GtkWidget *paned = GTK_WIDGET(m_paned->gobj());
    for (platform::Window *window : platform::WindowSystem::shared().windows()) {
        auto *document = dynamic_cast<DocumentWindow *>(window);
        Gtk::Widget *content = document ? document->contentView() : nullptr;
        if (content && (content->gobj() == paned || gtk_widget_is_ancestor(paned, content->gobj()))) {
            return document;
        }
    }
    return nullptr;
}

// True for the inspector's view and everything inside it while it sits in the pane. The bar above
// the view does not count, and a detached inspector does not either, since its window has a focus
// of its own.
bool WebKitInspectorDock::isInDockedInspector(GtkWidget *widget) const
{
    if (!widget || !m_inspector || m_container->get_parent() != m_paned.get()) {
        return false;
    }
    GtkWidget *inspector = m_inspector->gobj();
    return widget == inspector || gtk_widget_is_ancestor(widget, inspector);
}

// Nullopt while no inspector is on show, so that a stale placement is not taken for the user's
// present choice.
std::optional<InspectorPlacement> WebKitInspectorDock::placement() const
{
    if (!m_inspector) {
        return std::nullopt;
    }
    return m_placement;
}

} // namespace quorvel
