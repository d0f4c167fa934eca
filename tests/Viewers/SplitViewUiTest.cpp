/*
 * Drives a split view in a real GTK window with synthetic X11 pointer events and checks the sizes
 * it gives its two viewers and the reports its owner receives. The test lets the main loop settle
 * the layout, drags the divider, then resizes the window. main has to set g_hasDisplay and create
 * the application before the tests run, because the test builds widgets straight away.
 */
#include <chrono>
#include <memory>

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "Support/MainLoop.h"
#include "Viewers/SplitView.h"
#include "Viewers/SplitViewCoordinatingViewController.h"
#include "Viewers/ViewerFakes.h"
#include "Viewers/X11Pointer.h"

namespace quorvel {
namespace {

using test::spinUntil;

bool g_hasDisplay = false;

TEST(SplitViewUi, DraggingTheDividerReportsTheNewLayout)
{
    if (!g_hasDisplay) {
        GTEST_SKIP() << "no display";
    }
    auto main = std::make_shared<test::RecordingViewer>();
    auto sidebar = std::make_shared<test::RecordingViewer>();
    Gtk::Label mainView("source"), sidebarView("preview");
    auto host = std::make_unique<SplitView>();
    // The raw pointer is taken before the move below hands ownership to the controller, so the
    // test can still reach the view.
    SplitView *splitView = host.get();
    SplitViewCoordinatingViewController split(main, &mainView, sidebar, &sidebarView, std::move(host),
                                              {SplitViewLayout::Position::right, 250, 50, false});
    test::RecordingDelegate owner;
    split.setDelegate(&owner);

    Gtk::Window window;
    window.set_default_size(1000, 600);
    window.set_child(*splitView);
    window.present();
    // The 1000 pixels split into 742 for the main view, 8 for the divider and 250 for the sidebar
    // on the right.
    spinUntil([&] { return splitView->get_width() == 1000 && split.host().frame(&mainView).width == 742; });
    ASSERT_EQ(splitView->get_width(), 1000);
    EXPECT_EQ(split.host().frame(&mainView), (platform::Rect{0, 0, 742, 600}));
    EXPECT_EQ(mainView.get_width(), 742);
    EXPECT_EQ(sidebarView.get_width(), 250);

    int originX = 0, originY = 0;
    ASSERT_TRUE(test::x11::clientOrigin(GTK_WINDOW(window.gobj()), originX, originY));
    double dividerX = 0, dividerY = 0;
    // 746 is the middle of the divider, which spans 742 to 750.
    splitView->translate_coordinates(window, 746, 300, dividerX, dividerY);
    owner.clear();
    // Drag the divider 100 points to the left: the sidebar grows to 350 of 992.
    ASSERT_TRUE(test::x11::dragPointer(originX + int(dividerX), originY + int(dividerY), originX + int(dividerX) - 100,
                                       originY + int(dividerY), 10));
    spinUntil([&] { return split.layout().extentAsPixels == 350; });
    EXPECT_EQ(split.layout().extentAsPixels, 350);
    // The percentage is of the width without the divider: 1000 - 8 = 992, so 350 gives about
    // 35.28.
    EXPECT_NEAR(split.layout().extentAsPercentage, 350.0 / 992 * 100, 1e-9);
    ASSERT_FALSE(owner.calls.empty());
    // The last call has to be a restoration report; its prefix is cut off to leave the JSON for
    // decode.
    const auto reported =
        SplitViewRestoration::decode(owner.calls.back().substr(std::string("setRestoration:").size()));
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->layout, split.layout());
    EXPECT_FALSE(splitView->isDraggingDivider());
    spinUntil([&] { return sidebarView.get_width() == 350; });
    EXPECT_EQ(sidebarView.get_width(), 350);

    // A window resize keeps the size in points and reports nothing.
    owner.clear();
    window.set_default_size(800, 600);
    spinUntil([&] { return splitView->get_width() == 800; });
    spinUntil([&] { return sidebarView.get_width() == 350; }, std::chrono::milliseconds(500));
    EXPECT_EQ(sidebarView.get_width(), 350);
    EXPECT_TRUE(owner.calls.empty());
    split.viewerDisconnect();
    // The window doesn't own the view's lifetime here, so the view is taken out while both still
    // exist.
    window.unset_child();
}

} // namespace
} // namespace quorvel

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Without a display GTK must not be initialised through gtkmm (it would exit): every test skips instead.
    quorvel::g_hasDisplay = gtk_init_check();
    Glib::RefPtr<Gtk::Application> application;
    if (quorvel::g_hasDisplay) {
        // Held until main returns, so the application outlives the test run.
        application = Gtk::Application::create("org.quorvel.SplitViewUiTests", Gio::Application::Flags::NON_UNIQUE);
    }
    return RUN_ALL_TESTS();
}
