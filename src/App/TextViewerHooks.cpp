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
    });
}

} // namespace quorvel
