// The real program on a display whose OpenGL is the processor's (Xvfb has no direct rendering): windows are drawn
// through cairo without GL, and the source, its page and a sound's waveform are all still painted. The user's
// QUORVEL_RENDERING=hardware brings back GTK's own choice.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::logTail;
using test::RunningProgram;

// Launches the program on a file written for the test and checks both what it logs about its
// renderer and what reaches the screen. Each test waits for the window by title, then for a log
// line, and after that polls pixels until there are enough of them or time runs out, since a
// window can exist before its contents are drawn. For the HTML page, `painted` turns a frame into
// counts that `sourceAndPageShown` compares with fixed minimums. The sound's waveform is instead
// counted by its one colour.
struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
};

// The page: a green body with black words on it, below its source.
const std::string page = "<!doctype html><html><body style='background: rgb(20, 160, 90); color: black'>"
                         "<h1>Words on the page</h1></body></html>\n";
// Must equal the body's rgb(20, 160, 90): 20 is 0x14, 160 is 0xA0 and 90 is 0x5A. The match is
// exact, so a blended pixel at a letter's edge does not count.
constexpr uint32_t pageGreen = 0x14A05A;

// All three channels must be below 90. The page's green fails on its green channel, 160, so no
// pixel is counted as both.
bool dark(uint32_t pixel)
{
    return ((pixel >> 16) & 0xFF) < 90 && ((pixel >> 8) & 0xFF) < 90 && (pixel & 0xFF) < 90;
}

// The rows of `frame` holding the page's green, and the dark pixels inside them and above them.
struct Painted
{
    int greenPixels = 0;
    // Stays -1 while no green has been found; row 0 is a valid first row.
    int firstGreenRow = -1;
    int darkOnPage = 0;
    int darkAbovePage = 0;
};

// Takes two passes, because a dark pixel can be placed only once the first and last green rows are
// known. Pixels are stored row by row. Without any green, every dark pixel counts as above the
// page; dark pixels below the last green row are not counted at all.
Painted painted(RunningProgram &program, const RunningProgram::Frame &frame)
{
    const auto pixels = program.pixels(frame);
    Painted result;
    int lastGreenRow = -1;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (pixels[static_cast<size_t>(y * frame.width + x)] == pageGreen) {
                ++result.greenPixels;
                result.firstGreenRow = result.firstGreenRow < 0 ? y : result.firstGreenRow;
                lastGreenRow = y;
            }
        }
    }
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (!dark(pixels[static_cast<size_t>(y * frame.width + x)])) {
                continue;
            }
            if (result.firstGreenRow >= 0 && y >= result.firstGreenRow && y <= lastGreenRow) {
                ++result.darkOnPage;
            } else if (result.firstGreenRow < 0 || y < result.firstGreenRow) {
                ++result.darkAbovePage;
            }
        }
    }
    return result;
}

// Two seconds of a 220 Hz tone, 8 kHz mono 16-bit PCM.
std::string tone()
{
    const uint32_t rate = 8000, samples = 16000, dataBytes = samples * 2;
    std::string wave;
    // Writes the lowest byte first, as WAV requires: 8000 (0x1F40) in four bytes becomes 40 1F 00
    // 00.
    const auto put = [&wave](uint32_t value, int bytes) {
        for (int index = 0; index < bytes; ++index) {
            wave.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
        }
    };
    wave += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 36 + 32000 = 32036 for a file of 32044
    // bytes.
    put(36 + dataBytes, 4);
    wave += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
    wave += "data";
    put(dataBytes, 4);
    for (uint32_t index = 0; index < samples; ++index) {
        // The product is already a double when it is divided by `rate`, so no integer division
        // occurs. The factor 0.9 keeps the peak near 29490, inside the 16-bit range.
        const double value = 0.9 * std::sin(2 * M_PI * 220 * index / rate);
        put(static_cast<uint32_t>(static_cast<int16_t>(value * 32767)) & 0xFFFF, 2);
    }
    return wave;
}

