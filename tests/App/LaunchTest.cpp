#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/TemporaryFolder.h"

// Xlib's macros (Bool, None, Status) clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// A mapped top-level window whose title is `title`, searched from the root of the display.
bool findViewableWindow(Display *display, Window window, const std::string &title)
{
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
            std::string name(reinterpret_cast<char *>(value), count);
            XFree(value);
            if (name == title) {
                return true;
            }
        }
    }
    Window root, parent, *children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &childCount)) {
        return false;
    }
    bool found = false;
    for (unsigned int i = 0; i < childCount && !found; ++i) {
        found = findViewableWindow(display, children[i], title);
    }
    if (children) {
        XFree(children);
    }
    return found;
}

TEST(Launch, LogsMainAndPresentsTheWindowThenQuitsCleanlyOnSIGTERM)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        GTEST_SKIP() << "no X display";
    }
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto logPath = folder / "stderr.log";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        setenv("GDK_BACKEND", "x11", 1);
        execl(QUORVEL_EXECUTABLE, QUORVEL_EXECUTABLE, static_cast<char *>(nullptr));
        _exit(127);
    }

    bool shown = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        if (findViewableWindow(display, DefaultRootWindow(display), "Untitled")) {
            shown = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    XCloseDisplay(display);

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string log = test::readFile(logPath);
    EXPECT_TRUE(shown) << log;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << log;
    EXPECT_NE(log.find("main bundle=" + std::filesystem::path(QUORVEL_EXECUTABLE).parent_path().string()),
              std::string::npos)
        << log;
}

} // namespace
} // namespace quorvel
