#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class QuorvelEditorFile;

// What the configuration reads of one editor page (a definition file of the resources folder). The
// syntax-definition reader fills it; the configuration never parses a definition file itself.
struct EditorPage
{
    std::filesystem::path fileURL;       // its last component, the page file name, identifies the page
    std::string name;                    // display name
    std::vector<std::string> utis;       // type identifiers, in file order
    std::vector<std::string> extensions; // file-name extensions
    std::vector<std::string> mimeTypes;  // MIME types
    std::optional<std::string> sidebar;  // preferred split position name
    std::optional<std::string> extent;   // preferred sidebar extent: points, or a number followed by "%"
    size_t syntaxCount = 0;              // named syntaxes
    size_t syntaxAssignmentCount = 0;    // capture assignments over all named syntaxes
    // Logs the definition's own events; set by the reader.
    std::function<void()> logDefinition;
    // The definition the page was read from, with its named syntaxes (absent for pages made up by tests).
    std::shared_ptr<const QuorvelEditorFile> definition;

    std::string fileName() const { return fileURL.filename().string(); }

    // The page file name without the ".quorveleditor.html" suffix, lower-cased ("Video.quorveleditor.html"
    // gives "video").
    std::string editorIdentifier() const;
};

// Reads one definition file; throws Error when it cannot be read as UTF-8 text. The catalogue uses
// `readEditorPage` unless a test installs another reader.
using EditorPageReader = std::function<EditorPage(const std::filesystem::path &)>;

// Reads a definition file through the syntax-definition reader.
EditorPage readEditorPage(const std::filesystem::path &fileURL);

} // namespace quorvel
