/*
 * Checks where AppConfiguration::placeNewWindow puts a window on a pretended screen of 1600 by
 * 1000. The window gets three quarters of the screen, centred, which gives the frame {200, 125,
 * 1200, 750} with its top-left corner at (200, 875). While that corner is within 16 points of a
 * visible window's corner, it moves 32 right and 32 down, and the result is finally clamped into
 * the screen. The screen override sits in the shared WindowSystem, so the fixture sets it before
 * each test and removes it after.
 */
#include "Configuration/WindowPlacement.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Logger.h"
#include "Platform/Window.h"

namespace quorvel {
namespace {

using platform::Rect;
using platform::Window;
using platform::WindowSystem;

class WindowPlacementTest : public ::testing::Test
{
protected:
    WindowPlacementTest() { WindowSystem::shared().setScreenVisibleFrameForTesting(Rect{0, 0, 1600, 1000}); }

    ~WindowPlacementTest() override { WindowSystem::shared().setScreenVisibleFrameForTesting(std::nullopt); }

    // A visible window whose top-left corner is at (x, y).
    std::unique_ptr<Window> visibleWindowAt(double x, double y)
    {
        // The origin is the bottom-left corner, so y - 100 puts the top edge of a window 100 high
        // at y.
        auto window = std::make_unique<Window>(Rect{x, y - 100, 100, 100});
        window->orderFront();
        return window;
    }
};

TEST_F(WindowPlacementTest, PlacesThreeQuartersCentredAndStepsAwayFromCorners)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<double, double>> corners;
        Rect expected;
        const char *collisions;
    };

    // The corner (210, 885) is 10 off both ways from (200, 875), about 14.1 away, so the frame
    // moves one step to (232, 93). A distance of exactly 16 still collides.
    const Case cases[] = {
        {"empty screen", {}, {200, 125, 1200, 750}, "0"},
        {"corner 14.1 away", {{210, 885}}, {232, 93, 1200, 750}, "1"},
        {"corner exactly 16 away", {{216, 875}}, {232, 93, 1200, 750}, "1"},
        {"corner 16.01 away", {{216.01, 875}}, {200, 125, 1200, 750}, "0"},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The obstacles must live until the window is placed and be gone before the next case,
        // which expects its own collision count.
        std::vector<std::unique_ptr<Window>> others;
        for (const auto &[x, y] : testCase.corners) {
            others.push_back(visibleWindowAt(x, y));
        }
        LogCapture log;
        Window window;
        AppConfiguration::placeNewWindow(window);
        EXPECT_EQ(window.frame(), testCase.expected);
        ASSERT_EQ(log.events("newWindowPlacementOffset").size(), 1u);
        EXPECT_TRUE(log.contains(std::string("collisionCount=") + testCase.collisions));
        EXPECT_TRUE(log.contains("visibleScreen={{0, 0}, {1600, 1000}}"));
        EXPECT_EQ(log.events("newWindowPlacementFinished").size(), 1u);
    }
}

TEST_F(WindowPlacementTest, StopsAfterAHundredStepsAndClampsIntoTheScreen)
{
    std::vector<std::unique_ptr<Window>> others;
    // Step k covers the corner reached after k moves, so even the position after 100 moves is
    // taken and the limit has to end the search.
    for (int step = 0; step <= 100; ++step) {
        others.push_back(visibleWindowAt(200 + 32 * step, 875 - 32 * step));
    }
    LogCapture log;
    Window window;
    AppConfiguration::placeNewWindow(window);
    EXPECT_TRUE(log.contains("collisionCount=100"));
    // After 100 steps the origin would be (3400, -3075); clamping brings x to 1600 - 1200 = 400
    // and y to 0.
    EXPECT_EQ(window.frame(), (Rect{400, 0, 1200, 750}));
}

TEST_F(WindowPlacementTest, InvisibleWindowsAreNoObstacleAndNoScreenLeavesTheWindowAlone)
{
    Window hidden(Rect{200, 775, 100, 100}); // corner (200, 875) but never shown
    Window window;
    AppConfiguration::placeNewWindow(window);
    EXPECT_EQ(window.frame(), (Rect{200, 125, 1200, 750}));

    WindowSystem::shared().setScreenVisibleFrameForTesting(std::nullopt);
    LogCapture log;
    Window unplaced;
    AppConfiguration::placeNewWindow(unplaced);
    EXPECT_EQ(unplaced.frame(), (Rect{0, 0, 720, 480}));
    EXPECT_TRUE(log.messages().empty());
}

} // namespace
} // namespace quorvel
