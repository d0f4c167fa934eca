// The document window with a web viewer: which viewer each presentation gets, the Reload command, the
// replacement of a viewer whose page stopped answering, and the check after each source change.

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "Documents/Document.h"
#include "DocumentsFixture.h"
#include "Platform/Logger.h"
#include "Platform/UserDefaults.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {
namespace {

using test::FakeWebPreview;

// The fixture stands in for the web side of a document window: its hooks write each viewer request
// into requests and answer it with a fake kept in previews. A test then reads requests to see what
// the window asked for, and plays the page's part through preview(), answering checks or firing
// the page's callbacks.
class WebPreviewWindowTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
protected:
    WebPreviewWindowTest()
    {
        // preferences is declared further down, but members are initialized before the
        // constructor's body runs, so the in-memory store already exists here.
        AppConfiguration::setPreferences(preferences);
        // The hooks are set on the class, not on one window, and capture this. They are therefore
        // usable only while the fixture lives, and the destructor has to replace them.
        DocumentWindowController::setWebViewerHooks({
            [this](bool javaScript, const std::string &name, const std::optional<std::filesystem::path> &url) {
                // One string holds the whole request, so a single comparison checks kind, name and
                // address: opening run.js gives "script:run.js:run.js", and a viewer asked for
                // without an address would end in ":none".
                requests.push_back(std::string(javaScript ? "script:" : "page:") + name + ":" +
                                   (url ? url->filename().string() : "none"));
                return makeFake();
            },
            [this](const EditorPage &page, const std::string &type, const std::string &name,
                   const std::shared_ptr<ViewController> &source, const std::optional<std::filesystem::path> &) {
                // The ":source" ending appears only when a source viewer was handed over. That is
                // how a test tells a page placed beside its source from one that stands alone.
                requests.push_back("editor:" + page.fileName() + ":" + type + ":" + name + (source ? ":source" : ""));
                auto made = makeFake();
                made->bridge = true;
                return made;
            },
            nullptr, // nothing to load ahead
        });
    }

    ~WebPreviewWindowTest() override
    {
        // Empty hooks drop the captured this, so a window made by a later test cannot call into a
        // destroyed fixture.
        DocumentWindowController::setWebViewerHooks({});
        AppConfiguration::setPreferences(nullptr);
    }

    // A replacement is made by this same function, so it also lands in previews and can itself be
    // replaced. After one replacement previews grows from 1 to 2 and preview() means the new
    // viewer.
    std::shared_ptr<FakeWebPreview> makeFake()
    {
        auto made = std::make_shared<FakeWebPreview>();
        made->replacement = [this] { return makeFake(); };
        previews.push_back(made);
        return made;
    }

    // Opens a file the way the application does, then adds a window to it. The controller is added
    // to the document before attachDocument(), which needs a document to attach. Each call
    // overwrites document, so after two calls the fixture points only at the second one.
    std::shared_ptr<DocumentWindowController> open(const std::string &name, const std::string &bytes)
    {
        document = std::dynamic_pointer_cast<quorvel::Document>(
            controller->openDocumentWithContentsOfURL(file(name, bytes), false).document);
        auto windowController = std::make_shared<DocumentWindowController>();
        document->addWindowController(windowController);
        windowController->attachDocument();
        return windowController;
    }

    // The newest fake, which must exist: back() on an empty vector is undefined. Because a
    // replacement changes what this returns, a test that still needs the old viewer has to copy
    // its pointer first.
    FakeWebPreview &preview() { return *previews.back(); }

    std::shared_ptr<UserDefaults> preferences = UserDefaults::inMemory();
    std::vector<std::string> requests;
    std::vector<std::shared_ptr<FakeWebPreview>> previews;
    std::shared_ptr<quorvel::Document> document;
};

