// Where the real program puts its windows, driven from outside with real keys: a new window steps away from the
// windows on the screen, a tab group among them, and a tab group keeps one place, also after a restart.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::exitedCleanly;
using test::logTail;
using test::RunningProgram;
using Frame = RunningProgram::Frame;

using test::eventually;

// The window whose document the program made key last is titled `title`.
bool isKey(const RunningProgram &program, const std::string &title)
{
    const std::string log = program.log();
    const size_t key = log.rfind("documentWindowDidBecomeKey");
    return key != std::string::npos && log.substr(key, log.find('\n', key) - key).ends_with("title=" + title);
}

// A key pressed with Control in the window titled `title`, once the program has it as its key window.
bool pressIn(RunningProgram &program, const std::string &title, unsigned long key)
{
    if (!program.waitForWindow(title) || !program.focusWindow(title) ||
        !eventually([&] { return isKey(program, title); })) {
        return false;
    }
    program.pressKey(key, false, true);
    return true;
}

std::string text(const Frame &frame)
{
    return "{" + std::to_string(frame.x) + ", " + std::to_string(frame.y) + ", " + std::to_string(frame.width) + ", " +
           std::to_string(frame.height) + "}";
}

TEST(WindowPlacementUi, ANewWindowStepsAwayFromATabGroupWhichKeepsItsPlaceAfterARestart)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    // Three windows, a tab in the front one, and a fourth window. The group's window is titled by its selected tab.
    const std::vector<std::string> windows{"Untitled.txt", "Untitled 2.txt", "Untitled 4.txt", "Untitled 5.txt"};
    std::map<std::string, Frame> frames;
    {
        RunningProgram program({});
        ASSERT_TRUE(pressIn(program, "Untitled.txt", XK_n)) << logTail(program.log());
        ASSERT_TRUE(pressIn(program, "Untitled 2.txt", XK_n)) << logTail(program.log());
        ASSERT_TRUE(pressIn(program, "Untitled 3.txt", XK_t)) << logTail(program.log());
        ASSERT_TRUE(pressIn(program, "Untitled 4.txt", XK_n)) << logTail(program.log());
        ASSERT_TRUE(program.waitForWindow("Untitled 5.txt")) << logTail(program.log());
        ASSERT_TRUE(eventually([&] { return isKey(program, "Untitled 5.txt"); })) << logTail(program.log());
        for (const auto &title : windows) {
            const auto frame = program.windowFrame(title);
            ASSERT_TRUE(frame) << title;
            frames[title] = *frame;
        }
        RunningProgram::screenshotForReview("window-placement-beside-a-tab-group");
        for (size_t first = 0; first < windows.size(); ++first) {
            for (size_t second = first + 1; second < windows.size(); ++second) {
                const Frame &a = frames[windows[first]];
                const Frame &b = frames[windows[second]];
                EXPECT_TRUE(std::abs(a.x - b.x) > 16 || std::abs(a.y - b.y) > 16)
                    << windows[first] << " " << text(a) << " and " << windows[second] << " " << text(b)
                    << " have their top-left corners together";
            }
        }
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    // Started again: every window is where it was, the group's as well.
    RunningProgram program({});
    for (const auto &title : windows) {
        ASSERT_TRUE(program.waitForWindow(title)) << title << logTail(program.log());
        std::optional<Frame> frame;
        EXPECT_TRUE(eventually([&] {
            frame = program.windowFrame(title);
            return frame && frame->x == frames[title].x && frame->y == frames[title].y &&
                   frame->width == frames[title].width && frame->height == frames[title].height;
        })) << title
            << " was at " << text(frames[title]) << ", is at " << (frame ? text(*frame) : "nowhere");
    }
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

} // namespace
} // namespace quorvel
