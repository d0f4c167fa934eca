#pragma once

typedef struct _GtkWindow GtkWindow;

namespace quorvel::test::x11 {

// The screen position of a mapped toplevel's client area; false off X11.
bool clientOrigin(GtkWindow *window, int &x, int &y);
// Real pointer input through XTEST: press the left button at (x, y), move to (toX, toY) in steps, release.
bool dragPointer(int x, int y, int toX, int toY, int steps);

} // namespace quorvel::test::x11
