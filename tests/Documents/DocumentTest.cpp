#include "Documents/Document.h"

#include <gtest/gtest.h>

#include "Configuration/AppConfiguration.h"
#include "Platform/Logger.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UndoManager.h"
#include "Platform/WindowController.h"
#include "Support/TemporaryFolder.h"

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

// Bytes a viewer can make again: the document lets go of its copy only for exactly its bytes, never counts it as a
// change, gives a save the bytes without keeping them, and takes any new bytes or an edit in their place.
TEST_F(AppDocumentTest, AViewerHoldsTheBytesOnlyWhenItMakesExactlyThemAndThatIsNoChange)
{
    document->read("text\r\n", UTType::plainText);
    std::string text = "text\n";
    int made = 0;
    const auto reproduction = [&] {
        return std::make_shared<PendingViewerData>(
            [&] {
                ++made;
                return text;
            },
            static_cast<int64_t>(text.size()), [&](std::string_view bytes) { return bytes == text; });
    };
    LogCapture log;
    EXPECT_FALSE(document->holdDataThrough(reproduction()));
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_TRUE(log.contains("documentBytesKept bytes=6"));

    text = "text\r\n";
    auto held = reproduction();
    ASSERT_TRUE(document->holdDataThrough(held));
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
    ASSERT_TRUE(document->holdDataThrough(held = reproduction()));
    document->read("new", UTType::plainText);
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_EQ(document->data(), "new");
    EXPECT_EQ(held.use_count(), 1);

    // An edit not yet encoded is never replaced by a reproduction, nor are an edited document's bytes: they may
    // exist nowhere else.
    document->acceptPendingData(std::make_shared<PendingViewerData>([] { return std::string("edited"); }, 6));
    text = "edited";
    EXPECT_FALSE(document->holdDataThrough(reproduction()));
    EXPECT_EQ(document->data(), "edited");
    EXPECT_FALSE(document->holdDataThrough(reproduction()));
    EXPECT_FALSE(document->bytesAreHeldByViewer());
    EXPECT_EQ(made, 2);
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
