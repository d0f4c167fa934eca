/*
 * Adapts the syntax-colouring text view controller to the text viewer interface of document
 * windows and registers a maker for it. Once `installTextViewerHooks` has run, the window
 * controller class holds the maker; each viewer made owns one controller and passes its calls on
 * to it or to the configuration.
 */
#include "App/TextViewerHooks.h"

#include "Configuration/AppConfiguration.h"
#include "Configuration/TextViewerConfiguration.h"
#include "Documents/DocumentWindowController.h"
#include "Documents/WindowTextViewer.h"
#include "TextEditor/SyntaxColoringTextViewController.h"

namespace quorvel {

namespace {

// The colouring text viewer as a document window's own text viewer.
class ColoringWindowTextViewer final : public WindowTextViewer
{
public:
    ViewController &viewController() override { return *m_viewer; }

    Gtk::Widget *textView() override { return &m_viewer->view(); }

    void configure(const EditorPage *editor, bool isPlainText) override
    {
        AppConfiguration::configureTextViewer(*m_viewer, editor, isPlainText);
    }

    void configureIndentation() override { AppConfiguration::configureIndentation(*m_viewer); }

    void observeBookmarks(std::function<void()> changed) override
    {
        // Assignment replaces the earlier callback, so one observer is served at a time.
        m_viewer->bookmarkStateDidChange = std::move(changed);
    }

    std::vector<int64_t> bookmarkedLines() const override { return m_viewer->bookmarkedLines(); }

    void restoreBookmarks(const std::vector<int64_t> &lines) override { m_viewer->restoreBookmarks(lines); }

private:
    // Created with the wrapper and never reassigned, so the methods above dereference it without a
    // null check.
    const std::shared_ptr<SyntaxColoringTextViewController> m_viewer =
        std::make_shared<SyntaxColoringTextViewController>();
};

} // namespace

std::shared_ptr<WindowTextViewer> makeColoringWindowTextViewer()
{
    return std::make_shared<ColoringWindowTextViewer>();
}

void installTextViewerHooks()
{
    DocumentWindowController::setSourceViewerMaker(makeColoringWindowTextViewer);
}

} // namespace quorvel
