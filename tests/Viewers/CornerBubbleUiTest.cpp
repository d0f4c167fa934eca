/*
 * Lays two bubbles over a button that fills a window and asks the overlay which widget it picks at
 * points inside them, first with background clicks passing through and then with them captured. No
 * click is sent: the picked widget stands for the one that would receive it. main looks for a
 * display before the tests run and leaves the answer in g_hasDisplay, which the test reads before
 * it makes any widget.
 */
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include "Support/MainLoop.h"
#include "Viewers/CornerBubble.h"
#include "Viewers/ProcessingLabel.h"

namespace quorvel {

namespace {

using test::spinUntil;

bool g_hasDisplay = false;

// The window's status bubble lets clicks through to the viewer, while a bubble's own buttons stay clickable (the
// web viewer's bubble holds some).
TEST(CornerBubbleUi, AStatusBubbleLettingClicksThroughStillTakesClicksOnWhatItHolds)
{
    if (!g_hasDisplay) {
        GTEST_SKIP() << "no display";
    }
    Gtk::Window window;
    window.set_default_size(400, 300);
    Gtk::Overlay overlay;
    Gtk::Button below("below");
    below.set_hexpand(true);
    below.set_vexpand(true);
    overlay.set_child(below);
    ProcessingLabel message;
    message.set_text("A message");
    CornerBubble status(message);
    status.setBackgroundColor(1.0, 0.82, 0.82);
    status.setBackgroundColor(0.9, 0.9, 0.9);
    status.setCapturesBackgroundClicks(false);
    status.place(overlay, 200, 40, CornerBubble::Edge::right);
    Gtk::Box row(Gtk::Orientation::HORIZONTAL);
    Gtk::Button inside("Allow");
    row.append(inside);
    CornerBubble withButton(row);
    withButton.setCapturesBackgroundClicks(false);
    withButton.place(overlay, 120, 40, CornerBubble::Edge::left);
    window.set_child(overlay);
    window.present();
    // Widgets get their sizes only once the main loop has laid out the window, and picking or
    // translating coordinates before that would find nothing useful. The status bubble is done
    // when it has the width of 200 it was placed with.
    ASSERT_TRUE(spinUntil([&] { return status.get_width() == 200 && inside.get_width() > 0; }));

    // pick takes coordinates of the overlay, so a point given relative to a bubble or button is
    // translated first.
    const auto pickAt = [&](Gtk::Widget &widget, double x, double y) -> Gtk::Widget * {
        double wx = 0, wy = 0;
        EXPECT_TRUE(widget.translate_coordinates(overlay, x, y, wx, wy));
        return overlay.pick(wx, wy);
    };
    // pick returns the deepest widget, which for a button may be the label inside it, so the
    // parents are searched too. A null pick gives false.
    const auto isOrIsInside = [](Gtk::Widget *picked, Gtk::Widget &widget) {
        for (; picked; picked = picked->get_parent()) {
            if (picked == &widget) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(isOrIsInside(pickAt(message, 2, 2), below)) << "the message and its background let clicks through";
    EXPECT_TRUE(isOrIsInside(pickAt(status, 1, 1), below));
    EXPECT_TRUE(isOrIsInside(pickAt(inside, 3, 3), inside)) << "a button in a bubble still takes clicks";
    status.setCapturesBackgroundClicks(true);
    EXPECT_TRUE(isOrIsInside(pickAt(message, 2, 2), status)) << "a capturing bubble swallows them";
    window.hide();
}

} // namespace

} // namespace quorvel

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Without a display GTK must not be initialised through gtkmm (it would exit): every test skips instead.
    quorvel::g_hasDisplay = gtk_init_check();
    // Declared outside the condition so that the application lives until the tests have run; it
    // stays empty without a display.
    Glib::RefPtr<Gtk::Application> application;
    if (quorvel::g_hasDisplay) {
        application = Gtk::Application::create("org.quorvel.CornerBubbleUiTests", Gio::Application::Flags::NON_UNIQUE);
    }
    return RUN_ALL_TESTS();
}
