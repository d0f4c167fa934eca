#include <vector>

#include <gtest/gtest.h>

#include "Platform/Window.h"

namespace quorvel::platform {
namespace {

struct Recorded
{
    WindowNotification notification;
    int window;
    bool operator==(const Recorded &) const = default;
};

class WindowSystemTest : public ::testing::Test
{
protected:
    WindowSystemTest()
    {
        m_token = WindowSystem::shared().addObserver([this](WindowNotification notification, Window &window) {
            m_seen.push_back({notification, window.number()});
        });
    }

    ~WindowSystemTest() override { WindowSystem::shared().removeObserver(m_token); }

    std::vector<Recorded> m_seen;
    uint64_t m_token = 0;
};

TEST_F(WindowSystemTest, NewWindowsStandAloneUntilTabbedAndTabBarShowsFromTwoTabs)
{
    Window a, b, c;
    EXPECT_NE(a.tabGroup(), b.tabGroup());
    EXPECT_FALSE(a.tabGroup()->isTabBarVisible());
    a.makeKeyAndOrderFront();
    a.addTabbedWindow(b, WindowOrdering::Above);
    ASSERT_EQ(a.tabGroup(), b.tabGroup());
    EXPECT_EQ(a.tabGroup()->windows(), (std::vector<Window *>{&a, &b}));
    EXPECT_EQ(a.tabGroup()->selectedWindow(), &b);
    EXPECT_TRUE(a.tabGroup()->isTabBarVisible());
    EXPECT_TRUE(b.isOrderedIn()) << "a tab joins its group on screen";

    // Inserting at an index keeps the others' order; the selection is the caller's business.
    a.tabGroup()->insertWindow(c, 1);
    EXPECT_EQ(a.tabGroup()->windows(), (std::vector<Window *>{&a, &c, &b}));
    EXPECT_EQ(a.tabGroup()->selectedWindow(), &b);

    // Closing the selected tab selects the neighbour in its place.
    b.close();
    EXPECT_EQ(a.tabGroup()->windows(), (std::vector<Window *>{&a, &c}));
    EXPECT_EQ(a.tabGroup()->selectedWindow(), &c);
    EXPECT_EQ(b.tabGroup(), nullptr);

    a.tabGroup()->removeWindow(c);
    EXPECT_NE(a.tabGroup(), c.tabGroup());
    EXPECT_FALSE(a.tabGroup()->isTabBarVisible());
}

TEST_F(WindowSystemTest, KeyAndMainFollowTheFrontWindowAndTheSelectedTab)
{
    Window a, b;
    a.makeKeyAndOrderFront();
    b.makeKeyAndOrderFront();
    EXPECT_TRUE(b.isKeyWindow());
    EXPECT_TRUE(b.isMainWindow());
    EXPECT_EQ(WindowSystem::shared().orderedWindows(), (std::vector<Window *>{&b, &a}));
    EXPECT_NE(std::find(m_seen.begin(), m_seen.end(), Recorded{WindowNotification::DidResignKey, a.number()}),
              m_seen.end());

    // Selecting another tab of the key group makes it key and main.
    Window c;
    b.addTabbedWindow(c, WindowOrdering::Below);
    m_seen.clear();
    b.tabGroup()->setSelectedWindow(&c);
    EXPECT_TRUE(c.isKeyWindow());
    EXPECT_TRUE(c.isMainWindow());
    EXPECT_EQ(m_seen, (std::vector<Recorded>{{WindowNotification::DidResignKey, b.number()},
                                             {WindowNotification::DidBecomeKey, c.number()},
                                             {WindowNotification::DidBecomeMain, c.number()}}));

    // Closing the key window passes key and main to the next visible window in front.
    m_seen.clear();
    c.close();
    EXPECT_EQ(m_seen.front(), (Recorded{WindowNotification::WillClose, c.number()}));
    EXPECT_TRUE(b.isKeyWindow());
    b.close();
    EXPECT_TRUE(a.isKeyWindow());
    EXPECT_TRUE(a.isMainWindow());
}

TEST_F(WindowSystemTest, MiniaturizedAndBackgroundTabsAreNotVisible)
{
    Window a, b;
    a.makeKeyAndOrderFront();
    a.addTabbedWindow(b, WindowOrdering::Below);
    EXPECT_TRUE(a.isVisible());
    EXPECT_FALSE(b.isVisible());
    a.miniaturize();
    EXPECT_FALSE(a.isVisible());
    EXPECT_FALSE(a.isKeyWindow());
    a.makeKeyAndOrderFront();
    EXPECT_FALSE(a.isMiniaturized());
    EXPECT_TRUE(a.isVisible());
}

// The tabs of a group share one toplevel: minimizing one minimizes them all, and the group is on screen again when
// any of them comes back or a window joins it.
TEST_F(WindowSystemTest, TheTabsOfAGroupAreMinimizedAndBroughtBackTogether)
{
    Window a, b, c;
    a.makeKeyAndOrderFront();
    a.addTabbedWindow(b, WindowOrdering::Above);
    m_seen.clear();
    b.miniaturize();
    EXPECT_TRUE(a.isMiniaturized() && b.isMiniaturized());
    EXPECT_EQ(m_seen, (std::vector<Recorded>{{WindowNotification::DidMiniaturize, a.number()},
                                             {WindowNotification::DidMiniaturize, b.number()},
                                             {WindowNotification::DidResignKey, a.number()}}));
    EXPECT_EQ(WindowSystem::shared().keyWindow(), nullptr);
    EXPECT_TRUE(b.isOrderedIn()) << "still on screen in the task bar";
    a.deminiaturize();
    EXPECT_FALSE(a.isMiniaturized() || b.isMiniaturized());

    a.miniaturize();
    c.makeKeyAndOrderFront();
    a.addTabbedWindow(c, WindowOrdering::Above);
    EXPECT_FALSE(a.isMiniaturized() || b.isMiniaturized() || c.isMiniaturized());
}

TEST_F(WindowSystemTest, NextAndPreviousTabGoRoundTheGroupAndMakeTheTabKey)
{
    Window a;
    EXPECT_FALSE(a.respondsToAction("selectNextTab:")) << "a window alone has no other tab";
    EXPECT_FALSE(a.respondsToAction("selectPreviousTab:"));

    Window b, c;
    a.makeKeyAndOrderFront();
    a.addTabbedWindow(b, WindowOrdering::Above);
    b.addTabbedWindow(c, WindowOrdering::Above);
    TabGroup &group = *a.tabGroup();
    ASSERT_EQ(group.windows(), (std::vector<Window *>{&a, &b, &c}));
    ASSERT_EQ(group.selectedWindow(), &c);

    const struct
    {
        const char *action;
        Window *selected;
    } steps[] = {
        {"selectNextTab:", &a}, // round the end
        {"selectNextTab:", &b},
        {"selectPreviousTab:", &a},
        {"selectPreviousTab:", &c}, // round the start
    };

    for (const auto &step : steps) {
        Window &current = *group.selectedWindow();
        ASSERT_TRUE(current.respondsToAction(step.action));
        current.performAction(step.action, nullptr);
        EXPECT_EQ(group.selectedWindow(), step.selected) << step.action << " from window " << current.number();
        EXPECT_TRUE(step.selected->isKeyWindow());
    }
}

// A tab group is one window on the screen: a window that joins it, as a new tab or moved from another group, takes
// the group's frame, and leaves it with that frame.
TEST_F(WindowSystemTest, AWindowThatJoinsATabGroupTakesTheGroupsFrame)
{
    Window a, b, c, d;
    const Rect group{100, 200, 800, 600};
    a.setFrame(group);
    b.setFrame({132, 168, 800, 600});
    c.setFrame({164, 136, 700, 500});
    d.setFrame({10, 10, 300, 200});
    a.makeKeyAndOrderFront();
    a.addTabbedWindow(b, WindowOrdering::Above);
    EXPECT_EQ(b.frame(), group);
    a.tabGroup()->insertWindow(c, 0);
    EXPECT_EQ(c.frame(), group);
    EXPECT_EQ(a.frame(), group) << "the group's windows keep their frame";
    c.addTabbedWindow(d, WindowOrdering::Below);
    EXPECT_EQ(d.frame(), group);
    a.tabGroup()->removeWindow(d);
    EXPECT_EQ(d.frame(), group);

    // A tab the user drags out is placed as a new window is, away from the group it leaves.
    std::vector<Window *> placed;
    WindowSystem::shared().setDetachedWindowPlacer([&](Window &window) {
        placed.push_back(&window);
        window.setFrameOrigin({group.x + 32, group.y - 32});
    });
    WindowSystem::shared().userDetachedWindow(c);
    WindowSystem::shared().userDetachedWindow(c); // alone now: nothing to leave
    WindowSystem::shared().setDetachedWindowPlacer(nullptr);
    EXPECT_EQ(placed, std::vector<Window *>{&c});
    EXPECT_NE(c.tabGroup(), a.tabGroup());
    EXPECT_EQ(c.frame(), (Rect{132, 168, 800, 600}));
    EXPECT_EQ(a.frame(), group);
}

TEST_F(WindowSystemTest, ADelegateMayRefuseAUserClose)
{
    struct Refusing : WindowDelegate
    {
        bool windowShouldClose(Window &) override { return false; }
    } refusing;

    Window a;
    a.setDelegate(&refusing);
    a.performClose();
    EXPECT_FALSE(a.isClosed());
    a.setDelegate(nullptr);
    a.performClose();
    EXPECT_TRUE(a.isClosed());
}

TEST(RectText, UsesTheStandardForms)
{
    EXPECT_EQ(toString(Rect{200, 125, 1200, 750}), "{{200, 125}, {1200, 750}}");
    EXPECT_EQ(toString(Point{0.5, -3}), "{0.5, -3}");
    EXPECT_EQ(toString(Size{720, 480}), "{720, 480}");
}

} // namespace
} // namespace quorvel::platform
