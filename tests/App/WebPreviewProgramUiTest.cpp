// The real program with an HTML or JavaScript file: the page is shown beside the source, follows what the user
// types about a second later without holding the typing up, and shows the page's script errors.

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::RunningProgram;

bool hasDisplay()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

// Waits until at least `count` pixels of the colour are on the display; false after `timeout`.
bool waitForColour(unsigned char red, unsigned char green, unsigned char blue, int count,
                   std::chrono::milliseconds timeout)
{
    for (auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
        if (RunningProgram::pixelsOfColour(red, green, blue) >= count) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string tail(const std::string &log, size_t lines = 30)
{
    size_t position = log.size();
    for (size_t n = 0; n <= lines && position != std::string::npos && position > 0; ++n) {
        position = log.rfind('\n', position - 1);
    }
    return position == std::string::npos ? log : log.substr(position);
}

size_t occurrences(const std::string &log, const std::string &text)
{
    size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
};

TEST(WebPreviewProgram, AnHTMLFilesPageFollowsTypingAndShowsItsScriptErrors)
{
    if (!hasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    Session session;
    const std::string page = "<!doctype html><html><body style='background: rgb(20, 160, 90)'>"
                             "<h1>Hello preview</h1></body></html>\n";
    const auto file = session.folder.write("page.html", page);
    RunningProgram program({{file.string()}, {{"QUORVEL_AUTOSAVE_DELAY", "0.3"}}});
    ASSERT_TRUE(program.waitForWindow("page.html")) << program.exitDescription() << tail(program.log());
    ASSERT_TRUE(waitForColour(20, 160, 90, 20000, 15s))
        << "the page is painted beside its source" << tail(program.log());
    RunningProgram::screenshotForReview("web-preview-program");

    // Typing a style in front of the page: every key reaches the source at once, the page follows after the
    // typing delay.
    ASSERT_TRUE(program.focusWindow("page.html"));
    const std::string style = "<style>body { background: rgb(40, 70, 200) !important }</style>";
    program.type(style, 10ms);
    const auto typed = Clock::now();
    ASSERT_TRUE(waitForColour(40, 70, 200, 20000, 10s)) << tail(program.log());
    const auto followed = Clock::now() - typed;
    EXPECT_GE(followed, 500ms) << "the page waits for a pause in the typing";
    EXPECT_LT(followed, 4s);
    EXPECT_LT(RunningProgram::pixelsOfColour(20, 160, 90), 1000);
    EXPECT_TRUE(test::waitForFileContents(file, style + page, 10s)) << "no key was held up or lost";

    // A script error in the page is shown with its line.
    const int redBefore = RunningProgram::pixelsOfColour(255, 209, 209);
    program.type("<script>\nnoSuchFunction()</script>", 10ms);
    ASSERT_TRUE(program.waitForLog("previewUncaughtException", 10s)) << tail(program.log());
    ASSERT_TRUE(waitForColour(255, 209, 209, redBefore + 200, 5s)) << "the page error's bubble";
    RunningProgram::screenshotForReview("web-preview-program-page-error");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(WebPreviewProgram, AKilledWebProcessIsReportedAndReloadFileBringsThePageBack)
{
    if (!hasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    Session session;
    const auto file =
        session.folder.write("crash.html", "<body style='background: rgb(20, 160, 90)'>still here</body>");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("crash.html")) << program.exitDescription() << tail(program.log());
    ASSERT_TRUE(waitForColour(20, 160, 90, 20000, 15s)) << tail(program.log());

    const auto processes = RunningProgram::webContentProcessesOf(program.pid());
    ASSERT_FALSE(processes.empty());
    const int redBefore = RunningProgram::pixelsOfColour(255, 209, 209);
    for (const pid_t pid : processes) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(program.waitForLog("viewerReady success=false", 10s)) << tail(program.log());
    EXPECT_TRUE(waitForColour(255, 209, 209, redBefore + 200, 5s)) << "the failure is shown";
    RunningProgram::screenshotForReview("web-preview-program-crashed");
    ASSERT_TRUE(program.isRunning());

    // Reload File (Control-R) brings the page back in a new web content process (the dead one's last frame may
    // still be on the screen: the log tells when the new page has loaded).
    const std::string finished = "localHTMLNavigationFinished file=crash.html";
    const size_t loadsBefore = occurrences(program.log(), finished);
    ASSERT_TRUE(program.focusWindow("crash.html"));
    program.pressKey(XK_r, false, true);
    for (auto deadline = Clock::now() + 15s;
         Clock::now() < deadline && occurrences(program.log(), finished) == loadsBefore;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(occurrences(program.log(), finished), loadsBefore) << tail(program.log());
    EXPECT_FALSE(RunningProgram::webContentProcessesOf(program.pid()).empty()) << "a new web content process";
    EXPECT_TRUE(waitForColour(20, 160, 90, 20000, 15s)) << "the page is back" << tail(program.log());
    EXPECT_LT(RunningProgram::pixelsOfColour(255, 209, 209), redBefore + 200) << "the failure is gone";
    EXPECT_EQ(test::readFile(file), "<body style='background: rgb(20, 160, 90)'>still here</body>");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(WebPreviewProgram, AJavaScriptFileRunsInAPageBesideItsSource)
{
    if (!hasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    Session session;
    const auto file =
        session.folder.write("paint.js", "document.documentElement.style.background = 'rgb(200, 120, 20)';\n");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("paint.js")) << program.exitDescription() << tail(program.log());
    EXPECT_TRUE(waitForColour(200, 120, 20, 20000, 15s)) << "the script ran in the preview" << tail(program.log());
    RunningProgram::screenshotForReview("web-preview-program-script");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

} // namespace
} // namespace quorvel
