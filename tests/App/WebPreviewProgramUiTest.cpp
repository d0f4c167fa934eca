// The real program with an HTML or JavaScript file: the page is shown beside the source, follows what the user
// types about a second later without holding the typing up, and shows the page's script errors.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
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
using test::logTail;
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

// Where a colour shows inside a window: the bounding box of its pixels (absent when none).
std::optional<RunningProgram::Frame> areaOfColour(RunningProgram &program, const RunningProgram::Frame &frame,
                                                  uint32_t colour)
{
    const auto pixels = program.pixels(frame);
    int left = frame.width, top = frame.height, right = -1, bottom = -1;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (pixels[static_cast<size_t>(y * frame.width + x)] == colour) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    return RunningProgram::Frame{frame.x + left, frame.y + top, right - left + 1, bottom - top + 1};
}

using test::eventually;

// A 4×4 PNG of rgb(200, 30, 160).
std::string png()
{
    gsize length = 0;
    guchar *bytes = g_base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEUlEQVR4nGM4IbcAjhiI4wAAfJIYYXEoSYwAAAAASUVORK5CYII=",
        &length);
    std::string made(reinterpret_cast<const char *>(bytes), length);
    g_free(bytes);
    return made;
}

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
    ASSERT_TRUE(program.waitForWindow("page.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 15s))
        << "the page is painted beside its source" << logTail(program.log());
    RunningProgram::screenshotForReview("web-preview-program");

    // Typing a style in front of the page: every key reaches the source at once, the page follows after the
    // typing delay.
    ASSERT_TRUE(program.focusWindow("page.html"));
    const std::string style = "<style>body { background: rgb(40, 70, 200) !important }</style>";
    program.type(style, 10ms);
    const auto typed = Clock::now();
    ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(40, 70, 200, 20000, 10s)) << logTail(program.log());
    const auto followed = Clock::now() - typed;
    EXPECT_GE(followed, 500ms) << "the page waits for a pause in the typing";
    EXPECT_LT(followed, 4s);
    EXPECT_LT(RunningProgram::pixelsOfColour(20, 160, 90), 1000);
    EXPECT_TRUE(test::waitForFileContents(file, style + page, 10s)) << "no key was held up or lost";

    // A script error in the page is shown with its line.
    const int redBefore = RunningProgram::pixelsOfColour(255, 209, 209);
    program.type("<script>\nnoSuchFunction()</script>", 10ms);
    ASSERT_TRUE(program.waitForLog("previewUncaughtException", 10s)) << logTail(program.log());
    ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(255, 209, 209, redBefore + 200, 5s)) << "the page error's bubble";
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
    ASSERT_TRUE(program.waitForWindow("crash.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 15s)) << logTail(program.log());

    const auto processes = RunningProgram::webContentProcessesOf(program.pid());
    ASSERT_FALSE(processes.empty());
    const int redBefore = RunningProgram::pixelsOfColour(255, 209, 209);
    for (const pid_t pid : processes) {
        ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(program.waitForLog("viewerReady success=false", 10s)) << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(255, 209, 209, redBefore + 200, 5s)) << "the failure is shown";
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
    EXPECT_GT(occurrences(program.log(), finished), loadsBefore) << logTail(program.log());
    EXPECT_FALSE(RunningProgram::webContentProcessesOf(program.pid()).empty()) << "a new web content process";
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 15s))
        << "the page is back" << logTail(program.log());
    EXPECT_LT(RunningProgram::pixelsOfColour(255, 209, 209), redBefore + 200) << "the failure is gone";
    EXPECT_EQ(test::readFile(file), "<body style='background: rgb(20, 160, 90)'>still here</body>");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(WebPreviewProgram, FilePrintWithThePreviewFocusedPrintsThePage)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("print.html", "<body style='background: rgb(20, 160, 90)'>to paper</body>");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("print.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 15s)) << logTail(program.log());
    const auto frame = program.windowFrame("print.html");
    ASSERT_TRUE(frame);
    const auto page = areaOfColour(program, *frame, 0x14A05A);
    ASSERT_TRUE(page);
    ASSERT_TRUE(program.focusWindow("print.html"));
    const size_t focused = occurrences(program.log(), "previewResponderChanged");
    program.click(page->x + page->width / 2, page->y + page->height / 2);
    ASSERT_TRUE(eventually([&] { return occurrences(program.log(), "previewResponderChanged") > focused; }))
        << "the page took the focus" << logTail(program.log());
    program.pressKey(XK_p, false, true);
    ASSERT_TRUE(program.waitForLog("htmlViewerPrintOperation", 10s)) << logTail(program.log());
    const auto dialog = program.waitForOtherWindow("print.html", 20s);
    ASSERT_TRUE(dialog) << logTail(program.log());
    EXPECT_EQ(*dialog, "Print");
    RunningProgram::screenshotForReview("web-preview-print-dialog");
    ASSERT_TRUE(program.focusWindow(*dialog));
    program.pressKey(XK_Escape);
    EXPECT_TRUE(eventually([&] { return program.windowTitles() == std::vector<std::string>{"print.html"}; }))
        << "the cancelled dialog goes";
    EXPECT_EQ(program.log().find("alertShown"), std::string::npos) << logTail(program.log());
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// Quit and start again: the file the user let the preview load loads again without asking, and the page is
// scrolled where it was.
TEST(WebPreviewProgram, ThePreviewsFileDecisionsAndScrollComeBackAfterARestart)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.folder.write("site/pictures/mark.png", png());
    const auto file = session.folder.write(
        "site/index.html", "<!doctype html><html><body style='margin: 0'>\n"
                           "<img src='pictures/mark.png' style='display: block; width: 300px; height: 300px'>\n"
                           "<div style='height: 700px; background: rgb(20, 160, 90)'></div>\n"
                           "<div style='height: 4000px; background: rgb(40, 70, 200)'></div>\n</body></html>\n");
    const std::map<std::string, std::string> environment{{"QUORVEL_AUTOSAVE_DELAY", "0.2"}};
    const auto store = session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "restoration.json";
    {
        RunningProgram program({{file.string()}, environment});
        ASSERT_TRUE(program.waitForWindow("index.html")) << program.exitDescription() << logTail(program.log());
        const auto frame = program.windowFrame("index.html");
        ASSERT_TRUE(frame);
        // The image waits: the slate bubble with its "Load All" at the right end of its text row.
        std::optional<RunningProgram::Frame> bubble;
        ASSERT_TRUE(eventually([&] { return (bubble = areaOfColour(program, *frame, 0xE8F0F7)).has_value(); }))
            << logTail(program.log());
        RunningProgram::screenshotForReview("web-preview-restart-waiting");
        EXPECT_EQ(RunningProgram::pixelsOfColour(200, 30, 160), 0);
        program.click(bubble->x + bubble->width - 21 - 18, bubble->y + bubble->height - 10);
        ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(200, 30, 160, 30000, 10s))
            << "the image loads" << logTail(program.log());

        // Scrolled down into the blue part of the page.
        const auto page = areaOfColour(program, *frame, 0x14A05A);
        ASSERT_TRUE(page);
        program.click(page->x + page->width / 2, page->y + page->height / 2, 5, 60);
        ASSERT_TRUE(eventually([&] {
            return RunningProgram::pixelsOfColour(40, 70, 200) > 20000 &&
                   RunningProgram::pixelsOfColour(20, 160, 90) < 100;
        })) << logTail(program.log());
        RunningProgram::screenshotForReview("web-preview-restart-before");
        ASSERT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }
    const std::string stored = test::readFile(store);
    EXPECT_NE(stored.find("subfolders"), std::string::npos) << "the grant is kept with the window";

    RunningProgram program({{}, environment});
    ASSERT_TRUE(program.waitForWindow("index.html")) << program.exitDescription() << logTail(program.log());
    EXPECT_TRUE(eventually([&] {
        return RunningProgram::pixelsOfColour(40, 70, 200) > 20000 && RunningProgram::pixelsOfColour(20, 160, 90) < 100;
    })) << "scrolled where it was"
        << logTail(program.log());
    RunningProgram::screenshotForReview("web-preview-restart-after");
    EXPECT_TRUE(program.waitForLog("previewPermissionServed scope=subfolders", 5s)) << logTail(program.log());
    EXPECT_EQ(program.log().find("previewPermissionWaiting"), std::string::npos) << "the image did not ask again";
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// Where the status bubble's "Load All" is once a request waits: at the right end of the slate bubble's text row.
bool clickLoadAll(RunningProgram &program, const std::string &window)
{
    const auto frame = program.windowFrame(window);
    std::optional<RunningProgram::Frame> bubble;
    if (!frame || !eventually([&] { return (bubble = areaOfColour(program, *frame, 0xE8F0F7)).has_value(); })) {
        return false;
    }
    program.click(bubble->x + bubble->width - 21 - 18, bubble->y + bubble->height - 10);
    return true;
}

