// The real program, driven as a user drives it: files opened from the command line, real key events, signals
// and window-manager close requests. Whatever happens, what the user typed reaches the file, and a file the
// editor cannot read is never replaced.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "Platform/DisplayName.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::exitedCleanly;
using test::logTail;
using test::RunningProgram;

struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;

    RunningProgram::Options options(std::vector<std::string> arguments, const std::string &autosaveDelay = "0.3")
    {
        RunningProgram::Options result;
        result.arguments = std::move(arguments);
        if (!autosaveDelay.empty()) {
            result.environment["QUORVEL_AUTOSAVE_DELAY"] = autosaveDelay;
        }
        return result;
    }
};

TEST(EditingTrust, TypingAfterAnAutosaveIsSavedToo)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("notes.txt", "");
    RunningProgram program(session.options({file.string()}));
    ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.type("ABC");
    ASSERT_TRUE(test::waitForFileContents(file, "ABC", 10s)) << test::readFile(file);
    // The caret never moved: the typing goes on in the same undo step as before the autosave.
    program.type("DEF");
    EXPECT_TRUE(test::waitForFileContents(file, "ABCDEF", 10s)) << test::readFile(file);
    program.type("GH");
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    EXPECT_EQ(test::readFile(file), "ABCDEFGH");
}

TEST(EditingTrust, AFileTheEditorCannotReadIsNeverReplaced)
{
    QUORVEL_REQUIRE_DISPLAY();

    struct Case
    {
        const char *name;
        std::string bytes;
    };

    const Case cases[] = {
        {"latin1.c", "int caf\xE9 = 1;\n"},
        {"nul.txt", std::string("a\0b\n", 4)},
        {"broken.json", "{\"a\": \"\xC3\x28\"}\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        const auto file = session.folder.write(c.name, c.bytes);
        RunningProgram program(session.options({file.string()}));
        ASSERT_TRUE(program.waitForWindow(c.name)) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("viewerReady success=false")) << logTail(program.log());
        ASSERT_TRUE(program.focusWindow(c.name));
        program.type("zz\n");
        std::this_thread::sleep_for(1500ms); // several autosave intervals
        EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
        EXPECT_EQ(test::readFile(file), c.bytes);
        EXPECT_EQ(logTail(program.log()).find("viewerDataChanged"), std::string::npos) << logTail(program.log());
    }
}

// Files named as text whose bytes are not (zeros, as a disk image or a preallocated file has them): a large one is
// refused with its reason before a byte of it is read; a smaller one opens in the text viewer alone, which says it
// cannot show it. Neither is handed to a web page, and the program quits at once.
TEST(EditingTrust, AFileNamedAsTextThatIsNotTextIsRefusedOrShownWithoutBeingCopied)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const std::string zeros(64 * 1024, '\0');
    const auto large = session.folder.write("large.txt", zeros);
    std::filesystem::resize_file(large, 40 << 20);
    const auto small = session.folder.write("small.txt", zeros);
    std::filesystem::resize_file(small, 4 << 20);
    RunningProgram program(session.options({large.string(), small.string()}));
    ASSERT_TRUE(program.waitForLog("alertShown message=The file \u201clarge.txt\u201d couldn\u2019t be opened because "
                                   "it is too large. Its contents aren\u2019t text, and Quorvel shows such files byte "
                                   "by byte, up to 16 MB."))
        << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForWindow("small.txt")) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("viewerReady success=false")) << logTail(program.log());
    RunningProgram::screenshotForReview("not-text-refused");
    const std::string log = program.log();
    EXPECT_NE(log.find("presentation=text, type=public.data"), std::string::npos) << logTail(log);
    EXPECT_NE(log.find("documentRead bytes=4194304"), std::string::npos) << logTail(log);
    EXPECT_EQ(log.find("documentRead bytes=41943040"), std::string::npos) << "the large file is never read";
    EXPECT_EQ(log.find("localHTMLTemporaryFileLoaded"), std::string::npos) << "no page gets the bytes";

    // The alert is answered; the window stays, and quitting leaves both files as they were.
    ASSERT_TRUE(program.focusWindow("Quorvel"));
    program.pressKey(XK_Return);
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM, 10s))) << logTail(program.log());
    EXPECT_EQ(std::filesystem::file_size(large), 40u << 20);
    EXPECT_EQ(test::readFile(small), std::string(4 << 20, '\0'));
}

