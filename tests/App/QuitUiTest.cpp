// Quitting in the real program: Ctrl+Q goes through the one termination path, which keeps what the user typed, and
// a quit from the keyboard whose autosave fails leaves the program running and says why; a quit that a signal asks
// for ends anyway, keeping the text for the next launch. A question or a Save panel left open never holds the quit
// up: it is answered with Cancel and the typed text is saved at once.

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "Support/X11Windows.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::logTail;
using test::RunningProgram;

struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;

    // The autosave timer set far off: only the quit saves.
    RunningProgram::Options options(std::vector<std::string> arguments) const
    {
        return {std::move(arguments), {{"QUORVEL_AUTOSAVE_DELAY", "600"}}};
    }
};

TEST(Quit, CtrlQAutosavesTheEditedAndUntitledDocumentsThenQuits)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("notes.txt", "kept\n");
    RunningProgram program(session.options({file.string()}));
    ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription();
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.type("typed ");
    program.pressKey(XK_n, false, true);
    ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.log();
    ASSERT_TRUE(program.focusWindow("Untitled.txt"));
    program.type("an idea");
    RunningProgram::waitForStillDisplay(5s); // the text is drawn: the view has it

    program.pressKey(XK_q, false, true);
    const auto status = program.waitForExit(30s);
    ASSERT_TRUE(status) << "still running after Ctrl+Q";
    EXPECT_TRUE(test::exitedCleanly(status)) << program.exitDescription();
    EXPECT_EQ(test::readFile(file), "typed kept\n");
    const auto untitled = session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" / "Untitled.txt";
    EXPECT_EQ(test::readFile(untitled), "an idea");
}

TEST(Quit, AQuitWhoseAutosaveFailsKeepsTheProgramAndTheTextAndSaysWhy)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("shared.txt", "one\n");
    RunningProgram program(session.options({file.string()}));
    ASSERT_TRUE(program.waitForWindow("shared.txt")) << program.exitDescription();
    ASSERT_TRUE(program.focusWindow("shared.txt"));
    program.type("mine ");
    std::this_thread::sleep_for(50ms);
    // Another program changes the file: the autosave at quit must not overwrite it.
    session.folder.write("shared.txt", "theirs\n");

    program.pressKey(XK_q, false, true);
    ASSERT_TRUE(program.waitForLog("terminationAutosaveFailed")) << program.log();
    ASSERT_TRUE(program.waitForWindow("Quorvel", 10s)) << "an alert says why";
    RunningProgram::screenshotForReview("quit-autosave-failed");
    EXPECT_TRUE(program.isRunning());
    EXPECT_EQ(test::readFile(file), "theirs\n");

    // The user dismisses the alert and saves anyway: the text typed is still there.
    ASSERT_TRUE(program.dismissAlert());
    ASSERT_TRUE(program.focusWindow("shared.txt"));
    program.pressKey(XK_s, false, true);
    ASSERT_TRUE(program.waitForLog("changed on disk since it was opened", 10s))
        << "saving over the other program's change asks first\n"
        << program.log();
    ASSERT_TRUE(program.waitForWindow("Quorvel", 10s));
    ASSERT_TRUE(program.focusWindow("Quorvel"));
    program.pressKey(XK_Tab);
    program.pressKey(XK_space);
    EXPECT_TRUE(test::waitForFileContents(file, "mine one\n", 10s)) << test::readFile(file);
    EXPECT_TRUE(program.isRunning());
}

// Ways to make a save into work/notes.txt fail behind the program's back that work as root too, where no permission
// keeps a write out.
struct SpoiledSave
{
    const char *name;
    std::function<void(const std::filesystem::path &folder, const std::filesystem::path &file)> spoil;
    // What the file's place holds afterwards (absent: no file there).
    std::optional<std::string> onDisk;
    // Undoes it, if the user must, before saving again.
    std::function<void(const std::filesystem::path &folder)> mend;
    bool savingAsksFirst; // the file holds another program's text: Save asks before replacing it
};

const std::vector<SpoiledSave> &spoiledSaves()
{
    static const std::vector<SpoiledSave> cases = {
        {"changed-on-disk",
         [](const std::filesystem::path &, const std::filesystem::path &file) { std::ofstream(file) << "theirs\n"; },
         "theirs\n", nullptr, true},
        {"folder-replaced-by-a-file",
         [](const std::filesystem::path &folder, const std::filesystem::path &) {
             std::filesystem::remove_all(folder);
             std::ofstream(folder) << "not a folder\n";
         },
         std::nullopt,
         [](const std::filesystem::path &folder) {
             std::filesystem::remove(folder);
             std::filesystem::create_directory(folder);
         },
         false},
    };
    return cases;
}

