#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <X11/Xlib.h>

namespace quorvel::test {

// A window of the program can go away while a test looks at it (a menu or an alert closing): Xlib's default
// handler would end the test process then, leaving the program running. Such errors are ignored; others keep
// Xlib's handling.
inline void ignoreVanishedWindows()
{
    static XErrorHandler previous = nullptr;
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    previous = XSetErrorHandler([](Display *display, XErrorEvent *error) -> int {
        if (error->error_code == BadWindow || error->error_code == BadDrawable) {
            return 0;
        }
        return previous ? previous(display, error) : 0;
    });
}

// Opens the display, trying again for a few seconds: a server under load may turn a connection away for a moment.
inline Display *openDisplay()
{
    ignoreVanishedWindows();
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (Display *display = XOpenDisplay(nullptr)) {
            return display;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

// The first mapped, viewable window at or below `window` titled `title` (_NET_WM_NAME), or 0. Used by tests and
// benchmarks that start the real program and watch the display from outside.
inline Window findViewableWindow(Display *display, Window window, const std::string &title)
{
    ignoreVanishedWindows();
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *value = nullptr;
        if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                               &value) == Success &&
            value) {
            const bool matches = std::string(reinterpret_cast<char *>(value), count) == title;
            XFree(value);
            if (matches) {
                return window;
            }
        }
    }
    Window root, parent, *children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &childCount)) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < childCount && !found; ++i) {
        found = findViewableWindow(display, children[i], title);
    }
    if (children) {
        XFree(children);
    }
    return found;
}

inline bool hasViewableWindow(Display *display, Window window, const std::string &title)
{
    return findViewableWindow(display, window, title) != 0;
}

} // namespace quorvel::test
