/*
 * Steers GTK to cairo through the environment when the X server offers neither the DRI3 nor the
 * DRI2 extension; the variables must be set before GTK reads them.
 */
#include "Platform/GraphicsSetup.h"

#include <cstdlib>
#include <string_view>

#include <X11/Xlib.h>

namespace quorvel::platform {

namespace {

bool offersDirectRendering(Display *display)
{
    int opcode = 0;
    int event = 0;
    int error = 0;
    return XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
           XQueryExtension(display, "DRI2", &opcode, &event, &error);
}

} // namespace

void chooseRenderer()
{
    if (std::getenv("GSK_RENDERER")) {
        return;
    }
    // GDK prefers Wayland when both are there; only an X11 display is looked at.
    const char *backend = std::getenv("GDK_BACKEND");
    // The start of GDK_BACKEND decides when it is set, so "x11,wayland" counts as X11; otherwise
    // X11 is assumed only without WAYLAND_DISPLAY.
    const bool x11 = backend ? std::string_view(backend).starts_with("x11") : !std::getenv("WAYLAND_DISPLAY");
    if (!x11 || !std::getenv("DISPLAY")) {
        return;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    const bool direct = offersDirectRendering(display);
    XCloseDisplay(display);
    if (direct) {
        return;
    }
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("GDK_DEBUG", "gl-disable", 0);
}

} // namespace quorvel::platform