// The user saves in the window that came back: what it shows goes into the file (after the question where the file
// holds another program's text), and the kept copy goes away.
void saveTheTextThatCameBack(RunningProgram &program, const SpoiledSave &row, const std::filesystem::path &file,
                             const std::filesystem::path &autosaved)
{
    if (row.mend) {
        row.mend(file.parent_path());
    }
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.pressKey(XK_s, false, true);
    if (row.savingAsksFirst) {
        ASSERT_TRUE(program.waitForLog("changed on disk since it was opened", 10s)) << logTail(program.log());
        ASSERT_TRUE(program.waitForWindow("Quorvel", 10s));
        EXPECT_EQ(test::readFile(file), *row.onDisk) << "nothing is written before the user says so";
        ASSERT_TRUE(program.focusWindow("Quorvel"));
        program.pressKey(XK_Tab);
        program.pressKey(XK_space);
    }
    EXPECT_TRUE(test::waitForFileContents(file, "typed kept\n", 10s)) << test::readFile(file);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         std::filesystem::exists(autosaved) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(std::filesystem::exists(autosaved)) << "saved: the kept copy is not wanted any more";
}

// A quit from the keyboard whose save into the file fails keeps the typed text in the autosave folder before the
// alert shows: a kill that follows (the machine shutting down) loses nothing, and the next launch shows the text in
// a window tied to its file, edited. The file keeps what the other program put there until the user saves.
TEST(Quit, AQuitWhoseSaveFailsAndAKillThatFollowsLoseNothingTheNextLaunchShowsTheText)
{
    QUORVEL_REQUIRE_DISPLAY();
    for (const auto &row : spoiledSaves()) {
        SCOPED_TRACE(row.name);
        Session session;
        const auto file = session.folder.write("work/notes.txt", "kept\n");
        const auto folder = file.parent_path();
        const auto autosaved = session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" / "notes.txt";
        {
            RunningProgram program(session.options({file.string()}));
            ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription();
            ASSERT_TRUE(program.focusWindow("notes.txt"));
            program.type("typed ");
            // The window's viewer has handed every key to the document.
            ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=11")) << logTail(program.log());
            row.spoil(folder, file);

            program.pressKey(XK_q, false, true);
            ASSERT_TRUE(program.waitForLog("terminationAutosaveFailed")) << logTail(program.log());
            ASSERT_TRUE(program.waitForWindow("Quorvel", 10s)) << "an alert says why";
            EXPECT_TRUE(program.isRunning());
            RunningProgram::screenshotForReview(std::string("quit-save-failed-") + row.name);
            ASSERT_TRUE(program.stop(SIGKILL, 10s));
        }
        EXPECT_EQ(test::readFile(autosaved), "typed kept\n");
        if (row.onDisk) {
            EXPECT_EQ(test::readFile(file), *row.onDisk);
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }

        // The next launch brings the window back with the typed text, and leaves the file alone.
        RunningProgram program(session.options({}));
        ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("unsavedContentsRestored")) << logTail(program.log());
        RunningProgram::screenshotForReview(std::string("quit-save-failed-relaunched-") + row.name);
        if (row.onDisk) {
            EXPECT_EQ(test::readFile(file), *row.onDisk);
        }
        saveTheTextThatCameBack(program, row, file, autosaved);
        EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }
}

// A quit that a signal asks for (a session manager's SIGTERM before its SIGKILL, SIGHUP when the terminal goes) has
// no one to answer an alert: a save that cannot succeed does not hold it up. The text the file could not take is
// kept, the program ends by itself, and the next launch shows the text in its window, edited, saying why it is not
// in the file; the file keeps what the other program put there until the user saves.
TEST(Quit, ASignalEndsTheProgramThoughASaveFailsAndTheNextLaunchShowsTheTextAndWhy)
{
    QUORVEL_REQUIRE_DISPLAY();

    struct Case
    {
        const SpoiledSave &spoiled;
        int signal;
        bool afterAQuitFromTheKeyboard; // the signal comes while the alert of a failed Ctrl+Q is shown
    };

    const Case cases[] = {
        {spoiledSaves()[0], SIGTERM, false},
        {spoiledSaves()[1], SIGHUP, false},
        {spoiledSaves()[0], SIGTERM, true},
    };
    for (const Case &quit : cases) {
        const SpoiledSave &row = quit.spoiled;
        SCOPED_TRACE(std::string(row.name) + " " + strsignal(quit.signal) +
                     (quit.afterAQuitFromTheKeyboard ? " after Ctrl+Q" : ""));
        Session session;
        const auto file = session.folder.write("work/notes.txt", "kept\n");
        const auto autosaved = session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" / "notes.txt";
        {
            RunningProgram program(session.options({file.string()}));
            ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription();
            ASSERT_TRUE(program.focusWindow("notes.txt"));
            program.type("typed ");
            ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=11")) << logTail(program.log());
            row.spoil(file.parent_path(), file);
            if (quit.afterAQuitFromTheKeyboard) {
                program.pressKey(XK_q, false, true);
                ASSERT_TRUE(program.waitForLog("terminationAutosaveFailed")) << logTail(program.log());
                ASSERT_TRUE(program.waitForWindow("Quorvel", 10s)) << "an alert says why";
            }

            const auto status = program.stop(quit.signal);
            ASSERT_TRUE(status) << "still running\n" << logTail(program.log());
            EXPECT_TRUE(test::exitedCleanly(status)) << program.exitDescription();
            EXPECT_NE(program.log().find("terminationAutosaveKeptElsewhere document=notes.txt"), std::string::npos)
                << logTail(program.log());
            EXPECT_EQ(program.log().find("alertShown") != std::string::npos, quit.afterAQuitFromTheKeyboard)
                << logTail(program.log());
        }
        EXPECT_EQ(test::readFile(autosaved), "typed kept\n");
        if (row.onDisk) {
            EXPECT_EQ(test::readFile(file), *row.onDisk);
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }

        const int redBefore = RunningProgram::pixelsOfColour(255, 209, 209);
        RunningProgram program(session.options({}));
        ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("unsavedContentsRestored")) << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("documentWindowSaveErrorRestored document=notes.txt")) << logTail(program.log());
        EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(255, 209, 209, redBefore + 200, 10s))
            << "the window's status bubble says the file was not saved";
        RunningProgram::screenshotForReview(std::string("signal-quit-save-failed-relaunched-") + row.name);
        if (row.onDisk) {
            EXPECT_EQ(test::readFile(file), *row.onDisk);
        }
        saveTheTextThatCameBack(program, row, file, autosaved);
        EXPECT_TRUE(test::exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }
}

