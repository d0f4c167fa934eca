// The web viewer's construction, its load pipeline and the document data that feeds it, on the fake engine.

#include "Preview/LocalHTMLViewController.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "Platform/FileError.h"
#include "Platform/Logger.h"
#include "Platform/PrintOperation.h"
#include "Preview/WebViewerFixture.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::WebViewerTest;

// Steps the viewer through its load pipeline on an engine that acts when the test tells it to:
// rule compilations, timers and script answers wait for an explicit call, and background writes
// can be held too. A page passes the gates (cookies refused, rules compiled, and for a preview the
// window's restoration), is written to the viewer's private folder and is then loaded. A later
// reload shows a blank page first and the waiting page after it. The tests read the outcome from
// the view's loads, the written file and the calls the owner received. The reload choice is a
// setting outside the viewer, so a test sets it before the edits that depend on it.
constexpr std::string_view mark = "\xEF\xBB\xBF";

// The mark is the UTF-8 byte order mark, three bytes long. It is put in front without a check, so
// text that already has one would get a second.
std::string withMark(std::string_view text)
{
    return std::string(mark) + std::string(text);
}

// The last path component is kept, and ".html" is added unless the name already ends in .html or
// .htm in either case. So "notes.txt" becomes "notes.txt.html", while "Index.HTM" stays as it is.
// A trailing slash does not count as an empty last component.
TEST(WebViewerNames, PreviewFileNames)
{
    struct Case
    {
        std::string_view previewName;
        std::string_view file;
    };

    // clang-format off
    const Case cases[] = {
        {"index.html", "index.html"},
        {"Index.HTM", "Index.HTM"},
        {"notes.txt", "notes.txt.html"},
        {"page", "page.html"},
        {"sub/page.html", "page.html"},
        {"sub/page.html/", "page.html"},
        {"", ".html"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.previewName));
        EXPECT_EQ(LocalHTMLViewController::previewFileName(c.previewName), c.file);
    }
}

TEST_F(WebViewerTest, PreviewsAndEditorPagesGetTheirHandlersScriptsAndRules)
{
    auto preview = makePreview();
    auto &previewView = viewOf(*preview);
    // The world matters as much as the name: page scripts can reach a handler in the page world,
    // while the scroll handler lives in the client world, apart from them.
    EXPECT_EQ(previewView.handlers,
              (std::vector<std::pair<std::string, ScriptWorld>>{{"previewException", ScriptWorld::page},
                                                                {"previewScroll", ScriptWorld::client}}));
    EXPECT_EQ(previewView.scripts,
              (std::vector<UserScript>{{LocalHTMLViewController::previewScrollScript(), ScriptWorld::client}}));
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(engine->compilations.size(), 1u);
    EXPECT_EQ(engine->compilations[0].identifier, "QuorvelApp.ResourceAllowlist.preview.v2");
    // The fake keeps the completion callback it was handed, so a callback present here shows that
    // the request was made during construction.
    EXPECT_TRUE(previewView.cookieDone) << "cookies are refused before anything loads";
    EXPECT_EQ(preview->reloadMenuTitle(), "Reload Page");
    // No inspector, debugger or media clipboard yet: the menus find nothing to enable.
    EXPECT_EQ(preview->scriptStatusTitle(), "Processing");
    EXPECT_EQ(preview->inspectorMenuTitle(), "Show Inspector");
    EXPECT_FALSE(preview->allowsWebDebugging());
    EXPECT_FALSE(preview->canPerformDebuggerCommand(WebPreview::DebuggerCommand::pauseResume));
    EXPECT_EQ(preview->inspectorWindow(), nullptr);
    EXPECT_FALSE(preview->handlesMediaClipboard());

    // The bridge flag is what makes this an editor page; it changes the second handler, the
    // injected script and the rule list.
    auto editor = make({.bridgeEnabled = true, .previewName = "Image.quorveleditor.html"});
    auto &editorView = viewOf(*editor);
    EXPECT_EQ(editorView.handlers,
              (std::vector<std::pair<std::string, ScriptWorld>>{{"previewException", ScriptWorld::page},
                                                                {"splitTextHTMLView", ScriptWorld::page}}));
    EXPECT_EQ(editorView.scripts,
              (std::vector<UserScript>{{LocalHTMLViewController::editingBridgeScript(), ScriptWorld::page}}))
        << "the bridge script and no preview-scroll script in an editor page";
    // Compilations are kept in the order the viewers were made, so index 1 belongs to the editor.
    // finishCompilation in later tests counts the same way.
    EXPECT_EQ(engine->compilations[1].identifier, "QuorvelApp.ResourceAllowlist.rasterImages.v2");
    EXPECT_EQ(makePreview(true)->reloadMenuTitle(), "Restart Script");
    EXPECT_EQ(makePreview(true)->inspectorMenuTitle(), "Show Debugger");

    // Each viewer has a folder of its own, made only when its first page is written.
    EXPECT_NE(preview->previewDirectory(), editor->previewDirectory());
    EXPECT_TRUE(preview->previewDirectory().filename().string().starts_with("QuorvelPreview-"));
    // The path is fixed at construction, but nothing exists on disk until a page has to be
    // written.
    EXPECT_FALSE(fs::exists(preview->previewDirectory()));
    EXPECT_EQ(preview->previewFile().parent_path(), preview->previewDirectory());
    EXPECT_EQ(preview->previewURL(), "file://" + preview->previewFile().string());
}

