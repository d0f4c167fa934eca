// What saving the restoration store costs with 50 document windows open: the work on the main thread in a turn
// where one window changed (a keystroke moves its selection), the same when every window changed, and the write
// itself (write, fsync, rename), which runs on the store's writer thread.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "App/ApplicationState.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Paths.h"
#include "Platform/RestorationStore.h"

namespace {

using namespace quorvel;

constexpr int windowCount = 50;

struct Session
{
    Session()
    {
        char pattern[] = "/tmp/quorvel-store-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        std::string text;
        for (int line = 0; line < 2000; ++line) {
            text += "line " + std::to_string(line) + " of an ordinary source file\n";
        }
        controller = std::make_unique<DocumentController>();
        for (int index = 0; index < windowCount; ++index) {
            const auto file = folder / ("file" + std::to_string(index) + ".txt");
            std::ofstream(file) << text;
            auto document = controller->openDocumentWithContentsOfURL(file, false).document;
            document->makeWindowControllers();
        }
        for (const auto &window : controller->documentWindows()) {
            auto &state = window->state();
            state.selectionLocation = 1200;
            state.scrollY = 4000;
            state.bookmarkedLines = std::vector<int64_t>{3, 40, 120, 400, 1500};
            state.viewerRestorationValue = R"({"layout":{"extentAsPercentage":50.0,"extentAsPixels":446.0,)"
                                           R"("isPercentage":true,"position":"right"},"viewers":"{}"})";
        }
        store = std::make_unique<platform::RestorationStore>(platform::RestorationStore::defaultFile(), *controller);
        store->encodeApplicationState = [](platform::RestorationCoder &coder) {
            coder.encodeData(ApplicationState::restorationKey, ApplicationState::read().encode());
        };
        store->currentRecord(); // every window encoded once
    }

    ~Session()
    {
        store.reset();
        controller.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::unique_ptr<DocumentController> controller;
    std::unique_ptr<platform::RestorationStore> store;
};

Session &session()
{
    static Session shared;
    return shared;
}

// One window changed since the last save: its state is encoded again, the rest is taken from the last save.
void BM_MainThreadSaveOneChangedWindow(benchmark::State &state)
{
    auto &current = session();
    const auto windows = current.controller->documentWindows();
    int64_t location = 0;
    for (auto _ : state) {
        auto &window = *windows[static_cast<size_t>(location) % windows.size()];
        window.state().selectionLocation = ++location;
        current.store->invalidateWindow(window);
        const auto text = current.store->currentRecord().encode();
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_MainThreadSaveOneChangedWindow)->Unit(benchmark::kMicrosecond);

// Every window and the application's record changed (the worst turn: restoration, a layout change).
void BM_MainThreadSaveEveryWindowChanged(benchmark::State &state)
{
    auto &current = session();
    const auto windows = current.controller->documentWindows();
    for (auto _ : state) {
        for (const auto &window : windows) {
            current.store->invalidateWindow(*window);
        }
        current.store->invalidate();
        const auto text = current.store->currentRecord().encode();
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(BM_MainThreadSaveEveryWindowChanged)->Unit(benchmark::kMicrosecond);

// The writer thread's part: the file written beside the store, synced and renamed over it.
void BM_WriterThreadWrite(benchmark::State &state)
{
    auto &current = session();
    const auto text = *current.store->currentRecord().encode();
    const auto file = current.store->file();
    Paths::createPrivateFolder(file.parent_path());
    for (auto _ : state) {
        Paths::writeFileAtomically(file, text, 0600, Paths::Durability::synced);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BM_WriterThreadWrite)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
