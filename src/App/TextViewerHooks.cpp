#include "App/TextViewerHooks.h"

#include "Configuration/AppConfiguration.h"
#include "Configuration/TextViewerConfiguration.h"
#include "Documents/DocumentWindowController.h"
#include "TextEditor/SyntaxColoringTextViewController.h"

namespace quorvel {

void installTextViewerHooks()
{
    DocumentWindowController::setSourceViewerHooks({
        [] { return std::make_shared<SyntaxColoringTextViewController>(); },
        [](ViewController &viewer) -> Gtk::Widget * {
            auto *text = dynamic_cast<TextViewController *>(&viewer);
            return text ? &text->view() : nullptr;
        },
        [](ViewController &viewer, const EditorPage *editor, bool isPlainText) {
            if (auto *text = dynamic_cast<SyntaxColoringTextViewController *>(&viewer)) {
                AppConfiguration::configureTextViewer(*text, editor, isPlainText);
            }
        },
        [](ViewController &viewer) {
            if (auto *text = dynamic_cast<TextViewController *>(&viewer)) {
                AppConfiguration::configureIndentation(*text);
            }
        },
        [](ViewController &viewer, std::function<void()> changed) {
            if (auto *text = dynamic_cast<TextViewController *>(&viewer)) {
                text->bookmarkStateDidChange = std::move(changed);
            }
        },
        [](const ViewController &viewer) {
            const auto *text = dynamic_cast<const TextViewController *>(&viewer);
            return text ? text->bookmarkedLines() : std::vector<int64_t>{};
        },
        [](ViewController &viewer, const std::vector<int64_t> &lines) {
            if (auto *text = dynamic_cast<TextViewController *>(&viewer)) {
                text->restoreBookmarks(lines);
            }
        },
    });
}

} // namespace quorvel