TEST_F(WebViewerTest, OnlyTheNewestPageWaitingForTheGatesLoads)
{
    // An editor page of an untitled document does not wait for the window's restoration.
    auto editor = make({.bridgeEnabled = true, .previewName = "page.html"});
    auto &view = viewOf(*editor);
    // Three pages arrive while the gates are shut. Each replaces the one before it, so no queue
    // builds up and "3" is the one left.
    editor->loadHTML("<p>1</p>");
    editor->loadHTML("<p>2</p>");
    editor->loadHTML("<p>3</p>");
    view.cookieDone();
    EXPECT_TRUE(view.loads.empty()) << "the rule list is still compiling";
    // The last gate an editor page waits for; the load starts inside this call.
    engine->finishCompilation(0);
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(view.loads[0], editor->previewURL());
    EXPECT_EQ(written(*editor), "<p>3</p>");
    EXPECT_FALSE(editor->pendingHTML());
    EXPECT_TRUE(fs::exists(editor->previewDirectory()));
    // The mode must be exactly 0700: the owner may do everything, the group and others nothing.
    EXPECT_EQ(fs::status(editor->previewDirectory()).permissions() & fs::perms::all, fs::perms::owner_all);

    // A preview waits for the window's restoration too.
    auto preview = makePreview();
    auto &previewView = viewOf(*preview);
    previewView.cookieDone();
    // Index 1, since the editor's compilation above was index 0.
    engine->finishCompilation(1);
    preview->viewerReceiveData("<p>hi</p>");
    EXPECT_TRUE(previewView.loads.empty());
    // With cookies and rules already settled, this call opens the last gate and the waiting page
    // loads in it.
    preview->finishInitialRestoration();
    EXPECT_EQ(previewView.loads.size(), 1u);
}

