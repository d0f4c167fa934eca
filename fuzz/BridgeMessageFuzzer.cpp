// The messages a page posts to its web viewer, parsed and dispatched as WebKit hands them over (the JSON text of
// the posted value), on the fake engine: no web view, no thread. The first byte picks the page and its
// circumstances; every following line is one message ("E", "S" or "O" first sends it as a script error, a
// preview's scroll or a script preview's output; "D" first gives the viewer new document data from its owner).
// "$RUN" in a message stands for the random identifier of the page's run, which the page's own scripts know.
//
// Whatever the page sends, the owner hears only well-formed values, and every script the viewer gives the page
// calls page functions with well-formed JSON: a page's text can never break out of the script it is sent back in.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "Configuration/AppConfiguration.h"
#include "FuzzSupport.h"
#include "Platform/Logger.h"
#include "Platform/UndoManager.h"
#include "Platform/UserDefaults.h"
#include "Preview/FakePreviewEngine.h"
#include "Preview/LocalHTMLViewController.h"
#include "Preview/PreviewDiagnostics.h"

namespace {

using namespace quorvel;
using json = nlohmann::json;

[[noreturn]] void fault(std::string_view what = {})
{
    std::fprintf(stderr, "BridgeMessageFuzzer: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

// The owner: the document window, reduced to checking what the viewer tells it.
class CheckingOwner final : public ViewControllerDelegate
{
public:
    platform::UndoManager *undoManager() const override { return &m_undo; }

    void viewerBegin(Gtk::Widget *, bool) override {}

    void viewerSetData(const std::string &, const std::optional<std::string> &) override {}

    void viewerSetData(const std::string &, const std::string &undoActionName, const std::string &before,
                       const std::string &after) override
    {
        if (undoActionName.empty()) {
            fault();
        }
        checkRestorationValue(before);
        checkRestorationValue(after);
    }

    void viewerSetScroll(double x, double y) override
    {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            fault();
        }
    }

    void viewerSetSelection(int64_t location, int64_t length, bool) override
    {
        if (location < 0 || length < 0) {
            fault();
        }
    }

    void viewerSetRestorationValue(const std::string &value) override { checkRestorationValue(value); }

    void viewerDidBecomeReady(const std::optional<Error> &) override {}

private:
    // The viewer wraps the page's value into a JSON object of its own.
    static void checkRestorationValue(const std::string &value)
    {
        const json parsed = json::parse(value, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            fault();
        }
    }

    mutable platform::UndoManager m_undo;
};

// The length of the JSON value at the start of `text` (strings, escapes and nesting followed), or none.
std::optional<std::size_t> jsonExtent(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        } else if ((c == ')' || c == ',') && depth == 0) {
            return i; // a scalar argument
        }
    }
    return std::nullopt;
}

// A script of page-function calls, "window.name?.(json, ...);" each, then at most the fixed statements a
// delivery ends with.
void checkPageScript(std::string_view script)
{
    const std::string_view whole = script;
    static constexpr std::string_view probe = R"(typeof window.sthvReceiveData==="function";)";
    static constexpr std::string_view focusTrue =
        "if(window.sthvReceiveFocus){window.sthvReceiveFocus({hasFocus:true});}else "
        "if(true){document.getElementById('document')?.focus({preventScroll:true});}";
    static constexpr std::string_view focusFalse =
        "if(window.sthvReceiveFocus){window.sthvReceiveFocus({hasFocus:false});}else "
        "if(false){document.getElementById('document')?.focus({preventScroll:true});}";
    if (!script.starts_with("window.") && !script.starts_with("if(") && !script.starts_with("typeof ")) {
        return; // not a call of page functions (a probe, a command)
    }
    while (script.starts_with("window.")) {
        const auto open = script.find("?.(");
        if (open == std::string_view::npos) {
            fault(whole);
        }
        for (const char c : script.substr(7, open - 7)) {
            if (!g_ascii_isalnum(c)) {
                fault(whole);
            }
        }
        script.remove_prefix(open + 3);
        // The arguments, each a JSON value.
        while (!script.starts_with(")")) {
            const auto extent = jsonExtent(script);
            if (!extent || json::parse(script.substr(0, *extent), nullptr, false).is_discarded()) {
                fault(whole);
            }
            script.remove_prefix(*extent);
            if (script.starts_with(", ")) {
                script.remove_prefix(2);
            } else if (!script.starts_with(")")) {
                fault(whole);
            }
        }
        if (!script.starts_with(");")) {
            fault(whole);
        }
        script.remove_prefix(2);
    }
    if (script.starts_with(focusTrue)) {
        script.remove_prefix(focusTrue.size());
    } else if (script.starts_with(focusFalse)) {
        script.remove_prefix(focusFalse.size());
    }
    if (!script.empty() && script != probe) {
        fault(whole);
    }
}

// Answers every script the viewer is waiting on, as a page that takes everything does, and checks each.
void answerPage(test::FakeWebView &view, std::size_t &checked)
{
    for (int round = 0; round < 64; ++round) {
        for (; checked < view.evaluations.size(); ++checked) {
            checkPageScript(view.evaluations[checked].script);
        }
        if (!view.answerNext()) {
            return;
        }
    }
}

// New document data from the owner, which hears of data the viewer cannot take through the error thrown.
void receiveData(LocalHTMLViewController &viewer, const std::string &data)
{
    try {
        viewer.viewerReceiveData(data);
    } catch (const Error &) {
    }
}