// A page that names its own address relatively in its history calls (as client-side routers and slide shows do)
// keeps its address: fragments, queries and its own file name change the page's location, and going back returns
// to the entry before. Another document's address is still refused, and what the page loads afterwards still asks.
TEST(WebPreviewProgram, APagesOwnHistoryChangesItsOwnAddress)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.folder.write("site/pictures/mark.png", png());
    const auto file = session.folder.write(
        "site/router.html",
        "<!doctype html><html><body style='background: rgb(20, 160, 90)'>\n<script>\nconst seen = [];\n"
        "const note = (name, change) => {\n"
        "    try { change(); seen.push(name + '=' + location.search + location.hash); }\n"
        "    catch (error) { seen.push(name + ':' + error.name); }\n};\n"
        "note('replace', () => history.replaceState(null, '', '#/1'));\n"
        "note('push', () => history.pushState({}, '', '#/2'));\n"
        "note('query', () => history.replaceState({}, '', '?view=all'));\n"
        "note('own', () => history.pushState({}, '', 'router.html?own#x'));\n"
        "note('path', () => history.replaceState({}, '', location.pathname + location.search + '#y'));\n"
        "note('other', () => history.pushState({}, '', 'elsewhere.html'));\n"
        "addEventListener('popstate', () => {\n"
        "    seen.push('back=' + location.search + location.hash);\n"
        "    new Image().src = 'pictures/mark.png';\n"
        "    throw new Error('history ' + seen.join(' '));\n});\n"
        "history.back();\n</script></body></html>\n");
    RunningProgram program({{file.string()}, {{"QUORVEL_LOG_PRIVATE", "1"}}});
    ASSERT_TRUE(program.waitForWindow("router.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("Error: history ", 15s)) << logTail(program.log());
    EXPECT_NE(program.log().find("Error: history replace=#/1 push=#/2 query=?view=all own=?own#x path=?own#y "
                                 "other:SecurityError back=?view=all\n"),
              std::string::npos)
        << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("previewPermissionWaiting scope=subfolders", 10s))
        << "the picture asks as before" << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 10s)) << logTail(program.log());
    RunningProgram::screenshotForReview("web-preview-own-history");
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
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
    ASSERT_TRUE(program.waitForWindow("paint.js")) << program.exitDescription() << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(200, 120, 20, 20000, 15s))
        << "the script ran in the preview" << logTail(program.log());
    RunningProgram::screenshotForReview("web-preview-program-script");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A script file that imports and exports runs as a module: what it imports from its own folder loads, and what it
