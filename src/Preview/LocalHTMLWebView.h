#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Error.h"

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace quorvel {

class PreviewFilePermissions;

// Everything the web viewer asks of WebKit goes through the two interfaces of this file: `LocalHTMLWebView`, the
// one web view of a viewer, and `PreviewWebEngine`, what all viewers share (the rule-list store, timers, making web
// views). The program installs the WebKitGTK implementation; tests install fakes, so the viewer's state machines
// run without a display. Main thread only; every callback arrives on the main thread, never inside the call that
// caused it unless said.

// The identity of one load the viewer started: WebKit has no navigation object, so the web view numbers the loads
// it is asked for (from 1) and tells every load event apart by that number. 0 is no load: an event that belongs to
// no load the viewer started (one that was replaced before it began, or a navigation of the page's own).
using NavigationID = std::uint64_t;

// The script world a script runs in or a message handler listens in. Page scripts run in `page`; `client` is the
// application's own world ("QuorvelClient"), whose globals and message handlers the page cannot see.
enum class ScriptWorld : std::uint8_t
{
    page,
    client,
};

// A script injected at the start of every document the web view loads, in the main frame only.
struct UserScript
{
    std::string source;
    ScriptWorld world = ScriptWorld::page;

    bool operator==(const UserScript &) const = default;
};

// A navigation the web view asks the viewer about.
struct NavigationAction
{
    enum class Type : std::uint8_t
    {
        linkActivated,
        formSubmitted,
        backForward,
        reload,
        formResubmitted,
        other,
    };

    enum class Frame : std::uint8_t
    {
        main,
        subframe,
        none, // no target frame (a new-window request)
    };

    Type type = Type::other;
    std::optional<std::string> url;
    Frame targetFrame = Frame::main;
};

// The result of a script evaluation: the value as JSON text ("undefined" has none), or the engine's error.
using ScriptResult = std::variant<std::optional<std::string>, Error>;

// An argument of an async script call: WebKit passes numbers and strings (lists go as JSON text).
using ArgumentValue = std::variant<std::int64_t, std::string>;

// A compiled content-rule list; the web view applies it while it is added.
class ContentRuleList
{
public:
    virtual ~ContentRuleList() = default;
    virtual const std::string &identifier() const = 0;
};

// A one-shot or repeating job on the main loop; destroying the handle cancels it.
class PreviewTimer
{
public:
    virtual ~PreviewTimer() = default;
};

// Where a docked web inspector sits beside the page.
enum class InspectorDockSide : std::uint8_t
{
    right,
    bottom,
};

// Where the web inspector shows and how large: docked on a side of the page, `extent` pixels wide (right) or high
// (bottom), 0 for half the page; or in a window of its own, `windowWidth` by `windowHeight` (0 for the default).
struct InspectorPlacement
{
    InspectorDockSide side = InspectorDockSide::right;
    int extent = 0;
    bool detached = false;
    int windowWidth = 0;
    int windowHeight = 0;

    bool operator==(const InspectorPlacement &) const = default;
};

// The web inspector's front end of one web view: a web page of its own, driven by scripts. One object per loaded
// front end, so that its identity tells one front end from the next.
class InspectorFrontend
{
public:
    virtual ~InspectorFrontend() = default;

    // Runs `body` as the body of an async function whose named arguments are the members of `arguments` (numbers
    // and strings only), in the front end's page world; `completion` gets the awaited result on a later turn.
    virtual void callAsyncJavaScript(const std::string &body, const std::map<std::string, ArgumentValue> &arguments,
                                     std::function<void(ScriptResult)> completion) = 0;
    virtual void evaluateJavaScript(const std::string &script, std::function<void(ScriptResult)> completion) = 0;
    // Messages the front end's main frame posts to window.webkit.messageHandlers[name] go to `receiver` (the body
    // as JSON text); an empty receiver removes the handler.
    virtual void setScriptMessageHandler(const std::string &name,
                                         std::function<void(const std::string &body)> receiver) = 0;
};

// One row of the status bubble's permission list: a group's header, or the checkbox of one file request or one
// Internet origin.
struct PermissionRow
{
    enum class Kind : std::uint8_t
    {
        group,
        fileRequest,
        internetOrigin,
    };

    Kind kind = Kind::group;
    // The group's key ("folder", "subfolders", "parent", "internet"), the request's UUID, or "previewInternet."
    // and the origin's address.
    std::string identifier;
    std::string title;              // the group's disclosure text, or the checkbox's title
    bool on = false;                // a group: unfolded; a checkbox: ticked
    bool offersStop = false;        // a group: its button reads "Stop" (else "Load All")
    bool emphasised = false;        // a checkbox in the label colour (a loaded file), else dimmed
    std::string toolTip;            // a checkbox's tool tip, or the tool tip of a group's button
    std::string accessibilityLabel; // a group: its disclosure's label

    bool operator==(const PermissionRow &) const = default;
};

// A press on the status bubble, named by what was pressed.
struct StatusAction
{
    enum class Kind : std::uint8_t
    {
        permissionButton, // the bubble's own "Load All" or "Stop"
        toggleList,       // the chevron, or the whole text row of a permission status
        toggleGroup,      // a group's disclosure (`identifier`: the group's key)
        grantGroup,       // a group's button (`identifier`: the group's key; `title`: its title)
        fileRequest,      // a request's checkbox (`identifier`; `on`: its new state)
        internetOrigin,   // an origin's checkbox (`title`: the address; `on`: its new state)
        debugLink,        // the link over the status text
    };

    Kind kind = Kind::permissionButton;
    std::string identifier;
    std::string title;
    bool on = false;

    static StatusAction make(Kind kind, std::string identifier = {}, std::string title = {}, bool on = false)
    {
        StatusAction made;
        made.kind = kind;
        made.identifier = std::move(identifier);
        made.title = std::move(title);
        made.on = on;
        return made;
    }
};

// What the web view reports to its viewer.
class LocalHTMLWebViewDelegate
{
public:
    virtual ~LocalHTMLWebViewDelegate() = default;

    virtual void webViewDidFinish(NavigationID navigation) = 0;
    // A load that failed before it showed anything (`provisional`) or after; either way it never finishes.
    virtual void webViewDidFail(NavigationID navigation, const Error &error, bool provisional) = 0;
    virtual void webViewWebContentProcessDidTerminate() = 0;
    // Answered before the call returns: whether the navigation may go on.
    virtual bool webViewShouldAllow(const NavigationAction &action) = 0;
    // The page asked for a new window (a link with a target, window.open): no web view is ever made for it.
    virtual void webViewDidRequestNewWindow(const NavigationAction &action) = 0;
    // A script posted `body` (as JSON text) to the message handler `handler`.
    virtual void webViewDidReceiveScriptMessage(const std::string &handler, const std::string &body) = 0;
    // The keyboard focus of the web view's window moved; the type names of the old and new focus widget ("nil" for
    // none). Reported only for the window that holds the web view.
    virtual void webViewWindowFocusDidChange(const std::string &previous, const std::string &next) = 0;

    // The web inspector: shown beside the page, about to close (by the command or in its own interface), and its
    // scriptable front end loaded and ready (only when web debugging is on).
    virtual void webViewInspectorDidAttach() {}

    virtual void webViewInspectorWillClose() {}

    virtual void webViewInspectorFrontendDidLoad() {}

    // The user moved the inspector: another side, another extent, into its own window or back.
    virtual void webViewInspectorPlacementDidChange() {}

    // The page's context menu offers to inspect the element under the pointer only while this answers true. When
    // the user chooses it, the viewer prepares its inspector first; false stops the inspecting.
    virtual bool webViewOffersInspectElement() { return false; }

    virtual bool webViewWillInspectElement() { return false; }

    // The user pressed a control of the status bubble.
    virtual void webViewStatusAction(const StatusAction &action) = 0;

    // The web view was put on screen (its tab chosen, its pane shown, its window mapped).
    virtual void webViewDidShow() {}
};

class LocalHTMLWebView
{
public:
    // The status a viewer shows in the bottom-left corner of its web view: a line of text in one of three colour
    // schemes, and for the permission statuses a button, a chevron and a list of permission rows above the text.
    struct Status
    {
        enum class Scheme : std::uint8_t
        {
            red,   // exceptions, errors, processing, a pause on an error
            slate, // permission prompts and the request rows
            green, // "Completed", a pause
        };

        std::string text;
        std::optional<std::int64_t> sourceLine;
        Scheme scheme = Scheme::red;
        bool capturesClicks = true;             // false lets clicks through to the page ("Completed")
        bool alignsLeft = false;                // the text is left-aligned (permission controls), else centred
        std::optional<std::string> buttonTitle; // "Load All" or "Stop" at the right end of the text row
        std::string buttonToolTip;
        bool showsDisclosure = false;           // the chevron and its disclosure
        bool expanded = false;                  // the list is unfolded ("Hide requests")
        std::vector<PermissionRow> rows;        // the unfolded list, top down
        std::optional<std::string> linkToolTip; // the text is a link to the debugger
        int minimumWidth = 0;                   // the bubble is not laid out smaller than this
        int minimumHeight = 0;

        bool operator==(const Status &) const = default;
    };

    struct Size
    {
        int width = 0;
        int height = 0;

        bool operator==(const Size &) const = default;
    };

    virtual ~LocalHTMLWebView() = default;

    // The reports go to `delegate` until it is replaced or cleared; null stops them.
    virtual void setDelegate(LocalHTMLWebViewDelegate *delegate) = 0;

    // The widget to install (null without a display).
    virtual Gtk::Widget *widget() = 0;

    // Messages that scripts of `world` post to window.webkit.messageHandlers[name] reach the delegate.
    virtual void addScriptMessageHandler(const std::string &name, ScriptWorld world) = 0;
    // The scripts of the next document, in this order (replacing the earlier list).
    virtual void setUserScripts(const std::vector<UserScript> &scripts) = 0;
    virtual void addContentRuleList(const std::shared_ptr<ContentRuleList> &list) = 0;
    virtual void removeContentRuleList(const std::shared_ptr<ContentRuleList> &list) = 0;
    // Makes the web view's network session refuse every cookie, then calls `done` on a later turn.
    virtual void disallowCookies(std::function<void()> done) = 0;

    // Starts loading a file:// URL and answers the load's identity.
    virtual NavigationID loadFileURL(const std::string &url) = 0;
    virtual void stopLoading() = 0;
    // Runs `script` in the main frame; `completion` gets the result on a later turn.
    virtual void evaluateJavaScript(const std::string &script, ScriptWorld world,
                                    std::function<void(ScriptResult)> completion) = 0;
    // Runs `body` as the body of an async function and waits for the promise it returns.
    virtual void callAsyncJavaScript(const std::string &body, ScriptWorld world,
                                     std::function<void(ScriptResult)> completion) = 0;

    // Shows the status (none removes it) and answers the bubble's size as laid out in the web view.
    virtual Size showStatus(const std::optional<Status> &status) = 0;
    // The "Completed" status leaves: it slides down out of the corner when the web view is visible and animations
    // are on, else it just goes.
    virtual void slideStatusAway() = 0;
    // Whether the user can see the web view: it is mapped (so its tab is the selected one), in a window that is
    // shown and not minimized. (GTK reports no occlusion: a window covered by others counts as displayed.)
    virtual bool isDisplayed() const = 0;
    // Whether the web view is in a window and neither it nor an ancestor is hidden (a minimized window counts).
    virtual bool isInWindow() const = 0;

    // Whether the web view's window is the selected tab of its tab group (a window alone is its own selected tab);
    // none when the web view is in no window.
    virtual std::optional<bool> isSelectedTab() const { return std::nullopt; }

    // Whether the web view is on screen now: in the chosen tab, in a pane that is not hidden, in a window that is
    // mapped (a minimized one counts). Engines without a display say it always is.
    virtual bool isShown() const { return true; }

    // Whether the editor page offers Copy now, as it last said; none until it says. While it has said, the Copy
    // command follows it and runs the page's copy; otherwise the web view handles Copy as it always does.
    std::optional<bool> pageCanCopy;

    // The clipboard of the web view's display, for the media that editor pages copy and paste. Writing replaces
    // the clipboard's contents with the one item and answers whether it was taken.
    virtual bool writeClipboard(const std::string & /*mimeType*/, const std::string & /*bytes*/) { return false; }

    // Writes image bytes as an image; false when they do not decode as one.
    virtual bool writeClipboardImage(const std::string & /*bytes*/) { return false; }

    // The first of the MIME types that the clipboard offers.
    virtual std::optional<std::string> clipboardOffers(const std::vector<std::string> & /*mimeTypes*/) const
    {
        return std::nullopt;
    }

    // Reads the clipboard's bytes of one type (at most `limit` + 1 of them); `completion` gets nothing when the
    // clipboard holds none, on a later turn.
    virtual void readClipboard(const std::string & /*mimeType*/, std::size_t /*limit*/,
                               std::function<void(std::optional<std::string>)> completion)
    {
        completion(std::nullopt);
    }

    // ---- The web inspector (nothing without a display) ----
    // Shows the inspector as `placement` says (a shown one stays where it is); false when it cannot be shown.
    virtual bool showInspector(const InspectorPlacement &placement)
    {
        (void)placement;
        return false;
    }

    // Where the shown inspector is now; none while it is hidden.
    virtual std::optional<InspectorPlacement> inspectorPlacement() const { return std::nullopt; }

    // Closes a shown inspector; false when none is shown.
    virtual bool closeInspector() { return false; }

    // The loaded front end, when web debugging is on and it has finished loading; else null.
    virtual std::shared_ptr<InspectorFrontend> inspectorFrontend() const { return nullptr; }

    // The page's size on screen, in pixels (0 by 0 when not shown).
    virtual std::pair<double, double> pageSize() const { return {0, 0}; }

    // The toplevel that shows the inspector: the page's own window while docked, the inspector's window while
    // detached; null while no inspector is shown.
    virtual Gtk::Window *inspectorWindow() const { return nullptr; }

    // Lets the inspector's view take the keyboard focus without a click first (the user asked for the inspector).
    virtual void allowInspectorFocus() {}

    // Brings the inspector's window to the front and gives the inspector's view the keyboard; false when no
    // inspector is shown.
    virtual bool focusInspector() { return false; }

    // Inspects the element at `x`, `y` (the page's own pixels, from its top-left corner) once the scriptable front
    // end is ready, which the caller opens; false without one (web debugging off).
    virtual bool inspectElementAt(double x, double y)
    {
        (void)x;
        (void)y;
        return false;
    }

    // ---- Keyboard focus ----
    // Whether the focus widget of the web view's window is the web view or lies inside it (false without a window).
    virtual bool holdsKeyboardFocus() const { return false; }

    // Gives the web view its window's keyboard focus.
    virtual void takeKeyboardFocus() {}

    // Leaves the web view's window with no focus widget.
    virtual void resignKeyboardFocus() {}

    // Remembers the widget that has its window's keyboard focus now, for a hand-back once the inspector has opened;
    // false when there is none.
    virtual bool recordKeyboardFocus() { return false; }

    // Gives the keyboard back to the remembered widget when its window is the active one and the focus went to the
    // inspector without a click of the user (or nowhere); `forget` drops the record. None without a record.
    virtual std::optional<bool> restoreRecordedFocus(bool forget)
    {
        (void)forget;
        return std::nullopt;
    }

    // ---- The status bubble's second host ----
    // The source text beside the page: while it is shown, the status sits in its bottom-right corner instead of the
    // web view's bottom-left one. Null goes back to the web view.
    virtual void setStatusAnchor(Gtk::Widget *anchor) { (void)anchor; }

    // Whether the status is shown over the anchor now.
    virtual bool statusIsOnAnchor() const { return false; }

    // ---- Printing ----
    // Prints the page with GTK print settings (by key): shows the print dialog, or with `pdf` writes that PDF file
    // without one. `completion` gets the error of a failed job (a cancelled dialog is none), on a later turn.
    virtual void print(const std::map<std::string, std::string> &settings,
                       const std::optional<std::filesystem::path> &pdf,
                       std::function<void(const std::optional<Error> &)> completion)
    {
        (void)settings;
        (void)pdf;
        completion(Error("QuorvelApp.Printing", 1, "Printing is not available."));
    }

    // Whether the web view is in the application's main window (the one the user used last) and not hidden.
    virtual bool isInMainWindow() const { return isInWindow(); }
};

// Tells which requested load each of WebKit's load events belongs to. WebKit reports, after a new load is
// requested, first the end of the load it replaces (a failure, then FINISHED while still loading) and only then
// STARTED of the new one; a load replaced before it started reports nothing at all. So everything up to a STARTED
// belongs to the load that started before, and a STARTED belongs to the newest requested load. A load that failed
// never counts as finished, and its FINISHED is no finish.
class LoadEventTracker
{
public:
    // A load was requested: its identity.
    NavigationID willLoad();

    // The load a STARTED belongs to: the newest requested one, or 0 when that one has started already (a navigation
    // of the page's own).
    NavigationID started();
    // The load a failure belongs to, or 0 when the started load has ended already.
    NavigationID failed();
    // The load a FINISHED completes, or nothing when it is no completion (after a failure, or a stray one).
    std::optional<NavigationID> finished();

private:
    NavigationID m_lastRequested = 0;
    NavigationID m_lastStartedRequest = 0;
    NavigationID m_current = 0;
    bool m_currentHasEnded = true;
};

class PreviewWebEngine
{
public:
    virtual ~PreviewWebEngine() = default;

    // A new web view whose "quorvel-resource" requests go to `schemeHandler`, with its own script and rule lists
    // and an ephemeral network session: its own for a preview, one that the editor pages share.
    virtual std::unique_ptr<LocalHTMLWebView> makeWebView(std::weak_ptr<PreviewFilePermissions> schemeHandler) = 0;

    // Compiles a rule list (WebKit's JSON rule format) and keeps it in the store under `identifier`; `completion`
    // gets the list or the store's error, on a later turn.
    virtual void
    compileContentRuleList(const std::string &identifier, const std::string &json,
                           std::function<void(std::shared_ptr<ContentRuleList>, std::optional<Error>)> completion) = 0;
    // Removes the stored copy; lists already compiled stay usable.
    virtual void removeContentRuleList(const std::string &identifier,
                                       std::function<void(std::optional<Error>)> completion) = 0;

    virtual std::unique_ptr<PreviewTimer> schedule(double seconds, bool repeats, std::function<void()> job) = 0;

    // Runs `work` away from the main thread, then `completion` on the main thread on a later turn. The jobs of the
    // whole program run one at a time, in the order given.
    virtual void perform(std::function<void()> work, std::function<void()> completion);
    // Runs `work` at once on a thread of its own, beside those jobs: the long work of an editor page (a crop, a
    // waveform, a timeline, a video edit), which answers the main thread itself.
    virtual void runConcurrently(std::function<void()> work);

    // The engine every viewer uses from now on. Installed once by the program (tests install fakes).
    static void install(std::shared_ptr<PreviewWebEngine> engine);
    static PreviewWebEngine *installed();
};

} // namespace quorvel