bool askToRevert(RunningProgram &program)
{
    return program.askToRevertFromTheMenu("notes.txt");
}

TEST(Quit, AQuestionOrSavePanelLeftOpenIsCancelledAndTheQuitSavesTheTypedTextAtOnce)
{
    QUORVEL_REQUIRE_DISPLAY();

    struct Case
    {
        const char *name;
        bool untitled; // the text is typed into a new untitled window, else into notes.txt
        // Leaves the question or panel open; false when it did not show.
        std::function<bool(RunningProgram &)> ask;
        // Begins the quit; the wait status of the program's end.
        std::function<std::optional<int>(RunningProgram &)> quit;
    };

    const auto bySignal = [](int number) {
        return [number](RunningProgram &program) { return program.stop(number, 10s); };
    };
    const auto ctrlQOnTheAlert = [](RunningProgram &program) -> std::optional<int> {
        if (!program.focusWindow("Quorvel")) {
            return std::nullopt;
        }
        program.pressKey(XK_q, false, true);
        return program.waitForExit(10s);
    };
    const auto closeUntitled = [](RunningProgram &program) {
        program.pressKey(XK_w, false, true);
        return program.waitForLog("alertShown message=Do you want to save the changes", 10s) &&
               program.waitForWindow("Quorvel", 10s);
    };
    // The Save panel that the close alert's "Save…" opens.
    const auto closeUntitledThenSave = [closeUntitled](RunningProgram &program) {
        if (!closeUntitled(program) || !program.focusWindow("Quorvel")) {
            return false;
        }
        program.pressKey(XK_Return);
        const bool shown = program.waitForWindow("Save As", 10s);
        RunningProgram::waitForStillDisplay(5s); // drawn
        return shown;
    };
    const auto saveAs = [](RunningProgram &program) {
        program.pressKey(XK_s, true, true);
        const bool shown = program.waitForWindow("Save As", 10s);
        RunningProgram::waitForStillDisplay(5s); // drawn
        return shown;
    };
    const Case cases[] = {
        {"revert-sigterm", false, askToRevert, bySignal(SIGTERM)},
        {"revert-ctrl-q", false, askToRevert, ctrlQOnTheAlert},
        {"revert-sighup", false, askToRevert, bySignal(SIGHUP)},
        {"close-untitled-sigterm", true, closeUntitled, bySignal(SIGTERM)},
        {"close-untitled-save-panel-sigterm", true, closeUntitledThenSave, bySignal(SIGTERM)},
        {"save-as-sigterm", true, saveAs, bySignal(SIGTERM)},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        Session session;
        const auto file = session.folder.write("notes.txt", "kept\n");
        RunningProgram program(session.options({file.string()}));
        ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription();
        std::string window = "notes.txt";
        if (row.untitled) {
            ASSERT_TRUE(program.focusWindow("notes.txt"));
            program.pressKey(XK_n, false, true);
            ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << logTail(program.log());
            window = "Untitled.txt";
        }
        ASSERT_TRUE(program.focusWindow(window));
        program.type("typed ");
        RunningProgram::waitForStillDisplay(5s);
        ASSERT_TRUE(row.ask(program)) << logTail(program.log());
        RunningProgram::screenshotForReview(std::string("quit-with-open-question-") + row.name);

        const auto status = row.quit(program);
        ASSERT_TRUE(status) << "the quit waited behind the question\n" << logTail(program.log());
        EXPECT_TRUE(test::exitedCleanly(status)) << program.exitDescription();
        if (row.untitled) {
            EXPECT_EQ(test::readFile(file), "kept\n");
            const auto autosaved =
                session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" / "Untitled.txt";
            EXPECT_EQ(test::readFile(autosaved), "typed ");
        } else {
            EXPECT_EQ(test::readFile(file), "typed kept\n");
            EXPECT_NE(program.log().find("documentRevertCancelled"), std::string::npos) << logTail(program.log());
        }
    }
}

} // namespace
} // namespace quorvel