TEST_F(WebViewerTest, PreviewsAreWrittenWithOneByteOrderMarkAndEditorPagesAsTheyAre)
{
    struct Case
    {
        bool editorPage;
        std::string page;
        std::string file;
    };

    // A preview ends up with exactly one mark whether its page had none or one, and an empty page
    // gives a file of just the three mark bytes. An editor page is written byte for byte, with or
    // without a mark.
    const Case cases[] = {
        {false, "<p>x</p>", withMark("<p>x</p>")},
        {false, withMark("<p>x</p>"), withMark("<p>x</p>")},
        {false, "", std::string(mark)},
        {true, "<p>x</p>", "<p>x</p>"},
        {true, withMark("<p>x</p>"), withMark("<p>x</p>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        // Untitled, so the sandbox gives the page no base element.
        auto viewer = make({.bridgeEnabled = c.editorPage, .previewName = "page.html"});
        openGates(*viewer);
        // The two kinds take their pages by different doors: an editor page is handed finished
        // HTML, a preview receives document data.
        if (c.editorPage) {
            viewer->loadHTML(c.page);
        } else {
            viewer->viewerReceiveData(c.page);
        }
        EXPECT_EQ(written(*viewer), c.file);
    }
}

TEST_F(WebViewerTest, AReloadShowsTheBlankPageFirstAndTheTypedPageAfterIt)
{
    // Choice 0 puts no delay between an edit and its reload, so no timer has to be advanced here.
    setReloadChoice(0);
    auto viewer = make({.bridgeEnabled = false, .previewName = "page.html"});
    auto &view = viewOf(*viewer);
    openGates(*viewer);
    viewer->viewerReceiveData("<p>one</p>");
    finishLoad(*viewer);
    ASSERT_TRUE(viewer->pageIsReady());

    viewer->reloadPreview();
    // The first load was the page, the second is the blank one. The typed page is kept as pending
    // meanwhile.
    ASSERT_EQ(view.loads.size(), 2u);
    EXPECT_EQ(written(*viewer), withMark(LocalHTMLViewController::blankPage));
    EXPECT_TRUE(viewer->previewIsBlanking());
    EXPECT_EQ(viewer->pendingHTML(), "<p>one</p>");

    // An edit while the blank page loads waits behind it and starts no second blank page.
    viewer->viewerReceivePeerEdit("<p>two</p>");
    EXPECT_EQ(view.loads.size(), 2u);
    // The delegate is called directly to stop between the end of the load and the painting;
    // finishLoad would go through both.
    view.delegate->webViewDidFinish(viewer->navigation());
    // When the blank page has loaded, the viewer runs an asynchronous script in it and waits for
    // the answer before it goes on.
    ASSERT_EQ(view.waitingEvaluations(), 1u);
    EXPECT_TRUE(view.evaluations.back().async);
    EXPECT_EQ(view.evaluations.back().world, ScriptWorld::client);
    EXPECT_EQ(view.loads.size(), 2u) << "the blank page must be painted first";
    view.answerNext();
    ASSERT_EQ(view.loads.size(), 3u);
    // "two" took the place of "one" while both stages were pending, so "one" is not loaded a
    // second time.
    EXPECT_EQ(written(*viewer), withMark("<p>two</p>"));
    EXPECT_FALSE(viewer->previewIsBlanking());
}

// Pages are written on a background queue; whatever order the writes end in, an older page never replaces a newer
// one, on disk or on screen.
TEST_F(WebViewerTest, TheNewestPageWinsWhenPageWritesEndOutOfOrder)
{
    setReloadChoice(0);
    auto viewer = make({.bridgeEnabled = false, .previewName = "page.html"});
    auto &view = viewOf(*viewer);
    openGates(*viewer);
    // From here on writes queue up and run when the test picks them, which lets it end them in the
    // wrong order.
    engine->holdsBackgroundJobs = true;
    viewer->viewerReceiveData("<p>one</p>");
    viewer->viewerReceivePeerEdit("<p>two</p>"); // the blank page goes first, "two" waits behind it
    // Job 0 writes "one" and job 1 writes the blank page. "two" has no job yet, because it waits
    // for the blank page to be painted.
    ASSERT_EQ(engine->backgroundJobs.size(), 2u);
    EXPECT_TRUE(view.loads.empty()) << "nothing loads before its file is written";
    // Zero means that no navigation has started.
    EXPECT_EQ(viewer->navigation(), 0u);

    // The newer job runs first, the reverse of the order in which they were queued.
    engine->runBackgroundJob(1);
    ASSERT_EQ(view.loads.size(), 1u);
    EXPECT_EQ(written(*viewer), withMark(LocalHTMLViewController::blankPage));
    engine->runBackgroundJob(0);
    EXPECT_EQ(view.loads.size(), 1u) << "the older page's write ends after the newer one: it is dropped";
    EXPECT_EQ(written(*viewer), withMark(LocalHTMLViewController::blankPage)) << "and never written";

    finishLoad(*viewer); // the blank page is painted: "two" is written next
    ASSERT_EQ(engine->backgroundJobs.size(), 3u);
    engine->runBackgroundJob(2);
    ASSERT_EQ(view.loads.size(), 2u);
    EXPECT_EQ(written(*viewer), withMark("<p>two</p>"));
    finishLoad(*viewer);
    EXPECT_TRUE(viewer->pageIsReady());

    // A write still waiting when the viewer goes writes nothing and loads nothing; the folder goes at once, and
    // again after the writes under way.
    viewer->viewerReceivePeerEdit("<p>three</p>"); // its blank page waits to be written
    // Job 3 is the write of the blank page that goes before "three".
    ASSERT_EQ(engine->backgroundJobs.size(), 4u);
    viewer->viewerDisconnect();
    EXPECT_FALSE(std::filesystem::exists(viewer->previewDirectory()));
    // The disconnect removed the folder at once and queued job 4 to remove it again, in case a
    // write already under way made it anew.
    ASSERT_EQ(engine->backgroundJobs.size(), 5u);
    // Runs after the folder has gone. It must notice that the viewer has disconnected, or it would
    // bring the folder back.
    engine->runBackgroundJob(3);
    engine->runBackgroundJob(4);
    EXPECT_EQ(view.loads.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(viewer->previewDirectory()));
}

TEST_F(WebViewerTest, TypingReloadsOnceAfterTheDelayWithTheNewestText)
{
    // Choice 1 waits one second after an edit.
    setReloadChoice(1);
    auto viewer = makePreview();
    auto &view = viewOf(*viewer);
    openGates(*viewer);
    viewer->viewerReceiveData("<p>0</p>");
    ASSERT_EQ(view.loads.size(), 1u) << "the first page loads at once";
    finishLoad(*viewer);

    // Ten edits 0.1 s apart. Each restarts the delay, so when the loop ends just 0.1 s of the last
    // one has passed.
    for (int key = 1; key <= 10; ++key) {
        viewer->viewerReceivePeerEdit("<p>" + std::to_string(key) + "</p>");
        engine->advance(0.1);
    }
    EXPECT_EQ(view.loads.size(), 1u) << "nothing reloads while the user types";
    // 0.1 s from the loop and 0.95 s here make 1.05 s since the last edit, just past the
    // one-second delay.
    engine->advance(0.95);
    ASSERT_EQ(view.loads.size(), 2u) << "one second after the last keystroke: the blank page";
    finishLoad(*viewer);
    ASSERT_EQ(view.loads.size(), 3u);
    // Searched for and not compared whole, since the file holds at least the mark besides the
    // page's text.
    EXPECT_NE(written(*viewer).find("<p>10</p>"), std::string::npos);
    // Long enough for a leftover timer from one of the earlier edits to show itself.
    engine->advance(5);
    EXPECT_EQ(view.loads.size(), 3u);
}

// Edits of the text beside the page arrive unencoded: only the newest is encoded, once, when the typing delay
// has passed, and the page shows it then; a Reload before that shows it at once.
TEST_F(WebViewerTest, TypingBesideThePageEncodesOnlyTheNewestEditAfterTheDelay)
{
    setReloadChoice(1);
    auto viewer = makePreview();
    auto &view = viewOf(*viewer);
    openGates(*viewer);
    viewer->viewerReceiveData("<p>0</p>");
    finishLoad(*viewer);

    int key = 0;
    int encoded = 0;
    const auto edit = [&] {
        ++key;
        // The encoder reads `key` when it runs, not when the edit is made, so the text alone does
        // not tell which edit was encoded. The counter does: one call for ten edits means that
        // nine were dropped unencoded.
        viewer->viewerReceivePendingPeerEdit(std::make_shared<PendingViewerData>(
            [&] {
                ++encoded;
                return "<p>" + std::to_string(key) + "</p>";
            },
            8));
    };
    for (int i = 0; i < 10; ++i) {
        edit();
        engine->advance(0.1);
    }
    // Ten edits have arrived and none has been encoded, yet the reload is already scheduled.
    EXPECT_EQ(encoded, 0);
    EXPECT_TRUE(viewer->typingReloadIsScheduled());
    engine->advance(0.95);
    EXPECT_EQ(encoded, 1);
    ASSERT_EQ(view.loads.size(), 2u) << "one second after the last keystroke: the blank page";
    finishLoad(*viewer);
    EXPECT_NE(written(*viewer).find("<p>10</p>"), std::string::npos);

    edit();
    // An explicit reload does not wait for the timer. It encodes edit 11 on the spot and cancels
    // the scheduled reload, which would otherwise load the same text again.
    viewer->reloadPreview();
    EXPECT_EQ(encoded, 2);
    EXPECT_EQ(viewer->loadedHTML(), "<p>11</p>");
    EXPECT_FALSE(viewer->typingReloadIsScheduled());
}

TEST_F(WebViewerTest, TheReloadOnTypingSettingDecidesWhenAnEditLoads)
{
    // Reloading at once: the load starts inside the call that delivered the edit.
    setReloadChoice(0);
    auto atOnce = makePreview();
    openGates(*atOnce);
    atOnce->viewerReceiveData("<p>a</p>");
    finishLoad(*atOnce);
    atOnce->viewerReceivePeerEdit("<p>b</p>");
    // The second load is the blank page, begun with no timer advanced.
    EXPECT_EQ(viewOf(*atOnce).loads.size(), 2u);

    // Not while typing: the first page still loads, edits only wait for the next Reload.
    setReloadChoice(2);
    auto never = makePreview();
    auto &view = viewOf(*never);
    openGates(*never);
    never->viewerReceiveData("<p>a</p>");
    ASSERT_EQ(view.loads.size(), 1u);
    never->viewerReceivePeerEdit("<p>b</p>");
    engine->advance(3);
    EXPECT_EQ(view.loads.size(), 1u);
    // The text the viewer holds still follows the edit, so a later Reload has the newest page to
    // show although the screen has "a".
    EXPECT_EQ(never->loadedHTML(), "<p>b</p>");

    // Switched off while a reload waits: it is dropped. Switched to another delay: it moves.
    setReloadChoice(1);
    auto switched = makePreview();
    auto &switchedView = viewOf(*switched);
    openGates(*switched);
    switched->viewerReceiveData("<p>a</p>");
    finishLoad(*switched);
    switched->viewerReceivePeerEdit("<p>b</p>");
    setReloadChoice(2);
    // The viewer does not watch the setting in this test: it is told of the change, and then
    // reconsiders a reload that already waits.
    switched->reloadOnTypingSettingDidChange();
    engine->advance(3);
    EXPECT_EQ(switchedView.loads.size(), 1u);
    EXPECT_FALSE(switched->typingReloadIsScheduled());

    setReloadChoice(1);
    // Scheduled under the one-second choice. The change to 0 must start this reload and not leave
    // it on its old timer.
    switched->viewerReceivePeerEdit("<p>c</p>");
    setReloadChoice(0);
    switched->reloadOnTypingSettingDidChange();
    EXPECT_EQ(switchedView.loads.size(), 2u) << "rescheduled with no delay: at once";
}

TEST_F(WebViewerTest, UnchangedDataLoadsNothingAndScriptsBecomePages)
{
    auto viewer = makePreview();
    openGates(*viewer);
    viewer->viewerReceiveData("<p>a</p>");
    finishLoad(*viewer);
    // Forgets the calls of the first load, so the single "ready" below can come just from the
    // repeated data.
    owner.clear();
    viewer->viewerReceiveData("<p>a</p>");
    EXPECT_EQ(viewOf(*viewer).loads.size(), 1u);
    EXPECT_EQ(owner.calls, std::vector<std::string>{"ready"}) << "a ready page reports readiness again";

    // Bytes that are not text are refused; the page stays.
    try {
        // The byte FF occurs nowhere in valid UTF-8, so the data cannot be read as text.
        viewer->viewerReceiveData("\xFF\xFE\x00");
        // Reached when nothing was thrown. The explicit try is used because the kind of error is
        // checked too, not just that there is one.
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_TRUE(FileError::is(error, FileError::readInapplicableStringEncoding));
    }
    EXPECT_EQ(viewer->loadedHTML(), "<p>a</p>");

    struct Case
    {
        std::string script;
        std::string page;
    };

    // The script is cut at its first closing script tag, in either case, and the rest is dropped;
    // otherwise that tag would end the element early and the remainder would be read as HTML. In
    // the second case the text stops right after the opening quote and "more()" is gone.
    const Case cases[] = {
        {"alert(1)", "<script>alert(1)\n</script>"},
        {"let s = '</SCRIPT>'; more()", "<script>let s = '\n</script>"},
        {"a</script>b</script>", "<script>a\n</script>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        auto script = make({.bridgeEnabled = false, .javaScriptPreview = true, .previewName = "s.js"});
        openGates(*script);
        script->viewerReceiveData(c.script);
        EXPECT_EQ(script->loadedHTML(), c.page);
    }
}

// The document's bytes, handed over shared, are kept as they are: the page is made from them without a copy, the
// same bytes again load nothing, and bytes that are not text are refused with the page left as it was.
TEST_F(WebViewerTest, SharedBytesAreKeptAndThePageIsMadeFromThem)
{
    // Untitled, so the sandbox gives the page no base element.
    auto viewer = make({.bridgeEnabled = false, .previewName = "page.html"});
    openGates(*viewer);
    // C3 A9 is a complete two-byte UTF-8 character, so this data passes as text although it is not
    // plain ASCII.
    const auto bytes = std::make_shared<const std::string>("<p>caf\xC3\xA9</p>");
    viewer->viewerReceiveSharedData(bytes);
    // Read while the test holds one reference, so a count above one means that the viewer holds
    // the same object.
    EXPECT_GT(bytes.use_count(), 1) << "held, not copied";
    EXPECT_EQ(viewer->documentData(), *bytes);
    EXPECT_EQ(written(*viewer), withMark(*bytes));
    finishLoad(*viewer);

    viewer->viewerReceiveSharedData(bytes);
    // Another object with equal bytes. The contents are compared, so a new address alone does not
    // cause a reload.
    viewer->viewerReceiveSharedData(std::make_shared<const std::string>(*bytes));
    EXPECT_EQ(viewOf(*viewer).loads.size(), 1u) << "the same bytes load nothing";

    // C3 opens a two-byte character, but "<" follows where a continuation byte is needed.
    const auto invalid = std::make_shared<const std::string>("<p>\xC3</p>");
    EXPECT_THROW(viewer->viewerReceiveSharedData(invalid), Error);
    EXPECT_EQ(viewer->loadedHTML(), *bytes);

    const auto edited = std::make_shared<const std::string>("<p>edited</p>");
    viewer->viewerReceiveSharedData(edited);
    EXPECT_EQ(viewer->documentData(), "<p>edited</p>");
    // The test still owns the first string, and an edit must replace the viewer's reference
    // instead of changing what it points to.
    EXPECT_EQ(*bytes, "<p>caf\xC3\xA9</p>") << "the shared bytes are never written";

    // A script becomes its page; the script's bytes stay the sender's.
    auto script = make({.bridgeEnabled = false, .javaScriptPreview = true, .previewName = "s.js"});
    openGates(*script);
    const auto code = std::make_shared<const std::string>("go()");
    script->viewerReceiveSharedData(code);
    // The wrapping is done in a string of the viewer's own, which is why the shared code below is
    // unchanged.
    EXPECT_EQ(script->loadedHTML(), "<script>go()\n</script>");
    EXPECT_EQ(*code, "go()");
}

TEST_F(WebViewerTest, APrivateFolderIsUsedOnlyWhenItIsReallyOurs)
{
    auto viewer = make({.bridgeEnabled = false, .previewName = "page.html"});
    openGates(*viewer);

    // Something planted where the folder goes: a link to another folder.
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The folder is made at the first write, so something can already stand in its place when the
    // page arrives.
    fs::create_directory_symlink(elsewhere, viewer->previewDirectory());
    viewer->viewerReceiveData("<p>a</p>");
    EXPECT_TRUE(viewOf(*viewer).loads.empty());
    ASSERT_FALSE(owner.calls.empty());
    // A plain "ready" reports success; text after the colon carries the error's message to the
    // owner.
    EXPECT_TRUE(owner.calls.back().starts_with("ready:")) << owner.calls.back();
    EXPECT_TRUE(viewer->viewerStatusError());
    // The refusal must come before the write, or the page would have landed in the linked folder.
    EXPECT_FALSE(fs::exists(elsewhere / "page.html"));

    // A folder of ours that others may enter is refused too.
    fs::remove(viewer->previewDirectory());
    // The mode is then set explicitly, so it is 0755 whatever the umask: others may read and
    // enter, which is more than the required 0700.
    fs::create_directory(viewer->previewDirectory());
    ::chmod(viewer->previewDirectory().c_str(), 0755);
    viewer->viewerReceivePeerEdit("<p>b</p>");
    EXPECT_TRUE(viewOf(*viewer).loads.empty());

    // Gone behind the viewer's back: made again.
    fs::remove(viewer->previewDirectory());
    viewer->reloadPreview();
    EXPECT_EQ(viewOf(*viewer).loads.size(), 1u);
    // The successful load also clears the error left by the refused folders.
    EXPECT_FALSE(viewer->viewerStatusError());

    // The teardown removes the folder but never follows a link out of it.
    const fs::path precious = folder.write("precious/keep.txt", "keep");
    // The link points out of the private folder, so a removal that followed links would delete the
    // kept file.
    fs::create_directory_symlink(precious.parent_path(), viewer->previewDirectory() / "link");
    viewer->viewerDisconnect();
    EXPECT_FALSE(fs::exists(viewer->previewDirectory()));
    EXPECT_EQ(test::readFile(precious), "keep");
}

TEST_F(WebViewerTest, AFailedRuleListShowsItsErrorAndNothingLoadsEver)
{
    auto viewer = makePreview();
    auto &view = viewOf(*viewer);
    view.cookieDone();
    viewer->finishInitialRestoration();
    viewer->viewerReceiveData("<p>a</p>");
    // The page is already waiting and the other gates are open, so this failure is the one thing
    // that stops the load.
    engine->finishCompilation(0, Error("WebKitUserContentFilterError", 0, "Invalid url-filter object."));
    EXPECT_TRUE(view.loads.empty());
    // The waiting page is given up, as the gate it waited for will not open.
    EXPECT_FALSE(viewer->pendingHTML());
    ASSERT_TRUE(viewer->viewerStatusError());
    EXPECT_EQ(view.status->text, "Invalid url-filter object.");
    EXPECT_EQ(owner.calls.back(), "ready:Invalid url-filter object.");
    viewer->viewerReceivePeerEdit("<p>b</p>");
    // Past the typing delay, so an edit's reload would have had its chance to load or to compile
    // the rules again.
    engine->advance(2);
    EXPECT_TRUE(view.loads.empty());
    EXPECT_EQ(engine->compilations.size(), 1u) << "never compiled again";
}

TEST_F(WebViewerTest, ADisconnectedViewerLoadsNothingAndLeavesNoFolder)
{
    // During the rule compilation.
    auto early = makePreview();
    early->viewerReceiveData("<p>a</p>");
    early->viewerDisconnect();
    // The cookie, rule and restoration callbacks arrive after the viewer has disconnected and must
    // change nothing: no load, and the rules do not count as ready.
    openGates(*early);
    EXPECT_TRUE(viewOf(*early).loads.empty());
    EXPECT_FALSE(early->resourceRulesAreReady());

    // During the typing delay.
    setReloadChoice(1);
    auto typing = makePreview();
    auto &view = viewOf(*typing);
    openGates(*typing);
    typing->viewerReceiveData("<p>a</p>");
    finishLoad(*typing);
    typing->viewerReceivePeerEdit("<p>b</p>");
    ASSERT_TRUE(fs::exists(typing->previewDirectory()));
    typing->viewerDisconnect();
    engine->advance(3);
    EXPECT_EQ(view.loads.size(), 1u);
    EXPECT_FALSE(fs::exists(typing->previewDirectory()));
    // The timer is taken back at the disconnect. A timer that merely fired without effect would
    // already have run by now, so the load count above covers that case.
    EXPECT_EQ(engine->pendingOneShotTimers(), 0u);
}

TEST_F(WebViewerTest, AReplacementKeepsTheSettingsButNotThePage)
{
    auto script = makePreview(true);
    openGates(*script);
    script->viewerReceiveData("go()");
    auto replacement = std::dynamic_pointer_cast<LocalHTMLViewController>(script->makeReplacement());
    ASSERT_TRUE(replacement);
    viewers.push_back(replacement);
    EXPECT_TRUE(replacement->javaScriptPreview());
    EXPECT_FALSE(replacement->bridgeEnabled());
    // The replacement has the same file name but a folder of its own, so the two viewers do not
    // write over each other's page while both exist.
    EXPECT_EQ(replacement->previewFile().filename(), script->previewFile().filename());
    EXPECT_NE(replacement->previewDirectory(), script->previewDirectory());
    openGates(*replacement);
    // The gates are open, so an empty list means that there was no page to load, not that one
    // still waits.
    EXPECT_TRUE(viewOf(*replacement).loads.empty()) << "its page comes with the owner's data";

    auto editor = make({.bridgeEnabled = true, .previewName = "page.html"});
    try {
        editor->makeReplacement();
        ADD_FAILURE() << "an editor page that never had a page cannot be replaced";
    } catch (const Error &error) {
        EXPECT_TRUE(FileError::is(error, FileError::readUnknown));
    }
}

TEST_F(WebViewerTest, FocusMovesOnlyWhenItMustAndAnEditorPageHearsOfItUnlessItHadIt)
{
    struct Case
    {
        bool editor;
        bool requested;
        bool held;
        int focusChanges;
        bool delivered;
    };

    // Focus is moved exactly when the requested state differs from the held one, hence one change
    // or none. An editor page is told in those same cases, a preview in none of them.
    const Case cases[] = {
        {false, true, false, 1, false},  {false, false, true, 1, false}, {false, true, true, 0, false},
        {false, false, false, 0, false}, {true, true, false, 1, true},   {true, true, true, 0, false},
        {true, false, true, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.editor ? "editor" : "preview") + (c.requested ? " requested" : " withdrawn") +
                     (c.held ? " held" : " not held"));
        auto viewer = c.editor ? make({.bridgeEnabled = true, .previewName = "page.html"}) : makePreview();
        auto &view = viewOf(*viewer);
        openGates(*viewer);
        if (c.editor) {
            viewer->loadHTML("<p>page</p>");
        } else {
            viewer->viewerReceiveData("<p>page</p>");
        }
        finishLoad(*viewer);
        // Answers what the load left waiting, so that leftover scripts do not mix with the focus
        // call.
        view.answerAll();
        view.focused = c.held;
        // Counted before the call, because an older focus script could already stand at the end of
        // the list.
        const std::size_t evaluations = view.evaluations.size();
        viewer->viewerReceiveFocus(c.requested);
        EXPECT_EQ(view.focused, c.requested);
        EXPECT_EQ(view.focusChanges, c.focusChanges);
        // The size test comes first: it proves that the last evaluation is new, and that the list
        // is not empty when back() is read.
        const bool delivered = view.evaluations.size() > evaluations &&
                               view.evaluations.back().script.find("sthvReceiveFocus") != std::string::npos;
        EXPECT_EQ(delivered, c.delivered);
    }
}

TEST_F(WebViewerTest, APageIsPrintedOnlyOnceItHasLoaded)
{
    auto viewer = makePreview();
    auto &view = viewOf(*viewer);
    openGates(*viewer);
    viewer->viewerReceiveData("<p>page</p>");
    // The load has started but not finished, which is the state that must refuse printing.
    try {
        viewer->viewerPrintOperation({});
        ADD_FAILURE() << "a page still loading is not printed";
    } catch (const Error &error) {
        EXPECT_EQ(error.domain(), "QuorvelApp.Printing");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), "The HTML page is not ready to print.");
    }
    finishLoad(*viewer);
    auto operation = viewer->viewerPrintOperation({{"n-copies", "2"}});
    ASSERT_TRUE(operation);
    // A list and not a flag, so that a completion called twice would be noticed.
    std::vector<std::optional<Error>> finished;
    operation->run(folder.path() / "out.pdf", [&](const std::optional<Error> &error) { finished.push_back(error); });
    ASSERT_EQ(view.prints.size(), 1u);
    EXPECT_EQ(view.prints[0].settings.at("n-copies"), "2");
    EXPECT_EQ(view.prints[0].pdf, folder.path() / "out.pdf");
    ASSERT_EQ(finished.size(), 1u);
    // An empty optional means that the print ended without an error.
    EXPECT_FALSE(finished[0]);

    viewer->viewerDisconnect();
    // A ready page is not enough: once disconnected, the viewer refuses to print again.
    EXPECT_THROW(viewer->viewerPrintOperation({}), Error);
}

