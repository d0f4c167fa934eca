/*
 * Reads the usable screen area and moves or raises toplevels with direct Xlib calls. Both window
 * operations go through x11Toplevel, which yields nothing off X11 or before the window is
 * realized, and they then answer false without touching anything. Each flushes its requests, since
 * Xlib otherwise buffers them.
 */
#include "Platform/X11Placement.h"

#include <utility>

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include "Platform/GLibPtr.h"

namespace quorvel::platform::x11 {

std::optional<ScreenArea> primaryWorkArea()
{
    GdkDisplay *display = gdk_display_get_default();
    if (!display) {
        return std::nullopt;
    }
    GListModel *monitors = gdk_display_get_monitors(display);
    if (!monitors || g_list_model_get_n_items(monitors) == 0) {
        return std::nullopt;
    }
    const GObjectPtr<GdkMonitor> monitor(static_cast<GdkMonitor *>(g_list_model_get_item(monitors, 0)));
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor.get(), &geometry);
    // On other display servers the full monitor geometry stands in for the work area.
    GdkRectangle area = geometry;
    if (GDK_IS_X11_MONITOR(monitor.get())) {
        gdk_x11_monitor_get_workarea(monitor.get(), &area);
    }
    // The last value is the monitor's lower edge: y 0 and height 1080 give 1080, even if a panel
    // shortens the area to 1048.
    return ScreenArea{area.x, area.y, area.width, area.height, geometry.y + geometry.height};
}

namespace {

// The X display and window of a realized toplevel; absent on other display servers or before it is realized.
std::optional<std::pair<Display *, ::Window>> x11Toplevel(GtkWindow *window)
{
    GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!GDK_IS_X11_DISPLAY(display)) {
        return std::nullopt;
    }
    GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface) {
        return std::nullopt;
    }
    return std::make_pair(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface));
}

} // namespace

bool moveToplevel(GtkWindow *window, int x, int y)
{
    const auto toplevel = x11Toplevel(window);
    if (!toplevel) {
        return false;
    }
    const auto [xdisplay, xid] = *toplevel;
    XSizeHints hints{};
    long supplied = 0;
    // Existing hints are read first so that setting the position keeps the size limits already
    // stored. The position flags mark the place as intended; a window manager may otherwise choose
    // one itself.
    XGetWMNormalHints(xdisplay, xid, &hints, &supplied);
    hints.flags |= USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(xdisplay, xid, &hints);
    XMoveWindow(xdisplay, xid, x, y);
    XFlush(xdisplay);
    return true;
}

bool raiseToplevel(GtkWindow *window)
{
    const auto toplevel = x11Toplevel(window);
    if (!toplevel) {
        return false;
    }
    XRaiseWindow(toplevel->first, toplevel->second);
    XFlush(toplevel->first);
    return true;
}

} // namespace quorvel::platform::x11
