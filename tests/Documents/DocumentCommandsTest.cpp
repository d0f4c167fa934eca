// The document's File menu commands (revert, re-read, display type, names, Save panel, saving, renaming, moving,
// duplicating, printing) with recording viewers and no display.

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Documents/Document.h"
#include "DocumentsFixture.h"
#include "Platform/Alert.h"
#include "Platform/Logger.h"
#include "Platform/Menu.h"
#include "Platform/PrintOperation.h"
#include "Platform/SavePanel.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UndoManager.h"

namespace quorvel {
namespace {

// The members are public because the test bodies live in derived classes, and some case tables
// call open and untitled through a plain DocumentCommandsTest reference, which protected access
// would not allow.
class DocumentCommandsTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
public:
    // The presenter captures this fixture and the panel responder captures a test's locals, so
    // neither may stay installed once the test is over.
    ~DocumentCommandsTest() override
    {
        platform::Alert::setPresenter({});
        platform::SavePanel::setResponderForTesting(nullptr);
    }

    // A document read from a file, with its window.
    std::shared_ptr<quorvel::Document> open(const std::string &name, const std::string &bytes)
    {
        // The cast gives null when the controller returns no document or one of another class, so
        // a test would stop at its first use.
        return std::dynamic_pointer_cast<quorvel::Document>(
            controller->openDocumentWithContentsOfURL(file(name, bytes), true).document);
    }

    std::shared_ptr<quorvel::Document> untitled(const std::string &type = UTType::plainText)
    {
        return std::dynamic_pointer_cast<quorvel::Document>(controller->showUntitledDocument(type, nullptr, {}, false));
    }

    // Alerts answered by a user who confirms or cancels; the texts shown are kept.
    void answerAlerts(bool confirm)
    {
        // An alert that offers no button to confirm is answered with false even when confirm is
        // true, so a plain failure message does not count as agreement. Each alert is kept as its
        // text followed by the button in brackets.
        platform::Alert::setPresenter({[this, confirm](const platform::Alert::Shown &shown, const std::string &button,
                                                       std::function<void(bool)> answered) {
                                           alerts.push_back(shown.messageText + " [" + button + "]");
                                           answered(confirm && !button.empty());
                                       },
                                       nullptr, nullptr, nullptr});
    }

    // An edit as the text viewer reports it: new bytes, one more change.
    static void edit(quorvel::Document &document, const std::string &bytes)
    {
        document.acceptData(bytes);
        document.updateChangeCount(platform::ChangeKind::Done);
    }

    // Runs the event loop for a fixed time, for checks that something did not happen, where there
    // is no condition to wait for.
    static void settle() { test::spinFor(std::chrono::milliseconds(30)); }

