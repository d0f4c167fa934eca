/*
 * Starts the real executable as a child process and judges it from outside: by the titles of its
 * X11 windows, its standard error log, the files it writes and its exit status. Two tests fork by
 * hand, so that they control the log file and each process id; they poll the display, send
 * SIGTERM, reap the child and only then read the log. The other two leave that work to
 * RunningProgram. Every test is skipped when no X display can be opened.
 */
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros (Bool, None, Status) clash with GoogleTest's names: include it last.
#include <X11/keysym.h>

#include "Support/X11Windows.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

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
        // The child's standard error goes to a file that the parent reads once the child has
        // ended, so there is no pipe that could fill up and block the program.
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        // Set after the fork, so the test process keeps its own environment. The windows are
        // looked for through Xlib, which needs GTK's X11 backend, and GLib drops debug messages of
        // a domain that is not named here.
        setenv("GDK_BACKEND", "x11", 1);
        setenv("G_MESSAGES_DEBUG", "org.quorvel.Quorvel", 1);
        execl(QUORVEL_EXECUTABLE, QUORVEL_EXECUTABLE, static_cast<char *>(nullptr));
        // Reached only if execl failed. _exit ends the copy of the test process at once, without
        // running the remaining tests or flushing inherited buffers; status 127 then fails the
        // exit check.
        _exit(127);
    }

    bool shown = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (test::hasViewableWindow(display, DefaultRootWindow(display), "Untitled.txt")) {
            shown = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    XCloseDisplay(display);

    // Sent whether or not the window appeared, so that no program outlives the test. Reading the
    // log after waitpid ensures that it holds all the child wrote.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string log = test::readFile(logPath);
    EXPECT_TRUE(shown) << log;
    // A process that SIGTERM kills by default has not "exited" in this sense, so this demands that
    // the program handles the signal and returns by itself.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << log;
    // For an executable /build/quorvel the log must contain "main bundle=/build".
    EXPECT_NE(log.find("main bundle=" + std::filesystem::path(QUORVEL_EXECUTABLE).parent_path().string()),
              std::string::npos)
        << log;
}

// Returns the child's process id, which the caller must reap. The log is opened for appending
// because two instances share it: truncating would wipe the first one's lines at the second
// launch.
pid_t launch(const std::vector<std::string> &arguments, const std::filesystem::path &logPath)
{
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, STDERR_FILENO);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("G_MESSAGES_DEBUG", "org.quorvel.Quorvel", 1);
        std::vector<char *> argv{const_cast<char *>(QUORVEL_EXECUTABLE)};
        for (const auto &argument : arguments) {
            argv.push_back(const_cast<char *>(argument.c_str()));
        }
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(QUORVEL_EXECUTABLE, argv.data());
        _exit(127);
    }
    return child;
}

