// Closing the window of an edited untitled document in the real program, from the keyboard: the alert offers
// "Save…" (Return), "Cancel" (Escape) and "Close Without Saving" (Alt+C); only that last one gives the text up, and
// the window goes only once its text is in a file or given up.

#include <chrono>
#include <filesystem>
#include <map>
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
using test::logTail;
using test::RunningProgram;

constexpr const char *question = "alertShown message=Do you want to save the changes you made to “Untitled.txt”?";

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Ctrl+W in the untitled window, up to the alert it asks with (the `count`th time it asks).
bool closeAndWaitForTheQuestion(RunningProgram &program, size_t count)
{
    if (!program.focusWindow("Untitled.txt")) {
        return false;
    }
    program.pressKey(XK_w, false, true);
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (occurrences(program.log(), question) >= count) {
            return program.waitForWindow("Quorvel", 10s) && program.focusWindow("Quorvel");
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Return on the alert opens the Save panel; false when it did not show.
bool chooseSave(RunningProgram &program)
{
    program.pressKey(XK_Return);
    if (!program.waitForWindow("Save As", 10s)) {
        return false;
    }
    RunningProgram::waitForStillDisplay(5s); // drawn, its folder read
    return program.focusWindow("Save As");
}

// The whole proposed name replaced and the panel answered.
void saveAs(RunningProgram &program, const std::string &name)
{
    program.pressKey(XK_a, false, true);
    program.type(name + "\n");
}

TEST(WindowClosing, AnEditedUntitledWindowGoesOnlyOnceItsTextIsSavedOrGivenUp)
{
    QUORVEL_REQUIRE_DISPLAY();

    enum class Answer
    {
        save,
        closeWithoutSaving,
        cancel,
        cancelTheSavePanel,
    };

    struct Case
    {
        const char *name;
        Answer answer;
        bool closes;
    };

    const Case cases[] = {
        {"save", Answer::save, true},
        {"close-without-saving", Answer::closeWithoutSaving, true},
        {"cancel", Answer::cancel, false},
        {"cancel-the-save-panel", Answer::cancelTheSavePanel, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        test::IsolatedEnvironment environment;
        test::TemporaryFolder folder;
        const auto documents = folder.path() / "home" / "Documents";
        std::filesystem::create_directories(documents);
        RunningProgram::Options options;
        options.environment = {{"HOME", (folder.path() / "home").string()}, {"QUORVEL_AUTOSAVE_DELAY", "600"}};
        RunningProgram program(options);
        ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.focusWindow("Untitled.txt"));
        program.type("typed text");
        RunningProgram::waitForStillDisplay(5s); // the text is drawn: the view has it

        ASSERT_TRUE(closeAndWaitForTheQuestion(program, 1)) << logTail(program.log());
        RunningProgram::screenshotForReview(std::string("close-untitled-alert-") + row.name);
        switch (row.answer) {
            case Answer::save:
                ASSERT_TRUE(chooseSave(program)) << logTail(program.log());
                RunningProgram::screenshotForReview("close-untitled-save-panel");
                saveAs(program, "kept.txt");
                break;
            case Answer::closeWithoutSaving:
                program.pressKey(XK_c, false, false, true);
                break;
            case Answer::cancel:
                program.pressKey(XK_Escape);
                break;
            case Answer::cancelTheSavePanel:
                ASSERT_TRUE(chooseSave(program)) << logTail(program.log());
                program.pressKey(XK_Escape);
                break;
        }

        if (row.closes) {
            EXPECT_TRUE(test::exitedCleanly(program.waitForExit(20s)))
                << "the last window closed" << logTail(program.log());
            if (row.answer == Answer::save) {
                EXPECT_EQ(test::readFile(documents / "kept.txt"), "typed text");
            } else {
                EXPECT_TRUE(std::filesystem::is_empty(documents)) << "nothing saved";
            }
            continue;
        }

        // The window stays with its text, still edited: closing asks again, and saving then writes all of it.
        const std::vector<std::string> windowAlone{"Untitled.txt"};
        for (auto deadline = std::chrono::steady_clock::now() + 10s; program.isRunning() &&
                                                                     program.windowTitles() != windowAlone &&
                                                                     std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(program.isRunning()) << program.exitDescription();
        EXPECT_EQ(program.windowTitles(), windowAlone) << "alert and panel gone";
        EXPECT_TRUE(std::filesystem::is_empty(documents));
        ASSERT_TRUE(program.focusWindow("Untitled.txt"));
        program.type(" and more");
        RunningProgram::waitForStillDisplay(5s);
        ASSERT_TRUE(closeAndWaitForTheQuestion(program, 2)) << "still edited: it asks again" << logTail(program.log());
        ASSERT_TRUE(chooseSave(program)) << logTail(program.log());
        saveAs(program, "kept.txt");
        EXPECT_TRUE(test::exitedCleanly(program.waitForExit(20s)))
            << "the last window closed" << logTail(program.log());
        EXPECT_EQ(test::readFile(documents / "kept.txt"), "typed text and more");
    }
}

// An edited file is written in place before its window goes, with no question; its document goes with the window,
// so opening the file again (from a second launch) shows it in a new window, with the saved text.
TEST(WindowClosing, AClosedEditedFileIsSavedAndOpensAgain)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    const auto file = folder.write("notes.txt", "kept\n");
    const std::map<std::string, std::string> slowAutosave = {{"QUORVEL_AUTOSAVE_DELAY", "600"}};
    RunningProgram program({.arguments = {file.string()}, .environment = slowAutosave});
    ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.pressKey(XK_n, false, true); // a second window keeps the program running
    ASSERT_TRUE(program.waitForLog("activeDocumentWindowChanged number=2, title=Untitled.txt"))
        << logTail(program.log());
    // Back to the file's window, once the program has made it the active one (Ctrl+W goes there).
    const std::string activeAgain = "activeDocumentWindowChanged number=1, title=notes.txt";
    const size_t before = occurrences(program.log(), activeAgain);
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         occurrences(program.log(), activeAgain) == before && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GT(occurrences(program.log(), activeAgain), before) << logTail(program.log());
    program.type("typed ");
    RunningProgram::waitForStillDisplay(5s);
    program.pressKey(XK_w, false, true);
    ASSERT_TRUE(test::waitForFileContents(file, "typed kept\n", 10s)) << test::readFile(file) << logTail(program.log());
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         program.windowFrame("notes.txt") && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(program.windowFrame("notes.txt")) << "the window went";
    EXPECT_FALSE(program.windowFrame("Quorvel")) << "nothing asked";

    RunningProgram second({.arguments = {file.string()}, .environment = slowAutosave});
    EXPECT_TRUE(program.waitForWindow("notes.txt", 20s)) << logTail(program.log());
    RunningProgram::screenshotForReview("closed-file-opened-again");
    second.waitForExit(30s);
    EXPECT_TRUE(program.isRunning());
}

} // namespace
} // namespace quorvel