    // Grows over the whole test, because calling answerAlerts again replaces the answer but does
    // not clear the list.
    std::vector<std::string> alerts;
};

// Goes through the three outcomes in turn: cancelled, confirmed, and confirmed with the file gone.
// Each part starts from the state the one before it left.
TEST_F(DocumentCommandsTest, RevertToSavedAsksFirstThenReadsTheFileInEveryWindow)
{
    auto document = open("a.txt", "saved");
    edit(*document, "typed");
    LogCapture log;

    answerAlerts(false);
    document->revertToSavedFile();
    settle();
    EXPECT_EQ(alerts, std::vector<std::string>{"Revert “a.txt” to the file on disk? [Revert]"});
    EXPECT_EQ(document->data(), "typed");
    EXPECT_EQ(log.events("documentRevertCancelled").size(), 1u);

    answerAlerts(true);
    document->revertToSavedFile();
    settle();
    EXPECT_EQ(document->data(), "saved");
    EXPECT_FALSE(document->isDocumentEdited());
    // Searching backwards from position 0 matches just at the start, so this asks whether the last
    // viewer call begins with "data:saved".
    EXPECT_EQ(sourceViewers.back()->calls.back().rfind("data:saved", 0), 0u) << "the window shows the file again";
    ASSERT_EQ(log.events("documentReverted").size(), 1u);
    // The five bytes are the length of "saved".
    EXPECT_NE(log.events("documentReverted")[0].message.find("bytes=5"), std::string::npos);

    // A file that went away: the error is shown, the document keeps its text.
    edit(*document, "typed again");
    // The presenter still confirms, so the revert gets past the question and fails while reading.
    std::filesystem::remove(*document->fileURL());
    document->revertToSavedFile();
    settle();
    EXPECT_EQ(document->data(), "typed again");
    EXPECT_EQ(log.events("documentRevertFailed").size(), 1u);
    // Four alerts so far: the cancelled question, the two confirmed ones and the failure.
    ASSERT_EQ(alerts.size(), 4u);
    EXPECT_EQ(alerts.back().find("Revert"), std::string::npos) << "the failure is presented: " << alerts.back();

    // Only a document with a file can be reverted, edited or not.
    platform::MenuItem revert("Revert to Saved", "revertToSavedFile:");
    // The document still has its URL although the file was removed above, and the URL is what the
    // menu item depends on.
    EXPECT_TRUE(document->validateMenuItem(revert));
    EXPECT_FALSE(untitled()->validateMenuItem(revert));
}

// Re-reading takes the outside text when there are no unsaved edits. With unsaved edits it keeps
// them and reports no error; a missing file does report one, and the old text stays.
TEST_F(DocumentCommandsTest, AReReadAfterAnOutsideChangeNeverTouchesUnsavedWork)
{
    struct Case
    {
        const char *name;
        std::function<void(quorvel::Document &)> prepare;
        std::string expected;
        bool fails;
    };

    // The pause gives the rewritten file a later modification time than the one the document read.
    // The temporary stream closes at the end of its statement, so the new text is on disk before
    // the re-read starts.
    const auto changeOnDisk = [](quorvel::Document &document) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ofstream(*document.fileURL(), std::ios::trunc) << "outside";
    };
    const Case cases[] = {
        {"unchanged on disk", [](quorvel::Document &) {}, "inside", false},
        {"changed on disk", changeOnDisk, "outside", false},
        {"changed on disk while edited",
         [&](quorvel::Document &document) {
             edit(document, "edited");
             changeOnDisk(document);
         },
         "edited", false},
        {"gone", [](quorvel::Document &document) { std::filesystem::remove(*document.fileURL()); }, "inside", true},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new file name for each case keeps the controller from handing back a document that an
        // earlier case opened.
        auto document = open("file" + std::to_string(index++) + ".txt", "inside");
        c.prepare(*document);
        // The outer optional tells whether the callback has run, the inner one whether it brought
        // an error. Without the two levels, success and no answer yet would look the same.
        std::optional<std::optional<Error>> answer;
        document->rereadIfChangedOnDisk([&](const std::optional<Error> &error) { answer = error; });
        ASSERT_TRUE(test::spinUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->has_value(), c.fails);
        EXPECT_EQ(document->data(), c.expected);
    }
}

// An untitled document has no file to contradict, so a display style changes its type, its name
// and its viewer. A saved one keeps the type of its file, and the style is held in the state of
// its window.
TEST_F(DocumentCommandsTest, ADisplayStyleRetypesAnUntitledDocumentButOnlyTheWindowsOfASavedOne)
{
    LogCapture log;
    auto draft = untitled();
    auto draftWindow = controllerOf(*draft);
    EXPECT_EQ(draft->displayName(), "Untitled.txt");
    draft->applyDisplayStyle(UTType::html);
    EXPECT_EQ(draft->fileType(), UTType::html);
    EXPECT_FALSE(draftWindow->state().displayType) << "it shows what it is stored as";
    EXPECT_EQ(draftWindow->installedPresentation()->kind, AppConfiguration::Viewer::Kind::htmlPreview);
    EXPECT_EQ(draftWindow->window().title(), "Untitled.html");

    auto saved = open("page.txt", "<p>");
    auto savedWindow = controllerOf(*saved);
    saved->applyDisplayStyle(UTType::html);
    EXPECT_EQ(saved->fileType(), UTType::plainText);
    EXPECT_EQ(savedWindow->state().displayType, std::optional<std::string>(UTType::html));
    EXPECT_EQ(savedWindow->displayType(), UTType::html);
    // One event from the draft and one from the saved document; asking again for a style already
    // shown must not add a third.
    EXPECT_EQ(log.events("documentDisplayTypeChanged").size(), 2u);

    // The style a window already shows changes nothing; the stored type clears the explicit one.
    saved->applyDisplayStyle(UTType::html);
    EXPECT_EQ(log.events("documentDisplayTypeChanged").size(), 2u);
    saved->applyDisplayStyle(UTType::plainText);
    // Choosing the stored type removes the override instead of recording plain text as an explicit
    // choice.
    EXPECT_FALSE(savedWindow->state().displayType);

    // A menu of display types checks the one shown.
    for (const char *type : {UTType::plainText, UTType::html}) {
        platform::MenuItem item(type, "changeDisplayType:");
        item.setRepresentedObject(std::string(type));
        // Validation does two things here: it enables the item and sets its check mark. Both types
        // are enabled, but just the plain text item is checked, as the override was cleared above.
        EXPECT_TRUE(saved->validateMenuItem(item));
        EXPECT_EQ(item.state() == platform::MenuItem::State::on, std::string(type) == UTType::plainText) << type;
    }
    platform::MenuItem notAType("x", "changeDisplayType:");
    // A represented object that is no string names no type, so the command must leave the window
    // as it is.
    notAType.setRepresentedObject(42);
    saved->changeDisplayType(&notAType);
    EXPECT_FALSE(savedWindow->state().displayType);
}

