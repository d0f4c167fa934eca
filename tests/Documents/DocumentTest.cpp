#include "Documents/Document.h"

#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/DocumentTestSupport.h"
#include "Platform/Logger.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UndoManager.h"
#include "Platform/WindowController.h"
#include "Support/TemporaryFolder.h"
#include "Viewers/ViewerFakes.h"

namespace quorvel {
namespace {

class FakeWindow
    : public platform::WindowController
    , public DocumentWindowReceiver
{
public:
    std::vector<std::string> received;
    int attached = 0;

    void attachDocument() override { ++attached; }

    void receiveDocumentData(const std::string &data) override { received.push_back(data); }
};

struct Applied
{
    std::string value;
    bool notified;
    bool operator==(const Applied &) const = default;
};

class AppDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        document = std::make_shared<Document>();
        window = std::make_shared<FakeWindow>();
        document->addWindowController(window);
    }

    std::shared_ptr<Document> document;
    std::shared_ptr<FakeWindow> window;
};

TEST_F(AppDocumentTest, UndoableChangeWithRestorationValuesUndoesAndRedoesExactly)
{
    document->read("A", UTType::plainText);
    window->received.clear();
    std::vector<Applied> applied;
    const Document::Restoration restoration{"r0", "r1", [&](const std::string &value, bool notified) {
                                                applied.push_back({value, notified});
                                            }};
    LogCapture log;
    document->acceptUndoableData("B", "Crop", false, restoration);
    EXPECT_EQ(document->data(), "B");
    EXPECT_TRUE(window->received.empty());
    EXPECT_EQ(applied, (std::vector<Applied>{{"r1", false}}));
    auto *undo = document->undoManager();
    EXPECT_EQ(undo->undoMenuItemTitle(), "Undo Crop");
    undo->endAutomaticGrouping();
    EXPECT_TRUE(document->isDocumentEdited());

    undo->undo();
    EXPECT_EQ(document->data(), "A");
    EXPECT_EQ(window->received, std::vector<std::string>{"A"});
    EXPECT_EQ(applied.back(), (Applied{"r0", true}));
    EXPECT_EQ(undo->redoMenuItemTitle(), "Redo Crop");
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_TRUE(log.contains("documentUndoableDataChanged bytes=1, redoing=false, undoing=true"));

    undo->redo();
    EXPECT_EQ(document->data(), "B");
    EXPECT_EQ(window->received, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(applied.back(), (Applied{"r1", true}));
    EXPECT_TRUE(document->isDocumentEdited());
    undo->undo();
    EXPECT_EQ(document->data(), "A");
    EXPECT_EQ(applied.back(), (Applied{"r0", true}));
}

TEST_F(AppDocumentTest, EqualBytesChangeNothingAndWithoutUndoManagerOneChangeCounts)
{
    document->read("A", UTType::plainText);
    LogCapture log;
    document->acceptUndoableData("A", "Edit");
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_TRUE(log.messages().empty());

    document->setHasUndoManager(false);
    document->acceptUndoableData("B", "Edit");
    EXPECT_EQ(document->changeCount(), 1);
    EXPECT_TRUE(log.contains("documentUndoableDataChanged bytes=1, redoing=false, undoing=false"));
    document->acceptUndoableData("B", "Edit");
    EXPECT_EQ(document->changeCount(), 1);

    document->acceptData("C");
    EXPECT_EQ(document->data(), "C");
    EXPECT_EQ(document->changeCount(), 1);
}

// Bytes a viewer can make again: the document lets go of its copy only once a comparison on idle turns found
// exactly its bytes, never counts it as a change, gives a save the bytes without keeping them, and takes any new
// bytes or an edit in their place.
TEST_F(AppDocumentTest, AViewerHoldsTheBytesOnlyWhenItMakesExactlyThemAndThatIsNoChange)
{
    document->read("text\r\n", UTType::plainText);
    std::string text = "text\n";
    int made = 0;
    LogCapture log;
    EXPECT_FALSE(document->holdDataThrough(test::reproductionOf(text, &made))) << "another size is kept at once";
    EXPECT_TRUE(log.contains("documentBytesKept bytes=6"));
    text = "TEXT\r\n";
    EXPECT_TRUE(document->holdDataThrough(test::reproductionOf(text, &made)));
    test::spinUntilIdle();
    EXPECT_FALSE(document->bytesAreHeldByViewer()) << "other bytes of the same size";

    text = "text\r\n";
    auto held = test::reproductionOf(text, &made);
    ASSERT_TRUE(document->holdDataThrough(held));
    EXPECT_FALSE(document->bytesAreHeldByViewer()) << "not before the comparison has ended";
    test::spinUntilIdle();
    EXPECT_TRUE(document->bytesAreHeldByViewer());
    EXPECT_TRUE(log.contains("documentBytesHeldByViewer bytes=6"));
    EXPECT_EQ(document->changeCount(), 0);
    EXPECT_FALSE(document->hasUnautosavedChanges());
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_TRUE(window->received.size() == 1) << "nothing is sent to the windows";
    EXPECT_FALSE(document->isEmpty());
    EXPECT_TRUE(document->hasData("text\r\n"));
    EXPECT_FALSE(document->hasData("text\n"));
    EXPECT_EQ(made, 0);
    // A save gets its own copy, made for it alone.
    EXPECT_EQ(document->data(UTType::plainText), "text\r\n");
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(document->bytesAreHeldByViewer());
    // Any other reader makes them once and the document keeps them.
    EXPECT_EQ(document->data(), "text\r\n");
    EXPECT_EQ(made, 2);
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    // Bytes the document holds again may be held by a viewer again; new bytes replace what a viewer held.
    ASSERT_TRUE(document->holdDataThrough(held = test::reproductionOf(text, &made)));
    test::spinUntilIdle();
    ASSERT_TRUE(document->bytesAreHeldByViewer());
    document->read("new", UTType::plainText);
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_EQ(document->data(), "new");
    EXPECT_EQ(held.use_count(), 1);

    // An edit not yet encoded is never replaced by a reproduction, nor are an edited document's bytes: they may
    // exist nowhere else.
    document->acceptPendingData(std::make_shared<PendingViewerData>([] { return std::string("edited"); }, 6));
    text = "edited";
    EXPECT_FALSE(document->holdDataThrough(test::reproductionOf(text, &made)));
    EXPECT_EQ(document->data(), "edited");
    EXPECT_FALSE(document->holdDataThrough(test::reproductionOf(text, &made)));
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_EQ(made, 2);
}

// The comparison runs over several turns, and the document lets go only of the very bytes it compared, still held
// and still saved: whatever replaces them or changes the document in between keeps them.
TEST_F(AppDocumentTest, BytesThatChangeWhileTheyAreComparedAreKept)
{
    const std::string text = "text\r\n";

    struct Case
    {
        const char *name;
        std::function<void(Document &)> change;
        std::string data;
    };

    const Case cases[] = {
        {"the same bytes read again", [](Document &d) { d.read("text\r\n", UTType::plainText); }, text},
        {"the same bytes from a viewer", [](Document &d) { d.acceptData("text\r\n"); }, text},
        {"an edit",
         [](Document &d) {
             d.acceptPendingData(std::make_shared<PendingViewerData>([] { return std::string("texts\r\n"); }, 7));
         },
         "texts\r\n"},
        {"an undoable change", [](Document &d) { d.acceptUndoableData("TEXT\r\n", "Edit"); }, "TEXT\r\n"},
        {"a change counted", [](Document &d) { d.updateChangeCount(platform::ChangeKind::Done); }, text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto changing = std::make_shared<Document>();
        changing->read(text, UTType::plainText);
        int made = 0;
        auto offered = test::reproductionOf(text, &made);
        ASSERT_TRUE(changing->holdDataThrough(offered));
        g_main_context_iteration(nullptr, FALSE); // one byte compared
        c.change(*changing);
        test::spinUntilIdle();
        EXPECT_FALSE(changing->bytesAreHeldByViewer());
        EXPECT_EQ(changing->data(), c.data);
        EXPECT_EQ(made, 0);
        EXPECT_EQ(offered.use_count(), 1) << "the comparison has ended";
    }

    // A later offer takes the place of one under way; a document that goes away ends its comparison.
    auto first = test::reproductionOf(text);
    auto second = test::reproductionOf(text);
    document->read(text, UTType::plainText);
    ASSERT_TRUE(document->holdDataThrough(first));
    g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(document->holdDataThrough(second));
    EXPECT_EQ(first.use_count(), 1);
    test::spinUntilIdle();
    EXPECT_TRUE(document->bytesAreHeldByViewer());
    EXPECT_EQ(second.use_count(), 2);
    auto leaving = std::make_shared<Document>();
    leaving->read(text, UTType::plainText);
    ASSERT_TRUE(leaving->holdDataThrough(first));
    leaving.reset();
    EXPECT_EQ(first.use_count(), 1);
    test::spinUntilIdle();
}

// A save of an edit makes its bytes and the document keeps them, shared with the edit; once the save has left the
// document clean, a viewer that makes exactly those bytes may hold them instead, and the edit's bytes go. A save
// that fails leaves the document edited, and its bytes stay.
TEST_F(AppDocumentTest, AfterASaveAViewerMayHoldTheSavedBytesInPlaceOfTheEditsBytes)
{
    test::TemporaryFolder folder;
    const auto path = folder.write("a.txt", "a\n");
    document->readFromURL(path, UTType::plainText);
    std::string text = "ab\n";
    int made = 0;
    const auto edit = [&] {
        auto pending = std::make_shared<PendingViewerData>([&] { return text; }, static_cast<int64_t>(text.size()));
        document->acceptPendingData(pending);
        document->updateChangeCount(platform::ChangeKind::Done);
        return std::weak_ptr<PendingViewerData>(pending);
    };
    const auto save = [&](const std::filesystem::path &into) {
        std::optional<std::optional<Error>> result;
        document->saveToURL(into, UTType::plainText, platform::SaveOperation::Save,
                            [&](const std::optional<Error> &error) { result = error; });
        EXPECT_TRUE(test::runMainContextUntil([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    };

    auto edited = edit();
    EXPECT_FALSE(document->holdDataThrough(test::reproductionOf(text, &made))) << "edited";
    EXPECT_TRUE(save(folder.path() / "missing" / "a.txt"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->holdDataThrough(test::reproductionOf(text, &made))) << "still edited";

    EXPECT_FALSE(save(path));
    EXPECT_EQ(test::readFile(path), "ab\n");
    ASSERT_FALSE(document->isDocumentEdited());
    ASSERT_FALSE(edited.expired()) << "the document keeps the bytes made for the save";
    auto held = test::reproductionOf(text, &made);
    ASSERT_TRUE(document->holdDataThrough(held));
    test::spinUntilIdle();
    EXPECT_TRUE(document->bytesAreHeldByViewer());
    EXPECT_TRUE(edited.expired());
    EXPECT_EQ(document->data(UTType::plainText), "ab\n");
    EXPECT_EQ(made, 1);

    // Typing after the save is an edit again, and the next save writes it.
    text = "abc\n";
    edited = edit();
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_FALSE(save(path));
    EXPECT_EQ(test::readFile(path), "abc\n");
    ASSERT_TRUE(document->holdDataThrough(held = test::reproductionOf(text, &made)));
    test::spinUntilIdle();
    EXPECT_TRUE(document->bytesAreHeldByViewer());
    EXPECT_EQ(document->data(), "abc\n");
}

// A save that comes before the main loop closed the undo group of the edit made just before it (a key typed, then
// Ctrl+S) counts that edit as saved: the document is clean, and a later close or quit writes nothing again.
TEST_F(AppDocumentTest, ASaveRightAfterAnEditLeavesTheDocumentClean)
{
    test::TemporaryFolder folder;
    const auto path = folder.write("a.txt", "a");
    document->readFromURL(path, UTType::plainText);
    document->undoManager()->registerUndo(document.get(), [] {});
    document->acceptPendingData(std::make_shared<PendingViewerData>([] { return std::string("ab"); }, 2));
    std::optional<std::optional<Error>> result;
    document->saveToURL(path, UTType::plainText, platform::SaveOperation::Save,
                        [&](const std::optional<Error> &error) { result = error; });
    ASSERT_TRUE(test::runMainContextUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(test::readFile(path), "ab");
    EXPECT_FALSE(document->isDocumentEdited());
    EXPECT_FALSE(document->hasUnautosavedChanges());
    EXPECT_TRUE(document->undoManager()->canUndo());
}

TEST_F(AppDocumentTest, ReadingRefusesPDFAndPassesEverythingElseThrough)
{
    try {
        document->read("%PDF-1.4", UTType::pdf);
        FAIL() << "PDF accepted";
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), "PDF opening is disabled in this build of QuorvelApp.");
    }
    EXPECT_EQ(document->data(), "");
    EXPECT_TRUE(window->received.empty());
    document->read(std::string("\0\x01\xFF", 3), "org.example.unknown");
    EXPECT_EQ(document->data(), std::string("\0\x01\xFF", 3));
    EXPECT_EQ(window->received.size(), 1u);
    EXPECT_EQ(document->data(UTType::html), document->data());
}

TEST_F(AppDocumentTest, RestoringUntitledDataOnlyFillsAnEmptyUntitledDocument)
{
    document->restoreUntitledData("");
    EXPECT_FALSE(document->isDocumentEdited());
    document->restoreUntitledData("draft");
    EXPECT_EQ(document->data(), "draft");
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_EQ(window->received, std::vector<std::string>{"draft"});
    document->restoreUntitledData("other");
    EXPECT_EQ(document->data(), "draft");

    auto withFile = std::make_shared<Document>();
    test::TemporaryFolder folder;
    withFile->setFileURL(folder.write("a.txt", "text"));
    withFile->restoreUntitledData("draft");
    EXPECT_EQ(withFile->data(), "");
}

TEST_F(AppDocumentTest, FileURLSetsTheTypeBeforeObserversHearOfIt)
{
    test::TemporaryFolder folder;
    document->setFileType(UTType::plainText);
    std::string typeSeenByObserver;
    const auto observation =
        document->observeFileURL([&](const auto &, const auto &) { typeSeenByObserver = document->fileType(); });
    document->setFileURL(folder.write("page.html", "<p>"));
    EXPECT_EQ(document->fileType(), UTType::html);
    EXPECT_EQ(typeSeenByObserver, UTType::html);
    document->setFileURL(folder / "missing.js");
    EXPECT_EQ(document->fileType(), UTType::html);
}

TEST_F(AppDocumentTest, MakesOneWindowController)
{
    auto fresh = std::make_shared<Document>();
    int made = 0;
    Document::setWindowControllerMaker([&](Document &) {
        ++made;
        return std::make_shared<FakeWindow>();
    });
    LogCapture log;
    fresh->makeWindowControllers();
    fresh->makeWindowControllers();
    Document::setWindowControllerMaker(nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(fresh->windowControllers().size(), 1u);
    EXPECT_EQ(log.events("documentWindowCreated").size(), 1u);
    EXPECT_EQ(dynamic_cast<FakeWindow &>(*fresh->windowControllers().front()).attached, 1);
}

} // namespace
} // namespace quorvel
