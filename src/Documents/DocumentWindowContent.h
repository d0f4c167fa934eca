#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
}

namespace quorvel {

class LoggingOnlyViewController;
class PDFViewController;
class SplitViewHost;

// The widgets of a document window: the content view with the viewer container, the viewer-status bubble and
// the "Opening…" placeholder. The window controller keeps its logic apart from them, so it runs without a
// display when no maker is installed.
class DocumentWindowContent
{
public:
    virtual ~DocumentWindowContent() = default;

    // The window's content view.
    virtual Gtk::Widget *widget() = 0;
    // Empties the viewer container and puts `view` into it, filling it.
    virtual void installViewerView(Gtk::Widget *view) = 0;
    // The window's own status bubble: the message in the bottom-right corner, or nothing.
    virtual void showViewerStatus(const std::optional<std::string> &message) = 0;
    // The empty view of the viewer of last resort (a widget, so made only here).
    virtual Gtk::Widget *loggingOnlyView(LoggingOnlyViewController &viewer) = 0;

    // The scrolled pages of the PDF viewer; none where no widgets are made.
    virtual Gtk::Widget *pdfView(PDFViewController &viewer)
    {
        (void)viewer;
        return nullptr;
    }

    // A new split view for a split presentation.
    virtual std::unique_ptr<SplitViewHost> makeSplitView() = 0;
    // Hides the viewer views behind the "Opening…" label, or brings them back.
    virtual void showOpeningPlaceholder(bool opening) = 0;

    // The width of the content view, 0 before it is laid out.
    virtual double width() const { return 0; }

    // Whether the content view is on screen. Content without widgets counts as shown.
    virtual bool isShown() const { return true; }

    // Calls `shown` once, the first time the content view is still on screen when the main loop next turns.
    virtual void whenFirstShown(std::function<void()> shown) { (void)shown; }

    // Moves the viewer container's left edge `inset` points to the right, leaving room for the folder browser.
    virtual void setViewerInset(double inset) { (void)inset; }

    using Maker = std::function<std::unique_ptr<DocumentWindowContent>()>;
    // Installed once by the user interface; without one windows have no widgets (headless runs and tests).
    static void setMaker(Maker maker);
    static std::unique_ptr<DocumentWindowContent> make();
};

} // namespace quorvel
