// The web engine and the media libraries are loaded when a window first needs them: an empty start maps none of
// them, the first HTML file's preview loads them and is painted, and a module that cannot be loaded is named in
// an alert while its document stays open as text.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/keysym.h>

#include "Support/X11Windows.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::logTail;
using test::RunningProgram;

// The libraries of WebKitGTK, FFmpeg and libvips, and the program's module that links them.
const std::vector<std::string> deferredLibraries = {
    "libwebkitgtk-6.0", "libjavascriptcoregtk-6.0",
    "libavcodec",       "libavformat",
    "libavutil",        "libavfilter",
    "libswscale",       "libswresample",
    "libvips",          "quorvel-web-viewers.so",
};

// The deferred libraries the process has mapped now, from its memory map.
std::vector<std::string> mappedDeferredLibraries(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::vector<std::string> mapped;
    for (std::string line; std::getline(maps, line);) {
        for (const auto &library : deferredLibraries) {
            if (line.find("/" + library) != std::string::npos &&
                std::find(mapped.begin(), mapped.end(), library) == mapped.end()) {
                mapped.push_back(library);
            }
        }
    }
    return mapped;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const auto &name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

const std::string page = "<!doctype html><html><body style='background: rgb(20, 160, 90)'>"
                         "<h1>Loaded when needed</h1></body></html>\n";

TEST(WebViewerModule, AnEmptyStartMapsNoWebOrMediaLibraryAndTheFirstPreviewLoadsThem)
{
    QUORVEL_REQUIRE_DISPLAY();
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "no session bus: the second launch would not reach the running program";
    }
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto file = folder.write("page.html", page);

    RunningProgram program({});
    ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("applicationDidFinishLaunching")) << logTail(program.log());
    // Whatever the start leaves for later (restoration, the catalogue, the first frames) has run by now.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(joined(mappedDeferredLibraries(program.pid())), "") << "mapped by an empty start";

    // The file manager hands the HTML file to the running program, as a second launch does.
    RunningProgram second({{file.string()}});
    EXPECT_TRUE(test::exitedCleanly(second.waitForExit(60s))) << second.exitDescription();
    ASSERT_TRUE(program.waitForWindow("page.html")) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("webViewerModuleLoaded")) << logTail(program.log());
    ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 20s))
        << "the page is painted beside its source" << logTail(program.log());
    RunningProgram::screenshotForReview("web-viewer-module-first-preview");
    const auto mapped = joined(mappedDeferredLibraries(program.pid()));
    EXPECT_NE(mapped.find("libwebkitgtk-6.0"), std::string::npos) << mapped;
    EXPECT_NE(mapped.find("quorvel-web-viewers.so"), std::string::npos) << mapped;
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// Files handed over at launch start the module loading only when one of them opens with a web viewer: a plain text
// file's window maps none of the libraries.
TEST(WebViewerModule, ATextFileOpenedAtLaunchMapsNoWebOrMediaLibrary)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto file = folder.write("notes.txt", "Plain notes, opened from the command line.\n");

    RunningProgram program({{file.string()}});
    ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("externalDocumentsPresented")) << logTail(program.log());
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(joined(mappedDeferredLibraries(program.pid())), "") << "mapped for a text file";
    EXPECT_EQ(program.log().find("webViewerModuleLoaded"), std::string::npos) << logTail(program.log());
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

TEST(WebViewerModule, AModuleThatCannotBeLoadedIsNamedInAnAlertAndTheDocumentStaysOpenAsText)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto file = folder.write("page.html", page);
    // A damaged installation: a file of the module's name that is not a loadable module.
    folder.write("modules/quorvel-web-viewers.so", std::string(4096, 'x'));

    RunningProgram program(
        {{file.string()},
         {{"QUORVEL_TEST_MODULE_FOLDER", (folder / "modules").string()}, {"QUORVEL_AUTOSAVE_DELAY", "0.3"}}});
    ASSERT_TRUE(program.waitForWindow("page.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("alertShown message=The web viewer module “quorvel-web-viewers.so” could not "
                                   "be loaded."))
        << logTail(program.log());
    ASSERT_TRUE(program.waitForWindow("Quorvel", 10s)) << "the alert is shown";
    const std::string log = program.log();
    EXPECT_NE(log.find("webViewerModuleLoadFailed"), std::string::npos) << logTail(log);
    EXPECT_NE(log.find("invalid ELF header"), std::string::npos) << "the system's reason" << logTail(log);
    RunningProgram::screenshotForReview("web-viewer-module-load-failed");

    // The user answers the alert and goes on editing the file as text; the edit is saved.
    ASSERT_TRUE(program.dismissAlert());
    ASSERT_TRUE(program.isRunning()) << program.exitDescription();
    ASSERT_TRUE(program.focusWindow("page.html"));
    const std::string typed = "<!-- kept -->";
    program.type(typed, 10ms);
    EXPECT_TRUE(test::waitForFileContents(file, typed + page, 10s)) << logTail(program.log());
    RunningProgram::screenshotForReview("web-viewer-module-load-failed-text");
    EXPECT_EQ(joined(mappedDeferredLibraries(program.pid())), "");
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// A large page's window shows its source without waiting for the preview: the module is loaded while the file is
// read, the preview begins once the source's first frame is on screen and then paints the page. The source is whole
// and editable: what is typed at its start is saved with every byte after it.
TEST(WebViewerModule, ALargePageShowsItsSourceFirstAndItsPreviewRightAfter)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    std::string large = "<!doctype html><html><body style='background: rgb(20, 160, 90)'>\n<h1>Large page</h1>\n";
    for (int i = 0; large.size() < 3'000'000; ++i) {
        large += "<p>Paragraph " + std::to_string(i) + " of a large page.</p>\n";
    }
    large += "</body></html>\n";
    const auto file = folder.write("large.html", large);

    RunningProgram program({{file.string()}, {{"QUORVEL_AUTOSAVE_DELAY", "0.3"}}});
    ASSERT_TRUE(program.waitForWindow("large.html")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(RunningProgram::waitForPixelsOfColour(20, 160, 90, 20000, 60s))
        << "the page is painted beside its source" << logTail(program.log());
    RunningProgram::screenshotForReview("web-viewer-module-large-page");
    const std::string log = program.log();
    EXPECT_NE(log.find("webViewerModuleLoaded early=true"), std::string::npos)
        << "loaded while the file was read" << logTail(log);
    const auto presented = log.find("externalDocumentsPresented");
    const auto begun = log.find("sidebarBegunAfterFirstFrame bytes=" + std::to_string(large.size()));
    ASSERT_NE(presented, std::string::npos) << logTail(log);
    ASSERT_NE(begun, std::string::npos) << logTail(log);
    EXPECT_LT(presented, begun) << "the preview began after the window was on screen";

    ASSERT_TRUE(program.focusWindow("large.html"));
    const std::string typed = "<!-- kept -->";
    program.type(typed, 10ms);
    EXPECT_TRUE(test::waitForFileContents(file, typed + large, 20s)) << logTail(program.log());
    EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

} // namespace
} // namespace quorvel
