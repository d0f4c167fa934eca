/*
 * Decides how a file of a given type and extension is shown: as text, in a preview, in an editor
 * page or not at all. editor() picks a page from the list quorvelEditorFiles() gives, and viewer()
 * weighs that page against fixed rules for certain types. canPresentFile() runs the same decision
 * unlogged and reduces it to yes or no. prepareSyntaxSearches() uses the same lookup to ready a
 * page's definition in the background, while splitLayout() turns a page's sidebar and extent hints
 * into a layout and keeps its defaults for hints it rejects.
 */
#include "Configuration/AppConfiguration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <locale.h>

#include "Platform/AsciiCase.h"
#include "Platform/Background.h"
#include "Platform/Log.h"
#include "Platform/TypeRegistry.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel::AppConfiguration {

namespace {

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// List order decides: where two pages match, the earlier one is used. The result points into the
// list and is not the caller's to free; null means no page matched.
const EditorPage *firstPage(const std::function<bool(const EditorPage &)> &matches)
{
    for (const auto &page : quorvelEditorFiles()) {
        if (matches(page)) {
            return &page;
        }
    }
    return nullptr;
}

// A floating-point number that the whole text spells, with nothing trimmed. Read in the C locale: the files are
// the same for every user, whatever decimal separator the user's locale has.
std::optional<double> parseNumber(const std::string &text)
{
    // strtod skips leading white space by itself, so it has to be refused here. The check of end
    // below catches what follows the number: "12px" stops after two of four characters and is
    // refused.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char *end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string Viewer::description() const
{
    switch (kind) {
        case Kind::text:
            return "text";
        case Kind::htmlPreview:
            return "htmlPreview";
        case Kind::javaScriptPreview:
            return "javaScriptPreview";
        case Kind::pdfPreview:
            return "pdfPreview";
        case Kind::unavailable:
            return "unavailable";
        case Kind::editor:
            return "editor(\"" + editorFileName + "\")";
    }
    return "unavailable";
}

// Tries the extension first, then the type identifier, the MIME type and last the table's
// extension for the type; the first hit wins. An extension passed in takes the place of the type's
// own in the first search, even when it is empty.
const EditorPage *editor(const std::string &type, const std::optional<std::string> &fileExtension)
{
    const auto &registry = TypeRegistry::shared();
    const auto &table = preferredFilenameExtensions();
    const auto tableEntry = table.find(type);

    std::string searchExtension;
    if (fileExtension) {
        searchExtension = *fileExtension;
    } else if (tableEntry != table.end()) {
        searchExtension = tableEntry->second;
    } else if (auto preferred = registry.preferredExtension(type)) {
        searchExtension = *preferred;
    }
    searchExtension = asciiLowercase(searchExtension);
    if (!searchExtension.empty()) {
        if (const auto *page = firstPage(
                [&](const EditorPage &candidate) { return contains(candidate.extensions, searchExtension); })) {
            return page;
        }
    }
    const std::string loweredType = asciiLowercase(type);
    if (const auto *page = firstPage([&](const EditorPage &candidate) {
            return std::any_of(candidate.utis.begin(), candidate.utis.end(),
                               [&](const std::string &uti) { return asciiLowercase(uti) == loweredType; });
        })) {
        return page;
    }
    if (registry.isKnown(type)) {
        if (auto mime = registry.preferredMIMEType(type)) {
            const std::string wanted = asciiLowercase(*mime);
            if (const auto *page =
                    firstPage([&](const EditorPage &candidate) { return contains(candidate.mimeTypes, wanted); })) {
                return page;
            }
        }
    }
    // Matters when the caller's extension matched nothing. A JSON file named "data.foo" finds no
    // page for "foo", and if its type and MIME type fail too, "json" from the table gets its turn
    // here.
    if (tableEntry != table.end()) {
        return firstPage([&](const EditorPage &page) { return contains(page.extensions, tableEntry->second); });
    }
    return nullptr;
}

Viewer viewer(const std::string &type, const std::optional<std::string> &fileExtension, bool logChoice)
{
    const auto *page = editor(type, fileExtension);
    const auto &registry = TypeRegistry::shared();
    Viewer result;
    // The order of these tests counts. HTML, JavaScript and PDF are settled by type alone, so a
    // page that claims "html" does not replace the preview; for them the page found only reaches
    // the log.
    if (type == UTType::html) {
        result = {Viewer::Kind::htmlPreview, {}};
    } else if (type == UTType::javaScript) {
        result = {Viewer::Kind::javaScriptPreview, {}};
    } else if (type == UTType::pdf) {
        result = {pdfOpeningAllowed() ? Viewer::Kind::pdfPreview : Viewer::Kind::unavailable, {}};
    } else if (type == UTType::plainText && (!page || page->fileName() == plainTextEditorFilename)) {
        result = {Viewer::Kind::text, {}};
    } else if (type == UTType::data && page && page->fileName() == plainTextEditorFilename) {
        // Bytes that are not text in a file named as text: the text viewer alone, which refuses what it cannot
        // show and says so. The plain-text page adds nothing to it but another copy of the bytes.
        result = {Viewer::Kind::text, {}};
    } else if (!page) {
        // Without a page, raw data and known image, audio or movie types go to the hex editor and
        // the rest to the text viewer. An unknown type is not tested for conformance and so never
        // counts as media.
        const bool media = registry.isKnown(type) &&
                           (registry.conforms(type, UTType::image) || registry.conforms(type, UTType::audio) ||
                            registry.conforms(type, UTType::movie));
        result = type == UTType::data || media ? Viewer::editor(hexEditorFilename) : Viewer{Viewer::Kind::text, {}};
    } else if (page->fileName() == soundEditorFilename && !hasEditorDefinition(sharedMediaEditorFilename)) {
        // The sound page is offered only while the shared media editor has a definition too.
        result = {Viewer::Kind::unavailable, {}};
    } else {
        result = Viewer::editor(page->fileName());
    }
    if (logChoice) {
        Log::event("editorPresentationChosen", {{"type", type},
                                                {"extension", fileExtension.value_or("(type default)")},
                                                {"presentation", result.description()},
                                                {"matchedEditor", page ? page->name : std::string("(none)")}});
    }
    return result;
}

void prepareSyntaxSearches(const std::string &type, const std::optional<std::string> &fileExtension)
{
    const auto *page = editor(type, fileExtension);
    if (!page || !page->definition) {
        return;
    }
    static std::set<const QuorvelEditorFile *> prepared; // main thread only
    // Marked before the job starts, so a second call while the first job is still running does not
    // queue the same definition again.
    if (!prepared.insert(page->definition.get()).second) {
        return;
    }
    // The job holds the definition: it outlives whatever the program does meanwhile.
    Background::run([definition = page->definition] { definition->prepareSearches(); });
}

bool canPresentFile(const std::filesystem::path &url, const std::string &openingType)
{
    std::string extension = url.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    // A file without an extension passes an empty string here, not nullopt. editor() then skips
    // its extension search and goes straight to the type, trying the type's table extension last.
    const auto presentation = viewer(openingType, asciiLowercase(extension), false);
    switch (presentation.kind) {
        case Viewer::Kind::unavailable:
            return false;
        case Viewer::Kind::editor:
            // viewer() can name a page without looking it up, as it does when it falls back to the
            // hex editor, so the definition is checked here.
            return hasEditorDefinition(presentation.editorFileName);
        default:
            return true;
    }
}

const SplitViewLayout &htmlPreviewLayout()
{
    static const SplitViewLayout layout{SplitViewLayout::Position::bottom, 250, 50, true};
    return layout;
}

// Each hint is handled on its own: a bad one is logged and leaves the starting value in place, so
// a wrong extent does not cost the page its sidebar position.
SplitViewLayout splitLayout(const EditorPage &editor)
{
    SplitViewLayout layout{SplitViewLayout::Position::none, 250, 50, true};
    if (editor.sidebar) {
        if (auto position = SplitViewLayout::positionFromRawValue(asciiLowercase(*editor.sidebar))) {
            layout.position = *position;
        } else {
            Log::error("editorLayoutInvalid", {{"editor", editor.name}, {"sidebar", *editor.sidebar}});
        }
    }
    if (editor.extent) {
        const std::string &hint = *editor.extent;
        const bool percentage = !hint.empty() && hint.back() == '%';
        const auto number = parseNumber(percentage ? hint.substr(0, hint.size() - 1) : hint);
        // "30%" gives 30 percent and "200" gives 200 pixels. "120%", "-5" and a lone "%" are
        // refused, the last because no text is left to parse. The finite test is needed because
        // strtod also reads "inf" and "nan".
        const bool valid = number && std::isfinite(*number) && *number >= 0 && (!percentage || *number <= 100);
        if (!valid) {
            Log::error("editorLayoutInvalid", {{"editor", editor.name}, {"extent", hint}});
        } else if (percentage) {
            layout.extentAsPercentage = *number;
            layout.isPercentage = true;
        } else {
            layout.extentAsPixels = *number;
            layout.isPercentage = false;
        }
    }
    return layout;
}

} // namespace quorvel::AppConfiguration
