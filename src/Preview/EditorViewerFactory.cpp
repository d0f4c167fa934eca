/*
 * Builds the web viewer for an editor page and wires up the calls its page can make.
 * makeEditorViewer creates the viewer with switches derived from the page and the document type,
 * attaches the callbacks, and loads the HTML last. Colours and summaries come from the text
 * viewer's source while it lives, else from an engine built on the page's definition; indentation
 * has no such fallback. The callbacks outlive makeEditorViewer, so they capture what they need by
 * value.
 */
#include "Preview/EditorViewerFactory.h"

#include <fstream>
#include <iterator>

#include "Configuration/AppConfiguration.h"
#include "Configuration/EditorPage.h"
#include "Media/ImageDocumentCrop.h"
#include "Platform/Log.h"
#include "Platform/TypeRegistry.h"
#include "Preview/LocalHTMLViewController.h"
#include "Syntax/QuorvelEditorFile.h"

namespace quorvel::AppConfiguration {

namespace {

nlohmann::json bridgeValues(const std::vector<BlockSyntaxColoring::ColorRun> &runs)
{
    nlohmann::json values = nlohmann::json::array();
    for (const auto &run : runs) {
        values.push_back(colorRunValue(run));
    }
    return values;
}

} // namespace

nlohmann::json colorRunValue(const BlockSyntaxColoring::ColorRun &run)
{
    // A run carries just one colour key, so a text colour and a background for the same range take
    // two runs.
    return nlohmann::json{{"location", run.range.location},
                          {"length", run.range.length},
                          {run.isBackground ? "backgroundColor" : "color", BlockSyntaxColoring::hexColor(run.color)}};
}

namespace {

// The page's HTML: from its definition when the catalogue read it, else from its file.
std::string pageText(const EditorPage &page)
{
    if (page.definition) {
        return page.definition->fileText;
    }
    std::ifstream stream(page.fileURL, std::ios::binary);
    // An unreadable page is logged and becomes an empty string, so the viewer is still made, with
    // nothing to show.
    if (!stream) {
        Log::error("editorPageReadFailed", [&] { return LogFields{{"editor", page.name}}; });
        return {};
    }
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

const EditorPage *loadedPage(const std::string &fileName)
{
    for (const auto &page : quorvelEditorFiles()) {
        if (page.fileName() == fileName) {
            return &page;
        }
    }
    return nullptr;
}

} // namespace

std::shared_ptr<LocalHTMLViewController> makeEditorViewer(const EditorPage &editor, const std::string &type,
                                                          const std::string &previewName,
                                                          const std::shared_ptr<EditorPageSyntaxSource> &syntaxSource,
                                                          const std::optional<std::filesystem::path> &documentURL)
{
    const std::string identifier = editor.editorIdentifier();
    auto viewer = LocalHTMLViewController::create({
        .bridgeEnabled = true,
        .externalLinkBehavior = type == markdownType ? LocalHTMLViewController::ExternalLinkBehavior::defaultBrowser
                                                     : LocalHTMLViewController::ExternalLinkBehavior::blocked,
        .dataMIMEType = TypeRegistry::shared().preferredMIMEType(type),
        .javaScriptPreview = false,
        .previewName = previewName,
        .inspectorStartsInElements = type == cssType,
        .documentURL = documentURL,
    });
    viewer->defersBridgedPeerEdits = identifier == "markdown";
    viewer->providesAudioWaveform = editor.fileName() == soundEditorFilename;
    // A type other than QuickTime is handled as MP4 here.
    if (identifier == "video") {
        viewer->videoContainer =
            type == UTType::quickTimeMovie ? VideoDocumentEdit::Container::mov : VideoDocumentEdit::Container::mp4;
    }
    if (identifier == "image") {
        viewer->limitsImagePixels = true;
        // Runs on a background task: it holds nothing but the type.
        viewer->cropImage = [type](std::span<const std::uint8_t> image, ImageDocumentCrop::Rectangle rectangle,
                                   ImageDocumentCrop::Size size) {
            return ImageDocumentCrop::crop(image, rectangle, size, type);
        };
    }

    // A page shown without its text viewer gets no services from it.
    std::weak_ptr<EditorPageSyntaxSource> source;
    if (splitLayout(editor).position != SplitViewLayout::Position::full) {
        source = syntaxSource;
    }
    std::shared_ptr<BlockSyntaxColoring> engine;
    // A page without a definition gets no engine, and then only the source can answer. The engine
    // is also given the definitions of the loaded pages; pages that have none are left out.
    if (editor.definition) {
        std::vector<QuorvelEditorFile> editors;
        for (const auto &page : quorvelEditorFiles()) {
            if (page.definition) {
                editors.push_back(*page.definition);
            }
        }
        engine = std::make_shared<BlockSyntaxColoring>(
            *editor.definition, editors,
            [](std::string_view name, const LogFields &fields) { Log::syntaxEvent(name, fields); });
    }
    // The lock keeps the source alive for the length of one call. The engine is asked only if the
    // source is gone or gave no value; an empty list of runs from the source counts as an answer.
    // With neither, the page receives an empty array.
    viewer->colorSyntax = [source, engine](std::u16string_view text, std::optional<UTF16Range> range,
                                           std::string_view syntax) {
        std::optional<std::vector<BlockSyntaxColoring::ColorRun>> runs;
        if (auto held = source.lock()) {
            runs = held->colorSyntax(text, range, syntax);
        }
        if (!runs && engine) {
            runs = engine->colorSyntax(text, range, syntax);
        }
        return bridgeValues(runs.value_or(std::vector<BlockSyntaxColoring::ColorRun>{}));
    };
    // Same order as for colours; with no answer from either, the page gets an empty string.
    viewer->structureSummary = [source, engine](std::u16string_view text, std::string_view syntax) {
        std::optional<std::string> summary;
        if (auto held = source.lock()) {
            summary = held->structureSummary(text, syntax);
        }
        if (!summary && engine) {
            summary = engine->structureSummary(text, syntax);
        }
        return summary.value_or(std::string());
    };
    // A known mode name sets the mode and then configures the text viewer's target; a missing or
    // unknown name changes nothing, so the call just reads the state. Without a source the answer
    // is an empty object.
    viewer->indentation = [source](const std::optional<std::string> &modeName, bool apply) {
        auto held = source.lock();
        if (!held) {
            return nlohmann::json::object();
        }
        if (const auto mode = modeName ? indentationModeFromRawValue(*modeName) : std::nullopt) {
            setIndentationMode(*mode);
            configureIndentation(held->indentationTarget());
            // The apply flag has an effect for the zero mode alone, and only after the target has
            // been configured.
            if (apply && *mode == IndentationMode::zero) {
                held->indentationTarget().setIndentationMode(IndentationMode::zero, true);
            }
        }
        return held->indentationStateValue();
    };
    viewer->indentationReturn = [source](std::u16string_view text,
                                         UTF16Range selection) -> std::optional<nlohmann::json> {
        auto held = source.lock();
        return held ? held->indentationReturnEditValue(text, selection) : std::nullopt;
    };

    std::string html = pageText(editor);
    // The sound page is shown with the shared media page's HTML when that page is loaded, and
    // keeps its own otherwise.
    if (viewer->providesAudioWaveform) {
        if (const EditorPage *shared = loadedPage(sharedMediaEditorFilename)) {
            html = pageText(*shared);
        }
    }
    // Loaded last, so the switches and callbacks are in place before the page's scripts can call
    // them.
    viewer->loadHTML(html, false);
    return viewer;
}

} // namespace quorvel::AppConfiguration