TEST_F(WebPreviewWindowTest, HTMLAndScriptDocumentsShowTheirPageBesideTheSource)
{
    auto window = open("page.html", "<p>hi</p>");
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(window->viewController().get());
    ASSERT_TRUE(split);
    // Comparing the whole list also shows that opening the document asked for one viewer and no
    // more.
    EXPECT_EQ(requests, std::vector<std::string>{"page:page.html:page.html"});
    EXPECT_EQ(split->sidebarViewer(), previews.back());
    EXPECT_EQ(window->webPreview(), previews.back().get());
    EXPECT_EQ(preview().calls.front(), "data:<p>hi</p>") << "the page begins with the document's bytes";
    EXPECT_EQ(preview().restorationFinishes, 1) << "no restoration is under way: it may load at once";
    EXPECT_EQ(split->layout().position, AppConfiguration::htmlPreviewLayout().position);

    // A moved file keeps the viewer and tells it the new address.
    const auto moved = folder.path() / "moved.html";
    // The file is moved on disk before the document hears of it, so the new address names an
    // existing file by the time the window reacts. The wait below allows for news that arrives
    // through the main loop.
    std::filesystem::rename(folder.path() / "page.html", moved);
    document->setFileURL(moved);
    test::spinUntil([&] { return !preview().documentURLs.empty(); });
    EXPECT_EQ(preview().documentURLs, std::vector<std::optional<std::filesystem::path>>{moved});
    EXPECT_EQ(previews.size(), 1u);

    // Emptied so that the comparison below sees the script's request alone.
    requests.clear();
    open("run.js", "go()");
    EXPECT_EQ(requests, std::vector<std::string>{"script:run.js:run.js"});
}

TEST_F(WebPreviewWindowTest, ARestoredWindowsPreviewLoadsOnceTheRestorationHasFinished)
{
    document = std::dynamic_pointer_cast<quorvel::Document>(
        controller->openDocumentWithContentsOfURL(file("page.html", "<p>hi</p>"), false).document);
    auto window = std::make_shared<DocumentWindowController>();
    // This must come before attachDocument(): with the flag left as it is, attaching already lets
    // the preview load, as the first test shows with its count of 1. That is why this test builds
    // the window itself instead of calling open().
    window->setRestorationHasFinished(false);
    document->addWindowController(window);
    window->attachDocument();
    ASSERT_EQ(window->webPreview(), previews.back().get());
    EXPECT_EQ(preview().restorationFinishes, 0) << "held back while the windows are restored";
    window->finishRestoration();
    EXPECT_EQ(preview().restorationFinishes, 1);
}

TEST_F(WebPreviewWindowTest, TheRevealWaitsForNothingWhenAPageAsksForPermission)
{
    auto window = open("page.html", "<p>hi</p>");
    // Starting fully transparent means that the 1 expected below can only come from the page's
    // request.
    window->window().setAlphaValue(0);
    // An assertion, not an expectation, because calling an empty std::function throws.
    ASSERT_TRUE(preview().waitingForPermission);
    preview().waitingForPermission();
    EXPECT_EQ(window->window().alphaValue(), 1);
}

TEST_F(WebPreviewWindowTest, ReloadReloadsAnAnsweringPageAndReplacesASilentOne)
{
    auto window = open("page.html", "<p>hi</p>");
    // The second call comes while the first check is still unanswered, so it must join that check
    // and not add another. The single answer then leads to a single reload.
    window->reloadWebPreview();
    window->reloadWebPreview();
    ASSERT_EQ(preview().probes.size(), 1u) << "one check at a time";
    preview().answerProbe(true);
    EXPECT_EQ(preview().reloads, 1);
    EXPECT_FALSE(window->previewReloadIsPending());

    LogCapture log;
    // Held separately because preview() refers to the replacement as soon as the silent page has
    // been answered for.
    auto old = previews.back();
    window->reloadWebPreview();
    old->answerProbe(false);
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(old->calls.back(), "disconnect");
    EXPECT_EQ(window->webPreview(), previews.back().get());
    // The new viewer starts from nothing, so it has to receive the document's bytes and the
    // permission to load just as the first one did.
    EXPECT_EQ(preview().calls.front(), "data:<p>hi</p>");
    EXPECT_EQ(preview().restorationFinishes, 1);
    EXPECT_EQ(log.events("webPreviewReplaced").size(), 1u);

    // A replacement that fails leaves the viewer in place and shows why.
    preview().replacementError = Error("QuorvelApp.FileError", 256, "The file couldn’t be opened.");
    // The error was set on the viewer now in place, so it is met when that viewer is asked for its
    // replacement. No third fake is made and the count stays at 2.
    window->reloadWebPreview();
    preview().answerProbe(false);
    EXPECT_EQ(previews.size(), 2u);
    ASSERT_TRUE(window->viewerError());
    EXPECT_EQ(window->viewerError()->description(), "The file couldn’t be opened.");
}

