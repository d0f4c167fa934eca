// The text view of the real program, driven from outside with real keys and clicks: what the find bar finds is on
// the screen at once.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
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
using test::logTail;
using test::RunningProgram;
using Frame = RunningProgram::Frame;

bool isInk(uint32_t pixel)
{
    const int red = (pixel >> 16) & 0xFF;
    const int green = (pixel >> 8) & 0xFF;
    const int blue = pixel & 0xFF;
    return (red * 299 + green * 587 + blue * 114) / 1000 < 140;
}

using test::eventually;

// Where the widest line number painted in the lower two thirds of the window (below the menu bar and a find bar)
// begins, from the window's left edge: the numbers are right-aligned, so lines 1000 and on reach further left
// than lines 100 to 999, and those further than lines 10 to 99. Absent while no number is painted there.
std::optional<int> widestNumberStart(RunningProgram &program, const std::string &title)
{
    const auto frame = program.windowFrame(title);
    if (!frame) {
        return std::nullopt;
    }
    constexpr int width = 48; // inside the gutter of a text of up to 9,999 lines, left of the text
    const auto pixels = program.pixels({frame->x, frame->y + frame->height / 3, width, frame->height * 2 / 3 - 20});
    std::optional<int> start;
    for (size_t index = 0; index < pixels.size(); ++index) {
        const int x = static_cast<int>(index % width);
        if (x > 0 && isInk(pixels[index]) && (!start || x < *start)) {
            start = x;
        }
    }
    return start;
}

// Once the numbers are painted and stay as they are.
std::optional<int> settledNumbers(RunningProgram &program, const std::string &title)
{
    std::optional<int> settled;
    eventually([&] {
        const auto earlier = widestNumberStart(program, title);
        std::this_thread::sleep_for(300ms);
        settled = widestNumberStart(program, title);
        return settled && settled == earlier;
    });
    return settled;
}

// Waits until the numbers painted are a digit wider or narrower than from `before` on and stay so (GTK scrolls to a
// far place over several frames), and answers where they start then.
std::optional<int> changedNumbers(RunningProgram &program, const std::string &title, int before)
{
    std::optional<int> after;
    eventually([&] {
        const auto earlier = widestNumberStart(program, title);
        std::this_thread::sleep_for(300ms);
        after = widestNumberStart(program, title);
        return after && after == earlier && std::abs(*after - before) >= 5;
    });
    return after;
}

TEST(TextViewProgram, WhatTheFindBarFindsIsPaintedAtOnce)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    // 2,000 lines of Python, under a megabyte: the whole text is in the view. Three words, far apart.
    std::string text;
    std::vector<size_t> found;
    for (int line = 1; line <= 2000; ++line) {
        if (line == 600) {
            found.push_back(text.size() + 6);
            text += "class HelpFormatter(object):\n";
        } else if (line == 1400) {
            found.push_back(text.size() + 16);
            text += "    formatter = HelpFormatter(prog)\n";
        } else if (line == 1900) {
            found.push_back(text.size() + 9);
            text += "parser = ArgumentParser()\n";
        } else {
            text += "value_" + std::to_string(line) + " = compute(" + std::to_string(line) + ")\n";
        }
    }
    const auto path = folder.write("argparse.py", text);
    RunningProgram program({.arguments = {path.string()}});
    ASSERT_TRUE(program.waitForWindow("argparse.py")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("argparse.py"));
    // The search selected a match since `mark` (a length of the log).
    const auto shown = [&](size_t mark, size_t location, size_t length) {
        const std::string line =
            "textFoundRangeShown location=" + std::to_string(location) + " length=" + std::to_string(length);
        return eventually([&] { return program.log().find(line, mark) != std::string::npos; });
    };
    const auto showFindBar = [&] {
        const size_t before = program.log().size();
        program.pressKey(XK_f, false, true);
        return eventually([&] { return program.log().find("textFindBarShown", before) != std::string::npos; });
    };

    // Find, Return for the next match, Escape: the screen shows line 1400 (the first screen has lines 1 to 50).
    const auto first = settledNumbers(program, "argparse.py");
    ASSERT_TRUE(first) << logTail(program.log());
    ASSERT_TRUE(showFindBar()) << logTail(program.log());
    size_t mark = program.log().size();
    program.type("HelpFormatter");
    ASSERT_TRUE(shown(mark, found[0], 13)) << logTail(program.log());
    // Escape at once, while the view is still on its way to the match.
    mark = program.log().size();
    program.pressKey(XK_Return);
    program.pressKey(XK_Escape);
    ASSERT_TRUE(shown(mark, found[1], 13)) << logTail(program.log());
    const auto second = changedNumbers(program, "argparse.py", *first);
    RunningProgram::screenshotForReview("find-shows-the-match");
    ASSERT_TRUE(second);
    EXPECT_LT(*second, *first - 10) << "the screen still shows the first lines";

    // Find Next from the text (Control-G) wraps round to the first match, in line 600.
    mark = program.log().size();
    program.pressKey(XK_g, false, true);
    ASSERT_TRUE(shown(mark, found[0], 13)) << logTail(program.log());
    const auto third = changedNumbers(program, "argparse.py", *second);
    ASSERT_TRUE(third);
    EXPECT_GT(*third, *second) << "Find Next did not show its match";

    // A new search, for a word in line 1900.
    ASSERT_TRUE(showFindBar()) << logTail(program.log());
    mark = program.log().size();
    program.type("ArgumentParser");
    program.pressKey(XK_Escape);
    ASSERT_TRUE(shown(mark, found[2], 14)) << logTail(program.log());
    const auto fourth = changedNumbers(program, "argparse.py", *third);
    ASSERT_TRUE(fourth);
    EXPECT_LT(*fourth, *third) << "a new search did not show its match";
}

} // namespace
} // namespace quorvel
