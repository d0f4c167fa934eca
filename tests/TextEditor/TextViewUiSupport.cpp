/*
 * Drives GTK widgets with synthetic key and pointer events sent to a real X server, and supplies
 * main() for the tests. Input leaves through XTest, comes back to GTK as ordinary events and is
 * handled once pump() runs the main loop, so the input helpers flush first and then pump. Pointer
 * helpers turn widget coordinates into root window coordinates with screenPoint(). Keys name no
 * target: they go to whichever window has the X focus, which the ViewerWindow constructor takes.
 * main() selects the X11 backend before GTK starts, because the helpers use GDK's X11 calls.
 */
#include "TextViewUiSupport.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/TemporaryFolder.h"
#include "TextEditor/ViewportTextView.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace quorvel::test {

namespace {

// Shares GTK's own connection, so requests made here stay in order with those GTK sends. The
// default display must be an X11 one.
Display *xDisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

} // namespace

// Built on the first call and kept until the process ends, so callers may hold on to the
// reference.
const QuorvelEditorFile &scriptDefinition()
{
    // clang-format off
    static const QuorvelEditorFile file("/resources/QuorvelEditors/Script.quorveleditor.html",
        "<!DOCTYPE html>\n<html>\n<head>\n"
        "<meta name=\"bridged-editor-extensions\" content=\"js script\">\n"
        "<script type=\"text/plain\" id=\"bridged-editor-syntax-body-nsregularexpression\">"
        R"re((?<comment>//[^\n]*|/\*[\s\S]*?(?:\*/|\z))|(?<string>"(?:[^"\\]|\\[\s\S]?)*(?:"|\z))|(?<keyword>\b(?:if|else|for|while|function|return|var)\b)|(?<number>\b[0-9]+\b)|(?<brace>\{))re"
        "</script>\n"
        "<meta name=\"bridged-editor-syntax-body-assignments\" "
        "content=\"comment: gray, string: #A31515, keyword: blue, number: purple\">\n"
        "<meta name=\"bridged-editor-syntax-body-indentation\" "
        "content=\"open(+0,+1;push:brace)-NSRegularExpression: \\{&#10;close(+0,+0;pop:brace)-NSRegularExpression: \\}\">\n"
        "</head>\n<body></body>\n</html>\n");
    // clang-format on
    return file;
}

std::vector<IndentationRule> braceRules()
{
    // Without a "Body" syntax the result is an empty list, not a failure.
    const auto *body = scriptDefinition().namedSyntax("Body");
    return body ? body->indentation : std::vector<IndentationRule>{};
}

