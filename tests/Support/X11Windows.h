#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/types.h>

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

// Where an open menu of the program is, in root coordinates: its popover is an override-redirect window of its own
// on the display, marked with the program's pid (other tests' programs may share the display). Absent while none
// is open.
struct MenuFrame
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

inline std::optional<MenuFrame> openMenuFrame(pid_t pid)
{
    Display *display = openDisplay();
    if (!display) {
        return std::nullopt;
    }
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::optional<MenuFrame> frame;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned index = 0; index < count && !frame; ++index) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[index], &attributes) || attributes.map_state != IsViewable ||
                !attributes.override_redirect) {
                continue;
            }
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, children[index], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data) {
                if (items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data)) == pid) {
                    frame = MenuFrame{attributes.x, attributes.y, attributes.width, attributes.height};
                }
                XFree(data);
            }
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return frame;
}

inline bool menuIsOpen(pid_t pid)
{
    return openMenuFrame(pid).has_value();
}

inline bool waitForMenu(pid_t pid, std::chrono::milliseconds timeout)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
        if (menuIsOpen(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace quorvel::test
