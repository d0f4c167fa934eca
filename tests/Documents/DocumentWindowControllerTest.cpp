/*
 * Drives a real DocumentWindowController against recording viewers and checks what the window
 * hands to a viewer, what it accepts back, and when it shows itself. A test writes a file, opens
 * it through the fixture's controller and links a window controller to the document; attaching
 * then builds the viewer, which the fixture keeps in sourceViewers. From there a test plays the
 * viewer's part by calling its delegate, and reads the results from the recorded calls, the window
 * state, the document's bytes, contentLog and captured log events. Order matters throughout: alpha
 * and state are set before the step that reads them, and a LogCapture is created before the events
 * it has to see.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Documents/Document.h"
#include "Documents/DocumentWindow.h"
#include "DocumentsFixture.h"
#include "Platform/FileError.h"
#include "Platform/Logger.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UndoManager.h"
#include "Viewers/LoggingOnlyViewController.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {
namespace {

using test::RecordingViewer;

// Shared ground for the window tests: DocumentsFixture supplies the document controller, the files
// and the recorded viewers, and this class adds the hand-made attachment of one window to one
// document.
class WindowControllerTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
protected:
    // A document read from `path` with a window controller attached by hand, so that the window can start hidden
    // (as a restored window does).
    std::shared_ptr<DocumentWindowController> attach(const std::filesystem::path &path, double alpha = 0)
    {
        // The cast gives the tests the members of quorvel::Document, such as data() and
        // undoManager(). It yields null for any other document type, and the addWindowController
        // call below would then dereference null.
        m_document = std::dynamic_pointer_cast<quorvel::Document>(
            controller->openDocumentWithContentsOfURL(path, false).document);
        auto windowController = std::make_shared<DocumentWindowController>();
        // The alpha has to be in place before attachDocument(), because a viewer may report ready
        // during that call and the window is then revealed at once.
        windowController->window().setAlphaValue(alpha);
        // The controller is linked to its document first, since attachDocument() takes no argument
        // and has to find the document through that link.
        m_document->addWindowController(windowController);
        windowController->attachDocument();
        return windowController;
    }

    // The most recently made source viewer. It needs at least one attached window, as back() on an
    // empty list is undefined, and it refers to another viewer as soon as a further window is
    // attached.
    RecordingViewer &text() { return *sourceViewers.back(); }

    // Keeps the document alive after attach() returns, since callers get only the window
    // controller back.
    std::shared_ptr<quorvel::Document> m_document;
};

TEST_F(WindowControllerTest, InstallsTheTextViewerThenGivesSelectionFocusAndScrollBeforeShowingTheWindow)
{
    std::vector<std::string> order;
    textViewersReportReady = true;
    auto path = file("a.txt", "hello");
    // Watch the window's visibility from inside each delivery.
    DocumentWindowController *windowController = nullptr;
    // This maker runs later, inside attachDocument(), and captures the test's locals by reference.
    // Its viewer reports ready from within the data delivery, the tightest timing the window has
    // to cope with.
    DocumentWindowController::setSourceViewerMaker([&] {
        auto viewer = std::make_shared<RecordingViewer>();
        viewer->textUndo = true;
        // The raw pointer avoids a cycle: a shared_ptr captured in the viewer's own callback would
        // keep the viewer alive for good.
        viewer->onData = [raw = viewer.get()] { raw->delegate()->viewerDidBecomeReady(std::nullopt); };
        // Records whether the window was still hidden at the moment focus arrived, which the list
        // of calls alone can't show.
        viewer->onFocus = [&] {
            order.push_back(std::string("focus with alpha ") +
                            (windowController->window().alphaValue() < 1 ? "0" : "1"));
        };
        sourceViewers.push_back(viewer);
        auto text = std::make_shared<test::FakeWindowTextViewer>(viewer);
        // A configure call that is not for plain text is recorded as "x", so it makes the
        // comparison of order below fail.
        text->onConfigure = [&](const EditorPage *, bool plain) { order.push_back(plain ? "configure:plain" : "x"); };
        return text;
    });
    m_document =
        std::dynamic_pointer_cast<quorvel::Document>(controller->openDocumentWithContentsOfURL(path, false).document);
    auto owner = std::make_shared<DocumentWindowController>();
    // Set before attachDocument(), because the focus callback dereferences this pointer during
    // that call.
    windowController = owner.get();
    owner->window().setAlphaValue(0);
    // The position is stored in the state up front, as a restored window would have it, and should
    // come out as "selection:2,1" and "scroll:0,40".
    owner->state().selectionLocation = 2;
    owner->state().selectionLength = 1;
    owner->state().scrollY = 40;
    LogCapture log;
    // The window is the active one before its viewer is ready: selection and focus go first.
    owner->becomeActiveWindow();
    m_document->addWindowController(owner);
    owner->attachDocument();

    EXPECT_EQ(owner->viewController(), owner->source());
    EXPECT_EQ(owner->installedPresentation(), AppConfiguration::Viewer{});
    EXPECT_EQ(text().calls, (std::vector<std::string>{"data:hello", "selection:2,1", "focus:true", "scroll:0,40"}));
    // Focus was given exactly once and with alpha still 0, so the reveal checked next can only
    // have come after it.
    EXPECT_EQ(order, (std::vector<std::string>{"configure:plain", "focus with alpha 0"}));
    EXPECT_EQ(owner->window().alphaValue(), 1) << "shown after the scroll";
    EXPECT_EQ(log.events("tabWindowRevealed").size(), 1u);
    EXPECT_TRUE(log.contains("viewerAssigned"));
    EXPECT_TRUE(log.contains("viewerBegan"));
    EXPECT_TRUE(log.contains("viewerReady success=true"));
}

TEST_F(WindowControllerTest, AViewerThatBecomesReadyLaterIsCompletedThenAndReportsBeforeItAreDropped)
{
    // The viewer stays silent about readiness, so the test decides when that moment comes.
    textViewersReportReady = false;
    auto owner = attach(file("a.txt", "hello"));
    EXPECT_EQ(text().calls, (std::vector<std::string>{"data:hello"}));
    EXPECT_LT(owner->window().alphaValue(), 1);

    // Scroll and selection reports wait for readiness and for the recorded position to be applied.
    text().delegate()->viewerSetScroll(5, 6);
    // Neither this report nor the scroll before it may reach the state. Otherwise a viewer's
    // initial position would overwrite the recorded one before it had been applied.
    text().delegate()->viewerSetSelection(1, 1, false);
    EXPECT_EQ(owner->state().scrollX, 0);
    EXPECT_EQ(owner->state().selectionLocation, 0);

    text().delegate()->viewerDidBecomeReady(std::nullopt);
    // The applied scroll is 0,0 and not 5,6, which shows that the early report was discarded
    // rather than kept for later.
    EXPECT_EQ(text().calls.back(), "scroll:0,0");
    EXPECT_EQ(owner->window().alphaValue(), 1);
    // The selection waits for the window to become the active one; selection reports wait for it.
    text().delegate()->viewerSetSelection(1, 1, false);
    EXPECT_EQ(owner->state().selectionLocation, 0);
    owner->becomeActiveWindow();
    EXPECT_EQ(text().calls,
              (std::vector<std::string>{"data:hello", "scroll:0,0", "selection:0,0", "focus:true", "focus:true"}));

    // One pair of viewer reports and the state expected after it. The rows share one window, so an
    // expected value may be left over from an earlier row.
    struct Case
    {
        const char *name;
        double x, y;
        int64_t location, length;
        bool backwards;
        double expectedX;
        int64_t expectedLocation, expectedLength;
        bool expectedBackwards;
    };

    // The first row records scroll 5,6. The next two carry a non-finite x, so the whole scroll
    // report is dropped and x stays 5. Their selections are still taken: -4 and -1 both become 0,
    // and a length of 0 turns backwards into false.
    const Case cases[] = {
        {"taken", 5, 6, 3, 2, true, 5, 3, 2, true},
        {"non-finite scroll dropped, negative selection stored as 0", NAN, 1, -4, -1, true, 5, 0, 0, false},
        {"infinite scroll dropped, backwards without length is false", INFINITY, 1, 7, 0, true, 5, 7, 0, false},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        text().delegate()->viewerSetScroll(testCase.x, testCase.y);
        text().delegate()->viewerSetSelection(testCase.location, testCase.length, testCase.backwards);
        EXPECT_EQ(owner->state().scrollX, testCase.expectedX);
        EXPECT_EQ(owner->state().selectionLocation, testCase.expectedLocation);
        EXPECT_EQ(owner->state().selectionLength, testCase.expectedLength);
        EXPECT_EQ(owner->state().selectionBackwards, testCase.expectedBackwards);
    }

    // An unchanged scroll does not mark the state for saving.
    int invalidations = 0;
    // Hooked up only now, so the count starts at 0 and leaves out the changes made by the table
    // above.
    owner->windowStateDidInvalidate = [&] { ++invalidations; };
    // Equal to the scroll recorded by the table's first row. Had a dropped row stored its y of 1,
    // this report would count as a change and fail the next check.
    text().delegate()->viewerSetScroll(5, 6);
    EXPECT_EQ(invalidations, 0);
    text().delegate()->viewerSetScroll(5, 7);
    EXPECT_EQ(invalidations, 1);
}

// A hidden window shown once its viewer is ready brings its folder browser when its state says it was shown: the
// panels are brought in line with the windows then. A window shown all along, or without its browser, asks nothing.
TEST_F(WindowControllerTest, AWindowShownWithItsFolderBrowserVisibleBringsThePanelWithIt)
{
    int synchronizations = 0;
    // The synchronizer is static and outlives the test, while the lambda refers to a local
    // counter.
    DocumentWindowController::setSidebarSynchronizer([&] { ++synchronizations; });

    // Clears the synchronizer on every way out of the test, a failed assertion included. It is
    // declared after the counter and so destroyed before it, which leaves no moment with a
    // dangling reference.
    struct Restore
    {
        ~Restore() { DocumentWindowController::setSidebarSynchronizer(nullptr); }
    } restore;

    textViewersReportReady = false;

    // Only the first row asks for the panels, because it alone combines a hidden window with a
    // browser recorded as visible. An unknown visibility counts as not visible.
    const struct
    {
        const char *name;
        double alpha;
        std::optional<bool> folderBrowserVisible;
        int synchronizations;
    } cases[] = {
        {"hidden, its folder browser shown", 0, true, 1},
        {"hidden, its folder browser hidden", 0, false, 0},
        {"hidden, nothing known of its folder browser", 0, std::nullopt, 0},
        {"shown all along", 1, true, 0},
    };

    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The row's name becomes the file name, so each row opens a document of its own instead of
        // meeting the one before.
        auto owner = attach(file(std::string(testCase.name) + ".txt", "hello"), testCase.alpha);
        // Has to come between attaching and readiness, because the reveal that readiness triggers
        // reads this value.
        owner->state().folderBrowserVisible = testCase.folderBrowserVisible;
        // Calls made while attaching are not counted; only those caused by the reveal matter.
        synchronizations = 0;
        text().delegate()->viewerDidBecomeReady(std::nullopt);
        EXPECT_EQ(owner->window().alphaValue(), 1);
        EXPECT_EQ(synchronizations, testCase.synchronizations);
    }
}

TEST_F(WindowControllerTest, AViewerThatFailsAtItsBeginShowsTheErrorAndStaysInstalled)
{
    auto path = file("a.txt", "hello");
    DocumentWindowController::setSourceViewerMaker([&] {
        auto viewer = std::make_shared<RecordingViewer>();
        // Makes the data delivery fail, so that the error surfaces inside the viewer's begin,
        // while the window is still attaching.
        viewer->failData = Error("QuorvelApp.Test", 1, "Cannot show this text.");
        sourceViewers.push_back(viewer);
        return std::make_shared<test::FakeWindowTextViewer>(viewer);
    });
    LogCapture log;
    auto owner = attach(path);
    EXPECT_TRUE(log.contains("viewerBeginFailed error=Cannot show this text."));
    EXPECT_TRUE(log.contains("viewerReady success=false"));
    EXPECT_EQ(contentLog.back(), "status:Cannot show this text.");
    // The failed viewer is not swapped for another one; the error goes to the status and to
    // viewerError() instead.
    EXPECT_EQ(owner->viewController(), owner->source());
    ASSERT_TRUE(owner->viewerError());
    // Restoration completion ran after the begin (the delivery was over), so the window is shown.
    EXPECT_EQ(owner->window().alphaValue(), 1);
}

TEST_F(WindowControllerTest, EditsReachTheDocumentAsPlainOrUndoableChanges)
{
    auto owner = attach(file("a.txt", "hello"), 1);
    ASSERT_TRUE(owner->viewerIsReady());

    // The text viewer keeps its own undo: plain bytes, no change count.
    text().delegate()->viewerSetData("hello!", std::nullopt);
    EXPECT_EQ(m_document->data(), "hello!");
    EXPECT_FALSE(m_document->isDocumentEdited());
    EXPECT_TRUE(owner->state().hasBeenUsed);
    // Unchanged bytes change nothing.
    text().delegate()->viewerSetData("hello!", std::string("Crop"));
    EXPECT_FALSE(m_document->undoManager()->canUndo());

    // A named edit is one undoable step; undo sends the earlier bytes back to the viewer.
    text().delegate()->viewerSetData("cropped", std::string("Crop"), "before", "after");
    // Closes the group that the edit opened, so that undo() below finds one finished step to take
    // back.
    m_document->undoManager()->endAutomaticGrouping();
    EXPECT_EQ(m_document->data(), "cropped");
    EXPECT_EQ(owner->viewerRestorationValue(), "after");
    // Drops what was recorded so far, so that the comparison after the undo sees nothing but the
    // undo's own deliveries.
    text().clear();
    m_document->undoManager()->undo();
    EXPECT_EQ(m_document->data(), "hello!");
    // The bytes go back first and the restoration value second, so the viewer gets "before" when
    // it already holds the content it belongs to.
    EXPECT_EQ(text().calls, (std::vector<std::string>{"data:hello!", "restore:before"}));
    EXPECT_EQ(owner->viewerRestorationValue(), "before");

    // Reports made while the window delivers are echoes and dropped.
    text().onData = [&] { text().delegate()->viewerSetData("echo", std::nullopt); };
    // Delivering "fresh" makes the viewer answer with "echo" while the delivery is still running.
    // The document keeps "hello!", so neither the echo nor the delivery itself writes to it.
    owner->receiveDocumentData("fresh");
    EXPECT_EQ(m_document->data(), "hello!");
}

// A text viewer's edit is taken at once and encoded only when the bytes are asked for: a save gets the typed text,
// and a failed encode fails the save, shown, with the file and the edit kept for the next try.
TEST_F(WindowControllerTest, APendingEditIsEncodedOnlyWhenAskedForAndAFailedEncodeLosesNothing)
{
    const auto path = file("a.txt", "hello");
    auto owner = attach(path, 1);
    ASSERT_TRUE(owner->viewerIsReady());
    // Counts the attempts to encode, including those that throw, since it is raised before the
    // check for failure.
    int produced = 0;
    bool fails = false;
    std::string typed = "hello!";
    // Builds an edit whose bytes are made on demand. The text and the failure switch are captured
    // by reference and read when encoding runs, while the size is fixed at the moment of the call.
    const auto pending = [&] {
        return std::make_shared<PendingViewerData>(
            [&]() -> std::string {
                ++produced;
                if (fails) {
                    throw FileError::withDescription(FileError::writeUnknown, "cannot encode");
                }
                return typed;
            },
            static_cast<int64_t>(typed.size()));
    };
    // Saves or autosaves and runs the main loop until the completion has been called. It returns
    // the error, or nothing on success.
    const auto saveNow = [&](bool autosave = false) {
        // The outer optional tells whether the completion has run, the inner one whether it
        // brought an error. A single optional could not tell a save without error from one still
        // under way.
        std::optional<std::optional<Error>> result;
        const auto done = [&](const std::optional<Error> &error) { result = error; };
        if (autosave) {
            m_document->autosave(done);
        } else {
            m_document->save(done);
        }
        // Turns the loop without blocking and sleeps 1 ms each time, so it gives up after roughly
        // ten seconds.
        for (int i = 0; i < 10000 && !result; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(1000);
        }
        EXPECT_TRUE(result);
        // Running out of time also comes back as no error, which is why the expectation above has
        // to catch that case.
        return result.value_or(std::nullopt);
    };

    LogCapture log;
    text().delegate()->viewerSetPendingData(pending());
    // The second edit takes the place of the first, so that the save further down encodes once and
    // not twice.
    text().delegate()->viewerSetPendingData(pending());
    EXPECT_EQ(produced, 0);
    EXPECT_TRUE(m_document->hasUnautosavedChanges());
    EXPECT_TRUE(owner->state().hasBeenUsed);
    // The 6 is the size declared with the edit, the length of "hello!", as nothing has been
    // encoded by now.
    EXPECT_TRUE(log.contains("viewerDataChanged bytes=6"));
    EXPECT_FALSE(saveNow());
    EXPECT_EQ(test::readFile(path), "hello!");
    EXPECT_EQ(m_document->data(), "hello!");
    // The save and the data() call after it share one encoding.
    EXPECT_EQ(produced, 1);

    // Changed before the edit is made, so that the size declared with it fits the new text.
    typed = "hello, world";
    fails = true;
    text().delegate()->viewerSetPendingData(pending());
    contentLog.clear();
    const auto error = saveNow(true);
    ASSERT_TRUE(error);
    ASSERT_FALSE(contentLog.empty());
    EXPECT_EQ(contentLog.back(), "status:Not saved: " + error->description());
    EXPECT_EQ(test::readFile(path), "hello!");
    // Asking for the bytes tries the encoder again and passes its error on, instead of quietly
    // handing out the older text.
    EXPECT_THROW(m_document->data(), Error);
    EXPECT_TRUE(m_document->hasUnautosavedChanges());
    // The same pending edit is still held and reads this switch by reference, so the next autosave
    // succeeds without a new report from the viewer.
    fails = false;
    EXPECT_FALSE(saveNow(true));
    EXPECT_EQ(test::readFile(path), "hello, world");
    EXPECT_EQ(contentLog.back(), "status:");
}

// Only a save that leaves the document clean tells its viewer, which may then offer to hold the saved bytes in
// place of those made for the save; a copy elsewhere, a failed save or changes the file lacks tell it nothing.
TEST_F(WindowControllerTest, ASaveThatLeavesTheDocumentCleanLetsItsViewerHoldTheSavedBytes)
{
    textViewersReportReady = true;
    const auto path = file("a.txt", "hello");
    auto owner = attach(path, 1);
    std::string typed = "hello!";
    auto edit = std::make_shared<PendingViewerData>([&] { return typed; }, static_cast<int64_t>(typed.size()));
    // Watches the edit without owning it, so the test can tell when the last holder lets go. The
    // test's own reference is dropped below for the same reason.
    const std::weak_ptr<PendingViewerData> edited = edit;
    text().delegate()->viewerSetPendingData(edit);
    edit.reset();
    if (!m_document->isDocumentEdited()) {
        m_document->updateChangeCount(platform::ChangeKind::Done); // the text viewer's own undo step
    }
    ASSERT_TRUE(m_document->isDocumentEdited());
    text().clear();
    using Operation = platform::SaveOperation;
    for (const auto operation : {Operation::Save, Operation::Autosave, Operation::SaveTo}) {
        owner->documentDidFinishSaving(operation, std::nullopt); // the document is still edited
    }
    // A failed save is reported for the very operation that would count if it succeeded, and it
    // still has to leave the viewer untold.
    owner->documentDidFinishSaving(Operation::Save, FileError::make(FileError::fileChangedOnDisk, path));
    EXPECT_TRUE(text().calls.empty());

    std::optional<std::optional<Error>> result;
    m_document->save([&](const std::optional<Error> &error) { result = error; });
    ASSERT_TRUE(test::spinUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_EQ(test::readFile(path), "hello!");
    EXPECT_EQ(text().calls, std::vector<std::string>{"saved"});
    // Being told of the save does not release the edit yet; that waits until the viewer has
    // offered to reproduce the bytes.
    ASSERT_FALSE(edited.expired());

    text().delegate()->viewerCanReproduceData(test::reproductionOf(typed));
    // The offer is not settled within the call, so the main loop has to turn until the viewer has
    // become the holder.
    EXPECT_TRUE(test::spinUntil([&] { return m_document->bytesAreHeldByViewer(); }));
    EXPECT_TRUE(edited.expired());
    // The edit is gone by now, so these bytes come from what the viewer can reproduce, and they
    // have to equal the saved ones.
    EXPECT_EQ(m_document->data(UTType::plainText), "hello!");
}

TEST_F(WindowControllerTest, AViewerWithoutNativeUndoMarksTheDocumentChanged)
{
    auto owner = attach(file("a.txt", "hello"), 1);
    // Unlike the text viewers made elsewhere, this one does not set textUndo, so the window has to
    // do the change counting for it.
    auto plain = std::make_shared<RecordingViewer>();
    LogCapture log;
    owner->setViewer(plain);
    plain->setDelegate(owner.get());
    owner->viewerBegin(nullptr, false);
    EXPECT_EQ(log.events("viewerAssigned").size(), 1u);
    // text() still means the replaced source viewer, because the new one was not added to
    // sourceViewers. Being replaced has to disconnect it.
    EXPECT_NE(std::find(text().calls.begin(), text().calls.end(), "disconnect"), text().calls.end());
    plain->delegate()->viewerSetData("changed", std::nullopt);
    EXPECT_TRUE(m_document->isDocumentEdited());

    // Setting the same viewer again does nothing.
    owner->setViewer(plain);
    EXPECT_EQ(log.events("viewerAssigned").size(), 1u);
    EXPECT_EQ(std::count(plain->calls.begin(), plain->calls.end(), "disconnect"), 0);
}

TEST_F(WindowControllerTest, PreviewsShowTheSourceInASplitBesideTheViewerOfLastResort)
{
    LogCapture log;
    auto owner = attach(file("page.html", "<p>hi</p>"), 1);
    auto split = std::dynamic_pointer_cast<SplitViewCoordinatingViewController>(owner->viewController());
    ASSERT_TRUE(split);
    EXPECT_EQ(owner->installedPresentation()->kind, AppConfiguration::Viewer::Kind::htmlPreview);
    EXPECT_EQ(split->layout().position, AppConfiguration::htmlPreviewLayout().position);
    EXPECT_EQ(split->layout().extentAsPercentage, AppConfiguration::htmlPreviewLayout().extentAsPercentage);
    // The delivery has to be the first call of all, ahead of any selection, focus or scroll.
    EXPECT_EQ(text().calls.front(), "data:<p>hi</p>") << "the source viewer begins with the document's bytes";
    EXPECT_NE(std::find(contentLog.begin(), contentLog.end(), "configure:source"), contentLog.end());
    EXPECT_EQ(log.events("editorPresentationUnavailable").size(), 1u) << "the preview itself is not available";
    EXPECT_EQ(log.events("sourceAndPreviewInstalled").size(), 1u);
    EXPECT_TRUE(owner->viewerIsReady()) << "both panes are ready";
    EXPECT_TRUE(split->usesNativeTextUndo());

    // An edit in the source reaches the document through the split.
    text().delegate()->viewerSetData("<p>hello</p>", std::nullopt);
    EXPECT_EQ(m_document->data(), "<p>hello</p>");
    EXPECT_FALSE(m_document->isDocumentEdited()) << "the text viewer keeps its own undo";

    // The split reports its layout as the window's restoration value.
    split->setLayout({SplitViewLayout::Position::right, 300, 40, false});
    // The value is an encoded string, so it is decoded and compared by its parts, which also shows
    // that it can be read back.
    const auto restoration = SplitViewRestoration::decode(owner->viewerRestorationValue());
    ASSERT_TRUE(restoration);
    EXPECT_EQ(restoration->layout.position, SplitViewLayout::Position::right);
}

TEST_F(WindowControllerTest, PresentationsNothingCanShowGetTheLoggingOnlyViewer)
{
    LogCapture log;
    // The length is given because the content starts with a zero byte; built from the literal
    // alone, the string would be empty.
    auto owner = attach(file("blob.bin", std::string("\x00\x01\x02\xff", 4)), 1);
    EXPECT_TRUE(std::dynamic_pointer_cast<LoggingOnlyViewController>(owner->viewController()));
    EXPECT_EQ(log.events("editorPresentationUnavailable").size(), 1u);
}

TEST_F(WindowControllerTest, TheSamePresentationIsNeverRebuiltAndDataBeforeTheBeginIsIgnored)
{
    auto owner = attach(file("a.txt", "hello"), 1);
    auto viewer = owner->viewController();
    // Even this explicit request must keep the same viewer object, as a rebuild would throw away
    // what the viewer holds, such as its undo steps.
    owner->installAppropriateViewer(true);
    EXPECT_EQ(owner->viewController(), viewer);

    // A new viewer that has not begun ignores document data.
    auto fresh = std::make_shared<RecordingViewer>();
    // Installed without a viewerBegin(), which is the condition that makes it deaf to the data
    // that follows.
    owner->setViewer(fresh);
    owner->receiveDocumentData("ignored");
    EXPECT_TRUE(fresh->calls.empty());
}

TEST_F(WindowControllerTest, UntouchedUntitledWindowsAreDisposableUntilUsed)
{
    auto document =
        controller->showUntitledDocument(AppConfiguration::defaultDocumentType(), nullptr, std::nullopt, false);
    auto owner = controllerOf(*document);
    EXPECT_TRUE(owner->isDisposableUnusedDocument());
    EXPECT_TRUE(owner->canReuseForNewStyle());
    // Pairs with endOpeningFile(). Between the two the window must not count as disposable, or it
    // could be given away while a file is on its way into it.
    owner->beginOpeningFile("/tmp/x.txt");
    EXPECT_FALSE(owner->isDisposableUnusedDocument()) << "a file is being opened into it";
    owner->endOpeningFile();
    EXPECT_EQ(contentLog.back(), "opened");

    // Typing and deleting again leaves the window used.
    sourceViewers.back()->delegate()->viewerSetData("x", std::nullopt);
    sourceViewers.back()->delegate()->viewerSetData("", std::nullopt);
    // The document is empty again, so the answer has to rest on the recorded use and not on the
    // content.
    EXPECT_FALSE(owner->isDisposableUnusedDocument());
}

TEST_F(WindowControllerTest, BookmarkChangesAreRecordedInTheWindowStateOnceRestorationHasFinished)
{
    std::function<void()> bookmarksChanged;
    std::vector<int64_t> lines;
    DocumentWindowController::setSourceViewerMaker([&] {
        auto viewer = std::make_shared<RecordingViewer>();
        viewer->textUndo = true;
        sourceViewers.push_back(viewer);
        auto text = std::make_shared<test::FakeWindowTextViewer>(viewer);
        // Keeps the callback that the window registers, so that the test can announce bookmark
        // changes at moments of its choosing.
        text->onObserveBookmarks = [&](std::function<void()> changed) { bookmarksChanged = std::move(changed); };
        // The announcement carries no lines; the window asks for them here, so the list has to be
        // set before each announcement.
        text->lines = [&] { return lines; };
        return text;
    });
    auto owner = attach(file("a.txt", "one\ntwo\nthree\n"));
    ASSERT_TRUE(bookmarksChanged);

    owner->setRestorationHasFinished(false);
    lines = {2};
    bookmarksChanged();
    EXPECT_FALSE(owner->state().bookmarkedLines) << "not while a restoration is under way";

    owner->setRestorationHasFinished(true);
    int invalidations = 0;
    owner->windowStateDidInvalidate = [&] { ++invalidations; };
    lines = {0, 2};
    bookmarksChanged();
    EXPECT_EQ(owner->state().bookmarkedLines, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(invalidations, 1);

    // The document holds the window controller as well, so both references have to go before the
    // controller is destroyed.
    owner.reset();
    m_document.reset();
    bookmarksChanged(); // the controller is gone: nothing happens
}

TEST_F(WindowControllerTest, AFailedAutosaveIsShownUntilASaveSucceeds)
{
    textViewersReportReady = true;
    auto owner = attach(file("a.txt", "hello"), 1);
    contentLog.clear();
    const Error changed = FileError::make(FileError::fileChangedOnDisk, "a.txt");
    // Reported straight to the window without any real save, so what is shown depends on nothing
    // but the operation and the error.
    owner->documentDidFinishSaving(platform::SaveOperation::Autosave, changed);
    ASSERT_FALSE(contentLog.empty());
    EXPECT_EQ(contentLog.back(), "status:Not saved: " + changed.description());
    // A viewer's own readiness report does not hide it.
    owner->viewerDidBecomeReady(std::nullopt);
    EXPECT_EQ(contentLog.back(), "status:Not saved: " + changed.description());
    // A failed copy elsewhere is not the document's save.
    owner->documentDidFinishSaving(platform::SaveOperation::SaveTo, std::nullopt);
    EXPECT_EQ(contentLog.back(), "status:Not saved: " + changed.description());
    // Nor is the copy of the text that the file refused, kept in the autosave folder.
    owner->documentDidFinishSaving(platform::SaveOperation::AutosaveElsewhere, std::nullopt);
    EXPECT_EQ(contentLog.back(), "status:Not saved: " + changed.description());
    // A plain save without an error is what finally clears the message, although the failure came
    // from an autosave.
    owner->documentDidFinishSaving(platform::SaveOperation::Save, std::nullopt);
    EXPECT_EQ(contentLog.back(), "status:");
    EXPECT_FALSE(owner->saveError());
}

} // namespace
} // namespace quorvel
