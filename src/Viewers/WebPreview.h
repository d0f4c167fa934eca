#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace quorvel {

namespace platform {
class Window;
}

class BreakpointGutter;
class ViewController;

// What the application's menus, shortcuts, the document window and the split ask of a web viewer (a live preview
// beside the source, or an editor page that edits a sound or a video) beyond the viewer protocol: its titles and
// states for the Script and Edit menus, its debugger and inspector commands, its media clipboard, its reload and
// its replacement when its page stops answering. The web viewer implements it; menu and window tests use fakes.
// Main thread only.
class WebPreview
{
public:
    enum class DebuggerCommand : uint8_t
    {
        pauseResume,
        stepOver,
        stepInto,
        stepOut,
        stepNext,
        toggleBreakpoints,
    };

    enum class MediaClipboardAction : uint8_t
    {
        cut,
        paste,
    };

    static std::string_view rawValue(DebuggerCommand command);

    virtual ~WebPreview() = default;

    // The viewer's web view, compared with the window's focus.
    virtual Gtk::Widget *webView() const = 0;

    // True for an editor page with the editing bridge, false for a live HTML or JavaScript preview.
    virtual bool bridgeEnabled() const = 0;
    // The viewer edits a video (its container kind is known).
    virtual bool hasVideoContainer() const = 0;

    virtual bool allowsWebDebugging() const = 0;

    // The split allows debugging while it shows both panes, and connects the source's gutter to the debugger.
    virtual void setAllowsWebDebugging(bool allows) { (void)allows; }

    virtual void connectGutterDebugger(const std::shared_ptr<BreakpointGutter> &source) { (void)source; }

    // Called just before the inspector first shows, so that the split can make room for it.
    virtual void setWillShowInspector(std::function<void()> callback) { (void)callback; }

    virtual std::string reloadMenuTitle() const = 0;
    virtual std::string inspectorMenuTitle() const = 0;
    virtual std::string scriptStatusTitle() const = 0;
    virtual bool canPerformDebuggerCommand(DebuggerCommand command) const = 0;
    virtual void performDebuggerCommand(DebuggerCommand command) = 0;
    virtual bool debuggerIsPaused() const = 0;
    virtual bool debuggerBreakpointsEnabled() const = 0;
    virtual void toggleInspector() = 0;
    // The toplevel that shows the inspector (the inspector's own window while detached), null while it is hidden.
    virtual const Gtk::Window *inspectorWindow() const = 0;

    virtual bool handlesMediaClipboard() const = 0;

    // The viewer's window became the active window: a media page held back in a background tab gets its document.
    virtual void resumeDeferredMediaDelivery() {}

    virtual bool canPerformMediaClipboard(MediaClipboardAction action) const = 0;
    virtual void performMediaClipboard(MediaClipboardAction action) = 0;
    virtual bool canCopySoundtrack() const = 0;
    virtual void copySoundtrack() = 0;

    // Sends an editor page its indentation state (nothing unless its bridge is on and the page is ready).
    virtual void sendIndentationState(const std::optional<std::string> &mode, bool apply,
                                      const std::optional<std::string> &request) = 0;

    // Loads the page again.
    virtual void reloadPreview() = 0;

    // The next run of a source with breakpoints waits for the debugger (the window's reload calls it first, also
    // before it replaces a preview that no longer answers).
    virtual void prepareDebuggerForRun() {}

    // Asks the page's script engine for an answer; `completion` is called exactly once, with false when no answer
    // came within 200 ms.
    virtual void checkResponsiveness(std::function<void(bool responsive)> completion) = 0;

    // A fresh viewer with the same settings (a web viewer too), to take this one's place; throws Error when there
    // is nothing to show in it.
    virtual std::shared_ptr<ViewController> makeReplacement() = 0;

    // The window has finished restoring its state: loads may start.
    virtual void finishInitialRestoration() = 0;

    // The document's file moved or got a name (absent for an untitled document).
    virtual void updatePreviewDocumentURL(const std::optional<std::filesystem::path> &url) = 0;

    // The user changed the reload-on-typing setting.
    virtual void reloadOnTypingSettingDidChange() = 0;

    // Called whenever the page waits for the user to answer a file-permission request.
    virtual void setPreviewIsWaitingForPermission(std::function<void()> callback) = 0;

    // The source text's view beside the page (null when there is none): the status is shown in its corner while it
    // is shown.
    virtual void setProcessingTextAnchor(Gtk::Widget *anchor) { (void)anchor; }

    // An editor page's file decisions with the path of the document they were made for; the window keeps them.
    struct ImagePermissions
    {
        std::string documentPath;
        nlohmann::json decisions = nlohmann::json::object();

        bool operator==(const ImagePermissions &) const = default;
    };

    // Gives an editor page its stored decisions (none, or another document's, empties them).
    virtual void restoreImagePermissions(const std::optional<ImagePermissions> &record) { (void)record; }

    // Called with an editor page's decisions whenever they change (none when it has none).
    virtual void setImagePermissionsDidChange(std::function<void(const std::optional<ImagePermissions> &)> callback)
    {
        (void)callback;
    }
};

} // namespace quorvel
