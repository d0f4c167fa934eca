// Where Save As opens in the real program, proved by saving there from the keyboard: beside the document's file,
// in the folder the window's folder browser lists, or else in the user's documents folder (never in the folder
// the program was started in).

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::logTail;
using test::RunningProgram;

TEST(SavePanel, SaveAsOpensBesideTheFileInTheBrowsedFolderOrInTheDocumentsFolder)
{
    QUORVEL_REQUIRE_DISPLAY();

    struct Case
    {
        const char *name;
        const char *argument; // under the session's folder
        const char *window;   // the window typed into
        const char *saved;    // where the new file lands, under the session's folder
        const char *contents;
    };

    const Case cases[] = {
        {"file", "project/notes.txt", "notes.txt", "project/copy.txt", "typed kept\n"},
        {"folder-browser", "project", "Untitled.txt", "project/copy.txt", "typed "},
        {"untitled", "", "Untitled.txt", "home/Documents/copy.txt", "typed "},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        test::IsolatedEnvironment environment;
        test::TemporaryFolder folder;
        folder.write("project/notes.txt", "kept\n");
        std::filesystem::create_directories(folder.path() / "home" / "Documents");
        RunningProgram::Options options;
        if (*row.argument) {
            options.arguments = {(folder.path() / row.argument).string()};
        }
        options.environment = {{"HOME", (folder.path() / "home").string()}, {"QUORVEL_AUTOSAVE_DELAY", "600"}};
        RunningProgram program(options);
        ASSERT_TRUE(program.waitForWindow(row.window)) << program.exitDescription() << logTail(program.log());
        if (std::string(row.window) == "Untitled.txt" && *row.argument) {
            ASSERT_TRUE(program.waitForLog("folderBrowserRootReadFinished")) << logTail(program.log());
        }
        ASSERT_TRUE(program.focusWindow(row.window));
        program.type("typed ");
        program.pressKey(XK_s, true, true);
        ASSERT_TRUE(program.waitForWindow("Save As", 10s)) << logTail(program.log());
        RunningProgram::waitForStillDisplay(5s); // drawn, its folder read
        RunningProgram::screenshotForReview(std::string("save-as-opens-in-") + row.name);
        ASSERT_TRUE(program.focusWindow("Save As"));
        program.pressKey(XK_a, false, true); // the whole proposed name
        program.type("copy.txt\n");
        EXPECT_TRUE(test::waitForFileContents(folder.path() / row.saved, row.contents, 10s))
            << test::readFile(folder.path() / row.saved) << logTail(program.log());
    }
}

} // namespace
} // namespace quorvel
