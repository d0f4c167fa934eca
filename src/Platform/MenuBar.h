#pragma once

#include <optional>
#include <string>

#include "Platform/KeyEvent.h"

namespace Gtk {
class Application;
class Widget;
} // namespace Gtk

typedef struct _GdkEvent GdkEvent;

namespace quorvel::platform {

class MenuItem;

// The main menu on screen: GtkApplication's menu bar, which every document window (a Gtk::ApplicationWindow)
// shows, built from the main menu's items as a GMenu with one action per item. A menu is brought up to date
// when it opens (its delegate, validation, the window list); key labels are only shown, never registered as
// accelerators: every key press of a document window goes through a capture-phase controller to the
// application's key dispatch, also while one of its menus is open. Main thread only.
namespace MenuBar {

// Renders the current main menu (and any later one) into the application and takes over the keys of every
// application window, present and future.
void install(Gtk::Application &application);

// The label GTK shows for an item's key equivalent ("<Control><Shift>s"), absent for an item without one.
std::optional<std::string> acceleratorLabel(const MenuItem &item);

// A stand-alone menu bar of the main menu, for a window that is not an application window (its items stay
// insensitive there), and the same key controller for it.
Gtk::Widget *makeMenuBar();
void addKeyController(Gtk::Widget &window);
// For an alert: the main menu's Quit key equivalent still quits from it (the quit then answers the alert); every
// other key stays with the alert.
void addQuitKeyController(Gtk::Widget &window);

// The widget that had the keyboard focus in `window` before its menu bar took it (GTK leaves the focus on the bar
// while and after a menu is open); null when none is known.
Gtk::Widget *focusBeforeMenu(Gtk::Widget &window);

// The key event of a GDK key press: the unshifted key of the layout and the four modifiers.
KeyEvent keyEvent(GdkEvent *event, bool isRepeat);

} // namespace MenuBar

} // namespace quorvel::platform