TEST_F(WebViewerTest, TheResponsivenessProbeAnswersOnce)
{
    auto viewer = makePreview();
    auto &view = viewOf(*viewer);
    std::vector<bool> answers;
    // The probe evaluates a trivial script and takes its answer as the sign of life. No page has
    // been loaded here, so it does not depend on one.
    viewer->checkResponsiveness([&](bool responsive) { answers.push_back(responsive); });
    ASSERT_EQ(view.waitingEvaluations(), 1u);
    EXPECT_EQ(view.evaluations.back().script, "0");
    view.answerNext();
    // Goes past the 200 ms limit after the answer; a timeout still running would add a second,
    // false entry.
    engine->advance(1);
    EXPECT_EQ(answers, std::vector<bool>{true});

    // A busy page does not answer in 200 ms; its late answer changes nothing.
    answers.clear();
    viewer->checkResponsiveness([&](bool responsive) { answers.push_back(responsive); });
    engine->advance(0.19);
    EXPECT_TRUE(answers.empty());
    // 0.19 s and 0.02 s make 0.21 s, just over the limit, so the probe gives up and reports false.
    engine->advance(0.02);
    EXPECT_EQ(answers, std::vector<bool>{false});
    // Also clears the late evaluation out of the way, so that the next answerNext reaches the
    // third probe's script.
    view.answerNext();
    EXPECT_EQ(answers, std::vector<bool>{false});

    // A failed evaluation is no answer.
    answers.clear();
    viewer->checkResponsiveness([&](bool responsive) { answers.push_back(responsive); });
    // An error counts as not responsive, and is reported at once without waiting for the time
    // limit.
    view.answerNext(Error("WebKitJavascriptError", 601, "Unsupported result type"));
    EXPECT_EQ(answers, std::vector<bool>{false});
}

} // namespace
} // namespace quorvel