TEST(EditingTrust, EveryQuitSignalSavesTheLastTyping)
{
    QUORVEL_REQUIRE_DISPLAY();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Session session;
        const auto file = session.folder.write("draft.txt", "first\n");
        // The usual five seconds: the quit comes long before the timer.
        RunningProgram program(session.options({file.string()}, ""));
        ASSERT_TRUE(program.waitForWindow("draft.txt")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.focusWindow("draft.txt"));
        program.type("last words ");
        // Under load the key events can still be on their way: quit once the document holds all of them.
        ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=17")) << logTail(program.log());
        EXPECT_TRUE(exitedCleanly(program.stop(signal))) << logTail(program.log());
        EXPECT_EQ(test::readFile(file), "last words first\n");
    }
}

TEST(EditingTrust, ASaveRightAfterTypingWritesEveryKey)
{
    QUORVEL_REQUIRE_DISPLAY();
    // A text file alone in its window, and a page whose preview is a peer of the source.
    for (const char *name : {"notes.txt", "page.html"}) {
        SCOPED_TRACE(name);
        Session session;
        const auto file = session.folder.write(name, "<p>kept</p>\n");
        RunningProgram program(session.options({file.string()}, "600"));
        ASSERT_TRUE(program.waitForWindow(name)) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.focusWindow(name));
        program.type("<b>typed</b>", 5ms);
        program.pressKey(XK_s, false, true);
        EXPECT_TRUE(test::waitForFileContents(file, "<b>typed</b><p>kept</p>\n", 10s)) << test::readFile(file);
        EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
        EXPECT_EQ(test::readFile(file), "<b>typed</b><p>kept</p>\n");
    }
}

TEST(EditingTrust, AnUntitledDocumentIsKeptWhenTheProgramQuits)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    RunningProgram program(session.options({}, ""));
    ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("Untitled.txt"));
    program.type("an idea\n");
    ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=8")) << logTail(program.log());
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    const auto kept = session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" / "Untitled.txt";
    EXPECT_EQ(test::readFile(kept), "an idea\n") << logTail(program.log());
}

TEST(EditingTrust, AFailedAutosaveIsShownAndTheWindowCanStillBeClosed)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("shared.txt", "one\n");
    RunningProgram program(session.options({file.string()}));
    ASSERT_TRUE(program.waitForWindow("shared.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("shared.txt"));
    program.type("X");
    ASSERT_TRUE(test::waitForFileContents(file, "Xone\n", 10s));
    // Another program changes the file: the editor must not overwrite that change.
    std::this_thread::sleep_for(50ms);
    session.folder.write("shared.txt", "changed elsewhere\n");
    const int redBefore = RunningProgram::pixelsOfColour(255, 209, 209);
    program.type("Y");
    ASSERT_TRUE(program.waitForLog("documentAutosaveFailed")) << logTail(program.log());
    EXPECT_TRUE(RunningProgram::waitForPixelsOfColour(255, 209, 209, redBefore + 200, 10s))
        << "the status bubble shows the failure";
    RunningProgram::screenshotForReview("failed-autosave");

    // Closing asks; Cancel keeps the window and the edits.
    ASSERT_TRUE(program.requestClose("shared.txt"));
    ASSERT_TRUE(program.waitForWindow("Quorvel", 10s)) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("Quorvel"));
    RunningProgram::screenshotForReview("close-after-failed-autosave");
    program.pressKey(XK_Escape);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         program.isRunning() && program.windowFrame("Quorvel") && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(program.isRunning());
    EXPECT_FALSE(program.windowFrame("Quorvel")) << "the question went";
    EXPECT_TRUE(program.waitForWindow("shared.txt", 2s));

    // Closing again and choosing "Close Without Saving" closes it; the other program's change stays.
    ASSERT_TRUE(program.requestClose("shared.txt"));
    ASSERT_TRUE(program.waitForWindow("Quorvel", 10s)) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("Quorvel"));
    program.pressKey(XK_c, false, false, true);
    EXPECT_TRUE(exitedCleanly(program.waitForExit(20s))) << "the last window closed" << logTail(program.log());
    EXPECT_EQ(test::readFile(file), "changed elsewhere\n");
}

TEST(EditingTrust, AMissingFileIsReportedUntilTheUserDismissesIt)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    // A named pipe and a device with it: listed with their reasons, and the pipe never holds the launch up.
    const auto pipe = session.folder / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    RunningProgram program(
        session.options({(session.folder / "no-such-file.txt").string(), pipe.string(), "/dev/zero"}));
    ASSERT_TRUE(program.waitForWindow("Quorvel")) << program.exitDescription() << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("alertShown message=Items Not Opened")) << logTail(program.log());
    RunningProgram::screenshotForReview("items-not-opened");
    ASSERT_TRUE(program.isRunning()) << "the alert stays until it is answered";
    ASSERT_TRUE(program.focusWindow("Quorvel"));
    program.pressKey(XK_Return);
    EXPECT_TRUE(exitedCleanly(program.waitForExit(20s))) << logTail(program.log());
}