// Makes at least one pass even when `extra` is zero. A source that is always ready would keep the
// inner loop from ending.
void pump(std::chrono::milliseconds extra)
{
    auto context = Glib::MainContext::get_default();
    const auto until = std::chrono::steady_clock::now() + extra;
    do {
        while (context->pending()) {
            context->iteration(false);
        }
        // Gives the X server and other threads time to produce events; iteration(false) never
        // waits for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    // Handles what arrived during the last sleep.
    while (context->pending()) {
        context->iteration(false);
    }
}

// Sends key codes, which stand for physical keys, so the caller must ask for Shift itself:
// XK_braceleft without it types whatever that key gives unshifted. Modifiers go down before the
// key and come up in reverse order after it, leaving none held for the next call.
void pressKey(unsigned long keysym, bool shift, bool control, bool alt)
{
    Display *display = xDisplay();
    const auto code = [&](unsigned long sym) { return XKeysymToKeycode(display, sym); };
    if (control) {
        XTestFakeKeyEvent(display, code(XK_Control_L), True, CurrentTime);
    }
    if (alt) {
        XTestFakeKeyEvent(display, code(XK_Alt_L), True, CurrentTime);
    }
    if (shift) {
        XTestFakeKeyEvent(display, code(XK_Shift_L), True, CurrentTime);
    }
    XTestFakeKeyEvent(display, code(keysym), True, CurrentTime);
    XTestFakeKeyEvent(display, code(keysym), False, CurrentTime);
    if (shift) {
        XTestFakeKeyEvent(display, code(XK_Shift_L), False, CurrentTime);
    }
    if (alt) {
        XTestFakeKeyEvent(display, code(XK_Alt_L), False, CurrentTime);
    }
    if (control) {
        XTestFakeKeyEvent(display, code(XK_Control_L), False, CurrentTime);
    }
    XFlush(display);
    pump(std::chrono::milliseconds(15));
}

void typeText(const std::string &ascii)
{
    for (const char c : ascii) {
        switch (c) {
            case '\n':
                pressKey(XK_Return);
                break;
            case ' ':
                pressKey(XK_space);
                break;
            case '{':
                pressKey(XK_braceleft, true);
                break;
            case '}':
                pressKey(XK_braceright, true);
                break;
            case '"':
                pressKey(XK_quotedbl, true);
                break;
            default:
                // Printable ASCII characters have keysyms equal to their codes, so 'a' (0x61) is
                // passed as it is. Capitals add Shift; other characters reaching this branch are
                // sent without it.
                pressKey(static_cast<unsigned long>(c), c >= 'A' && c <= 'Z');
        }
    }
}

namespace {

// A point of `widget` (its own coordinates) on the X screen.
std::pair<int, int> screenPoint(Gtk::Widget &widget, double x, double y)
{
    auto *root = widget.get_root();
    if (!root) {
        // Fails the test without stopping it; the caller goes on with the screen's corner.
        ADD_FAILURE() << "the widget is not in a window";
        return {0, 0};
    }
    auto &window = dynamic_cast<Gtk::Window &>(*root);
    double wx = 0;
    double wy = 0;
    EXPECT_TRUE(widget.translate_coordinates(window, x, y, wx, wy));
    double sx = 0;
    double sy = 0;
    // The surface can be larger than the window's widget area, for example by a shadow. With wx =
    // 100 and an offset of 14, the point is at 114 in the surface.
    gtk_native_get_surface_transform(GTK_NATIVE(window.gobj()), &sx, &sy);
    Display *display = xDisplay();
    const Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window.gobj())));
    int rx = 0;
    int ry = 0;
    Window child;
    XTranslateCoordinates(display, xid, DefaultRootWindow(display), static_cast<int>(wx + sx),
                          static_cast<int>(wy + sy), &rx, &ry, &child);
    return {rx, ry};
}

} // namespace

void click(Gtk::Widget &widget, double x, double y)
{
    const auto [rx, ry] = screenPoint(widget, x, y);
    Display *display = xDisplay();
    // Button events carry no position, so the pointer has to be moved first. The -1 means the
    // screen the pointer is already on.
    XTestFakeMotionEvent(display, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pump(std::chrono::milliseconds(40));
}

void drag(Gtk::Widget &widget, double fromX, double fromY, double toX, double toY)
{
    // Both ends are worked out before the press, so a view that scrolls during the drag doesn't
    // shift the target.
    const auto [x0, y0] = screenPoint(widget, fromX, fromY);
    const auto [x1, y1] = screenPoint(widget, toX, toY);
    Display *display = xDisplay();
    XTestFakeMotionEvent(display, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    // Lets the widget handle the press before the motion begins.
    pump(std::chrono::milliseconds(30));
    // Multiplying before dividing makes the last step land exactly on the target: from 10 to 30,
    // step 1 gives 12 and step 8 gives 30.
    for (int step = 1; step <= 8; ++step) {
        XTestFakeMotionEvent(display, -1, x0 + (x1 - x0) * step / 8, y0 + (y1 - y0) * step / 8, CurrentTime);
        XFlush(display);
        pump(std::chrono::milliseconds(15));
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pump(std::chrono::milliseconds(60));
}

ViewerWindow::ViewerWindow(int width, int height)
    : viewer(std::make_unique<SyntaxColoringTextViewController>())
{
    viewer->setDelegate(&delegate);
    window.set_default_size(width, height);
    window.set_child(viewer->view());
    window.present();
    // The window must be on screen before the X focus is set, since X refuses focus to a window
    // that isn't viewable.
    pump(std::chrono::milliseconds(150));
    Display *display = xDisplay();
    const Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window.gobj())));
    // The Xvfb started below has no window manager to hand out focus, so it is taken here.
    // grab_focus() then picks the widget inside the window.
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
    XFlush(display);
    viewer->textView().grab_focus();
    pump(std::chrono::milliseconds(50));
}