// imports from a subfolder asks first, in the status bubble, as any other file of the page does. A module runs once
// its page is there, so it finds the page's body.
TEST(WebPreviewProgram, AScriptFileThatIsAModuleRunsAsOneAndItsImportsAskAsOtherFilesDo)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.folder.write("app/paint.js", "export const paint = (colour) => { document.body.style.background = colour; "
                                         "document.documentElement.style.background = colour; };\n");
    session.folder.write("app/parts/colour.js", "export default 'rgb(200, 120, 20)';\n");
    const auto file = session.folder.write(
        "app/main.js",
        "// Paints the page.\nimport { paint } from './paint.js';\nimport colour from './parts/colour.js';\n"
        "paint(colour);\nexport const painted = true;\n");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("main.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("previewPermissionWaiting scope=subfolders", 15s))
        << "the import from the subfolder waits" << logTail(program.log());
    EXPECT_NE(program.log().find("previewPermissionServed scope=folder"), std::string::npos) << logTail(program.log());
    ASSERT_TRUE(clickLoadAll(program, "main.js")) << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(200, 120, 20, 20000, 15s))
        << "the module ran with its imports" << logTail(program.log());
    RunningProgram::screenshotForReview("web-preview-module-script");
    EXPECT_EQ(program.log().find("previewUncaughtException"), std::string::npos) << logTail(program.log());
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// Three files as tabs of one window: the C file's editor page behind its hidden sidebar waits unloaded, and the two
// tabs behind it make neither their viewers nor their pages; no web content process runs until a page is needed.
// Choosing a tab with Control-Tab makes its viewer and loads its page, which then follows what is typed beside it.
TEST(WebPreviewProgram, PagesOfTabsNotShownStartNoWebProcessUntilTheirTabIsChosen)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto source = session.folder.write("first.c", "int main(void)\n{\n    return 0;\n}\n");
    const std::string page = "<body style='background: rgb(20, 160, 90)'>second</body>\n";
    const auto html = session.folder.write("second.html", page);
    const auto script =
        session.folder.write("third.js", "document.documentElement.style.background = 'rgb(200, 120, 20)';\n");
    RunningProgram program({{source.string(), html.string(), script.string()}, {{"QUORVEL_AUTOSAVE_DELAY", "0.3"}}});
    ASSERT_TRUE(program.waitForWindow("first.c")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLPageHeldBack file=first.c.html")) << logTail(program.log());
    const std::string log = program.log();
    EXPECT_EQ(occurrences(log, "documentWindowViewerWaitsForShow"), 3u) << logTail(log);
    EXPECT_EQ(log.find("presentation=htmlPreview"), std::string::npos) << "the tabs behind make no viewer";
    EXPECT_EQ(log.find("presentation=javaScriptPreview"), std::string::npos) << logTail(log);
    EXPECT_EQ(log.find("localHTMLLoadStarted"), std::string::npos) << logTail(log);
    EXPECT_TRUE(RunningProgram::webContentProcessesOf(program.pid()).empty()) << "no page is loaded yet";

    // The next tab: its page loads, in a web content process of its own, and shows.
    ASSERT_TRUE(program.focusWindow("first.c"));
    program.pressKey(XK_Tab, false, true);
    ASSERT_TRUE(program.waitForWindow("second.html", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished file=second.html")) << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 15s)) << logTail(program.log());
    RunningProgram::screenshotForReview("web-preview-program-chosen-tab");
    EXPECT_EQ(RunningProgram::webContentProcessesOf(program.pid()).size(), 1u);

    // Its page follows the typing beside it (a click into the source, above the page, puts the caret there).
    ASSERT_TRUE(program.focusWindow("second.html"));
    const auto window = program.windowFrame("second.html");
    ASSERT_TRUE(window);
    program.click(window->x + window->width / 2, window->y + 120);
    program.pressKey(XK_Home, false, true);
    const std::string style = "<style>body { background: rgb(40, 70, 200) !important }</style>";
    program.type(style, 10ms);
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(40, 70, 200, 20000, 15s)) << logTail(program.log());
    EXPECT_TRUE(test::waitForFileContents(html, style + page, 10s));

    // The last tab's script runs once its tab is chosen; the C page still waits behind its hidden sidebar.
    program.pressKey(XK_Tab, false, true);
    ASSERT_TRUE(program.waitForWindow("third.js", 10s)) << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(200, 120, 20, 20000, 15s)) << logTail(program.log());
    EXPECT_EQ(RunningProgram::webContentProcessesOf(program.pid()).size(), 2u);
    EXPECT_EQ(program.log().find("localHTMLPageReleased file=first.c.html"), std::string::npos);
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A script of megabytes gets its page made away from the main thread: it still runs in the preview, and what is
// typed at its end runs when the preview follows the typing.
TEST(WebPreviewProgram, ALargeScriptRunsInThePreviewAndWhatIsTypedAtItsEndRunsToo)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string script;
    while (script.size() < 2'000'000) {
        script += "// A comment line that makes the script large enough to be put in its page in the background.\n";
    }
    script += "document.documentElement.style.background = 'rgb(200, 120, 20)';\n";
    const auto file = session.folder.write("large.js", script);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("large.js")) << program.exitDescription() << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(200, 120, 20, 20000, 20s))
        << "the large script ran in the preview" << logTail(program.log());

    ASSERT_TRUE(program.focusWindow("large.js"));
    program.pressKey(XK_End, false, true);
    program.type("document.documentElement.style.background = 'rgb(20, 120, 200)';");
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(20, 120, 200, 20000, 20s))
        << "the typed line ran in the preview" << logTail(program.log());
    RunningProgram::screenshotForReview("web-preview-program-large-script");
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription() << logTail(program.log());
}

