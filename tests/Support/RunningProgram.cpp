/*
 * Starts a program in a child process and drives it from outside, as a user at the X display
 * would: windows are found by title or process, keys and pointer are faked through XTest, and the
 * results are read back from the screen and from the captured stderr. Nearly everything goes
 * through one display connection opened before the fork; the whole-screen captures open their own.
 * Waiting is done by polling until a deadline on the steady clock. The child's exit status can be
 * collected only once, so whichever method collects it stores it for the others. Input goes to
 * whatever has the focus or lies under the pointer, so a window has to be focused before keys are
 * sent.
 */
#include "Support/RunningProgram.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/TemporaryFolder.h"
#include "Support/X11Windows.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace quorvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Returns nothing when the request fails or the property yields no value. The length of 4096
// counts 32-bit units, so at most 16384 bytes of text are read.
std::optional<std::string> textProperty(Display *display, Window window, const char *name, const char *type)
{
    Atom property = XInternAtom(display, name, False);
    Atom wanted = XInternAtom(display, type, False);
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char *value = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, wanted, &actual, &format, &count, &after,
                           &value) != Success ||
        !value) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<char *>(value), count);
    XFree(value);
    return text;
}

std::optional<long> pidProperty(Display *display, Window window)
{
    Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char *value = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after,
                           &value) != Success ||
        !value) {
        return std::nullopt;
    }
    std::optional<long> pid;
    // Xlib hands out 32-bit items as an array of `long`, even where `long` has 64 bits, hence the
    // cast. Anything but exactly one such item counts as no pid.
    if (count == 1 && format == 32) {
        pid = *reinterpret_cast<long *>(value);
    }
    XFree(value);
    return pid;
}

// Viewable is stricter than mapped: every ancestor must be mapped too. A window whose attributes
// cannot be read counts as not viewable.
bool isViewable(Display *display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Every viewable window below `window` (itself included) for which `matches` holds, depth first.
template <typename Predicate>
void collectWindows(Display *display, Window window, const Predicate &matches, std::vector<Window> &found)
{
    // The window is tested before its children, so an outer window comes before the inner ones in
    // `found`.
    if (isViewable(display, window) && matches(window)) {
        found.push_back(window);
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    // A failed query ends only this branch; what has been found so far stays in `found`.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        collectWindows(display, children[i], matches, found);
    }
    if (children) {
        XFree(children);
    }
}

} // namespace

std::string programWithTestSwitches()
{
    return QUORVEL_TEST_SWITCHES_EXECUTABLE;
}

// Forks at once and returns without waiting for the program to show anything; callers wait for a
// window or a log line. Without a display the program is still started, but the window methods
// report failure.
RunningProgram::RunningProgram(Options options)
{
    m_display = openDisplay();
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folderTemplate[] = "/tmp/quorvel-program-XXXXXX";
    m_logFolder = mkdtemp(folderTemplate);
    m_logPath = m_logFolder / "stderr.log";
    m_pid = fork();
    if (m_pid == 0) {
        // From here to execv the code runs in the child. Only stderr is redirected into the log;
        // stdout stays that of the test.
        int fd = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, STDERR_FILENO);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("G_MESSAGES_DEBUG", "org.quorvel.Quorvel", 1);
        // Applied after the two defaults above, so a test can override them: GDK_BACKEND with
        // another value replaces "x11", and with an empty value removes the variable.
        for (const auto &[name, value] : options.environment) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::string executable = options.executable.empty() ? QUORVEL_EXECUTABLE : options.executable;
        // The vector holds bare pointers into `executable` and `options.arguments`, so both must
        // stay unchanged until execv. The list has to end with a null pointer.
        std::vector<char *> argv{executable.data()};
        for (auto &argument : options.arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(executable.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process; the parent sees status 127.
        _exit(127);
    }
}

// A program still running is killed outright and then waited for, so no zombie is left and nobody
// writes to the log folder while it is removed.
RunningProgram::~RunningProgram()
{
    // Once the status has been collected the system may give the pid to another process, so it
    // must not be signalled any more.
    if (m_pid > 0 && !m_exited) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_display) {
        XCloseDisplay(m_display);
    }
    // With an error code remove_all reports failure instead of throwing, which would end the test
    // run from within a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_logFolder, ignored);
}

