/*
 * Maps between content types and file-name extensions, in both directions.
 * preferredFilenameExtensions() gives one extension for a type and serves naming:
 * fileNameExtension() consults it once the existing file's own extension has been considered, and
 * untitledDocumentName() builds on the result. assignmentRows() goes the other way, from several
 * extensions to one type, and feeds assignedType() and assignedExtensions(). The two tables are
 * separate and differ: "txt" and "wav" stand only in the first, "htm" and "hpp" only in the
 * second.
 */
#include "Configuration/AppConfiguration.h"

#include <algorithm>

#include "Platform/AsciiCase.h"
#include "Platform/TypeRegistry.h"

namespace quorvel::AppConfiguration {

const std::string checkersType = "org.quorvel.checkers";
const std::string modelEditorType = "org.quorvel.model-editor";
const std::string hexEditorType = "org.quorvel.hex-editor";
const std::string cSharpType = "org.quorvel.c-sharp";
const std::string javaType = "org.quorvel.java-source";
const std::string hyperTalkType = "org.quorvel.hypertalk";
const std::string markdownType = UTType::markdown;
const std::string cssType = UTType::css;

namespace {

// The URL's path extension without the point, as written; empty when there is none.
std::string pathExtension(const std::filesystem::path &url)
{
    // A folder URL may end in a separator; its last component still names the extension.
    const auto name = url.has_filename() ? url.filename() : url.parent_path().filename();
    std::string extension = name.extension().string();
    // extension() includes the point, which is cut off here. A name such as ".profile" counts as
    // having no extension, and "notes." gives a bare point, so both end up empty.
    return extension.empty() ? extension : extension.substr(1);
}

} // namespace

const std::map<std::string, std::string> &preferredFilenameExtensions()
{
    static const std::map<std::string, std::string> table{
        {UTType::plainText, "txt"},
        {UTType::html, "html"},
        {UTType::json, "json"},
        {UTType::swiftSource, "swift"},
        {UTType::pythonScript, "py"},
        {UTType::javaScript, "js"},
        {cssType, "css"},
        {UTType::cSource, "c"},
        {UTType::cPlusPlusSource, "cpp"},
        {cSharpType, "cs"},
        {javaType, "java"},
        {hyperTalkType, "xtalk"},
        {markdownType, "md"},
        {checkersType, "checkers"},
        {modelEditorType, "modeleditor"},
        {hexEditorType, "hexeditor"},
        {UTType::wav, "wav"},
        {UTType::pdf, "pdf"},
        {UTType::mpeg4Movie, "mp4"},
        {UTType::quickTimeMovie, "mov"},
    };
    return table;
}

// Picks the extension for saving as typeName. Nullopt means none should be added: the existing
// file of that type has none, or an audio type has no preferred one. A type that fits no rule gets
// "txt".
std::optional<std::string> fileNameExtension(const std::string &typeName,
                                             const std::optional<std::filesystem::path> &existingFileURL,
                                             const std::optional<std::string> &existingFileType)
{
    // A file that keeps its type keeps its extension exactly as written, so "Photo.JPG" stays
    // "JPG" and is not changed to the type's preferred form.
    if (existingFileURL && existingFileType && *existingFileType == typeName) {
        std::string extension = pathExtension(*existingFileURL);
        if (extension.empty()) {
            return std::nullopt;
        }
        return extension;
    }
    // Reached when the existing file's type is absent or differs from typeName. A file already
    // named "page.HTM" then keeps the short form, in lower case, where the table would give
    // "html".
    if (typeName == UTType::html && existingFileURL && asciiLowercase(pathExtension(*existingFileURL)) == "htm") {
        return "htm";
    }
    const auto &table = preferredFilenameExtensions();
    if (auto row = table.find(typeName); row != table.end()) {
        return row->second;
    }
    const auto &registry = TypeRegistry::shared();
    if (registry.isKnown(typeName) && registry.conforms(typeName, UTType::image)) {
        return registry.preferredExtension(typeName).value_or("png");
    }
    if (registry.isKnown(typeName) && registry.conforms(typeName, UTType::audio)) {
        return registry.preferredExtension(typeName);
    }
    return "txt";
}

// Swaps a known extension at the end of the default name for the type's own: "Untitled.html" with
// the CSS type becomes "Untitled.css". An ending that is not in the table stays, so "notes.v2"
// becomes "notes.v2.css".
std::string untitledDocumentName(const std::optional<std::string> &type, const std::string &defaultName)
{
    if (!type) {
        return defaultName;
    }
    auto extension = fileNameExtension(*type, std::nullopt, std::nullopt);
    if (!extension) {
        return defaultName;
    }
    std::vector<std::string> known;
    for (const auto &[identifier, candidate] : preferredFilenameExtensions()) {
        known.push_back(candidate);
    }
    // Longest first; extensions are compared by their length in characters (all are ASCII).
    std::stable_sort(known.begin(), known.end(), [](const auto &a, const auto &b) { return a.size() > b.size(); });
    std::string base = defaultName;
    for (const auto &candidate : known) {
        const std::string suffix = "." + candidate;
        if (defaultName.size() >= suffix.size() && defaultName.ends_with(suffix)) {
            base = defaultName.substr(0, defaultName.size() - suffix.size());
            // Only one ending is removed, so "a.html.txt" keeps its ".html".
            break;
        }
    }
    return base + "." + *extension;
}

namespace {

struct AssignmentRow
{
    std::vector<const char *> extensions;
    std::string type;
};

// Extensions must be written in lower case and without the point, since assignedType() lowercases
// the file's extension and then compares exactly. An extension listed twice would take the type of
// the earlier row.
const std::vector<AssignmentRow> &assignmentRows()
{
    static const std::vector<AssignmentRow> rows{
        {{"html", "htm"}, UTType::html},
        {{"pdf"}, UTType::pdf},
        {{"mp4"}, UTType::mpeg4Movie},
        {{"mov", "qt"}, UTType::quickTimeMovie},
        {{"json"}, UTType::json},
        {{"swift"}, UTType::swiftSource},
        {{"py", "pyw", "pyi"}, UTType::pythonScript},
        {{"js"}, UTType::javaScript},
        {{"css"}, cssType},
        {{"c", "h"}, UTType::cSource},
        {{"cpp", "cc", "cxx", "hpp", "hh", "hxx"}, UTType::cPlusPlusSource},
        {{"cs", "csx"}, cSharpType},
        {{"java"}, javaType},
        {{"xtalk"}, hyperTalkType},
        {{"md", "markdown"}, markdownType},
        {{"checkers"}, checkersType},
        {{"modeleditor"}, modelEditorType},
        {{"hexeditor"}, hexEditorType},
    };
    return rows;
}

} // namespace

std::vector<std::string> assignedExtensions()
{
    std::vector<std::string> extensions;
    for (const auto &row : assignmentRows()) {
        extensions.insert(extensions.end(), row.extensions.begin(), row.extensions.end());
    }
    return extensions;
}

// "Main.HPP" is lowered to "hpp" and gives the C++ source type. Nullopt covers both a name without
// an extension and one the rows do not list, such as "a.wav".
std::optional<std::string> assignedType(const std::filesystem::path &fileURL)
{
    const std::string extension = asciiLowercase(pathExtension(fileURL));
    if (extension.empty()) {
        return std::nullopt;
    }
    for (const auto &row : assignmentRows()) {
        for (const char *candidate : row.extensions) {
            if (extension == candidate) {
                return row.type;
            }
        }
    }
    return std::nullopt;
}

} // namespace quorvel::AppConfiguration