// The numbers run on because the earlier untitled documents are still open: Untitled, Untitled 2,
// Untitled 3. A name that already has a fitting extension stays as it is, so page.htm does not
// turn into page.htm.html.
TEST_F(DocumentCommandsTest, TheSavePanelProposesANameWithTheTypesExtensionOnce)
{
    struct Case
    {
        // Takes the fixture as an argument so the table can be built before any document exists.
        // Each document is made inside the loop, and the numbering depends on that order.
        std::function<std::shared_ptr<quorvel::Document>(DocumentCommandsTest &)> make;
        const char *name;
        bool inFilesFolder;
    };

    const Case cases[] = {
        {[](DocumentCommandsTest &t) { return t.untitled(); }, "Untitled.txt", false},
        {[](DocumentCommandsTest &t) { return t.untitled(UTType::html); }, "Untitled 2.html", false},
        {[](DocumentCommandsTest &t) { return t.untitled(AppConfiguration::cssType); }, "Untitled 3.css", false},
        {[](DocumentCommandsTest &t) { return t.open("page.htm", "<p>"); }, "page.htm", true},
    };
    for (const auto &c : cases) {
        auto document = c.make(*this);
        platform::SavePanel::Options options;
        document->prepareSavePanel(options);
        EXPECT_EQ(options.nameFieldValue, c.name);
        // A folder is proposed for the document that came from a file; the untitled ones leave it
        // empty.
        EXPECT_EQ(options.directory.has_value(), c.inFilesFolder) << c.name;
    }
}

