#pragma once

#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace quorvel::platform::x11 {

struct ScreenArea
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int screenHeight = 0;
};

// The work area (screen without panels) of the first monitor in top-left coordinates, with the screen's height;
// absent when the display has no monitor.
std::optional<ScreenArea> primaryWorkArea();

// Moves a realized toplevel's client area to (x, y) on an X11 display; false where the display server does not
// let clients place windows (Wayland).
bool moveToplevel(GtkWindow *window, int x, int y);

// Puts a realized toplevel above the program's other windows on an X11 display, without giving it the keyboard
// (a window manager takes it as a request); false where the display server does not let clients do so.
bool raiseToplevel(GtkWindow *window);

} // namespace quorvel::platform::x11