// Typing into a script that keeps its page busy, as a very large one does while it loads: the page does not answer
// when the typing pauses, so the preview is replaced by a new one. The old page goes on running in the background
// and, when it is done, writes to its document; that message must not reach the preview that has gone. The new
// page runs the typed script, and every key reaches the file.
TEST(WebPreviewProgram, TypingIntoABusyScriptReplacesItsPageAndTheOldPagesMessagesGoNowhere)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const std::string script = "const busyUntil = Date.now() + 5000;\n"
                               "while (Date.now() < busyUntil) {}\n"
                               "document.write('<p>done</p>');\n"
                               "document.documentElement.style.background = 'rgb(200, 120, 20)';\n";
    const auto file = session.folder.write("busy.js", script);
    RunningProgram program({{file.string()}, {{"QUORVEL_AUTOSAVE_DELAY", "0.3"}}});
    ASSERT_TRUE(program.waitForWindow("busy.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLTemporaryFileLoaded")) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("busy.js"));
    program.type("0;");
    ASSERT_TRUE(program.waitForLog("webPreviewReplaced", 10s))
        << "the busy page did not answer when the typing paused" << logTail(program.log());

    // The old page ends its loop and writes within seconds; the new one paints once its own loop is over.
    const bool painted =
        eventually([&] { return !program.isRunning() || RunningProgram::pixelsOfColour(200, 120, 20) >= 20000; }, 20s);
    ASSERT_TRUE(program.isRunning()) << program.exitDescription() << logTail(program.log());
    EXPECT_TRUE(painted) << "the new page ran the typed script" << logTail(program.log());
    EXPECT_TRUE(test::waitForFileContents(file, "0;" + script, 10s)) << test::readFile(file);
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription() << logTail(program.log());
}

} // namespace
} // namespace quorvel