// One document goes through all the commands in order, and each step relies on the name and place
// the step before it gave the file.
TEST_F(DocumentCommandsTest, SaveAsRenameMoveAndDuplicateKeepTheTextAndNeverReplaceAFile)
{
    answerAlerts(false);
    auto document = untitled();
    edit(*document, "first text");
    std::vector<std::string> panels;
    std::optional<std::filesystem::path> choice = folder / "first.html";
    // The responder reads choice when a panel opens, so assigning to choice before a command
    // decides that command's answer.
    platform::SavePanel::setResponderForTesting([&](const platform::SavePanel::Options &options) {
        panels.push_back(options.title);
        return choice;
    });

    // Save on an untitled document asks where.
    document->performAction("saveDocument:", nullptr);
    // Saving finishes on the event loop, so the test waits for the URL before it looks at the
    // file.
    ASSERT_TRUE(test::spinUntil([&] { return document->fileURL().has_value(); }));
    settle();
    EXPECT_EQ(test::readFile(folder / "first.html"), "first text");
    EXPECT_EQ(document->fileType(), UTType::html) << "the new name decides the type";
    EXPECT_FALSE(document->isDocumentEdited());

    // Rename: the file moves; a name that is taken is refused and shown.
    folder.write("taken.html", "keep me");
    choice = folder / "taken.html";
    document->performAction("renameDocument:", nullptr);
    settle();
    // The refused rename leaves both files and the document's URL alone, and the one alert shows
    // that the user was told.
    EXPECT_EQ(test::readFile(folder / "taken.html"), "keep me");
    EXPECT_EQ(*document->fileURL(), folder / "first.html");
    EXPECT_EQ(alerts.size(), 1u);
    choice = folder / "second.html";
    document->performAction("renameDocument:", nullptr);
    // The URL changes when the move is done, so waiting for it makes the checks of the old and new
    // paths reliable.
    ASSERT_TRUE(test::spinUntil([&] { return *document->fileURL() == folder / "second.html"; }));
    EXPECT_FALSE(std::filesystem::exists(folder / "first.html"));
    EXPECT_EQ(test::readFile(folder / "second.html"), "first text");

    // Move To: a folder; the file keeps its name.
    std::filesystem::create_directories(folder / "inside");
    // Here the panel's answer is a folder rather than a new name, and second.html keeps its name
    // inside it.
    choice = folder / "inside";
    document->performAction("moveDocument:", nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return *document->fileURL() == folder / "inside" / "second.html"; }));
    // Rename is listed twice because the refused attempt also went through a panel; duplicating
    // further down needs none.
    EXPECT_EQ(panels, (std::vector<std::string>{"Save As", "Rename", "Rename", "Move To"}));

    // Duplicate: an untitled copy, edited, in a window of its own.
    edit(*document, "second text");
    document->performAction("duplicateDocument:", nullptr);
    auto copy = std::dynamic_pointer_cast<quorvel::Document>(controller->documents().back());
    ASSERT_NE(copy, document);
    EXPECT_FALSE(copy->fileURL());
    // The file still holds "first text", so the copy must come from the text in memory, unsaved
    // edit included.
    EXPECT_EQ(copy->data(), "second text");
    EXPECT_TRUE(copy->isDocumentEdited());
    EXPECT_EQ(copy->fileType(), UTType::html);
}

TEST_F(DocumentCommandsTest, SavingOverAFileChangedOnDiskNeedsTheUsersWord)
{
    auto document = open("a.txt", "old");
    edit(*document, "mine");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Replaces the file behind the document's back, so the document's edit and the file now
    // disagree.
    folder.write("a.txt", "theirs");
    // Cancelling comes first because it must leave the conflict standing; the second pass then
    // meets the same question and confirms it.
    for (bool confirm : {false, true}) {
        answerAlerts(confirm);
        document->performAction("saveDocument:", nullptr);
        // In the second pass the alerts of the first are still listed, so there the wait ends when
        // the document has no activity left.
        test::spinUntil([&] { return !alerts.empty() && !document->hasActivity(); });
        settle();
        EXPECT_EQ(test::readFile(folder / "a.txt"), confirm ? "mine" : "theirs");
        // A cancelled save keeps the document edited, so the user's text is still marked as
        // unsaved.
        EXPECT_EQ(document->isDocumentEdited(), !confirm);
    }
    EXPECT_EQ(alerts.front(), "“a.txt” changed on disk since it was opened or saved. [Save Anyway]");
}

TEST_F(DocumentCommandsTest, PrintingUsesTheViewersJobElseThePlainTextWhichMustBeUTF8)
{
    auto document = open("a.txt", "text");
    auto viewerJob = std::make_shared<PrintOperation>("from the viewer", "Monospace 12");
    sourceViewers.back()->printOperation = viewerJob;
    // The viewer's own job must come back as the same object, not as a copy or a plain text
    // version.
    EXPECT_EQ(document->printOperation({}), viewerJob);

    // With no job from the viewer the document prints its own text in its own font, Monospace 10
    // instead of the viewer's 12.
    sourceViewers.back()->printOperation = nullptr;
    auto plain = document->printOperation({});
    EXPECT_EQ(plain->text(), "text");
    EXPECT_EQ(plain->fontDescription(), "Monospace 10");

    // The first byte opens a two-byte UTF-8 sequence, and the second is not a continuation byte,
    // so the text cannot be decoded.
    auto binary = open("b.txt", "\xc3\x28");
    sourceViewers.back()->printOperation = nullptr;
    // The exception is caught by hand because its code is checked too, which a plain EXPECT_THROW
    // would not do.
    try {
        binary->printOperation({});
        FAIL() << "bytes that are not UTF-8 cannot print as text";
    } catch (const Error &error) {
        EXPECT_EQ(error.code(), 261);
    }
}

} // namespace
} // namespace quorvel
