#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
}

namespace quorvel {

class ViewController;

// What the document window and the split ask of a web viewer (a live preview beside the source, or an editor
// page) beyond the viewer protocol: its web view, its reload and its replacement when its page stops answering.
// The web viewer implements it; window tests use fakes. Main thread only.
class WebPreview
{
public:
    virtual ~WebPreview() = default;

    // The viewer's web view, compared with the window's focus.
    virtual Gtk::Widget *webView() const = 0;

    // True for an editor page with the editing bridge, false for a live HTML or JavaScript preview.
    virtual bool bridgeEnabled() const = 0;

    virtual std::string reloadMenuTitle() const = 0;

    // Loads the page again.
    virtual void reloadPreview() = 0;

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
};

} // namespace quorvel