bool waitForWindow(Display *display, const std::string &title)
{
    // Generous: a loaded two-core machine can take many seconds to start a GTK program.
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        if (test::hasViewableWindow(display, DefaultRootWindow(display), title)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(Launch, ASecondLaunchHandsItsFilesToTheRunningInstance)
{
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "no session bus: every launch would be an instance of its own";
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        GTEST_SKIP() << "no X display";
    }
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto logPath = folder / "stderr.log";
    const auto a = folder.write("a.txt", "A\n"), b = folder.write("b.txt", "B\n"), c = folder.write("c.txt", "C\n");

    pid_t first = launch({a.string()}, logPath);
    if (!waitForWindow(display, "a.txt")) {
        // Without a running instance the second launch would become one and never exit.
        XCloseDisplay(display);
        // FAIL returns from the test, so the child has to be ended and reaped before it.
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        FAIL() << "the first instance showed no window\n" << test::readFile(logPath);
    }
    pid_t second = launch({b.string(), c.string()}, logPath);
    int secondStatus = -1;
    bool secondExited = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        // WNOHANG makes waitpid return 0 while the process still runs, which lets the deadline end
        // the wait if the second launch never exits.
        if (waitpid(second, &secondStatus, WNOHANG) == second) {
            secondExited = true;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (!secondExited) {
        kill(second, SIGKILL);
        // The status is dropped here: secondStatus keeps telling only of an exit by itself. Its
        // initial -1 has its low seven bits set, so WIFEXITED is false for it.
        waitpid(second, nullptr, 0);
    }
    const bool groupShown = waitForWindow(display, "b.txt");
    XCloseDisplay(display);
    kill(first, SIGTERM);
    int status = 0;
    waitpid(first, &status, 0);

    const std::string log = test::readFile(logPath);
    EXPECT_TRUE(secondExited) << "the second launch did not hand over and exit";
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0) << "the second launch hands over and exits";
    EXPECT_TRUE(groupShown) << log;
    // The count is 2 for b.txt and c.txt, handed over together; a.txt came with the first launch.
    EXPECT_NE(log.find("externalDocumentsPresented documents=2"), std::string::npos) << log;
}

TEST(Launch, AFileWhoseNameIsNotUTF8OpensUnderAReadableTitle)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        GTEST_SKIP() << "no X display";
    }
    // The connection only answered whether there is a display.
    XCloseDisplay(display);
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    // "café.txt" written in Latin-1: the byte 0xE9 alone is no UTF-8.
    const auto file = folder.write("caf\xE9.txt", "un caf\u00E9\n");

    // The one invalid byte must show as U+FFFD. In the name's literal, the dot ends the \xE9
    // escape; a hex digit there would be taken into it.
    test::RunningProgram program({{file.string()}, {}});
    EXPECT_TRUE(program.waitForWindow("caf\uFFFD.txt")) << program.exitDescription() << "\n" << program.log();
    test::RunningProgram::screenshotForReview("name-not-utf8");
    const auto status = program.stop(SIGTERM);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.exitDescription();
    // GLib marks failed preconditions as CRITICAL, so a badly encoded string passed on to GTK
    // fails the test even if the title is right.
    EXPECT_EQ(program.log().find("CRITICAL"), std::string::npos) << program.log();
}

// A file of one 2 MB line: the window comes at once and the program stays responsive, so a typed key reaches the
// text, the autosave writes the file with the key and the user's bytes unchanged around it, and SIGTERM ends it.
TEST(Launch, AFileOfOneLongLineOpensTakesTypingAndQuitsOnSIGTERM)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        GTEST_SKIP() << "no X display";
    }
    XCloseDisplay(display);
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    std::string contents;
    // No piece holds a newline, and the size counts bytes, with two for each é. The loop ends with
    // the first whole function that reaches 2,000,000.
    for (int i = 0; contents.size() < 2'000'000; ++i) {
        contents += "function f" + std::to_string(i) + "(a,b){var s=\"\u00e9t\u00e9\",n=[1,2];return a>b?s:n}";
    }
    const auto file = folder.write("one-line.min.js", contents);

    test::RunningProgram program({{file.string()}, {{"QUORVEL_AUTOSAVE_DELAY", "0.3"}}});
    ASSERT_TRUE(program.waitForWindow("one-line.min.js")) << program.exitDescription();
    ASSERT_TRUE(program.focusWindow("one-line.min.js"));
    // The caret must stand before the first byte, since the file is expected to be "z" followed by
    // the old contents.
    program.pressKey(XK_Home, false, true);
    program.type("z");
    // The whole file is compared, so an added final newline or a re-encoded é would fail as well.
    EXPECT_TRUE(test::waitForFileContents(file, "z" + contents, 60s))
        << "the typed key never reached the file, or the file changed otherwise";
    const auto status = program.stop(SIGTERM, 60s);
    // Stops the test here if there is no status, as the next line dereferences it.
    ASSERT_TRUE(status) << "SIGTERM did not end the program";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.exitDescription();
}

} // namespace
} // namespace quorvel
