/*
 * Drives the document controller through its ways of opening files: from outside, from the system
 * one at a time, from the File menu or Open panel, and from the folder browser. Each test creates
 * files through the fixture, calls the controller, and then looks at the windows, their tab
 * groups, the visible alerts and the log. The order of tabs matters throughout, so groups are
 * compared as whole lists of window pointers. Opens that finish later are awaited by running the
 * event loop until a condition holds, while openExternalURLs and openUserSelectedURLs are checked
 * as soon as they return.
 */
#include <cstring>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Documents/Document.h"
#include "DocumentsFixture.h"
#include "Platform/Logger.h"
#include "Platform/OpenPanel.h"
#include "Platform/TypeRegistry.h"

namespace quorvel {
namespace {

using platform::Window;

class DocumentControllerTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
protected:
    // Gives an empty list when the file has no window or the window has no group, so a comparison
    // fails with a message instead of following a null pointer.
    std::vector<Window *> groupOf(const std::filesystem::path &path) const
    {
        Window *window = windowOf(path);
        return window && window->tabGroup() ? window->tabGroup()->windows() : std::vector<Window *>{};
    }
};

TEST_F(DocumentControllerTest, FilesHandedOverTogetherOpenAsOneTabGroupInOrder)
{
    const auto a = file("a.txt", "A"), b = file("b.txt", "B"), c = file("c.txt", "C");
    LogCapture log;
    controller->openExternalURLs({a, b, c});
    // Asserted rather than expected, because the next lines go through windowOf(a) and its tab
    // group without checking them.
    ASSERT_EQ(groupOf(a), (std::vector<Window *>{windowOf(a), windowOf(b), windowOf(c)}));
    EXPECT_EQ(windowOf(a)->tabGroup()->selectedWindow(), windowOf(a));
    EXPECT_TRUE(windowOf(a)->isKeyWindow());
    EXPECT_TRUE(windowOf(a)->tabGroup()->isTabBarVisible());
    EXPECT_TRUE(log.contains("externalDocumentsPresented documents=3"));
    EXPECT_TRUE(platform::Alert::visibleAlerts().empty());

    // An already open file raises its window and is not presented again.
    log.clear();
    controller->openExternalURLs({b});
    EXPECT_TRUE(windowOf(b)->isKeyWindow());
    EXPECT_EQ(groupOf(a).size(), 3u);
    EXPECT_FALSE(log.contains("externalDocumentsPresented"));
    EXPECT_EQ(log.events("tabLayout").size(), 2u) << "before the read and after raising the existing window";
}

// Five items go in and one is a regular file. The other four must end up in a single alert,
// without stopping the file from opening.
TEST_F(DocumentControllerTest, ItemsThatAreNeitherFoldersNorFilesAreListedInOneAlert)
{
    const auto a = file("a.txt", "A");
    const auto fifo = folder / "pipe";
    // Opening a pipe for reading would block until somebody writes to it, so a controller that
    // tried would hang this test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto missing = folder / "missing.txt";
    const auto socketPath = folder / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy leaves out its last byte, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    // Binding is what creates the socket's entry in the folder; it stays there after the
    // descriptor is closed.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    // Their paths, one a line, in the order given; the pipe is never opened, so nothing waits for a writer.
    controller->openExternalURLs({missing, a, fifo, "/dev/zero", socketPath});
    ::close(listener);
    const auto alerts = platform::Alert::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].messageText, "Items Not Opened");
    // The text keeps the order of the call and skips a.txt, which stood between the missing file
    // and the pipe.
    EXPECT_EQ(alerts[0].informativeText,
              missing.string() + "\n" + fifo.string() + "\n/dev/zero\n" + socketPath.string());
    EXPECT_TRUE(windowOf(a));
}

TEST_F(DocumentControllerTest, AFileThatCannotBeReadIsReportedAndTheOthersStillOpen)
{
    const auto a = file("a.txt", "A");
    const auto refused = file("paper.pdf", "%PDF-1.4\n"); // PDF opening is switched off in this build
    // The refused file comes first, so a controller that stopped at the first error would not open
    // a.txt.
    controller->openExternalURLs({refused, a});
    const auto alerts = platform::Alert::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // The expected text comes from the same function that builds the error, so the test follows a
    // change of wording.
    EXPECT_EQ(alerts[0].messageText, AppConfiguration::pdfOpeningDisabledError(refused).description());
    EXPECT_TRUE(windowOf(a));
    EXPECT_FALSE(windowOf(refused));
}

