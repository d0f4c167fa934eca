// The media editor pages in the real program: a 4000 × 3000 image from its window to the image shown, a crop from
// the key press to the cropped image shown, and a 10-minute WAV from its window to its whole waveform drawn, beside
// the native waveform scan of the same file; how soon the sound page shows the end of a drag (compare renderers
// with GSK_RENDERER and GDK_DEBUG in the environment); and, without a display, the script that carries a document of
// 100 MB and a 10-minute WAV to a page. Run under xvfb-run -a (the program benchmarks skip without a display).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

#include <benchmark/benchmark.h>

#include "Media/AudioWaveform.h"
#include "Preview/FakePreviewEngine.h"
#include "Preview/LocalHTMLViewController.h"
#include "Support/MediaFixtures.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with other names: include it last.
#include <X11/keysym.h>

using namespace quorvel;
using Clock = std::chrono::steady_clock;

namespace {

double milliseconds(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

// A photograph-like 4000 × 3000 PNG: smooth gradients that do not compress away.
std::string largeImage()
{
    VIPS_INIT("EditorPageBenchmarks");
    const auto x = vips::VImage::xyz(4000, 3000)[0];
    const auto y = vips::VImage::xyz(4000, 3000)[1];
    const auto image =
        (x * 255.0 / 4000).bandjoin(y * 255.0 / 3000).bandjoin((x + y) * 255.0 / 7000).cast(VIPS_FORMAT_UCHAR);
    VipsBlob *blob = image.pngsave_buffer();
    std::string bytes(static_cast<const char *>(VIPS_AREA(blob)->data), VIPS_AREA(blob)->length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

std::string tenMinuteWave()
{
    const auto tone = test::sineTone(48000 * 600, 1, 48000, 440, 0.5);
    const auto bytes = test::makeWav(tone, {.channels = 1, .sampleRate = 48000});
    return {bytes.begin(), bytes.end()};
}

void ImageShownAndCropped(benchmark::State &state)
{
    if (!test::hasDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto file = folder.write("large.png", largeImage());
    for (auto _ : state) {
        test::RunningProgram program({{file.string()}, {{"QUORVEL_LOG_PRIVATE", "1"}}});
        if (!program.waitForWindow("large.png")) {
            state.SkipWithError("no window");
            return;
        }
        const auto opened = Clock::now();
        program.waitForLog("imageShown 4000x3000", std::chrono::seconds(30));
        state.counters["shown_ms"] = milliseconds(opened);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto window = program.windowFrame("large.png");
        const int x = window->x + window->width / 2, y = window->y + window->height / 2;
        program.drag(x - 100, y - 100, x + 100, y + 50);
        const auto cropping = Clock::now();
        program.pressKey(XK_Return);
        program.waitForLog("imageShown", std::chrono::seconds(30));
        for (auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline;) {
            const std::string log = program.log();
            if (log.find("imageShown 4000x3000") != log.rfind("imageShown")) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.counters["crop_round_trip_ms"] = milliseconds(cropping);
        program.stop(SIGTERM);
    }
}

BENCHMARK(ImageShownAndCropped)->Iterations(1)->Unit(benchmark::kMillisecond);

void TenMinuteWaveformDrawn(benchmark::State &state)
{
    if (!test::hasDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const std::string wave = tenMinuteWave();
    const auto file = folder.write("ten.wav", wave);
    // The native scan alone, for comparison.
    const auto scanning = Clock::now();
    AudioWaveform::scan(
        {reinterpret_cast<const std::uint8_t *>(wave.data()), wave.size()}, [](AudioWaveform::Update) {},
        CancellationToken());
    state.counters["native_scan_ms"] = milliseconds(scanning);
    for (auto _ : state) {
        test::RunningProgram program({{file.string()}, {{"QUORVEL_LOG_PRIVATE", "1"}}});
        if (!program.waitForWindow("ten.wav")) {
            state.SkipWithError("no window");
            return;
        }
        const auto opened = Clock::now();
        // Each event timed from the window, in whatever order they come.
        const std::vector<std::pair<std::string, std::string>> events{{"localHTMLNavigationFinished", "page_ready_ms"},
                                                                      {"viewerReady success=true", "delivered_ms"},
                                                                      {"waveformDrawn", "waveform_drawn_ms"}};
        std::vector<bool> seen(events.size());
        for (auto deadline = opened + std::chrono::seconds(60);
             Clock::now() < deadline && std::find(seen.begin(), seen.end(), false) != seen.end();) {
            const std::string log = program.log();
            for (std::size_t index = 0; index < events.size(); ++index) {
                if (!seen[index] && log.find(events[index].first) != std::string::npos) {
                    seen[index] = true;
                    state.counters[events[index].second] = milliseconds(opened);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.counters["drawn_after_page_ready_ms"] =
            double(state.counters["waveform_drawn_ms"]) - double(state.counters["page_ready_ms"]);
        program.stop(SIGTERM);
    }
}

BENCHMARK(TenMinuteWaveformDrawn)->Iterations(1)->Unit(benchmark::kMillisecond);

// The delivery script of a whole document, built natively (the page then decodes the Base64 text).
// How soon the sound page shows the end of a drag over its waveform: twelve drags across the timeline of a
// 2-second sound, each timed from the button's release to the last change of the timeline's pixels within 2.5 s
// (median and longest). The page's frames reach the screen through GTK's renderer, so this tells renderers apart.
void SoundDragEndShown(benchmark::State &state)
{
    if (!test::hasDisplay()) {
        state.SkipWithError("no display");
        return;
    }
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto tone = test::sineTone(16000, 1, 8000, 220, 0.9);
    const auto bytes = test::makeWav(tone, {.channels = 1, .sampleRate = 8000});
    const auto file = folder.write("tone.wav", std::string(bytes.begin(), bytes.end()));
    for (auto _ : state) {
        test::RunningProgram program({{file.string()}, {{"QUORVEL_LOG_PRIVATE", "1"}}});
        if (!program.waitForWindow("tone.wav") || !program.waitForLog("waveformDrawn", std::chrono::seconds(30))) {
            state.SkipWithError("no waveform");
            return;
        }
        const auto window = program.windowFrame("tone.wav");
        // The waveform's colour marks the timeline.
        int top = window->height, bottom = -1, left = window->width, right = -1;
        for (auto deadline = Clock::now() + std::chrono::seconds(20); bottom < 0 && Clock::now() < deadline;) {
            const auto pixels = program.pixels(*window);
            for (int y = 0; y < window->height; ++y) {
                for (int x = 0; x < window->width; ++x) {
                    if (pixels[std::size_t(y) * std::size_t(window->width) + std::size_t(x)] == 0x15848F) {
                        top = std::min(top, y), bottom = std::max(bottom, y);
                        left = std::min(left, x), right = std::max(right, x);
                    }
                }
            }
        }
        if (bottom < 0 || !program.focusWindow("tone.wav")) {
            state.SkipWithError("no waveform shown");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int middle = window->y + (top + bottom) / 2;
        const auto at = [&](double fraction) { return window->x + left + int(fraction * (right - left)); };
        const test::RunningProgram::Frame band{window->x, window->y + top - 40, window->width, bottom - top + 80};
        std::vector<double> shown;
        for (int drag = 0; drag < 12; ++drag) {
            program.drag(at(0.1 + 0.05 * (drag % 4)), middle, at(0.5 + 0.075 * (drag % 5)), middle);
            const auto released = Clock::now();
            auto last = program.pixels(band);
            double lastChange = 0;
            while (Clock::now() - released < std::chrono::milliseconds(2500)) {
                auto now = program.pixels(band);
                if (now != last) {
                    lastChange = milliseconds(released);
                    last = std::move(now);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            shown.push_back(lastChange);
        }
        std::sort(shown.begin(), shown.end());
        state.counters["drag_end_median_ms"] = shown[shown.size() / 2];
        state.counters["drag_end_max_ms"] = shown.back();
        program.stop(SIGTERM);
    }
}

BENCHMARK(SoundDragEndShown)->Iterations(1)->Unit(benchmark::kMillisecond);

void DeliveryScript(benchmark::State &state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    auto engine = std::make_shared<test::FakePreviewEngine>();
    PreviewWebEngine::install(engine);
    auto viewer = LocalHTMLViewController::create({.bridgeEnabled = true, .previewName = "Sound.html"});
    viewer->providesAudioWaveform = true;
    engine->view().delegate->webViewDidReceiveScriptMessage("splitTextHTMLView",
                                                            R"({"type":"options","receiveBase64":true})");
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<char>(index * 2654435761u >> 13);
    }
    viewer->viewerReceiveData(bytes);
    bytes.clear();
    bytes.shrink_to_fit();
    const double before = residentMegabytes();
    std::size_t scriptSize = 0;
    for (auto _ : state) {
        const auto script = viewer->deliveryScript({"Data"}, false);
        scriptSize = script ? script->size() : 0;
        benchmark::DoNotOptimize(scriptSize);
    }
    state.counters["script_MB"] = double(scriptSize) / 1048576;
    state.counters["extra_peak_MB"] = residentMegabytes() - before;
    viewer->viewerDisconnect();
    viewer.reset();
    PreviewWebEngine::install(nullptr);
}

BENCHMARK(DeliveryScript)->Arg(55)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
