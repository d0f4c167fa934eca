#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Configuration/IndentationSettings.h"

namespace quorvel {

class QuorvelEditorFile;
struct EditorPage;

// What the configuration needs of a document window's text viewer to set it up for a document; the colouring
// text viewer implements it.
class TextViewerConfigurable
{
public:
    virtual ~TextViewerConfigurable() = default;
    // Whether a font family of that name is installed.
    virtual bool hasFontFamily(const std::string &family) const = 0;
    // Sets the text font; an absent family keeps the viewer's own (the system's monospaced) family.
    virtual void setTextFont(const std::optional<std::string> &family, double size) = 0;
    virtual void setSyntaxColoring(const QuorvelEditorFile *editor, const std::vector<QuorvelEditorFile> &editors) = 0;
    virtual IndentationConfigurable &indentationTarget() = 0;
};

namespace AppConfiguration {

inline constexpr const char *defaultTextFontName = "Arial";
inline constexpr double defaultTextFontSize = 14;

// Sets up a text viewer for a document: the page's font (or the default), colouring by the page's definition
// (none for plain text), then the user's indentation settings. There is no writing-tools service to switch on
// this platform, so `isPlainText` changes nothing further.
void configureTextViewer(TextViewerConfigurable &viewer, const EditorPage *editor, bool isPlainText);

} // namespace AppConfiguration

} // namespace quorvel
