/*
 * Gives a text viewer its font, syntax coloring and indentation, taken from the page's definition
 * where it has one and from the defaults otherwise; a null page is allowed.
 */
#include "Configuration/AppConfiguration.h"

#include "Configuration/EditorPage.h"
#include "Configuration/TextViewerConfiguration.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel::AppConfiguration {

void configureTextViewer(TextViewerConfigurable &viewer, const EditorPage *editor, bool isPlainText)
{
    (void)isPlainText;
    const QuorvelEditorFile *definition = editor ? editor->definition.get() : nullptr;
    const double size = definition && definition->fontSize ? *definition->fontSize : defaultTextFontSize;
    const std::string name = definition && definition->font ? *definition->font : defaultTextFontName;
    // A missing font family passes nullopt as the name, but the chosen size still applies.
    viewer.setTextFont(viewer.hasFontFamily(name) ? std::optional<std::string>(name) : std::nullopt, size);

    // Pages without a definition are left out.
    std::vector<QuorvelEditorFile> editors;
    for (const auto &page : quorvelEditorFiles()) {
        if (page.definition) {
            editors.push_back(*page.definition);
        }
    }
    viewer.setSyntaxColoring(definition, editors);
    configureIndentation(viewer.indentationTarget());
}

} // namespace quorvel::AppConfiguration