TEST_F(DocumentControllerTest, AFileLargerThanTheProgramOpensIsRefusedWithAMessage)
{
    const auto a = file("a.txt", "A");
    const auto huge = file("huge.log", std::string(100, 'x'));
    // The cast makes the shift run in a wide type: 2 << 30 is 2147483648, one more than a 32-bit
    // int can hold.
    std::filesystem::resize_file(huge, std::uintmax_t(2) << 30); // 2 GB of holes: never read
    controller->openExternalURLs({huge, a});
    const auto alerts = platform::Alert::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].messageText.find("\u201chuge.log\u201d couldn\u2019t be opened because it is too large."),
              std::string::npos)
        << alerts[0].messageText;
    EXPECT_TRUE(windowOf(a));
    EXPECT_FALSE(windowOf(huge));
}

TEST_F(DocumentControllerTest, AFolderOpensAsAnUntitledPlainTextWindowShowingIt)
{
    std::filesystem::create_directories(folder / "project");
    // The folder is handed over through a link to show that the browser is rooted at the real
    // folder behind it.
    std::filesystem::create_directory_symlink(folder / "project", folder / "link");
    LogCapture log;
    controller->openExternalURLs({folder / "link"});
    ASSERT_EQ(controller->documents().size(), 1u);
    const auto &document = controller->documents()[0];
    // A folder gives the document no file of its own; it lives in the window's folder browser,
    // pinned as the root.
    EXPECT_FALSE(document->fileURL());
    EXPECT_EQ(document->fileType(), UTType::plainText);
    auto windowController = controllerOf(*document);
    EXPECT_EQ(windowController->folderBrowserVisibility(), true);
    EXPECT_EQ(windowController->pinnedFolderBrowserRoot(), std::filesystem::canonical(folder / "project"));
    EXPECT_TRUE(log.contains("newWindow"));
}

// Opens that arrive one by one are held back until 100 ms pass without another, then presented
// together. This depends on real time, so the test skips itself when the machine is too slow to
// place the second open inside that period.
TEST_F(DocumentControllerTest, SystemOpensWithin100msAreBatchedIntoOneGroup)
{
    const auto a = file("a.txt", "A"), b = file("b.txt", "B");
    LogCapture log;
    int completions = 0;
    auto count = [&](const auto &, bool, const auto &) { ++completions; };
    using Clock = std::chrono::steady_clock;
    // Taken before the call, so the measured time cannot be shorter than the controller's own
    // wait.
    const auto first = Clock::now();
    controller->openDocument(a, true, count);
    test::spinFor(std::chrono::milliseconds(40));
    // If the batch has already gone out after a planned 40 ms, either the loop ran late or the
    // batch came too early. The assertion tells the two apart before the test is skipped.
    if (!log.events("systemDocumentBatchReady").empty()) {
        ASSERT_GE(Clock::now() - first, std::chrono::milliseconds(100)) << "the batch waits 100 ms after the last open";
        GTEST_SKIP() << "the machine was too busy to open the second file within 100 ms";
    }
    const auto second = Clock::now();
    controller->openDocument(b, true, count);
    ASSERT_TRUE(test::spinUntil([&] { return !log.events("systemDocumentBatchReady").empty(); }));
    // Measured from the second open, which shows that it restarts the wait. A timer still running
    // from the first open would fire about 60 ms after the second.
    EXPECT_GE(Clock::now() - second, std::chrono::milliseconds(100));
    // Each open reports to its own completion, although the two files are presented as one batch.
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(log.contains("systemDocumentBatchReady documents=2"));
    EXPECT_EQ(log.events("externalDocumentsPresented").size(), 1u);
    EXPECT_EQ(groupOf(a), (std::vector<Window *>{windowOf(a), windowOf(b)}));
    EXPECT_TRUE(windowOf(a)->isKeyWindow());

    // Opening one of them again raises it outside any batch.
    log.clear();
    controller->openDocument(b, true, count);
    EXPECT_TRUE(windowOf(b)->isKeyWindow());
    EXPECT_TRUE(log.contains("systemDocumentWasAlreadyOpen"));
    // The repeated open starts the wait as well, but the file was raised at once, so the batch
    // that follows holds no documents.
    ASSERT_TRUE(test::spinUntil([&] { return !log.events("systemDocumentBatchReady").empty(); }));
    EXPECT_TRUE(log.contains("systemDocumentBatchReady documents=0"));
}

