// Return pressed in the middle of a JavaScript file in the colouring viewer with the shipped definition and its
// indentation rules: the newline through the text view, the engine patch and the indentation of the new line.
// Needs a display (run under xvfb-run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "Platform/Logger.h"
#include "Syntax/QuorvelEditorFile.h"
#include "TextEditor/SyntaxColoringTextViewController.h"
#include "TextEditor/ViewportTextView.h"
#include "TextViewerBenchSupport.h"

using namespace quorvel;
using namespace quorvel::bench;

namespace {

double median(std::vector<double> samples)
{
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Return after the first `marker` past the middle of `bytes`; with `typingAbove`, a character is typed near the
// start of the text before each Return.
void returnInTheMiddle(benchmark::State &state, const std::string &bytes, const std::string &marker,
                       bool typingAbove = false)
{
    SyntaxColoringTextViewController viewer;
    viewer.setSyntaxColoring(&javaScriptDefinition(), {javaScriptDefinition()});
    Gtk::Window window;
    window.set_default_size(900, 1000);
    window.set_child(viewer.view());
    window.present();
    pumpPending();
    viewer.viewerReceiveData(bytes);
    viewer.flushPainting();
    waitForFrame(window);

    const auto found = bytes.find(marker, bytes.size() / 2);
    if (found == std::string::npos) {
        state.SkipWithError("no line to press Return on");
        return;
    }
    auto caret = static_cast<int64_t>(found + marker.size()); // ASCII: bytes are UTF-16 offsets
    viewer.viewerReceiveSelection(caret, 0, false);
    auto buffer = viewer.textBuffer().buffer();
    viewer.revealTextOffset(caret, 0.3);
    waitForFrame(window);
    int64_t length = viewer.textBuffer().length();
    const auto typeAbove = [&] {
        auto at = viewer.textBuffer().iterAt(1);
        buffer->insert_interactive(at, "x");
        ++caret;
        ++length;
        viewer.viewerReceiveSelection(caret, 0, false);
        pumpPending();
    };
    if (typingAbove) {
        typeAbove();
    }

    LogCapture log;
    std::vector<double> returns;
    std::vector<double> painted;
    std::vector<double> indentation; // the engine's indentation lines alone
    int64_t cachedScans = 0;
    int64_t scans = 0;
    for (auto _ : state) {
        log.clear();
        const auto began = std::chrono::steady_clock::now();
        viewer.textView().insertNewline();
        returns.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        viewer.flushPainting();
        painted.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());

        state.PauseTiming();
        for (const auto &event : log.events("syntaxIndentationScan")) {
            ++scans;
            cachedScans += event.message.find("cachedRoot=true") != std::string::npos ? 1 : 0;
            if (const auto at = event.message.find("milliseconds="); at != std::string::npos) {
                indentation.push_back(std::stod(event.message.substr(at + 13)));
            }
        }
        const auto after = viewer.textBuffer().selectedRange();
        const std::u16string opened =
            viewer.textBuffer().text().substr(static_cast<size_t>(caret), static_cast<size_t>(after.location - caret));
        if (opened.empty() || opened.front() != u'\n' ||
            viewer.textBuffer().length() - length != after.location - caret) {
            state.SkipWithError("Return did not open an indented line below the caret");
            break;
        }
        auto start = viewer.textBuffer().iterAt(caret);
        auto end = viewer.textBuffer().iterAt(after.location);
        buffer->erase_interactive(start, end);
        viewer.viewerReceiveSelection(caret, 0, false);
        pumpPending();
        if (typingAbove) {
            typeAbove();
        }
        state.ResumeTiming();
    }
    state.counters["returnMedianMs"] = median(returns);
    state.counters["withPaintMedianMs"] = median(painted);
    state.counters["indentLinesMedianMs"] = median(indentation);
    state.counters["indentScansPerReturn"] = static_cast<double>(scans) / static_cast<double>(returns.size());
    state.counters["cachedScans"] = static_cast<double>(cachedScans);
    state.counters["characters"] = static_cast<double>(length);
    window.unset_child();
    window.hide();
    pumpPending();
}

// The caret goes to the end of the line "    let total = …;" nearest the middle, so every Return opens an
// indented line inside a function body.
void BM_ReturnInTheMiddle(benchmark::State &state)
{
    returnInTheMiddle(state, script(static_cast<size_t>(state.range(0))), "options.values.length * 1.5;");
}

// The same, each Return after a character typed at the start of the text.
void BM_ReturnInTheMiddleAfterTypingAbove(benchmark::State &state)
{
    returnInTheMiddle(state, script(static_cast<size_t>(state.range(0))), "options.values.length * 1.5;", true);
}

// The same statement in code of one line, where the text above the caret is the start of that line.
void BM_ReturnInALongLine(benchmark::State &state)
{
    returnInTheMiddle(state, minifiedScript(static_cast<size_t>(state.range(0))), "options.values.length * 1.5;");
}

BENCHMARK(BM_ReturnInTheMiddle)->Arg(200 * 1024)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ReturnInTheMiddle)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(10);
// At this size the colouring scan may run out of its time budget; the engine then has no scan to reuse.
BENCHMARK(BM_ReturnInTheMiddle)->Arg(20'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReturnInTheMiddleAfterTypingAbove)->Arg(20'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReturnInALongLine)->Arg(2'000'000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReturnInALongLine)->Arg(20'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return runWithDisplay(argc, argv);
}