TEST(EditingTrust, ReturnKeepsTheFilesLineEndings)
{
    QUORVEL_REQUIRE_DISPLAY();

    struct Case
    {
        const char *name;
        std::string before;
        std::string typed;
        std::string after;
    };

    const Case cases[] = {
        {"crlf.txt", "a\r\nb\r\n", "x\n", "x\r\na\r\nb\r\n"},
        {"cr.txt", "a\rb\r", "x\n", "x\ra\rb\r"},
        {"lf.txt", "a\nb\n", "x\n", "x\na\nb\n"},
        {"none.txt", "ab", "x\n", "x\nab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        const auto file = session.folder.write(c.name, c.before);
        RunningProgram program(session.options({file.string()}));
        ASSERT_TRUE(program.waitForWindow(c.name)) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.focusWindow(c.name));
        program.type(c.typed);
        EXPECT_TRUE(test::waitForFileContents(file, c.after, 10s)) << test::readFile(file);
        EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    }
}

TEST(EditingTrust, ReturnInAnIndentedCRLFSourceFileAddsNoBareLineFeed)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("main.c", "int main(void) {\r\n}\r\n");
    RunningProgram program(session.options({file.string()}));
    ASSERT_TRUE(program.waitForWindow("main.c")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("main.c"));
    program.pressKey(XK_End);
    program.type("\nreturn 0;");
    ASSERT_TRUE(program.waitForLog("documentWritten")) << logTail(program.log());
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    const std::string saved = test::readFile(file);
    EXPECT_NE(saved.find("return 0;"), std::string::npos) << saved;
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i] == '\n') {
            ASSERT_TRUE(i > 0 && saved[i - 1] == '\r') << "bare line feed at " << i << " in " << saved;
        }
    }
}

// What the user has on screen, kept by the test as it types: text, caret, selection anchor and clipboard.
struct ScreenModel
{
    std::string text;
    size_t caret = 0;
    size_t anchor = 0; // == caret: no selection
    std::string clipboard;

    size_t selectionStart() const { return std::min(caret, anchor); }

    size_t selectionEnd() const { return std::max(caret, anchor); }

    void replaceSelection(const std::string &with)
    {
        const size_t start = selectionStart();
        text.replace(start, selectionEnd() - start, with);
        caret = anchor = start + with.size();
    }
};