TEST_F(DocumentControllerTest, AnUntouchedUntitledWindowIsReplacedInItsPlace)
{
    const auto a = file("a.txt", "A"), b = file("b.txt", "B"), c = file("c.txt", "C");
    controller->openExternalURLs({a, b});
    controller->newWindowForTab(); // third tab, untitled and untouched, active
    auto untitled = controller->activeWindowController();
    // The test rests on the new tab counting as untouched; if it did not, the open below would add
    // a tab instead of replacing one.
    ASSERT_TRUE(untitled->isDisposableUnusedDocument());
    // Kept as a pointer for moving the tab. The window is replaced by the open further down, so it
    // must not be used after that.
    Window *untitledWindow = &untitled->window();
    ASSERT_EQ(groupOf(a).size(), 3u);
    // Move it between a and b: the replacement must take exactly its place.
    groupOf(a)[0]->tabGroup()->moveWindow(*untitledWindow, 1);

    LogCapture log;
    controller->openUserSelectedURLs({c});
    // The new window stands in the middle, where the untitled one was moved, and not at the end
    // where a new tab could also land.
    EXPECT_EQ(groupOf(a), (std::vector<Window *>{windowOf(a), windowOf(c), windowOf(b)}));
    EXPECT_EQ(controller->documents().size(), 3u) << "the untitled document closed";
    EXPECT_TRUE(windowOf(c)->isKeyWindow());
    EXPECT_TRUE(log.contains("fileMenuOpen.after.replaceUnused"));
    EXPECT_TRUE(log.contains("disposableDocumentReplaced url=" + c.string()));
}

TEST_F(DocumentControllerTest, ALoneUntitledWindowIsReplacedByAWindowWithItsFrame)
{
    const auto a = file("a.txt", "A");
    controller->newWindow();
    auto untitled = controller->activeWindowController();
    // An unusual frame, so a window placed by the default rules could not match it by chance.
    untitled->window().setFrame({10, 20, 500, 400});
    controller->openUserSelectedURLs({a});
    EXPECT_EQ(windowOf(a)->frame(), (platform::Rect{10, 20, 500, 400}));
    EXPECT_EQ(controller->documents().size(), 1u);
}

TEST_F(DocumentControllerTest, OneFileOpensAsATabAfterAVisibleTabBarElseStandalone)
{
    const auto a = file("a.txt", "A"), b = file("b.txt", "B"), c = file("c.txt", "C"), d = file("d.txt", "D");
    controller->openUserSelectedURLs({a}); // nothing active: standalone
    EXPECT_EQ(groupOf(a).size(), 1u);
    // Keeps the active window from being taken as a disposable one, so the hidden tab bar alone
    // decides where b goes.
    controller->activeWindowController()->consumeDisposableDocument();
    LogCapture log;
    controller->openUserSelectedURLs({b}); // a's tab bar is hidden: standalone
    EXPECT_TRUE(log.contains("fileMenuOpen.after.standalone"));
    EXPECT_NE(windowOf(a)->tabGroup(), windowOf(b)->tabGroup());

    controller->openExternalURLs({c, d});  // a group with a visible tab bar, c selected
    controller->openUserSelectedURLs({b}); // already open: raised
    EXPECT_TRUE(windowOf(b)->isKeyWindow());
    // Raising b made it the active window, so c is brought back to the front; the next file is
    // placed relative to the active window.
    windowOf(c)->makeKeyAndOrderFront();
    const auto e = file("e.txt", "E");
    controller->openUserSelectedURLs({e});
    // The new tab goes right after c, the active one, and not after d at the end.
    EXPECT_EQ(groupOf(c), (std::vector<Window *>{windowOf(c), windowOf(e), windowOf(d)}));
    EXPECT_TRUE(log.contains("fileMenuOpen.after.insertTab"));
    EXPECT_TRUE(log.contains("fileMenuOpen.after.raiseExisting"));
}

