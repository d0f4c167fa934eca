/*
 * Plays pointer input through the X server, so that GTK receives it as events from outside the
 * program. Both functions return false when the default display is missing or not X11.
 * clientOrigin gives the root coordinates that dragPointer expects, and dragPointer flushes each
 * event and runs the main loop before sending the next.
 */
#include "Viewers/X11Pointer.h"

#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace quorvel::test::x11 {

namespace {

Display *display()
{
    GdkDisplay *gdkDisplay = gdk_display_get_default();
    return gdkDisplay && GDK_IS_X11_DISPLAY(gdkDisplay) ? gdk_x11_display_get_xdisplay(gdkDisplay) : nullptr;
}

void settle()
{
    // Let GTK see each event before the next one.
    for (int turn = 0; turn < 20; ++turn) {
        // FALSE keeps a turn from blocking when nothing is pending; twenty turns of 2 ms give at
        // least 40 ms.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

} // namespace

bool clientOrigin(GtkWindow *window, int &x, int &y)
{
    Display *xdisplay = display();
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!xdisplay || !surface) {
        return false;
    }
    ::Window child;
    return XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(surface), DefaultRootWindow(xdisplay), 0, 0, &x, &y,
                                 &child);
}

bool dragPointer(int x, int y, int toX, int toY, int steps)
{
    Display *xdisplay = display();
    if (!xdisplay) {
        return false;
    }
    XTestFakeMotionEvent(xdisplay, -1, x, y, CurrentTime);
    XFlush(xdisplay);
    settle();
    XTestFakeButtonEvent(xdisplay, 1, True, CurrentTime);
    XFlush(xdisplay);
    settle();
    for (int step = 1; step <= steps; ++step) {
        // Multiplying before dividing makes the last step land exactly on the target: from 500 to
        // 400 in 10 steps, step 3 is 470.
        XTestFakeMotionEvent(xdisplay, -1, x + (toX - x) * step / steps, y + (toY - y) * step / steps, CurrentTime);
        XFlush(xdisplay);
        settle();
    }
    XTestFakeButtonEvent(xdisplay, 1, False, CurrentTime);
    XFlush(xdisplay);
    settle();
    return true;
}

} // namespace quorvel::test::x11