// A WAV of four silent frames.
std::string smallWave()
{
    std::string wave("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x08\0\0\0",
                     44);
    return wave + std::string(8, '\0');
}

std::shared_ptr<test::FakePreviewEngine> &installedEngine()
{
    static auto engine = [] {
        (void)fuzz::workFolder();
        AppConfiguration::setPreferences(UserDefaults::inMemory());
        auto made = std::make_shared<test::FakePreviewEngine>();
        made->holdsConcurrentWork = true; // media work and crops never run: only their requests are fuzzed
        PreviewWebEngine::install(made);
        return made;
    }();
    return engine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    auto &engine = installedEngine();
    const LogCapture quiet; // the viewer's log is not what is fuzzed
    const std::uint8_t choice = data[0];
    const std::string_view rest(reinterpret_cast<const char *>(data) + 1, size - 1);

    LocalHTMLViewController::Arguments arguments{.bridgeEnabled = true, .previewName = "Page.html"};
    std::string document = "hello";
    const int kind = choice & 7;
    switch (kind) {
        case 1:
        case 0:
        case 7:
            arguments.dataMIMEType = "text/plain";
            break;
        case 2:
            arguments.dataMIMEType = "audio/wav";
            document = smallWave();
            break;
        case 3:
            arguments.dataMIMEType = "video/mp4";
            document.clear();
            break;
        case 4:
            arguments.dataMIMEType = "image/png";
            document = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x04\0\0\0\x03\x08\x02\0\0\0", 29);
            break;
        case 5:
        case 6:
            arguments.bridgeEnabled = false;
            arguments.javaScriptPreview = kind == 6;
            arguments.previewName = kind == 6 ? "script.js" : "page.html";
            arguments.documentURL = fuzz::workFolder() / arguments.previewName;
            document = "<p>preview</p>";
            break;
    }
    LocalHTMLViewController::overrideMediaEditSwitches((choice & 8) != 0, (choice & 8) != 0);

    CheckingOwner owner;
    auto viewer = LocalHTMLViewController::create(arguments);
    if (choice & 16) {
        viewer->setDelegate(&owner);
    }
    viewer->defersBridgedPeerEdits = kind == 1;
    viewer->providesAudioWaveform = kind == 2;
    if (kind == 3) {
        viewer->videoContainer = VideoDocumentEdit::Container::mp4;
    }
    if (kind == 4) {
        viewer->limitsImagePixels = true;
        viewer->cropImage = [](std::span<const std::uint8_t> image, ImageDocumentCrop::Rectangle,
                               ImageDocumentCrop::Size) {
            return std::vector<std::uint8_t>(image.begin(), image.end());
        };
    }
    viewer->colorSyntax = [](std::u16string_view text, std::optional<UTF16Range> range, std::string_view) {
        const UTF16Range whole = range.value_or(UTF16Range{0, static_cast<int64_t>(text.size())});
        return json::array({{{"location", whole.location}, {"length", whole.length}, {"color", "#112233"}}});
    };
    viewer->structureSummary = [](std::u16string_view text, std::string_view syntax) {
        return std::string(syntax) + ": " + std::to_string(text.size());
    };
    viewer->indentation = [](const std::optional<std::string> &mode, bool apply) {
        return json{{"mode", mode.value_or("none")}, {"applied", apply}};
    };
    viewer->indentationReturn = [](std::u16string_view, UTF16Range selection) -> std::optional<json> {
        return json{{"location", selection.location}, {"length", selection.length}, {"text", "\n\t"}};
    };

    auto &view = static_cast<test::FakeWebView &>(viewer->webViewPort());
    view.selectedTab = (choice & 32) != 0;
    if (choice & 64) {
        view.clipboard = {{"audio/wav", smallWave()}};
    }
    std::size_t checked = 0;
    for (std::size_t index = 0; index < engine->compilations.size(); ++index) {
        if (engine->compilations[index].completion) {
            engine->finishCompilation(index);
        }
    }
    if (view.cookieDone) {
        std::exchange(view.cookieDone, nullptr)();
    }
    viewer->finishInitialRestoration();
    if (arguments.bridgeEnabled) {
        viewer->loadHTML("<p>page</p>");
    }
    receiveData(*viewer, document);
    if (kind != 7) {
        view.delegate->webViewDidFinish(viewer->navigation());
    }
    answerPage(view, checked);

    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find('\n', start), rest.size());
        std::string_view line = rest.substr(start, end - start);
        start = end + 1;
        std::string handler = "splitTextHTMLView";
        if (!line.empty() && line.front() != '{') {
            const char marker = line.front();
            line.remove_prefix(1);
            if (marker == 'D') {
                receiveData(*viewer, std::string(line));
                answerPage(view, checked);
                continue;
            }
            handler = marker == 'E' ? "previewException" : marker == 'S' ? "previewScroll" : "previewOutput";
        }
        std::string body(line);
        const std::string &run =
            handler == "previewOutput" ? viewer->previewDiagnostics().runID() : viewer->pageErrorRun();
        for (auto at = body.find("$RUN"); at != std::string::npos; at = body.find("$RUN", at + run.size())) {
            body.replace(at, 4, run);
        }
        view.delegate->webViewDidReceiveScriptMessage(handler, body);
        answerPage(view, checked);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    viewer->viewerDisconnect();
    viewer.reset();
    engine->concurrentWork.clear();
    engine->compilations.clear();
    engine->removals.clear();
    engine->views.clear();
    engine->advance(0);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return 0;
}