// Random typing, Return, Tab, selections, copy, cut, paste and deletes, with autosaves every few hundred
// milliseconds and a SIGTERM at a random moment: the file on disk is only ever one of the texts the user had,
// never a mix of two and never empty, and after the quit it holds the last one.
TEST(EditingTrust, RandomEditsAutosavesAndAQuitAtAnyMomentKeepWhatWasOnScreen)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    // Return and Tab insert exactly a line feed and a tab.
    const auto settings = session.environment.root() / "XDG_CONFIG_HOME" / "quorvel" / "settings.json";
    std::filesystem::create_directories(settings.parent_path());
    std::ofstream(settings) << R"({"indentationMode": "off"})";
    const std::string initial = "start\n";
    const auto file = session.folder.write("random.txt", initial);
    RunningProgram program(session.options({file.string()}, "0.25"));
    ASSERT_TRUE(program.waitForWindow("random.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("random.txt"));

    const char *seedText = std::getenv("QUORVEL_TEST_SEED"); // another seed, to explore by hand
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20261217;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    ScreenModel model;
    model.text = initial;
    std::vector<std::string> history{model.text};
    const int quitAt = 150 + pick(150);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 .,;=()";

    for (int edit = 0; edit < quitAt; ++edit) {
        const bool selecting = model.caret != model.anchor;
        const int choice = pick(100);
        if (selecting && choice < 20) {
            program.pressKey(XK_c, false, true); // copy, then type over the selection
            model.clipboard = model.text.substr(model.selectionStart(), model.selectionEnd() - model.selectionStart());
            const char c = letters[static_cast<size_t>(pick(static_cast<int>(letters.size())))];
            program.type(std::string(1, c), 0ms);
            model.replaceSelection(std::string(1, c));
        } else if (selecting && choice < 45) {
            program.pressKey(XK_x, false, true);
            model.clipboard = model.text.substr(model.selectionStart(), model.selectionEnd() - model.selectionStart());
            model.replaceSelection("");
        } else if (selecting) {
            program.pressKey(choice < 70 ? XK_BackSpace : XK_Delete);
            model.replaceSelection("");
        } else if (choice < 50) {
            const char c = letters[static_cast<size_t>(pick(static_cast<int>(letters.size())))];
            program.type(std::string(1, c), 0ms);
            model.replaceSelection(std::string(1, c));
        } else if (choice < 58) {
            program.type("\n", 0ms);
            model.replaceSelection("\n");
        } else if (choice < 62) {
            program.type("\t", 0ms);
            model.replaceSelection("\t");
        } else if (choice < 68 && !model.clipboard.empty()) {
            program.pressKey(XK_v, false, true);
            model.replaceSelection(model.clipboard);
        } else if (choice < 76) {
            program.pressKey(XK_BackSpace);
            if (model.caret > 0) {
                model.anchor = model.caret - 1;
                model.replaceSelection("");
            }
        } else if (choice < 80) {
            program.pressKey(XK_Delete);
            if (model.caret < model.text.size()) {
                model.anchor = model.caret + 1;
                model.replaceSelection("");
            }
        } else if (choice < 86) {
            program.pressKey(XK_Left);
            model.caret = model.anchor = model.caret > 0 ? model.caret - 1 : 0;
        } else if (choice < 90) {
            program.pressKey(XK_Right);
            model.caret = model.anchor = std::min(model.caret + 1, model.text.size());
        } else if (choice < 95) {
            // A selection of a few characters to the left, consumed by the next edit.
            const int count = 1 + pick(4);
            for (int i = 0; i < count; ++i) {
                program.pressKey(XK_Left, true);
                if (model.caret > 0) {
                    --model.caret;
                }
            }
        } else {
            const bool toEnd = choice < 98;
            program.pressKey(toEnd ? XK_End : XK_Home, false, true);
            model.caret = model.anchor = toEnd ? model.text.size() : 0;
        }
        if (history.back() != model.text) {
            history.push_back(model.text);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + pick(40)));
        if (edit % 10 == 0) {
            const std::string onDisk = test::readFile(file);
            ASSERT_NE(std::find(history.begin(), history.end(), onDisk), history.end())
                << "after edit " << edit << " the file holds a text the user never had:\n"
                << onDisk;
        }
    }
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    const std::string saved = test::readFile(file);
    const auto found = std::find(history.begin(), history.end(), saved);
    ASSERT_NE(found, history.end()) << "the saved file is a text the user never had:\n" << saved;
    // Key events still on their way when the signal came may not have been seen: a few texts back at most.
    EXPECT_GE(found - history.begin(), static_cast<std::ptrdiff_t>(history.size()) - 4) << "saved:\n"
                                                                                        << saved << "\nlast:\n"
                                                                                        << history.back();
    EXPECT_FALSE(saved.empty());
}

