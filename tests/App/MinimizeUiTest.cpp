// Minimizing and hiding in the real program: Window > Minimize (Ctrl+M) and Hide Quorvel (Ctrl+H) ask the window
// manager to minimize the window, which keeps it in the task bar; the program goes on running (autosaving what was
// typed) and the window comes back when the program is opened again or the user restores it. The test display has
// no window manager: a stand-in hears the minimize requests and does what a window manager does with them.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "Support/X11Windows.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::logTail;
using test::RunningProgram;

// What a window manager does with minimizing, on a display of its own connection: a client asks to be minimized
// with ICCCM's WM_CHANGE_STATE message to the root window, and the manager unmaps the window (it stays in the task
// bar); restoring maps it again. The user's own minimize (the title bar's button) is the unmapping alone.
class StandInWindowManager
{
public:
    StandInWindowManager()
        : m_display(test::openDisplay())
    {
        if (m_display) {
            m_changeState = XInternAtom(m_display, "WM_CHANGE_STATE", False);
            XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
            XSync(m_display, False);
        }
    }

    ~StandInWindowManager()
    {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }

    StandInWindowManager(const StandInWindowManager &) = delete;
    StandInWindowManager &operator=(const StandInWindowManager &) = delete;

    // The viewable top-level window with this title, or 0.
    Window window(const std::string &title)
    {
        return m_display ? test::findViewableWindow(m_display, DefaultRootWindow(m_display), title) : 0;
    }

    // Waits for `window` to ask to be minimized, and minimizes it; false when it never asked.
    bool minimizeOnRequest(Window window, std::chrono::milliseconds timeout = 10s)
    {
        for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == m_changeState &&
                    event.xclient.window == window && event.xclient.data.l[0] == IconicState) {
                    minimize(window);
                    return true;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void minimize(Window window)
    {
        XUnmapWindow(m_display, window);
        XSync(m_display, False);
    }

    void restore(Window window)
    {
        XMapWindow(m_display, window);
        XSync(m_display, False);
    }

    bool isViewable(Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
    }

    // Waits until `window` is viewable again.
    bool waitUntilViewable(Window window, std::chrono::milliseconds timeout = 10s)
    {
        for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
            if (isViewable(window)) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    Display *m_display = nullptr;
    Atom m_changeState = 0;
};

struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;

    RunningProgram::Options options(std::vector<std::string> arguments) const
    {
        return {std::move(arguments), {{"QUORVEL_AUTOSAVE_DELAY", "1"}}};
    }
};

// Opening the program again, as from the launcher: the second instance hands over to the running one and ends.
void openAgain(const Session &session)
{
    RunningProgram again(session.options({}));
    EXPECT_TRUE(test::exitedCleanly(again.waitForExit(60s))) << again.exitDescription() << logTail(again.log());
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

bool waitForOccurrences(const RunningProgram &program, const std::string &part, size_t count,
                        std::chrono::milliseconds timeout = 20s)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
        if (occurrences(program.log(), part) >= count) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The last window on screen minimized from the keyboard: the program keeps running and saves what was typed, and
// the window comes back when the program is opened again, taking typing as before.
TEST(Minimize, MinimizingOrHidingTheLastWindowKeepsTheProgramAndTheWindowComesBack)
{
    QUORVEL_REQUIRE_DISPLAY();

    struct Case
    {
        const char *name;
        unsigned long key; // with Ctrl
    };

    for (const Case &row : {Case{"minimize", XK_m}, Case{"hide", XK_h}}) {
        SCOPED_TRACE(row.name);
        Session session;
        StandInWindowManager manager;
        const auto file = session.folder.write("notes.txt", "kept\n");
        RunningProgram program(session.options({file.string()}));
        ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
        const Window window = manager.window("notes.txt");
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(program.focusWindow("notes.txt"));
        program.type("typed ");
        ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=11")) << logTail(program.log());

        program.pressKey(row.key, false, true);
        ASSERT_TRUE(manager.minimizeOnRequest(window)) << "no minimize request\n" << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("windowMiniaturized title=notes.txt")) << logTail(program.log());
        EXPECT_TRUE(test::waitForFileContents(file, "typed kept\n")) << test::readFile(file);
        ASSERT_TRUE(program.isRunning()) << program.exitDescription() << logTail(program.log());
        EXPECT_EQ(program.log().find("applicationWillTerminate"), std::string::npos) << logTail(program.log());

        openAgain(session);
        ASSERT_TRUE(program.waitForLog("windowDeminiaturized title=notes.txt")) << logTail(program.log());
        ASSERT_TRUE(manager.waitUntilViewable(window)) << "the window is back on screen\n" << logTail(program.log());
        RunningProgram::screenshotForReview(std::string("minimized-window-back-") + row.name);
        ASSERT_TRUE(program.focusWindow("notes.txt"));
        program.type("more ");
        EXPECT_TRUE(test::waitForFileContents(file, "typed more kept\n")) << test::readFile(file);
        EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription() << logTail(program.log());
    }
}

// With two windows, Minimize minimizes one of them (it is not hidden), Hide minimizes the other too, and a window
// the user minimizes or restores through the window manager counts as minimized or restored in the program.
TEST(Minimize, EachWindowIsMinimizedNotHiddenAndFollowsTheWindowManager)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    StandInWindowManager manager;
    const auto first = session.folder.write("first.txt", "one\n");
    const auto second = session.folder.write("second.txt", "two\n");
    RunningProgram program(session.options({first.string()}));
    ASSERT_TRUE(program.waitForWindow("first.txt")) << program.exitDescription() << logTail(program.log());
    {
        // A file opened from outside goes into a window of its own.
        RunningProgram opener(session.options({second.string()}));
        EXPECT_TRUE(test::exitedCleanly(opener.waitForExit(60s))) << opener.exitDescription();
    }
    ASSERT_TRUE(program.waitForWindow("second.txt")) << logTail(program.log());
    const Window firstWindow = manager.window("first.txt");
    const Window secondWindow = manager.window("second.txt");
    ASSERT_NE(firstWindow, 0u);
    ASSERT_NE(secondWindow, 0u);
    ASSERT_NE(firstWindow, secondWindow) << "two windows, not two tabs";