// Waits until `holds` is true of what the window shows; the last look is returned either way.
Painted waitForPainting(RunningProgram &program, const std::string &title, bool (*holds)(const Painted &))
{
    // If no frame is ever found, this is returned with zero counts and fails the caller's checks.
    Painted last;
    for (auto deadline = Clock::now() + 20s; Clock::now() < deadline;) {
        if (const auto frame = program.windowFrame(title)) {
            last = painted(program, *frame);
            if (holds(last)) {
                break;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

bool sourceAndPageShown(const Painted &look)
{
    return look.greenPixels > 20000 && look.darkOnPage > 100 && look.darkAbovePage > 300;
}

TEST(RenderingProgram, WithoutDirectRenderingWindowsDrawThroughCairoAndTheSourceAndItsPageStillPaint)
{
    QUORVEL_REQUIRE_DISPLAY();
    // Declared before the program and so destroyed after it, also when an ASSERT leaves the test
    // early.
    Session session;
    const auto html = session.folder.write("page.html", page);
    RunningProgram program({{html.string()}, {{"QUORVEL_RENDERING", ""}, {"GSK_RENDERER", ""}, {"GDK_DEBUG", ""}}});
    ASSERT_TRUE(program.waitForWindow("page.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("windowRenderer", 10s)) << logTail(program.log());
    // One copy serves both searches, so it is taken only after the renderer's line has been
    // logged.
    const std::string log = program.log();
    EXPECT_NE(log.find("rendering choice=software"), std::string::npos) << logTail(log);
    EXPECT_NE(log.find("windowRenderer renderer=GskCairoRenderer"), std::string::npos) << logTail(log);

    // The source's text above, the page's words on its green below.
    const Painted look = waitForPainting(program, "page.html", sourceAndPageShown);
    RunningProgram::screenshotForReview("rendering-software-html");
    // The same minimums as in `sourceAndPageShown`, checked one by one so that a failure names the
    // part that is missing.
    EXPECT_GT(look.greenPixels, 20000) << "the page is painted";
    EXPECT_GT(look.darkOnPage, 100) << "the page's words are painted";
    EXPECT_GT(look.darkAbovePage, 300) << "the source's text is painted";
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(RenderingProgram, WithoutDirectRenderingASoundsPageDrawsItsWaveform)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto wave = session.folder.write("tone.wav", tone());
    RunningProgram sound(
        {{wave.string()},
         {{"QUORVEL_LOG_PRIVATE", "1"}, {"QUORVEL_RENDERING", ""}, {"GSK_RENDERER", ""}, {"GDK_DEBUG", ""}}});
    ASSERT_TRUE(sound.waitForWindow("tone.wav")) << sound.exitDescription() << logTail(sound.log());
    ASSERT_TRUE(sound.waitForLog("waveformDrawn", 30s)) << logTail(sound.log());
    int waveform = 0;
    // The log line alone does not show that the pixels are on screen, so they are counted until
    // 2000 are found or 10 seconds pass.
    for (auto deadline = Clock::now() + 10s; waveform < 2000 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        waveform = RunningProgram::pixelsOfColour(0x15, 0x84, 0x8F);
    }
    RunningProgram::screenshotForReview("rendering-software-sound");
    EXPECT_GE(waveform, 2000) << "the waveform is painted";
    EXPECT_NE(sound.log().find("windowRenderer renderer=GskCairoRenderer"), std::string::npos);
    EXPECT_TRUE(sound.stop(SIGTERM).has_value());
}

TEST(RenderingProgram, AskingForHardwareRenderingKeepsGTKsOwnRenderer)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto html = session.folder.write("page.html", page);
    // Differs from the first test's launch only in QUORVEL_RENDERING, so a different renderer
    // comes from that setting.
    RunningProgram program(
        {{html.string()}, {{"QUORVEL_RENDERING", "hardware"}, {"GSK_RENDERER", ""}, {"GDK_DEBUG", ""}}});
    ASSERT_TRUE(program.waitForWindow("page.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("windowRenderer", 10s)) << logTail(program.log());
    const std::string log = program.log();
    EXPECT_NE(log.find("rendering choice=toolkit reason=preference"), std::string::npos) << logTail(log);
    EXPECT_NE(log.find("windowRenderer renderer=GskGLRenderer"), std::string::npos) << logTail(log);
    const Painted look = waitForPainting(program, "page.html", sourceAndPageShown);
    RunningProgram::screenshotForReview("rendering-hardware-html");
    EXPECT_TRUE(sourceAndPageShown(look)) << look.greenPixels << " " << look.darkOnPage << " " << look.darkAbovePage;
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

} // namespace
} // namespace quorvel