// A large file's text view holds only a window of it; keys typed as soon as the window shows still find all of it:
// Control-End goes to the real end, and the save writes every byte the file held with the typing after it.
TEST(EditingTrust, ALargeFileIsWholeAndEditableAtItsEndAsSoonAsItsWindowShows)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string contents;
    contents.reserve(20'100'000);
    for (int i = 0; contents.size() < 20'000'000; ++i) {
        contents += "line " + std::to_string(i) + " of a large file, long enough to be like the lines of real code\n";
    }
    const auto file = session.folder.write("large.txt", contents);
    RunningProgram program(session.options({file.string()}, "600"));
    ASSERT_TRUE(program.waitForWindow("large.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("large.txt"));
    program.pressKey(XK_End, false, true);
    program.type("typed at the end", 5ms);
    program.pressKey(XK_s, false, true);
    EXPECT_TRUE(test::waitForFileContents(file, contents + "typed at the end", 60s))
        << test::readFile(file).size() << " bytes saved" << logTail(program.log());
    RunningProgram::screenshotForReview("large-file-typed-at-its-end");
    EXPECT_NE(program.log().find("textWindowed"), std::string::npos) << logTail(program.log());
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    EXPECT_TRUE(test::readFile(file) == contents + "typed at the end");
}

// Replace All over a large file by keys: the window still takes the keys typed right after it, each change is an
// undo step of its own, and undoing both after a save gives the file back its exact bytes.
TEST(EditingTrust, ReplaceAllInALargeFileKeepsTypingAndUndoesToTheExactBytesAfterASave)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string contents;
    contents.reserve(20'100'000);
    for (int i = 0; contents.size() < 20'000'000; ++i) {
        contents += "line " + std::to_string(i) + " holds a needle \xC3\xA9t\xC3\xA9, like the lines of real code\r\n";
    }
    std::string replaced;
    replaced.reserve(contents.size());
    for (size_t from = 0;;) {
        const size_t at = contents.find("needle", from);
        replaced.append(contents, from, at == std::string::npos ? std::string::npos : at - from);
        if (at == std::string::npos) {
            break;
        }
        replaced += "pin";
        from = at + 6;
    }
    const auto file = session.folder.write("large.txt", contents);
    RunningProgram program(session.options({file.string()}, ""));
    ASSERT_TRUE(program.waitForWindow("large.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("large.txt"));

    // Find and Replace, what to find, Tab to what replaces it, Tab past Replace to All.
    program.pressKey(XK_f, false, true, true);
    program.type("needle");
    program.pressKey(XK_Tab);
    program.type("pin");
    program.pressKey(XK_Tab);
    program.pressKey(XK_Tab);
    program.pressKey(XK_Return);
    RunningProgram::screenshotForReview("large-file-replacing-all");
    // Then close the bar and type in the text.
    program.pressKey(XK_Escape);
    program.type("Z", 5ms);
    ASSERT_TRUE(program.waitForLog("textFoundTextReplaced", 120s)) << logTail(program.log());
    RunningProgram::screenshotForReview("large-file-replaced-all");
    program.pressKey(XK_s, false, true);
    std::string saved;
    for (const auto deadline = std::chrono::steady_clock::now() + 120s;
         saved.size() != replaced.size() + 1 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(200ms);
        saved = test::readFile(file);
    }
    ASSERT_EQ(saved.size(), replaced.size() + 1);
    const size_t typed = saved.find('Z');
    ASSERT_NE(typed, std::string::npos);
    saved.erase(typed, 1);
    EXPECT_TRUE(saved == replaced) << "the typed key landed inside a replacement, or a match was left";

    // Two undo steps: the typing and Replace All, in either order; then the original bytes are saved.
    program.pressKey(XK_z, false, true);
    program.pressKey(XK_z, false, true);
    program.pressKey(XK_s, false, true);
    EXPECT_TRUE(test::waitForFileContents(file, contents, 120s)) << test::readFile(file).size() << " bytes saved";
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    EXPECT_TRUE(test::readFile(file) == contents);
}

// Another program moves an open file to the Trash (as a file manager does): the window follows it there and says
// so, and Ctrl+S saves into it there; nothing appears again at its old place.
TEST(EditingTrust, AnOpenFileAnotherProgramMovesToTheTrashIsSavedWhereItIsNow)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("proj/notes.txt", "old text\n");
    RunningProgram program(session.options({file.string()}, "0")); // no autosaves: only Ctrl+S writes
    ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("viewerReady success=true")) << logTail(program.log());

    const pid_t trasher = fork();
    ASSERT_GE(trasher, 0);
    if (trasher == 0) {
        execlp("gio", "gio", "trash", file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(trasher, &status, 0), trasher);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gio trash failed: " << status;
    const auto trashed = session.environment.root() / "XDG_DATA_HOME" / "Trash" / "files" / "notes.txt";
    ASSERT_TRUE(std::filesystem::exists(trashed)) << "the Trash is not the one of the test's own data folder";

    const std::string title = "notes.txt \u2014 " + DisplayName::folderOf(trashed);
    ASSERT_TRUE(program.waitForWindow(title, 10s)) << logTail(program.log());
    RunningProgram::screenshotForReview("open-file-trashed-elsewhere");
    ASSERT_TRUE(program.focusWindow(title));
    program.pressKey(XK_End, false, true);
    program.type("new line\n");
    program.pressKey(XK_s, false, true);
    EXPECT_TRUE(test::waitForFileContents(trashed, "old text\nnew line\n")) << logTail(program.log());
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written at the old place";
    EXPECT_EQ(test::readFile(trashed), "old text\nnew line\n");
}

TEST(EditingTrust, RegularEventsStayOffTheTerminal)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    auto options = session.options({});
    options.environment["G_MESSAGES_DEBUG"] = "";
    RunningProgram program(options);
    ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.exitDescription() << logTail(program.log());
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM)));
    const std::string log = logTail(program.log());
    EXPECT_EQ(log.find("main bundle="), std::string::npos) << log;
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 10) << log;
}

} // namespace
} // namespace quorvel