    ASSERT_TRUE(program.focusWindow("second.txt"));
    program.pressKey(XK_m, false, true);
    ASSERT_TRUE(program.waitForLog("windowMiniaturized title=second.txt")) << logTail(program.log());
    EXPECT_TRUE(manager.isViewable(secondWindow)) << "asked to be minimized, not hidden";
    ASSERT_TRUE(manager.minimizeOnRequest(secondWindow)) << logTail(program.log());
    EXPECT_TRUE(manager.isViewable(firstWindow));

    ASSERT_TRUE(program.focusWindow("first.txt"));
    program.pressKey(XK_h, false, true);
    ASSERT_TRUE(manager.minimizeOnRequest(firstWindow)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("windowMiniaturized title=first.txt")) << logTail(program.log());
    ASSERT_TRUE(program.isRunning()) << program.exitDescription();

    // Restored from the task bar, minimized again with the title bar's button.
    manager.restore(firstWindow);
    ASSERT_TRUE(program.waitForLog("windowDeminiaturized title=first.txt")) << logTail(program.log());
    ASSERT_TRUE(manager.waitUntilViewable(firstWindow));
    manager.minimize(firstWindow);
    ASSERT_TRUE(waitForOccurrences(program, "windowMiniaturized title=first.txt", 2)) << logTail(program.log());
    ASSERT_TRUE(program.isRunning()) << program.exitDescription();

    // Opened again, the program brings back its first window.
    openAgain(session);
    ASSERT_TRUE(waitForOccurrences(program, "windowDeminiaturized title=first.txt", 2)) << logTail(program.log());
    EXPECT_TRUE(manager.waitUntilViewable(firstWindow)) << logTail(program.log());
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription() << logTail(program.log());
}

} // namespace
} // namespace quorvel
