// Replace All in the text viewer over the 20 MB script of LargeScript.h, coloured with the shipped JavaScript
// definition: "function" (54,000 matches) becomes "fn", or every "e" (over a million) becomes "E", through the find
// bar; then one Undo takes it back.
// Needs a display (run under xvfb-run).
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include "LargeScript.h"
#include "Platform/FindBar.h"
#include "Platform/Rendering.h"
#include "TextEditor/SyntaxColoringTextViewController.h"
#include "TextEditor/TextViewUiSupport.h"
#include "TextViewerBenchSupport.h"

using namespace quorvel;
using namespace quorvel::bench;

namespace {

// An owner that keeps each edit's bytes to be made when asked, as a document window does.
class LazyOwner final : public test::RecordingDelegate
{
public:
    void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data) override { pending = data; }

    std::shared_ptr<PendingViewerData> pending;
};

double millisecondsSince(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
}

// Reports "replaceAllMs" (the click's work: finding every match and the edit), "frameAfterMs" (from the click to
// the next frame drawn), "scannedMs" (from the click until the colouring has scanned the whole text again),
// "idleMs" (until the main loop is idle again, GTK's layout of the changed lines included), "longestTurnMs" (the
// longest turn of the main loop in that time) and "undoMs" (one Undo's work).
void BM_ReplaceAllInALargeScript(benchmark::State &state)
{
    const std::string bytes = largeScript();
    double replaceAll = 0;
    double frameAfter = 0;
    double longest = 0;
    double scanned = 0;
    double idle = 0;
    double undo = 0;
    int64_t count = 0;
    auto context = Glib::MainContext::get_default();
    for (auto _ : state) {
        state.PauseTiming();
        LazyOwner delegate;
        SyntaxColoringTextViewController viewer;
        viewer.setSyntaxColoring(&javaScriptDefinition(), {javaScriptDefinition()});
        viewer.setDelegate(&delegate);
        Gtk::Window window;
        window.set_default_size(900, 1000);
        window.set_child(viewer.view());
        window.present();
        viewer.viewerReceiveData(bytes);
        viewer.completeScan();
        viewer.flushPainting();
        pumpPending();
        platform::FindBar &bar = viewer.findBar();
        bar.setShowsReplace(true);
        bar.show();
        bar.setSearchString(state.range(0) == 0 ? u"function" : u"e");
        bar.setReplaceString(state.range(0) == 0 ? u"fn" : u"E");
        pumpPending();
        state.ResumeTiming();

        const auto began = std::chrono::steady_clock::now();
        count = bar.replaceAll();
        replaceAll = millisecondsSince(began);
        waitForFrame(window);
        frameAfter = millisecondsSince(began);
        longest = 0;
        scanned = 0;
        while (context->pending() || !viewer.coloring()->isScanComplete()) {
            if (scanned == 0 && viewer.coloring()->isScanComplete()) {
                scanned = millisecondsSince(began);
            }
            const auto turn = std::chrono::steady_clock::now();
            if (!context->iteration(false)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            longest = std::max(longest, millisecondsSince(turn));
        }
        idle = millisecondsSince(began);
        scanned = scanned == 0 ? idle : scanned;
        const auto undoBegan = std::chrono::steady_clock::now();
        delegate.m_undoManager.undo();
        undo = millisecondsSince(undoBegan);
        if (viewer.text().size() != bytes.size()) {
            state.SkipWithError("Undo did not give the text back");
        }

        state.PauseTiming();
        viewer.setDelegate(nullptr);
        window.unset_child();
        window.hide();
        pumpPending();
        state.ResumeTiming();
    }
    state.counters["matches"] = static_cast<double>(count);
    state.counters["replaceAllMs"] = replaceAll;
    state.counters["frameAfterMs"] = frameAfter;
    state.counters["scannedMs"] = scanned;
    state.counters["idleMs"] = idle;
    state.counters["longestTurnMs"] = longest;
    state.counters["undoMs"] = undo;
}

// "function" (once in each eight-line function) or every "e".
BENCHMARK(BM_ReplaceAllInALargeScript)->ArgName("everyE")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    platform::prepareRendering();
    return runWithDisplay(argc, argv);
}