TEST_F(WebPreviewWindowTest, ASourceChangeLooksAtTheLivePreviewAfterTheTypingDelay)
{
    preferences->set("reloadOnTyping", 0); // no delay
    auto window = open("page.html", "<p>hi</p>");
    // The newest source viewer is the one made for this window. Calls on its delegate play the
    // part of the user typing.
    auto &source = *sourceViewers.back();

    // Two quick edits make one check.
    source.delegate()->viewerSetData("<p>a</p>", std::nullopt);
    source.delegate()->viewerSetData("<p>ab</p>", std::nullopt);
    test::spinUntil([&] { return !preview().probes.empty(); });
    // The wait above ends at the first check. This extra time gives a wrongly scheduled second one
    // the chance to show up before the count is taken.
    test::spinFor(std::chrono::milliseconds(20));
    ASSERT_EQ(preview().probes.size(), 1u);
    preview().answerProbe(true);
    EXPECT_EQ(previews.size(), 1u);

    LogCapture log;
    source.delegate()->viewerSetData("<p>abc</p>", std::nullopt);
    test::spinUntil([&] { return !preview().probes.empty(); });
    preview().answerProbe(false);
    EXPECT_EQ(previews.size(), 2u) << "a page that stopped answering is replaced";
    EXPECT_EQ(log.events("livePreviewRecoveredAfterSourceChange").size(), 1u);
    // The replacement begins with the text as edited, not with the "<p>hi</p>" the file was opened
    // with.
    EXPECT_EQ(preview().calls.front(), "data:<p>abc</p>");

    // Not while typing: nothing is checked.
    preferences->set("reloadOnTyping", 2);
    // The test tells the window of the changed setting itself, and the window passes the news on
    // to its preview.
    window->reloadOnTypingSettingDidChange();
    EXPECT_EQ(preview().calls.back(), "typingSettingChanged");
    source.delegate()->viewerSetData("<p>abcd</p>", std::nullopt);
    // A fixed wait, since nothing is expected to happen: waiting for an empty list would succeed
    // at once and prove nothing.
    test::spinFor(std::chrono::milliseconds(30));
    EXPECT_TRUE(preview().probes.empty());
}

// Catalogue pages written by the test: "extensions=" and "sidebar=" lines.
EditorPage readPage(const std::filesystem::path &path)
{
    EditorPage page;
    page.fileURL = path;
    page.name = page.editorIdentifier();
    std::istringstream lines(test::readFile(path));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("extensions=")) {
            // "extensions=" is 11 characters long, so "extensions=notes" leaves "notes". The rest
            // of the line is taken as one extension, and a second such line would replace the
            // first.
            page.extensions = {line.substr(11)};
        } else if (line.starts_with("sidebar=")) {
            // "sidebar=" is 8 characters long, so "sidebar=full" leaves "full". Lines with neither
            // prefix are passed over.
            page.sidebar = line.substr(8);
        }
    }
    return page;
}

// The catalogue's editor pages, as written by the test, for as long as it lives.
class EditorPages
{
public:
    // Loading comes last, once the files are written, the environment variable names their folder
    // and the reader is installed. The variable and the catalogue belong to the whole process, so
    // an object of this class must outlive the windows that rely on its pages.
    explicit EditorPages(std::initializer_list<std::pair<std::string_view, std::string_view>> pages)
    {
        for (const auto &[name, text] : pages) {
            m_resources.write("QuorvelEditors/" + std::string(name), text);
        }
        ::setenv("QUORVEL_RESOURCES", m_resources.path().c_str(), 1);
        AppConfiguration::setEditorPageReader(readPage);
        AppConfiguration::loadQuorvelEditors();
    }

    // Undoes the constructor. The pages are deleted before the catalogue is loaded again, so that
    // load cannot bring them back, and the reader is withdrawn only after it.
    ~EditorPages()
    {
        ::unsetenv("QUORVEL_RESOURCES");
        std::filesystem::remove_all(m_resources / "QuorvelEditors");
        AppConfiguration::loadQuorvelEditors();
        AppConfiguration::setEditorPageReader(nullptr);
    }

    // A copy would run the destructor a second time and take the pages away while the other object
    // still needs them.
    EditorPages(const EditorPages &) = delete;
    EditorPages &operator=(const EditorPages &) = delete;

private:
    test::TemporaryFolder m_resources;
};

