// A window brought back at launch, with recording viewers and no display: its record, the order in which
// selection, focus, scroll and showing reach it, its bookmarks, the folder browser's room and the tab traces.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Documents/Document.h"
#include "Documents/DocumentWindow.h"
#include "Documents/TabTrace.h"
#include "DocumentsFixture.h"
#include "Platform/Logger.h"
#include "Platform/RestorationRecord.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {
namespace {

using test::RecordingViewer;

// Wraps a window state the way a saved session carries it, under the key that restoreState()
// reads. The state has to be encodable, as the result of encode() is dereferenced unchecked.
platform::RestorationCoder coderOf(const DocumentWindowState &state)
{
    platform::RestorationCoder coder;
    coder.encodeData(DocumentWindowState::restorationKey, *state.encode());
    return coder;
}

// Ground for tests of windows brought back from a record. It opens the document and restores its
// window but leaves the restoration unfinished, so that a test can step in before
// finishRestoration().
class WindowRestorationTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
protected:
    // The window of a document opened as restoration opens it, its record restored.
    std::shared_ptr<DocumentWindowController> restore(const std::filesystem::path &path,
                                                      const platform::RestorationCoder &coder)
    {
        m_document = controller->openDocumentWithContentsOfURL(path, false).document;
        // The document makes its window here and the record is applied afterwards, so the viewer
        // may already exist when the state arrives.
        m_document->makeWindowControllers();
        auto window = controllerOf(*m_document);
        window->restoreState(coder);
        return window;
    }

    RecordingViewer &text() { return *sourceViewers.back(); }

    // Counts the calls equal to the whole string, arguments included, so "selection:5,2" does not
    // match a selection at any other position.
    size_t count(const std::string &call) { return std::count(text().calls.begin(), text().calls.end(), call); }

    std::shared_ptr<platform::DocumentBase> m_document;
};

TEST_F(WindowRestorationTest, SelectionFocusScrollAndShowingWaitForReadinessTheEndOfRestorationAndActivation)
{
    // Three independent events that may come in any order at launch. Their ascending values serve
    // as the sort order for the permutations.
    enum Step
    {
        ready,
        finish,
        active
    };

    // Starts sorted, which next_permutation needs in order to pass through all six orders before
    // it returns false.
    std::array<Step, 3> order{ready, finish, active};
    DocumentWindowState state;
    state.selectionLocation = 5;
    state.selectionLength = 2;
    state.scrollY = 40;
    do {
        SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        textViewersReportReady = false;
        // The same path is used in each round. Closing the document at the end of a round lets the
        // next one begin with a new window.
        auto window = restore(file("a.txt", "some text"), coderOf(state));
        EXPECT_EQ(window->window().alphaValue(), 0) << "invisible while it is restored";
        bool isReady = false;
        bool hasFinished = false;
        bool isActive = false;
        for (const Step step : order) {
            switch (step) {
                case ready:
                    text().delegate()->viewerDidBecomeReady(std::nullopt);
                    isReady = true;
                    break;
                case finish:
                    window->finishRestoration();
                    hasFinished = true;
                    break;
                case active:
                    window->becomeActiveWindow();
                    isActive = true;
                    break;
            }
            // Checked after each step and not just at the end. With ready, active, finish the
            // window has to stay hidden for two steps and appear on the third.
            EXPECT_EQ(window->window().alphaValue() == 1, isReady && hasFinished) << "shown once both hold";
            EXPECT_EQ(count("scroll:0,40"), isReady && hasFinished ? 1u : 0u) << "a lone viewer scrolls unasked";
            // Selection needs activation on top of the other two. The exact count also catches a
            // second delivery by a later step.
            EXPECT_EQ(count("selection:5,2"), isReady && hasFinished && isActive ? 1u : 0u);
        }
        const auto selection = std::find(text().calls.begin(), text().calls.end(), "selection:5,2");
        ASSERT_NE(selection, text().calls.end());
        // The very next call is compared, so nothing may come between the selection and the focus.
        EXPECT_EQ(*(selection + 1), "focus:true") << "focus follows the selection";
        controller->closeDocument(m_document);
    } while (std::next_permutation(order.begin(), order.end()));
}

