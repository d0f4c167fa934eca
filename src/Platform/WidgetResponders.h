#pragma once

namespace Gtk {
class Widget;
}

namespace quorvel::platform {

class Responder;
class Window;

// The responders of the keyboard focus in a window: the responder tied to the focused widget or to the nearest
// of its ancestors that has one, then those of the ancestors above it; a focused text field (an entry of a
// dialog or of the find bar) answers the editing commands itself before them. Main thread only.
namespace WidgetResponders {

// Ties `responder` to `widget` for the widget's life (null unties it). Not owned.
void set(Gtk::Widget &widget, Responder *responder);

// Makes the responder chain start at the focused widget of the key window.
void install();

// The widget of `window` that commands are meant for: the focused one, or, while a menu of the window is open
// (and after it closed), the one that had the focus before the menu bar took it; null when none.
Gtk::Widget *commandFocus(Window &window);

} // namespace WidgetResponders

} // namespace quorvel::platform