// Goes by title alone, not by process. Gives up early when the program has ended, so a crash at
// the start does not cost the whole timeout.
bool RunningProgram::waitForWindow(const std::string &title, std::chrono::milliseconds timeout)
{
    if (!m_display) {
        return false;
    }
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (findViewableWindow(m_display, DefaultRootWindow(m_display), title) != 0) {
            return true;
        }
        if (!isRunning()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Finds a window of this program whose title differs from the given one and returns that title.
// The pid check keeps other programs' windows out, and untitled helper windows are passed over.
std::optional<std::string> RunningProgram::waitForOtherWindow(const std::string &exceptTitle,
                                                              std::chrono::milliseconds timeout)
{
    if (!m_display) {
        return std::nullopt;
    }
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        std::vector<Window> found;
        collectWindows(
            m_display, DefaultRootWindow(m_display),
            [&](Window window) {
                const auto title = textProperty(m_display, window, "_NET_WM_NAME", "UTF8_STRING");
                return title && *title != exceptTitle && pidProperty(m_display, window) == m_pid;
            },
            found);
        if (!found.empty()) {
            // The outermost match comes first. Its title is read anew, so it may be newer than the
            // one that matched.
            return textProperty(m_display, found.front(), "_NET_WM_NAME", "UTF8_STRING");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Waits up to five seconds for the title, then raises the window, moves the pointer to its middle
// and gives it the keyboard focus.
bool RunningProgram::focusWindow(const std::string &title)
{
    if (!m_display) {
        return false;
    }
    // A window's title follows its selected tab, which may still be settling on a loaded machine.
    Window window = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((window = findViewableWindow(m_display, DefaultRootWindow(m_display), title)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(m_display, window, &attributes);
    XRaiseWindow(m_display, window);
    // Without a source window the position is taken within the target: for a window of 800 by 600
    // the pointer lands at 400, 300.
    XWarpPointer(m_display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
    // XSync only ensures that the server has handled the requests; the pause gives the program
    // time to notice the focus before keys follow.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

// Sends the message a window manager sends for its close button, so the program can still ask
// about unsaved changes. True means that the message was sent, not that the window closed.
bool RunningProgram::requestClose(const std::string &title)
{
    const Window window = m_display ? findViewableWindow(m_display, DefaultRootWindow(m_display), title) : 0;
    if (window == 0) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
    return true;
}

// Each round captures the whole screen again. `count` is a minimum, so more matching pixels are
// fine too.
bool RunningProgram::waitForPixelsOfColour(unsigned char red, unsigned char green, unsigned char blue, int count,
                                           std::chrono::milliseconds timeout)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
        if (pixelsOfColour(red, green, blue) >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Presses Return in the window titled "Quorvel" until no such window is viewable, in up to three
// rounds. One round can take five seconds to find the window and three more to see it go.
bool RunningProgram::dismissAlert()
{
    Display *display = openDisplay();
    if (!display) {
        return false;
    }
    bool gone = false;
    for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
        if (focusWindow("Quorvel")) {
            pressKey(XK_Return);
        }
        // Also runs when focusing failed: an alert that has gone by itself then counts as
        // dismissed.
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             std::chrono::steady_clock::now() < deadline;) {
            if (!hasViewableWindow(display, DefaultRootWindow(display), "Quorvel")) {
                gone = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    XCloseDisplay(display);
    return gone;
}

// Counts over the whole screen, not just the program's windows. A screen that cannot be captured
// gives 0, the same as no match.
int RunningProgram::pixelsOfColour(unsigned char red, unsigned char green, unsigned char blue)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return 0;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage *image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    int count = 0;
    if (image) {
        // Packs the channels as 0xRRGGBB: 255, 128, 0 becomes 0xFF8000. The mask below drops bits
        // above the 24 colour bits, which may be set in a 32-bit pixel.
        const unsigned long wanted = (static_cast<unsigned long>(red) << 16) | (green << 8) | blue;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                count += (XGetPixel(image, x, y) & 0xFFFFFF) == wanted;
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return count;
}

std::optional<RunningProgram::Frame> RunningProgram::windowFrame(const std::string &title)
{
    const Window window = m_display ? findViewableWindow(m_display, DefaultRootWindow(m_display), title) : 0;
    XWindowAttributes attributes;
    if (window == 0 || !XGetWindowAttributes(m_display, window, &attributes)) {
        return std::nullopt;
    }
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame, so the window's own corner is translated to screen coordinates.
    int x = 0;
    int y = 0;
    Window child;
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return Frame{x, y, attributes.width, attributes.height};
}

// Lists the viewable windows of this program that have a title, outer before inner. Equal titles
// are kept, so the size of the list is the number of such windows.
std::vector<std::string> RunningProgram::windowTitles()
{
    std::vector<std::string> titles;
    if (!m_display) {
        return titles;
    }
    std::vector<Window> found;
    collectWindows(
        m_display, DefaultRootWindow(m_display),
        [&](Window window) {
            return pidProperty(m_display, window) == m_pid &&
                   textProperty(m_display, window, "_NET_WM_NAME", "UTF8_STRING").has_value();
        },
        found);
    for (Window window : found) {
        titles.push_back(*textProperty(m_display, window, "_NET_WM_NAME", "UTF8_STRING"));
    }
    return titles;
}

// Leaves the button down, so each call needs a releaseFirstButton after it. The pause lets the
// program see the pointer arrive before the press.
void RunningProgram::pressFirstButton(int x, int y)
{
    if (!m_display) {
        return;
    }
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XSync(m_display, False);
}

// Releases wherever the pointer is by then; `after` is how long the button stays down first.
void RunningProgram::releaseFirstButton(std::chrono::milliseconds after)
{
    if (!m_display) {
        return;
    }
    std::this_thread::sleep_for(after);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
}

std::string RunningProgram::cursorName()
{
    std::string name;
    if (!m_display) {
        return name;
    }
    // The name is copied before the image is freed. No display, no image and no name all give an
    // empty string.
    if (XFixesCursorImage *image = XFixesGetCursorImage(m_display)) {
        if (image->name) {
            name = image->name;
        }
        XFree(image);
    }
    return name;
}

void RunningProgram::click(int x, int y)
{
    if (!m_display) {
        return;
    }
    pressFirstButton(x, y);
    releaseFirstButton(std::chrono::milliseconds(30));
}

// Moves once and then clicks `count` times on the spot. Presses follow each other after about 90
// ms (30 held, 60 between), close enough to be taken for a double click.
void RunningProgram::click(int x, int y, unsigned button, int count)
{
    if (!m_display) {
        return;
    }
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int press = 0; press < count; ++press) {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XSync(m_display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

// Moves in small steps with the button held, so the program sees a path rather than one jump.
// `hold` keeps the pointer resting at the end before the release.
void RunningProgram::drag(int fromX, int fromY, int toX, int toY, std::chrono::milliseconds hold, int steps)
{
    if (!m_display) {
        return;
    }
    pressFirstButton(fromX, fromY);
    for (int step = 1; step <= steps; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Multiplying before dividing spreads the rounding and makes the last step land exactly on
        // the target: 10 pixels in 3 steps give offsets 3, 6 and 10.
        XTestFakeMotionEvent(m_display, -1, fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps,
                             CurrentTime);
        XSync(m_display, False);
    }
    releaseFirstButton(hold);
}

// Returns the area row by row as 0xRRGGBB, so the pixel at x, y within it is at index y * width +
// x. The area must lie wholly on the screen, or the X server refuses the capture.
std::vector<uint32_t> RunningProgram::pixels(const Frame &area)
{
    std::vector<uint32_t> result;
    if (!m_display || area.width <= 0 || area.height <= 0) {
        return result;
    }
    XImage *image =
        XGetImage(m_display, DefaultRootWindow(m_display), area.x, area.y, static_cast<unsigned>(area.width),
                  static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) {
        return result;
    }
    result.reserve(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            result.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
        }
    }
    XDestroyImage(image);
    return result;
}

// Modifiers go down before the key and come up after it in reverse order, so none stays held for
// the next call. The key goes to the window with the focus.
void RunningProgram::pressKey(unsigned long keysym, bool shift, bool control, bool alt)
{
    if (!m_display) {
        return;
    }
    // XTest takes physical keys, not symbols: the keysym only picks the key, and without `shift`
    // an upper-case letter would come out in lower case.
    const auto code = [&](unsigned long sym) { return XKeysymToKeycode(m_display, sym); };
    if (alt) {
        XTestFakeKeyEvent(m_display, code(XK_Alt_L), True, CurrentTime);
    }
    if (control) {
        XTestFakeKeyEvent(m_display, code(XK_Control_L), True, CurrentTime);
    }
    if (shift) {
        XTestFakeKeyEvent(m_display, code(XK_Shift_L), True, CurrentTime);
    }
    XTestFakeKeyEvent(m_display, code(keysym), True, CurrentTime);
    XTestFakeKeyEvent(m_display, code(keysym), False, CurrentTime);
    if (shift) {
        XTestFakeKeyEvent(m_display, code(XK_Shift_L), False, CurrentTime);
    }
    if (control) {
        XTestFakeKeyEvent(m_display, code(XK_Control_L), False, CurrentTime);
    }
    if (alt) {
        XTestFakeKeyEvent(m_display, code(XK_Alt_L), False, CurrentTime);
    }
    XSync(m_display, False);
}

// Sends one keystroke per byte, so the text is expected to be ASCII; a UTF-8 character of several
// bytes would be split up.
void RunningProgram::type(const std::string &text, std::chrono::milliseconds between)
{
    for (const char c : text) {
        unsigned long keysym = 0;
        if (c == '\n') {
            keysym = XK_Return;
        } else if (c == '\t') {
            keysym = XK_Tab;
        } else {
            // Letters and digits are their own keysym names. A brace is not, so "{" falls through
            // to its code 0x7B, which is the keysym of braceleft.
            const char name[2] = {c, 0};
            keysym = XStringToKeysym(name);
            if (keysym == NoSymbol) {
                // Punctuation has names ("braceleft"); the Latin-1 keysym of an ASCII character is its code.
                keysym = static_cast<unsigned char>(c);
            }
        }
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        // Shifted when the character is the key's second symbol (upper case, most punctuation on a US layout).
        const bool shift = code != 0 && XkbKeycodeToKeysym(m_display, code, 0, 0) != keysym &&
                           XkbKeycodeToKeysym(m_display, code, 0, 1) == keysym;
        pressKey(keysym, shift);
        std::this_thread::sleep_for(between);
    }
}

// Returns the raw wait status, to be read with WIFEXITED and its like: exit code 1 arrives as 256
// on Linux. A status collected earlier is not handed out again; the call then runs out its timeout
// and returns nothing.
std::optional<int> RunningProgram::waitForExit(std::chrono::milliseconds timeout)
{
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

// Returns nothing both when the program had already been seen to end and when it outlives the
// timeout. In the latter case it keeps running until the destructor kills it.
std::optional<int> RunningProgram::stop(int signal, std::chrono::milliseconds timeout)
{
    if (m_exited) {
        return std::nullopt;
    }
    kill(m_pid, signal);
    return waitForExit(timeout);
}

// More than a query: when the program has ended, this collects its status and stores it. The flag
// is checked first because a collected pid must not be waited for again.
bool RunningProgram::isRunning()
{
    if (m_exited) {
        return false;
    }
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        m_status = status;
        return false;
    }
    return true;
}

std::string RunningProgram::exitDescription()
{
    if (!m_display) {
        return "the test could not open the X display";
    }
    // This call also refreshes `m_status`, so it has to come before the status is read below.
    if (isRunning()) {
        return "running";
    }
    if (WIFEXITED(m_status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(m_status));
    }
    return WIFSIGNALED(m_status) ? "ended by signal " + std::to_string(WTERMSIG(m_status)) : "ended";
}

std::string RunningProgram::log() const
{
    return readFile(m_logPath);
}

// Searches the log from its beginning each time, so text written before the call counts as well.
// To wait for a repeated message, look for something that sets it apart.
bool RunningProgram::waitForLog(const std::string &text, std::chrono::milliseconds timeout) const
{
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Writes the whole screen as an RGB image with 8 bits per channel. True is returned only when the
// last PNG chunk has been written.
bool RunningProgram::screenshot(const std::filesystem::path &png)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage *image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    bool written = false;
    if (image) {
        if (FILE *out = std::fopen(png.c_str(), "wb")) {
            png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            png_infop info = png_create_info_struct(writer);
            // libpng reports errors by jumping back here with a nonzero value; the block is then
            // skipped, `written` stays false and the cleanup below still runs.
            if (writer && info && setjmp(png_jmpbuf(writer)) == 0) {
                png_init_io(writer, out);
                png_set_IHDR(writer, info, image->width, image->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
                png_write_info(writer, info);
                std::vector<unsigned char> row(static_cast<size_t>(image->width) * 3);
                for (int y = 0; y < image->height; ++y) {
                    for (int x = 0; x < image->width; ++x) {
                        const unsigned long pixel = XGetPixel(image, x, y);
                        // Splits 0xRRGGBB into the byte order PNG wants: 0xFF8000 gives 255, 128,
                        // 0.
                        row[static_cast<size_t>(x) * 3] = (pixel >> 16) & 0xFF;
                        row[static_cast<size_t>(x) * 3 + 1] = (pixel >> 8) & 0xFF;
                        row[static_cast<size_t>(x) * 3 + 2] = pixel & 0xFF;
                    }
                    png_write_row(writer, row.data());
                }
                png_write_end(writer, nullptr);
                written = true;
            }
            png_destroy_write_struct(&writer, &info);
            std::fclose(out);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return written;
}

// Finds WebKit's web processes by name in /proc and keeps those descending from `ancestor` at any
// depth, so processes started in between do not matter.
std::vector<pid_t> RunningProgram::webContentProcessesOf(pid_t ancestor)
{
    const auto parentOf = [](pid_t pid) -> pid_t {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')'); // the command in brackets may hold spaces and brackets
        // A process that has ended in the meantime gives an empty line, and the 0 returned for it
        // ends the walk up its parents.
        if (close == std::string::npos) {
            return 0;
        }
        char state = 0;
        pid_t parent = 0;
        // Reading resumes after the last bracket: from "42 (a) b) S 7" this takes state S and
        // parent 7.
        std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
        return parent;
    };
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Process folders have purely numeric names; this also makes the stoi below valid.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (!command.starts_with("WebKitWebProces")) { // the kernel keeps 15 characters of the name
            continue;
        }
        const pid_t pid = std::stoi(name);
        // With parents 300, 200, 100 the process 300 is found for ancestor 100. The walk stops at
        // pid 1, the root of the process tree.
        for (pid_t parent = parentOf(pid); parent > 1; parent = parentOf(parent)) {
            if (parent == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The display counts as still when two captures 150 ms apart are identical byte for byte; with
// constant movement this returns false at the timeout.
bool RunningProgram::waitForStillDisplay(std::chrono::milliseconds timeout)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    const auto capture = [&] {
        std::string bytes;
        if (XImage *image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            // Takes the raw buffer, including any padding at the end of rows, as only equality
            // matters and not the colours.
            bytes.assign(image->data, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height));
            XDestroyImage(image);
        }
        return bytes;
    };
    bool still = false;
    std::string last = capture();
    for (auto deadline = Clock::now() + timeout; !still && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::string now = capture();
        still = now == last;
        last = std::move(now);
    }
    XCloseDisplay(display);
    return still;
}

void RunningProgram::screenshotForReview(const std::string &name)
{
    // Without the variable nothing happens, so ordinary runs do not pay for the wait. The picture
    // is taken even if the display never came to rest.
    if (const char *folder = std::getenv("QUORVEL_TEST_SCREENSHOTS")) {
        waitForStillDisplay(std::chrono::seconds(5)); // what was asked for a moment ago is drawn
        screenshot(std::filesystem::path(folder) / (name + ".png"));
    }
}

bool hasDisplay()
{
    Display *display = openDisplay();
    if (!display) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

// No status (a timeout) and an end by signal both count as unclean. The exit code has a meaning
// only once WIFEXITED holds.
bool exitedCleanly(const std::optional<int> &status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool eventually(const std::function<bool()> &holds, std::chrono::milliseconds timeout)
{
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (holds()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look, so a condition that came true during the final pause still counts, and a
    // timeout of zero still checks once.
    return holds();
}

// Compares the whole contents, so a file caught half written does not match and is read again.
bool waitForFileContents(const std::filesystem::path &path, const std::string &bytes, std::chrono::milliseconds timeout)
{
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (readFile(path) == bytes) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return readFile(path) == bytes;
}

// Goes back one newline more than `lines`, because the first one found normally ends the last
// line. For "a\nb\nc\n" and 1 it stops at the newline before "c" and returns "\nc\n". A log with
// fewer lines is returned whole.
std::string logTail(const std::string &log, size_t lines)
{
    size_t position = log.size();
    // The test for 0 keeps `position - 1` from wrapping around when the log is empty or begins
    // with a newline.
    for (size_t n = 0; n <= lines && position != std::string::npos && position > 0; ++n) {
        position = log.rfind('\n', position - 1);
    }
    return position == std::string::npos ? log : log.substr(position);
}

// Opens the menu with F10, walks to the entry by keyboard and returns once the alert is up. The
// alert is left open for the caller to answer.
bool RunningProgram::askToRevertFromTheMenu(const std::string &window)
{
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        if (focusWindow(window)) {
            pressKey(XK_F10);
        }
        // F10 is sent again only after this wait has failed, so a menu that did open gets no
        // second one.
        opened = waitForMenu(pid(), std::chrono::seconds(3));
    }
    if (!opened) {
        return false;
    }
    pressKey(XK_Right);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The count depends on the order of the menu's entries and must change with it.
    for (int row = 0; row < 12; ++row) { // from "New Window" down to "Revert to Saved"
        pressKey(XK_Down);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // Makes sure that the menu is still open; otherwise Return would go to the document instead.
    if (!waitForMenu(pid(), std::chrono::seconds(3))) {
        return false;
    }
    pressKey(XK_Return);
    // The log line names the window, which the alert's own title does not. Since old log text
    // matches too, the alert's window must be there as well.
    return waitForLog("alertShown message=Revert “" + window + "”", std::chrono::seconds(10)) &&
           waitForWindow("Quorvel", std::chrono::seconds(10));
}

} // namespace quorvel::test