// Without a web viewer the split's source is all there is to wait for: the split gets the window's scroll with
// the end of restoration, like a lone viewer, and its selection once the window is active.
TEST_F(WindowRestorationTest, ASplitWindowIsShownAndScrolledWhenRestoredAndSelectedWhenActive)
{
    DocumentWindowState state;
    state.scrollY = 30;
    state.selectionLocation = 2;
    // Two adjacent raw strings joined into one: a layout at the bottom with 70 percent, and the
    // viewers' own value nested as a string.
    state.viewerRestorationValue = R"({"layout":{"position":"bottom","isPercentage":true,"extentAsPercentage":70,)"
                                   R"("extentAsPixels":300},"viewers":"{}"})";
    LogCapture log;
    auto window = restore(file("page.html", "<p>text</p>"), coderOf(state));
    ASSERT_TRUE(dynamic_cast<SplitViewCoordinatingViewController *>(window->viewController().get()));
    // Compared as text, so the split has to hand back the stored value unchanged right after it
    // was restored.
    EXPECT_EQ(window->viewerRestorationValue(), *state.viewerRestorationValue);
    // Forgets the events of the restore itself, so the counts below begin with its end.
    log.clear();
    window->finishRestoration();
    EXPECT_EQ(window->window().alphaValue(), 1);
    // Checked through the log because the window's scroll goes to the split here and not directly
    // to the source viewer.
    EXPECT_EQ(log.events("documentWindowScrollApplied").size(), 1u);
    EXPECT_EQ(count("selection:2,0"), 0u);
    window->becomeActiveWindow();
    EXPECT_EQ(count("selection:2,0"), 1u);
    EXPECT_EQ(log.events("documentWindowScrollApplied").size(), 1u) << "once per restoration";
}

TEST_F(WindowRestorationTest, WhatTheRecordHoldsIsTakenBackAndWhatItCannotHoldIsLeftOut)
{
    // One deviation in a record: change edits the state before it is encoded, and check looks at
    // the window once it is restored, finished and active.
    struct Case
    {
        const char *name;
        std::function<void(DocumentWindowState &)> change;
        std::function<void(DocumentWindowController &)> check;
    };

    // Taken from the configured styles and not written out, so the test keeps to a type that is
    // declared whatever the list contains.
    const auto styleType = AppConfiguration::documentStyles().front().type;
    const Case cases[] = {
        {"a negative selection is delivered as 0",
         [](auto &state) {
             state.selectionLocation = -3;
             state.selectionLength = -1;
         },
         [&](auto &) { EXPECT_EQ(count("selection:0,0"), 1u); }},
        {"an undeclared display type is dropped", [](auto &state) { state.displayType = "org.example.nothing"; },
         [](auto &window) { EXPECT_FALSE(window.state().displayType); }},
        {"a document style's type survives", [&](auto &state) { state.displayType = styleType; },
         [&](auto &window) { EXPECT_EQ(window.state().displayType, styleType); }},
        {"the viewer gets the stored restoration value", [](auto &state) { state.viewerRestorationValue = "stored"; },
         [&](auto &window) {
             EXPECT_EQ(count("restore:stored"), 1u);
             EXPECT_EQ(window.viewerRestorationValue(), "stored");
         }},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DocumentWindowState state;
        testCase.change(state);
        auto window = restore(file("a.txt", "some text"), coderOf(state));
        window->finishRestoration();
        window->becomeActiveWindow();
        // Runs after activation because a selection is not delivered any earlier, and the first
        // case counts one.
        testCase.check(*window);
        // The window takes over the identity from its record in place of the one it was created
        // with.
        EXPECT_EQ(window->windowID(), state.windowID);
        controller->closeDocument(m_document);
    }

    // A record that cannot be read leaves the window as it was.
    platform::RestorationCoder broken;
    // Well-formed JSON whose windowID is unusable, so the failure comes from decoding the field
    // and not from parsing.
    broken.encodeData(DocumentWindowState::restorationKey, R"({"windowID": "not a UUID"})");
    LogCapture log;
    m_document = controller->openDocumentWithContentsOfURL(file("b.txt", "b"), false).document;
    m_document->makeWindowControllers();
    auto window = controllerOf(*m_document);
    // A copy, as auto drops the reference, so the comparison below is between the state before and
    // the state after.
    const auto before = window->state();
    window->restoreState(broken);
    EXPECT_EQ(window->state(), before);
    EXPECT_EQ(log.events("documentWindowStateRestoreFailed").size(), 1u);
    window->finishRestoration();
    EXPECT_EQ(window->window().alphaValue(), 1) << "its document is shown all the same";
}