ViewerWindow::~ViewerWindow()
{
    // Detaches the delegate first, so that taking the window apart isn't reported to it.
    viewer->setDelegate(nullptr);
    window.unset_child();
    window.hide();
    pump(std::chrono::milliseconds(5));
}

void ViewerWindow::load(const std::string &bytes)
{
    viewer->viewerReceiveData(bytes);
    pump();
    // Drops changes and undo steps recorded so far, so a test sees its own edits alone.
    // Selections, scroll and the ready count are kept.
    delegate.data_.clear();
    delegate.m_undoManager.removeAllActions();
}

} // namespace quorvel::test

namespace {

// Each test process gets an X server of its own, so real key events never reach another test's window. Under
// CTest the launcher has started one already (tests/Support/with-own-display); run by hand, the test starts its own
// rather than typing into the user's screen.
pid_t startPrivateDisplay()
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Survives the exec, so the server also ends when the test crashes and never reaches its
        // own kill().
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Its notes on the display numbers it tried are not the test's.
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        // The pipe's write end stays open across the exec; Xvfb writes the display number it chose
        // there.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        // Leaves without running the exit handlers and stdio flushes copied from the parent.
        _exit(127);
    }
    // While the parent held this end, read() would never report end of file if the server failed
    // to start. A failed fork also ends this way: nothing is read and -1 is returned.
    close(fds[1]);
    char buffer[32] = {};
    ssize_t total = 0;
    // The number may come in pieces, so reading goes on until a newline, end of file, an error or
    // 31 bytes.
    while (total < static_cast<ssize_t>(sizeof buffer) - 1) {
        const ssize_t n = read(fds[0], buffer + total, sizeof buffer - 1 - static_cast<size_t>(total));
        if (n <= 0 || buffer[total + n - 1] == '\n') {
            total += n > 0 ? n : 0;
            break;
        }
        total += n;
    }
    close(fds[0]);
    if (total <= 0) {
        return -1;
    }
    // Drops the newline: "99\n" gives total 3 and the display ":99".
    const std::string display = ":" + std::string(buffer, static_cast<size_t>(total) - 1);
    setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Once, before GTK starts threads that read the environment: changing it later races with their getenv calls.
    quorvel::test::IsolatedEnvironment environment;
    // Replaces any value from the user's session, where GTK might choose Wayland. The Cairo
    // renderer draws without OpenGL.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSK_RENDERER", "cairo", 1);
    // Listing the tests needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::string(argv[i]).starts_with("--gtest_list_tests");
    }
    // Both variables must be set; otherwise a private server is started and DISPLAY is replaced.
    const bool launcherDisplay = getenv("QUORVEL_TEST_OWN_DISPLAY") && getenv("DISPLAY");
    pid_t server = -1;
    if (!listing && !launcherDisplay) {
        server = startPrivateDisplay();
        if (server < 0) {
            std::fprintf(stderr, "Could not start Xvfb\n");
            return 1;
        }
    }
    if (!listing && !gtk_init_check()) {
        std::fprintf(stderr, "GTK could not open the display\n");
        if (server > 0) {
            kill(server, SIGTERM);
        }
        return 1;
    }
    if (!listing) {
        // gtk_init_check() sets up the C library alone; gtkmm's wrappers need this before a test
        // creates a widget.
        Gtk::init_gtkmm_internals();
    }
    const int result = RUN_ALL_TESTS();
    // Stays -1 when the launcher owns the display. The check matters, because kill(-1) would
    // signal every process the user may signal.
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return result;
}
