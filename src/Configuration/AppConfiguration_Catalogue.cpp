/*
 * Fills the catalogue of editor pages from the definition files in the resources folder and
 * answers lookups from it. The scan collects and sorts the file names, passes each regular file to
 * the installed reader, or to readEditorPage when none is set, and keeps the pages in one shared
 * vector. A replacement reader must therefore be installed before the scan. The vector has no
 * lock, and a new scan clears it, which ends the life of references to its pages. The list of
 * document styles is worked out afresh from the catalogue on each call.
 */
#include "Configuration/AppConfiguration.h"

#include <algorithm>
#include <set>

#include "Platform/AsciiCase.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/TypeRegistry.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel {

// Cuts by length without looking at what is cut, so a suffix in other letter case goes too:
// "HexEditor.quorveleditor.html" has 28 characters, loses 19 and gives "hexeditor". A name no
// longer than the suffix gives an empty identifier.
std::string EditorPage::editorIdentifier() const
{
    static constexpr std::string_view suffix = ".quorveleditor.html";
    const std::string name = fileName();
    return asciiLowercase(
        std::string_view(name).substr(0, name.size() > suffix.size() ? name.size() - suffix.size() : 0));
}

namespace AppConfiguration {

namespace {

// Written only by the scan, before the main loop runs; read-only afterwards.
std::vector<EditorPage> &catalogue()
{
    static std::vector<EditorPage> pages;
    return pages;
}

EditorPageReader &reader()
{
    static EditorPageReader installed;
    return installed;
}

} // namespace

// Copies the fields that lookups need and shares ownership of the parsed definition with the page.
// An exception raised here passes to the scan, which logs it and leaves the file out.
EditorPage readEditorPage(const std::filesystem::path &fileURL)
{
    auto definition = std::make_shared<const QuorvelEditorFile>(fileURL);
    EditorPage page;
    page.fileURL = definition->fileURL;
    page.name = definition->name;
    page.utis = definition->utis;
    page.extensions = definition->extensions;
    page.mimeTypes = definition->mimeTypes;
    page.sidebar = definition->sidebar;
    page.extent = definition->extent;
    page.syntaxCount = definition->syntaxes.size();
    for (const auto &[name, syntax] : definition->syntaxes) {
        page.syntaxAssignmentCount += syntax.assignments.size();
    }
    // The lambda takes its own shared pointer, so this must come before the move below; afterwards
    // it would capture null.
    page.logDefinition = [definition] { definition->logDefinition(); };
    page.definition = std::move(definition);
    return page;
}

void setEditorPageReader(EditorPageReader pageReader)
{
    reader() = std::move(pageReader);
}

const std::vector<EditorPage> &quorvelEditorFiles()
{
    return catalogue();
}

bool hasEditorDefinition(const std::string &fileName)
{
    // The whole name is compared, letter case included, although the scan accepts the suffix in
    // any case.
    return std::any_of(catalogue().begin(), catalogue().end(),
                       [&](const EditorPage &page) { return page.fileName() == fileName; });
}

bool hasHexEditor()
{
    return hasEditorDefinition(hexEditorFilename);
}

// Offers one style for each distinct first type of a page, ignoring ASCII case; the earliest page
// in the catalogue supplies the title. Pages without types are left out. Two moves then adjust the
// order.
std::vector<DocumentStyle> documentStyles()
{
    std::vector<DocumentStyle> styles;
    std::set<std::string> seen;
    for (const auto &page : catalogue()) {
        if (page.utis.empty()) {
            continue;
        }
        if (seen.insert(asciiLowercase(page.utis.front())).second) {
            styles.push_back({page.name, page.utis.front()});
        }
    }

    auto isC = [](const DocumentStyle &style) {
        return style.type == UTType::cSource || style.type == UTType::cPlusPlusSource;
    };
    const auto cSharp =
        std::find_if(styles.begin(), styles.end(), [](const DocumentStyle &style) { return style.type == cSharpType; });
    // C# goes directly after the last C or C++ style; if either side is missing, the order stays.
    if (cSharp != styles.end() && std::any_of(styles.begin(), styles.end(), isC)) {
        const auto i = static_cast<size_t>(cSharp - styles.begin());
        size_t j = 0;
        for (size_t index = 0; index < styles.size(); ++index) {
            if (isC(styles[index])) {
                j = index;
            }
        }
        const DocumentStyle moved = styles[i];
        styles.erase(styles.begin() + static_cast<ptrdiff_t>(i));
        // Erasing an earlier element shifts the last C style down by one. For Java, C#, C, C++, i
        // is 1 and j is 3, so C# goes in at 3, after C++. For C, Java, C#, i is 2 and j is 0, so
        // it goes in at 1.
        const size_t insertion = i < j ? j : j + 1;
        styles.insert(styles.begin() + static_cast<ptrdiff_t>(insertion), moved);
    }

    const auto plain = std::find_if(styles.begin(), styles.end(),
                                    [](const DocumentStyle &style) { return style.type == UTType::plainText; });
    if (plain != styles.end()) {
        // Copied first, because erasing invalidates the iterator.
        const DocumentStyle moved = *plain;
        styles.erase(plain);
        styles.insert(styles.begin(), moved);
    } else {
        // Plain text thus leads the list even when the catalogue is empty.
        styles.insert(styles.begin(), DocumentStyle{"Plain Text", UTType::plainText});
    }
    return styles;
}

// Without a resources folder the catalogue stays as it was. If listing the folder fails, it is
// left empty, since it is cleared first and no page is read until the listing is complete.
void loadQuorvelEditors()
{
    const auto resources = Bundle::resourcesFolder();
    if (resources.empty()) {
        Log::error("quorvelEditorScanFailed", {{"error", "Bundle has no Resources directory"}});
        return;
    }
    const auto folder = resources / "QuorvelEditors";
    Log::event("quorvelEditorScanStarted", {{"folder", folder.string()}});
    auto &pages = catalogue();
    pages.clear();

    std::vector<std::filesystem::path> entries;
    try {
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) {
                continue;
            }
            if (asciiLowercase(name).ends_with(".quorveleditor.html")) {
                entries.push_back(entry.path());
            }
        }
    } catch (const std::filesystem::filesystem_error &error) {
        Log::error("quorvelEditorScanFailed", {{"folder", folder.string()}, {"error", error.code().message()}});
        return;
    }
    // Byte order of UTF-8 names is the order of their Unicode scalars.
    std::sort(entries.begin(), entries.end(),
              [](const auto &a, const auto &b) { return a.filename().string() < b.filename().string(); });

    for (const auto &entry : entries) {
        const std::string name = entry.filename().string();
        // With an error code instead of an exception, a file whose status cannot be read costs
        // just itself, not the rest of the scan.
        std::error_code error;
        const bool regular = std::filesystem::is_regular_file(entry, error);
        if (error) {
            Log::error("quorvelEditorFileScanFailed", {{"file", name}, {"error", error.message()}});
            continue;
        }
        if (!regular) {
            continue;
        }
        try {
            pages.push_back(reader() ? reader()(entry) : readEditorPage(entry));
        } catch (const std::exception &exception) {
            Log::error("quorvelEditorFileScanFailed", {{"file", name}, {"error", exception.what()}});
        }
    }

    size_t syntaxes = 0;
    size_t assignments = 0;
    for (const auto &page : pages) {
        // A page from another reader may have no log function, and calling an empty one would
        // throw.
        if (page.logDefinition) {
            page.logDefinition();
        }
        syntaxes += page.syntaxCount;
        assignments += page.syntaxAssignmentCount;
    }
    for (const auto &style : documentStyles()) {
        Log::event("quorvelEditorMenuStyle", {{"name", style.title}, {"uti", style.type}});
    }
    // "files" counts the matching names, including those skipped or failed: twelve names with one
    // folder and one failed read give 12 files and 10 loaded.
    Log::event("quorvelEditorScanFinished", {{"files", std::to_string(entries.size())},
                                             {"loaded", std::to_string(pages.size())},
                                             {"compiledSyntaxes", std::to_string(syntaxes)},
                                             {"syntaxAssignments", std::to_string(assignments)}});
}

} // namespace AppConfiguration

} // namespace quorvel
