// The real program, driven as a user drives it: once a file's text is shown, the document lets the text viewer
// hold its bytes, and saving, reverting and quitting still write exactly the bytes the user has.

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

#include "Support/X11Windows.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::exitedCleanly;
using test::logTail;
using test::RunningProgram;

// A text in UTF-16, little-endian, with its byte-order mark.
std::string utf16le(const std::string &ascii)
{
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// File ▸ Revert to Saved from the keyboard (F10 opens the first menu, Right the File menu), then the alert's
// Revert button by its mnemonic.
bool revertFromTheMenu(RunningProgram &program, const std::string &window)
{
    if (!program.askToRevertFromTheMenu(window) || !program.focusWindow("Quorvel")) {
        return false;
    }
    RunningProgram::waitForStillDisplay(5s); // the question is drawn and takes keys
    program.pressKey(XK_r, false, false, true);
    return program.waitForLog("documentReverted", 10s);
}

// How many lines of the log hold `text`.
size_t occurrences(const std::string &log, const std::string &text)
{
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool waitForOccurrences(const RunningProgram &program, const std::string &text, size_t count,
                        std::chrono::milliseconds timeout = 30s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (occurrences(program.log(), text) < count) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(DocumentBytes, TheViewerHoldsAnOpenedFilesBytesAndSaveAndRevertWriteThemExactly)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    // UTF-16 with a mark, Windows line endings and no final newline: any re-encoding slip changes the bytes.
    const std::string original = utf16le("one\r\ntwo\r\nthree");
    const auto file = folder.write("notes.txt", original);
    RunningProgram::Options options;
    options.arguments = {file.string()};
    options.environment["QUORVEL_AUTOSAVE_DELAY"] = "600"; // only the saves asked for write the file
    RunningProgram program(options);
    ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
    const std::string held = "documentBytesHeldByViewer bytes=" + std::to_string(original.size());
    ASSERT_TRUE(program.waitForLog(held)) << logTail(program.log());

    // Typing is an edit; saving writes it in the file's own encoding, mark and line endings.
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.type("X");
    const std::string saved = utf16le("Xone\r\ntwo\r\nthree");
    ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=" + std::to_string(saved.size())))
        << logTail(program.log());
    program.pressKey(XK_s, false, true);
    ASSERT_TRUE(test::waitForFileContents(file, saved, 10s)) << logTail(program.log());
    const std::string heldAgain = "documentBytesHeldByViewer bytes=" + std::to_string(saved.size());
    ASSERT_TRUE(waitForOccurrences(program, heldAgain, 1)) << logTail(program.log());

    // More typing, then Revert to Saved: the text read again is the saved one, and the viewer holds it again.
    program.type("Y");
    ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=" + std::to_string(saved.size() + 2)))
        << logTail(program.log());
    ASSERT_TRUE(revertFromTheMenu(program, "notes.txt")) << logTail(program.log());
    ASSERT_TRUE(waitForOccurrences(program, heldAgain, 2)) << logTail(program.log());
    RunningProgram::screenshotForReview("reverted-utf16-file");
    EXPECT_EQ(test::readFile(file), saved);

    // Typing after the revert starts from the saved text, and a save writes it byte for byte.
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.pressKey(XK_Home, false, true); // the revert kept the caret after "Xo"
    program.type("Z");
    const std::string last = utf16le("ZXone\r\ntwo\r\nthree");
    ASSERT_TRUE(program.waitForLog("viewerDataChanged bytes=" + std::to_string(last.size()))) << logTail(program.log());
    program.pressKey(XK_s, false, true);
    EXPECT_TRUE(test::waitForFileContents(file, last, 10s)) << logTail(program.log());

    // Quitting writes nothing more and loses nothing.
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    EXPECT_EQ(test::readFile(file), last);
}

// Every save leaves the document clean and the viewer holding the saved bytes in its place; undo after a save, a
// revert and the saves after them still write exactly the text the user has.
TEST(DocumentBytes, AfterEverySaveTheViewerHoldsTheSavedBytesAndUndoRevertAndSaveWriteExactly)
{
    QUORVEL_REQUIRE_DISPLAY();
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    // UTF-8 with a byte-order mark, Windows line endings and letters outside ASCII.
    const std::string original = "\xEF\xBB\xBF"
                                 "caf\xC3\xA9 cr\xC3\xA8me\r\nsecond line\r\n";
    const auto file = folder.write("notes.txt", original);
    RunningProgram::Options options;
    options.arguments = {file.string()};
    options.environment["QUORVEL_AUTOSAVE_DELAY"] = "600"; // only the saves asked for write the file
    RunningProgram program(options);
    ASSERT_TRUE(program.waitForWindow("notes.txt")) << program.exitDescription() << logTail(program.log());
    const auto held = [](const std::string &bytes) {
        return "documentBytesHeldByViewer bytes=" + std::to_string(bytes.size());
    };
    const auto changed = [](const std::string &bytes) {
        return "viewerDataChanged bytes=" + std::to_string(bytes.size());
    };
    ASSERT_TRUE(waitForOccurrences(program, held(original), 1)) << logTail(program.log());

    // Typing, then Ctrl+S: the file gets the text in its own encoding, mark and line endings, and the viewer holds
    // the saved bytes again.
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.type("X");
    const std::string saved = "\xEF\xBB\xBF"
                              "Xcaf\xC3\xA9 cr\xC3\xA8me\r\nsecond line\r\n";
    ASSERT_TRUE(waitForOccurrences(program, changed(saved), 1)) << logTail(program.log());
    program.pressKey(XK_s, false, true);
    ASSERT_TRUE(test::waitForFileContents(file, saved, 10s)) << logTail(program.log());
    ASSERT_TRUE(waitForOccurrences(program, held(saved), 1)) << logTail(program.log());
    RunningProgram::screenshotForReview("saved-and-held-again");

    // Undo after the save is an edit back to the text read; saving it writes the first bytes again.
    program.pressKey(XK_z, false, true);
    ASSERT_TRUE(waitForOccurrences(program, changed(original), 1)) << logTail(program.log());
    program.pressKey(XK_s, false, true);
    ASSERT_TRUE(test::waitForFileContents(file, original, 10s)) << logTail(program.log());
    ASSERT_TRUE(waitForOccurrences(program, held(original), 2)) << logTail(program.log());

    // More typing, then Revert to Saved: the file's text comes back, and the viewer holds it.
    program.type("Y");
    ASSERT_TRUE(waitForOccurrences(program, changed(saved), 2)) << logTail(program.log());
    ASSERT_TRUE(revertFromTheMenu(program, "notes.txt")) << logTail(program.log());
    ASSERT_TRUE(waitForOccurrences(program, held(original), 3)) << logTail(program.log());
    EXPECT_EQ(test::readFile(file), original);

    // Typing at the end and a last save write the text byte for byte; quitting writes nothing more.
    ASSERT_TRUE(program.focusWindow("notes.txt"));
    program.pressKey(XK_End, false, true);
    program.type("Z");
    const std::string last = original + "Z";
    ASSERT_TRUE(waitForOccurrences(program, changed(last), 3)) << logTail(program.log());
    program.pressKey(XK_s, false, true);
    ASSERT_TRUE(test::waitForFileContents(file, last, 10s)) << logTail(program.log());
    ASSERT_TRUE(waitForOccurrences(program, held(last), 2)) << logTail(program.log());
    RunningProgram::screenshotForReview("saved-after-revert");
    EXPECT_TRUE(exitedCleanly(program.stop(SIGTERM))) << logTail(program.log());
    EXPECT_EQ(test::readFile(file), last);
}

} // namespace
} // namespace quorvel