TEST_F(WindowRestorationTest, UntitledBytesInTheRecordFillAnEmptyUntitledDocumentAndAreNeverWrittenBack)
{
    // Begins empty, which is the condition for the record's bytes to be taken.
    auto document = controller->makeUntitledDocumentOfType("public.plain-text");
    controller->addDocument(document);
    document->makeWindowControllers();
    auto window = controllerOf(*document);
    DocumentWindowState state;
    state.untitledData = "kept words";
    window->restoreState(coderOf(state));
    EXPECT_EQ(std::dynamic_pointer_cast<quorvel::Document>(document)->data(), "kept words");
    // The restored words are in no file the user chose, so the document has to count as edited.
    EXPECT_TRUE(document->isDocumentEdited());

    platform::RestorationCoder coder;
    window->encodeRestorableState(coder);
    // The state read back from a fresh encoding must lack the bytes, although the document still
    // holds them in memory.
    EXPECT_FALSE(DocumentWindowState::decode(*coder.decodeData(DocumentWindowState::restorationKey))->untitledData)
        << "the untitled document's autosave file holds its bytes";
}

TEST_F(WindowRestorationTest, RestoredBookmarksReachTheSourceAndAreNotRecordedBackWhileTheyArePutInPlace)
{
    std::function<void()> bookmarksChanged;
    // What the viewer claims as its bookmarks whenever the window asks, as opposed to the lists it
    // was given, which are gathered next.
    std::vector<int64_t> shown;
    std::vector<std::vector<int64_t>> given;
    DocumentWindowController::setSourceViewerMaker([&] {
        auto viewer = std::make_shared<RecordingViewer>();
        viewer->textUndo = true;
        viewer->onData = [raw = viewer.get()] { raw->delegate()->viewerDidBecomeReady(std::nullopt); };
        sourceViewers.push_back(viewer);
        auto text = std::make_shared<test::FakeWindowTextViewer>(viewer);
        text->onObserveBookmarks = [&](std::function<void()> changed) { bookmarksChanged = std::move(changed); };
        text->lines = [&] { return shown; };
        // Plays a viewer that reports a change halfway through the restoring, with a list that is
        // plainly wrong. If the window recorded it, 99 would replace the restored lines.
        text->onRestoreBookmarks = [&](const std::vector<int64_t> &lines) {
            given.push_back(lines);
            shown = {99}; // the viewer reports while they are put in place
            bookmarksChanged();
        };
        return text;
    });
    DocumentWindowState state;
    state.bookmarkedLines = std::vector<int64_t>{4, 9};
    auto window = restore(file("a.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n"), coderOf(state));
    // The lines arrive during restoreState() already, ahead of finishRestoration().
    EXPECT_EQ(given, (std::vector<std::vector<int64_t>>{{4, 9}}));
    EXPECT_FALSE(window->restoredBookmarksArePending());
    // The record's own lines survive the report of 99 made while they were being placed.
    EXPECT_EQ(window->state().bookmarkedLines, (std::vector<int64_t>{4, 9}));
    window->finishRestoration();
    EXPECT_EQ(given.size(), 1u) << "given once";

    int invalidations = 0;
    window->windowStateDidInvalidate = [&] { ++invalidations; };
    // With the restoration finished, the same kind of report counts as the user's change: it
    // replaces the lines and marks the state for saving once.
    shown = {2};
    bookmarksChanged();
    EXPECT_EQ(window->state().bookmarkedLines, (std::vector<int64_t>{2}));
    EXPECT_EQ(invalidations, 1);
}

TEST_F(WindowRestorationTest, AWindowThatBecomesKeyOrActiveWhileItIsRestoredStaysHiddenAndGetsNothingYet)
{
    textViewersReportReady = false;
    DocumentWindowState state;
    state.selectionLocation = 1;
    LogCapture log;
    auto window = restore(file("a.txt", "some text"), coderOf(state));
    // Readiness is met here on purpose, so that the unfinished restoration is the one thing still
    // holding the window back.
    text().delegate()->viewerDidBecomeReady(std::nullopt);
    window->window().makeKeyAndOrderFront(); // key and main: the delegate becomes active
    EXPECT_TRUE(window->hasBecomeActive());
    EXPECT_EQ(window->window().alphaValue(), 0);
    EXPECT_EQ(count("focus:true"), 0u);
    EXPECT_EQ(log.events("documentWindowDidBecomeKey").size(), 1u);
    EXPECT_EQ(window->window().tabbingMode(), platform::TabbingMode::Preferred);

    // The activation from before is remembered, so finishing delivers the selection and shows the
    // window without a second activation.
    window->finishRestoration();
    EXPECT_EQ(count("selection:1,0"), 1u);
    EXPECT_EQ(window->window().alphaValue(), 1);
}