TEST_F(WebPreviewWindowTest, EditorPagesGetTheirViewerWithTheSourceAndFullPagesStandAlone)
{
    const EditorPages pages({{"Notes.quorveleditor.html", "extensions=notes\nsidebar=none\n"},
                             {"Gallery.quorveleditor.html", "extensions=gallery\nsidebar=full\n"}});

    auto beside = open("a.notes", "text");
    // The display type is asked of the window, so the test does not depend on how the type of a
    // .notes file is spelled.
    EXPECT_EQ(requests.back(), "editor:Notes.quorveleditor.html:" + beside->displayType() + ":a.notes:source");
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(beside->viewController().get());
    ASSERT_TRUE(split);
    EXPECT_EQ(split->layout().position, SplitViewLayout::Position::none);
    EXPECT_EQ(beside->webPreview(), previews.back().get());

    // From here on preview() is the gallery's page, and the fixture's document is b.gallery.
    auto alone = open("b.gallery", "bytes");
    EXPECT_EQ(alone->viewController(), previews.back()) << "a full page is the window's only viewer";
    EXPECT_EQ(preview().calls.front(), "data:bytes");
    EXPECT_EQ(alone->webPreview(), previews.back().get());

    // The page's file decisions are kept in the window's state, and given back when it is made.
    EXPECT_EQ(preview().restoredImagePermissions,
              std::vector<std::optional<WebPreview::ImagePermissions>>{std::nullopt});
    ASSERT_TRUE(preview().imagePermissionsDidChange);
    // The same normalized path goes into the callback and is expected back from the window's
    // state.
    const std::string path = (folder.path() / "b.gallery").lexically_normal().string();
    preview().imagePermissionsDidChange(WebPreview::ImagePermissions{path, {{"grants", nlohmann::json::array()}}});
    ASSERT_TRUE(alone->state().imagePermissions);
    EXPECT_EQ(alone->state().imagePermissions->documentPath, path);
    EXPECT_EQ(alone->state().imagePermissions->decisions, (nlohmann::json{{"grants", nlohmann::json::array()}}));
    // An empty value clears the stored decisions; it does not leave the earlier ones standing.
    preview().imagePermissionsDidChange(std::nullopt);
    EXPECT_FALSE(alone->state().imagePermissions);
}

// A new window's source takes typing while the editor page beside it still loads: the window's selection reaches
// the source as the window comes forward, and the page's readiness later leaves the caret where the user put it.
TEST_F(WebPreviewWindowTest, TheSourceBesideALoadingEditorPageKeepsTheCaretTheUserMoved)
{
    const EditorPages pages({{"Notes.quorveleditor.html", "extensions=notes\nsidebar=none\n"}});
    auto window = open("a.notes", "int main");
    auto &source = *sourceViewers.back();
    ASSERT_TRUE(preview().bridgeEnabled());
    // The window as a whole counts as not ready because of the page, so the source must get its
    // selection without waiting for that state.
    ASSERT_FALSE(window->viewerIsReady()) << "the page has not loaded";

    window->becomeActiveWindow();
    const auto selection = std::find(source.calls.begin(), source.calls.end(), "selection:0,0");
    EXPECT_NE(selection, source.calls.end()) << "the source shows its text: it need not wait for the page";
    // The expectation above does not stop the test when it fails, and back() on an empty list
    // would be undefined, hence the guard.
    if (selection != source.calls.end()) {
        EXPECT_EQ(source.calls.back(), "focus:true") << "focus follows the selection";
    }

    // The user moves the caret to the end of the text and types there; then the page is ready.
    source.clear();
    // "int main" has 8 characters, so 8 is its end. Typing "(" makes the text 9 long and the caret
    // follows to 9.
    source.delegate()->viewerSetSelection(8, 0, false);
    source.delegate()->viewerSetData("int main(", std::nullopt);
    source.delegate()->viewerSetSelection(9, 0, false);
    EXPECT_EQ(window->state().selectionLocation, 9) << "the window records the caret in the source";
    // It is the page that reports here, not the source. Without care this would be the moment at
    // which the window applies its selection to a source already in use.
    preview().delegate()->viewerDidBecomeReady(std::nullopt);
    ASSERT_TRUE(window->viewerIsReady());
    for (const auto &call : source.calls) {
        EXPECT_FALSE(call.starts_with("selection:")) << call << ": the caret moved away from the typing";
        EXPECT_FALSE(call.starts_with("scroll:")) << call << ": the view left the typing";
    }
    EXPECT_EQ(window->state().selectionLocation, 9);
    source.delegate()->viewerSetScroll(0, 40);
    EXPECT_EQ(window->state().scrollY, 40) << "the window records where the user scrolled";
}

} // namespace
} // namespace quorvel