TEST_F(DocumentControllerTest, NewWindowAndNewTab)
{
    LogCapture log;
    // With no window there is no group to join, so New Tab acts like New Window and logs it as
    // such.
    controller->newWindowForTab(); // no window yet: a window of its own
    EXPECT_TRUE(log.contains("newWindow title=Untitled"));
    auto first = controller->activeWindowController();
    controller->newWindow();
    auto second = controller->activeWindowController();
    EXPECT_NE(first->window().tabGroup(), second->window().tabGroup());
    controller->newWindowForTab();
    auto third = controller->activeWindowController();
    // New Tab joins the group of the active window, which is the second one; the first window's
    // group stays separate.
    EXPECT_EQ(third->window().tabGroup(), second->window().tabGroup());
    EXPECT_EQ(second->window().tabGroup()->windows(), (std::vector<Window *>{&second->window(), &third->window()}));
    EXPECT_TRUE(log.contains("newTab title=Untitled 3"));

    // New Tab while the active window is the middle of three tabs goes right after it.
    controller->newWindowForTab();
    auto fourth = controller->activeWindowController();
    // Both the selected tab and the key window are set to the third window, so it is active when
    // the next tab is made.
    third->window().tabGroup()->setSelectedWindow(&third->window());
    third->window().makeKeyAndOrderFront();
    controller->newWindowForTab();
    auto fifth = controller->activeWindowController();
    // The fifth window stands before the fourth, because it was inserted after the active third
    // instead of being appended.
    EXPECT_EQ(second->window().tabGroup()->windows(),
              (std::vector<Window *>{&second->window(), &third->window(), &fifth->window(), &fourth->window()}));
}

// The first typed document takes over the untouched window and marks its style as chosen. From
// then on that window is in use, so asking for the same type again adds a tab to its group.
TEST_F(DocumentControllerTest, TypedNewDocumentsReuseOneUntouchedWindowOnce)
{
    controller->newWindow();
    auto untitled = controller->activeWindowController();
    controller->newDocumentWithStyle(AppConfiguration::cssType);
    // Still one document: the untitled one changed its type in place.
    EXPECT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(untitled->appDocument()->fileType(), AppConfiguration::cssType);
    EXPECT_EQ(untitled->state().explicitNewStyle, true);
    controller->newDocumentWithStyle(AppConfiguration::cssType);
    EXPECT_EQ(controller->documents().size(), 2u);
    EXPECT_EQ(controller->activeWindowController()->window().tabGroup(), untitled->window().tabGroup());
}

TEST_F(DocumentControllerTest, TheOpenPanelHandsItsChoiceToTheUserOpen)
{
    const auto a = file("a.txt", "A"), b = file("b.txt", "B");
    controller->newWindow(); // untouched: discarded for two files
    // Answers the panel with two files and checks on the way that it was set up to allow more than
    // one.
    platform::OpenPanel::setResponderForTesting([&](const platform::OpenPanel::Options &options) {
        EXPECT_TRUE(options.allowsMultipleSelection);
        return std::optional<std::vector<std::filesystem::path>>({a, b});
    });
    LogCapture log;
    controller->openDocumentFromPanel();
    ASSERT_TRUE(test::spinUntil([&] { return windowOf(b) != nullptr; }));
    // The responder captures the two paths by reference, so it has to be removed before they go
    // out of scope.
    platform::OpenPanel::setResponderForTesting(nullptr);
    EXPECT_TRUE(log.contains("multipleUserDocumentsRequested documents=2"));
    // The two files are the only documents left, so the untouched untitled one was closed and not
    // kept beside them.
    EXPECT_EQ(controller->documents().size(), 2u);
    EXPECT_EQ(groupOf(a), (std::vector<Window *>{windowOf(a), windowOf(b)}));
}

TEST_F(DocumentControllerTest, ClosingTheLastWindowClosesTheDocument)
{
    const auto a = file("a.txt", "A");
    controller->openExternalURLs({a});
    windowOf(a)->performClose();
    // The document goes away after its window closes, on a later turn of the event loop, so the
    // test has to wait for it.
    ASSERT_TRUE(test::spinUntil([&] { return controller->documents().empty(); }));
}