TEST_F(WindowRestorationTest, AWindowStillHiddenAfterRestorationIsShownWhenItBecomesKey)
{
    textViewersReportReady = false;
    auto window = restore(file("a.txt", "some text"), coderOf(DocumentWindowState{}));
    // With no viewer ready, finishing alone does not reveal the window, which leaves it hidden
    // after the restoration is over.
    window->finishRestoration(); // the viewer is not ready yet
    EXPECT_EQ(window->window().alphaValue(), 0);
    LogCapture log;
    window->window().makeKeyAndOrderFront();
    // Becoming key overrides the wait for the viewer, so a window the user is working with can't
    // stay invisible.
    EXPECT_EQ(window->window().alphaValue(), 1);
    ASSERT_EQ(log.events("tabWindowRevealed").size(), 1u);
    // The reason in the log tells this reveal apart from the ordinary one that follows a viewer's
    // readiness.
    EXPECT_NE(log.events("tabWindowRevealed")[0].message.find("reason=becameKey"), std::string::npos);
}

// ---- The folder browser's room ----

TEST_F(WindowRestorationTest, TheViewerMakesRoomForAShownFolderBrowser)
{
    // One window width with an optional stored browser width, and the inset the viewer should get
    // from them.
    struct Case
    {
        const char *name;
        std::optional<double> width;
        double available;
        double inset;
    };

    // At 300 the default of 220 shrinks to 180, which leaves 120 for the viewer. At 100 the inset
    // is 0 and not the least width of 100. In a window of 1000, a stored 50 rises to 100 and a
    // stored 900 falls to 600.
    const Case cases[] = {
        {"the default width in a narrow window", std::nullopt, 300, 180},
        {"the default width", std::nullopt, 1000, 220},
        {"no room at all", std::nullopt, 100, 0},
        {"a stored width below the least", 50, 1000, 100},
        {"a stored width above the most", 900, 1000, 600},
    };
    auto document = controller->openDocumentWithContentsOfURL(file("a.txt", "a"), false).document;
    document->makeWindowControllers();
    auto window = controllerOf(*document);
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Hidden first, so that showing it at the end of the row is a real change. Setting an
        // unchanged visibility does nothing, and the row would read an old inset.
        window->setFolderBrowserVisible(false);
        window->window().setFrame({0, 0, testCase.available, 400});
        window->setFolderBrowserWidth(testCase.width);
        window->setFolderBrowserVisible(true);
        EXPECT_EQ(viewerInsets.back(), testCase.inset);
    }
    window->setFolderBrowserVisible(false);
    EXPECT_EQ(viewerInsets.back(), 0);
}

TEST_F(WindowRestorationTest, FolderBrowserValuesAreStoredOnlyWhenTheyChange)
{
    auto document = controller->openDocumentWithContentsOfURL(file("a.txt", "a"), false).document;
    document->makeWindowControllers();
    auto window = controllerOf(*document);
    int invalidations = 0;
    window->windowStateDidInvalidate = [&] { ++invalidations; };
    // Drops the insets recorded while the window was made, so the sizes below count from 0.
    viewerInsets.clear();

    // No visibility has been stored yet, so even false is a new value: it marks the state for
    // saving and lays out once.
    window->setFolderBrowserVisible(false);
    EXPECT_EQ(window->folderBrowserVisibility(), false) << "absent differs from false";
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(viewerInsets.size(), 1u);
    window->setFolderBrowserVisible(false);
    EXPECT_EQ(invalidations, 1);

    window->setFolderBrowserWidth(300);
    EXPECT_EQ(invalidations, 2);
    EXPECT_EQ(viewerInsets.size(), 1u) << "hidden: the viewer stays where it is";
    window->setFolderBrowserWidth(300);
    EXPECT_EQ(invalidations, 2);
    window->window().setFrame({0, 0, 900, 500});
    EXPECT_EQ(viewerInsets.size(), 1u) << "a resize lays out only a shown browser";

    window->setFolderBrowserVisible(true);
    window->window().setFrame({0, 0, 950, 500});
    // One inset came from the first false, one from showing the browser and one from the resize
    // that followed.
    EXPECT_EQ(viewerInsets.size(), 3u);
    window->setFolderBrowserRoot(std::filesystem::path("/tmp"));
    window->setFolderBrowserRoot(std::filesystem::path("/tmp"));
    // Four stored changes: hidden, width, shown and root. The second identical root adds nothing,
    // and neither do the two resizes.
    EXPECT_EQ(invalidations, 4);
    EXPECT_EQ(window->pinnedFolderBrowserRoot(), std::filesystem::path("/tmp"));
}

// ---- Tab traces ----

