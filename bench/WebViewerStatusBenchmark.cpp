// What the web viewer's 0.1 s status tick costs while a finished preview sits idle, without a display: the viewer
// on the test engine, each tick deciding the status, and a ping answered whenever one is sent. The per-second
// figure is ten ticks; the real web view adds the script evaluation's round trip to the web process.

#include <memory>

#include <benchmark/benchmark.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/UserDefaults.h"
#include "Preview/FakePreviewEngine.h"
#include "Preview/LocalHTMLViewController.h"

namespace {

using namespace quorvel;

void BM_IdleStatusTick(benchmark::State &state)
{
    auto preferences = UserDefaults::inMemory();
    AppConfiguration::setPreferences(preferences);
    auto engine = std::make_shared<test::FakePreviewEngine>();
    PreviewWebEngine::install(engine);
    auto viewer = LocalHTMLViewController::create({.bridgeEnabled = false, .previewName = "idle.html"});
    auto &view = engine->view();
    for (std::size_t index = 0; index < engine->compilations.size(); ++index) {
        engine->finishCompilation(index);
    }
    view.cookieDone();
    viewer->finishInitialRestoration();
    viewer->viewerReceiveData(std::string(1000, 'x'));
    for (int i = 0; i < 3 && !viewer->pageIsReady(); ++i) {
        view.delegate->webViewDidFinish(viewer->navigation());
        view.answerAll();
    }
    view.displayed = true;
    view.inWindow = true;
    engine->advance(3); // past the "Completed" badge
    view.answerAll();
    for (auto _ : state) {
        engine->advance(0.1);
        view.answerPing();
    }
    state.counters["ticksPerSecond"] = 10;
    viewer->viewerDisconnect();
    PreviewWebEngine::install(nullptr);
    AppConfiguration::setPreferences(nullptr);
}

BENCHMARK(BM_IdleStatusTick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