TEST_F(DocumentControllerTest, ClosingAnEditedUntitledWindowAsksFirst)
{
    controller->newWindow();
    auto untitled = controller->activeWindowController();
    // Sends the text through the viewer's delegate, as typing in the viewer would. The change
    // count is raised separately, because the closing question depends on the document being
    // edited.
    sourceViewers.back()->delegate()->viewerSetData("draft", std::nullopt);
    untitled->appDocument()->updateChangeCount(platform::ChangeKind::Done);
    untitled->window().performClose();
    // No presenter is installed here, so the alert stays visible and unanswered, and until it is
    // answered the window may not close.
    EXPECT_FALSE(untitled->window().isClosed()) << "nobody answered: the draft stays";
    ASSERT_EQ(platform::Alert::visibleAlerts().size(), 1u);
    EXPECT_EQ(controller->documents().size(), 1u);
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

// Browser files are read in the background, so each one gets a tab at once and the tab is filled
// when its read ends. The order must hold both before and after the reads, whichever finishes
// first.
TEST_F(DocumentControllerTest, FolderBrowserFilesOpenAsPlaceholderTabsInTheChosenOrder)
{
    const auto anchorFile = file("anchor.txt", "anchor");
    const auto a = file("a.txt", "A"), b = file("b.txt", "B"), c = file("c.txt", "C");
    controller->openExternalURLs({anchorFile});
    auto anchor = controller->activeWindowController();
    LogCapture log;
    controller->openFolderBrowserFiles({a, b, c}, anchor);
    // Placeholders first, in order, each saying "Opening…" and titled with its file's name.
    const auto placeholders = controller->pendingFolderOpenWindows();
    ASSERT_EQ(placeholders.size(), 3u);
    // Four windows: the anchor and three placeholders after it. They are looked at before the
    // event loop runs, while all the files are still pending.
    const auto &group = anchor->window().tabGroup()->windows();
    ASSERT_EQ(group.size(), 4u);
    EXPECT_EQ(group[1]->title(), "a.txt");
    EXPECT_EQ(group[3]->title(), "c.txt");
    EXPECT_EQ(std::count(contentLog.begin(), contentLog.end(), "opening"), 3);
    EXPECT_EQ(log.events("folderBrowserOpeningWindowShown").size(), 3u);

    // A window leaves the pending list when its read is settled, so an empty list means every tab
    // is final.
    ASSERT_TRUE(test::spinUntil([&] { return controller->pendingFolderOpenWindows().empty(); }));
    EXPECT_EQ(anchor->window().tabGroup()->windows(),
              (std::vector<Window *>{windowOf(anchorFile), windowOf(a), windowOf(b), windowOf(c)}));
    EXPECT_EQ(std::dynamic_pointer_cast<quorvel::Document>(documentAt(b))->data(), "B");
    // The newest viewer belongs to the last file, and its first call already carries that file's
    // text, so it did not show other data before.
    EXPECT_EQ(sourceViewers.back()->calls.front(), "data:C");

    // Choosing an open file again only shows it.
    controller->openFolderBrowserFiles({a}, anchor);
    // A file that is already open needs no read and thus no placeholder; its window just becomes
    // key.
    EXPECT_TRUE(controller->pendingFolderOpenWindows().empty());
    EXPECT_TRUE(windowOf(a)->isKeyWindow());
}

// An untouched untitled anchor serves as the placeholder itself, while one in use gets a new tab
// beside it. When the read fails, that new tab is removed again and the anchor stays.
TEST_F(DocumentControllerTest, AnUntouchedUntitledAnchorBecomesThePlaceholderAndAFailedReadRemovesANewOne)
{
    const auto a = file("a.txt", "A");
    controller->newWindow();
    auto untitled = controller->activeWindowController();
    // Returning the anchor itself shows that no second window was made for the file.
    EXPECT_EQ(controller->openFolderBrowserFile(a, untitled), untitled);
    // The same file again while it is opening: no second read.
    EXPECT_EQ(controller->openFolderBrowserFile(a, untitled), nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return controller->pendingFolderOpenWindows().empty(); }));
    // The window is the old one but its document is new: the file's document took the untitled
    // one's place.
    EXPECT_EQ(windowOf(a), &untitled->window());
    EXPECT_EQ(controller->documents().size(), 1u) << "the untitled document was closed";

    const auto refused = file("paper.pdf", "%PDF-1.4\n");
    // Marks the anchor as in use, so the refused file has to get a placeholder of its own.
    untitled->consumeDisposableDocument();
    auto placeholder = controller->openFolderBrowserFile(refused, untitled);
    ASSERT_TRUE(placeholder);
    EXPECT_NE(placeholder, untitled);
    ASSERT_TRUE(test::spinUntil([&] { return controller->pendingFolderOpenWindows().empty(); }));
    EXPECT_TRUE(placeholder->window().isClosed());
    EXPECT_EQ(platform::Alert::visibleAlerts().size(), 1u);
    // The group is back to the anchor alone, and the failure is shown once.
    EXPECT_EQ(untitled->window().tabGroup()->windows().size(), 1u);
}

} // namespace
} // namespace quorvel