TEST_F(WindowRestorationTest, TabTracesNameWindowsShortlyAndDescribeEachGroupOnce)
{
    EXPECT_EQ(TabTrace::id(std::nullopt), "-");
    // An ID is shortened to its first eight characters and put in upper case.
    EXPECT_EQ(TabTrace::id(std::string("6f9619ff-8b86-d011-b42d-00c04fc964ff")), "6F9619FF");
    EXPECT_EQ(TabTrace::windowID(nullptr), "-");
    // A bare window without a document window controller, so its ID part is a dash and its number
    // alone identifies it.
    platform::Window other;
    EXPECT_EQ(TabTrace::windowID(&other), "-#" + std::to_string(other.number()));

    // Owns the controllers, because the list of members holds plain pointers into them.
    std::vector<std::shared_ptr<DocumentWindowController>> windows;
    std::vector<platform::Window *> members;
    // One window more than the 32 that a member list names, so that the shortened form can be
    // tested too.
    for (int index = 0; index < 33; ++index) {
        auto document =
            controller->openDocumentWithContentsOfURL(file("f" + std::to_string(index) + ".txt", "x"), false).document;
        document->makeWindowControllers();
        windows.push_back(controllerOf(*document));
        members.push_back(&windows.back()->window());
    }
    EXPECT_EQ(TabTrace::memberIDs({}), "");
    const std::vector<platform::Window *> first32(members.begin(), members.begin() + 32);
    const auto all32 = TabTrace::memberIDs(first32);
    // 32 IDs with a single space between neighbours make 31 spaces.
    EXPECT_EQ(std::count(all32.begin(), all32.end(), ' '), 31);
    EXPECT_EQ(TabTrace::memberIDs(members), all32 + " …");
    EXPECT_EQ(TabTrace::windowID(members[0]),
              TabTrace::id(windows[0]->windowID()) + "#" + std::to_string(members[0]->number()));

    LogCapture log;
    TabTrace::snapshot("test", std::vector<platform::Window *>{&other}, {});
    EXPECT_EQ(log.messages().size(), 1u) << "no document window: only the layout line";

    // Adds 24 windows to the first one, which makes a group of 25. The later members stay outside
    // it, number 30 among them.
    for (int index = 1; index < 25; ++index) {
        members[0]->addTabbedWindow(*members[index], platform::WindowOrdering::Above);
    }
    // The selection is put back on the first window, so that the group's trace doesn't depend on
    // which tab was added last.
    members[0]->tabGroup()->setSelectedWindow(members[0]);
    members[0]->makeKeyAndOrderFront();
    log.clear();
    // Passing one member is enough to have its whole group described; the second window has no
    // group and stands alone.
    TabTrace::snapshot("test", std::vector<platform::Window *>{members[0], members[30]}, {members[0]});
    const auto lines = log.events("tabLayoutMembers");
    // Members are logged twelve to a line, so 25 give 12, 12 and 1.
    ASSERT_EQ(lines.size(), 4u) << "three lines for the group of 25, one for the window alone";
    for (size_t line = 0; line < 3; ++line) {
        // The lines begin at offsets 0, 12 and 24, and each repeats the total of 25 so that it can
        // be read alone.
        EXPECT_NE(lines[line].message.find("offset=" + std::to_string(line * 12) + ","), std::string::npos);
        EXPECT_NE(lines[line].message.find("count=25,"), std::string::npos);
        EXPECT_NE(lines[line].message.find("group=" + TabTrace::windowID(members[0]) + ","), std::string::npos);
        EXPECT_NE(lines[line].message.find("tabBar=true"), std::string::npos);
    }
    EXPECT_NE(lines[0].message.find(TabTrace::windowID(members[0]) + "/1/0/1.0/VO"), std::string::npos)
        << "tabbing mode (preferred once key), front rank, alpha and flags";
    EXPECT_NE(lines[3].message.find("group=standalone"), std::string::npos);
    EXPECT_NE(lines[3].message.find("selected=-"), std::string::npos);
    EXPECT_NE(lines[3].message.find(TabTrace::windowID(members[30]) + "/2/-/1.0/,"), std::string::npos)
        << "not on screen: no rank, no flags";

    log.clear();
    // The window already has its new alpha when the trace is written, so the earlier value has to
    // be passed in as the last argument.
    members[30]->setAlphaValue(1);
    TabTrace::reveal(*members[30], "viewerReady", 0);
    const std::string reveal = log.events("tabWindowRevealed").at(0).message;
    EXPECT_NE(reveal.find("previousAlpha=0.0"), std::string::npos);
    // The comma right after the ID shows that the window is listed alone, without the members of
    // the other group.
    EXPECT_NE(reveal.find("members=" + TabTrace::windowID(members[30]) + ","), std::string::npos);
    EXPECT_NE(reveal.find("frontRank=-"), std::string::npos);
}

} // namespace
} // namespace quorvel
