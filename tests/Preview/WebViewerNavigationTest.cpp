// What the web viewer does with the ends of its loads, with failures and a terminated web content process, and
// which navigations it lets through; and how WebKit's load events are told apart.

#include "Platform/Logger.h"
#include "Platform/Workspace.h"
#include "Preview/LocalHTMLViewController.h"
#include "Preview/WebViewerFixture.h"

namespace quorvel {
namespace {

using test::WebViewerTest;

TEST(LoadEvents, EachEventBelongsToTheLoadItReports)
{
    // The orders WebKitGTK was seen to report.
    LoadEventTracker loads;
    const NavigationID first = loads.willLoad();
    EXPECT_EQ(loads.started(), first);
    EXPECT_EQ(loads.finished(), first);

    // A new load while one runs: the old one's cancellation comes first, then the new one starts.
    const NavigationID second = loads.willLoad();
    EXPECT_EQ(loads.started(), second);
    const NavigationID third = loads.willLoad();
    EXPECT_EQ(loads.failed(), second);
    EXPECT_EQ(loads.finished(), std::nullopt) << "the FINISHED after a failure is no finish";
    EXPECT_EQ(loads.started(), third);

    // A load replaced before it started reports nothing; the next STARTED is the newest load's.
    loads.finished();
    loads.willLoad();
    const NavigationID fifth = loads.willLoad();
    EXPECT_EQ(loads.started(), fifth);
    EXPECT_EQ(loads.failed(), fifth);
    EXPECT_EQ(loads.finished(), std::nullopt);

    // A navigation nobody requested belongs to no load; a stray failure after an end neither.
    EXPECT_EQ(loads.started(), 0u);
    EXPECT_EQ(loads.finished(), 0u);
    EXPECT_EQ(loads.failed(), 0u);
}

class WebViewerNavigationTest : public WebViewerTest
{
protected:
    void SetUp() override
    {
        WebViewerTest::SetUp();
        viewer = makePreview();
        view = &viewOf(*viewer);
        openGates(*viewer);
        viewer->viewerReceiveData("<p>a</p>");
        owner.clear();
    }

    std::shared_ptr<LocalHTMLViewController> viewer;
    test::FakeWebView *view = nullptr;
};

TEST_F(WebViewerNavigationTest, AFinishedPageRestoresItsScrollAndReportsReadiness)
{
    viewer->viewerReceiveScroll(0, 12);
    EXPECT_EQ(view->waitingEvaluations(), 0u) << "no script before the page is ready";
    view->delegate->webViewDidFinish(viewer->navigation());
    EXPECT_TRUE(viewer->pageIsReady());
    EXPECT_TRUE(viewer->previewLoadCompleted());
    ASSERT_EQ(view->waitingEvaluations(), 1u);
    EXPECT_EQ(view->evaluations.back().script, "window.sthvPreviewScroll?.(0.0, 12.0);");
    EXPECT_EQ(view->evaluations.back().world, ScriptWorld::client);
    EXPECT_TRUE(owner.calls.empty()) << "readiness follows the scroll";
    view->answerNext();
    EXPECT_EQ(owner.calls, std::vector<std::string>{"ready"});

    // A page that cannot run scripts yet counts as ready; any other failure is the owner's error.
    struct Case
    {
        Error error;
        std::string report;
    };

    const Case cases[] = {
        {Error("WebKitJavascriptError", 699, "Cannot execute JavaScript in this document"), "ready"},
        {Error("WebKitJavascriptError", 601, "Unsupported result type"), "ready:Unsupported result type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error.description());
        owner.clear();
        viewer->reloadPreview();
        finishLoad(*viewer); // the blank page, then the page
        view->delegate->webViewDidFinish(viewer->navigation());
        view->answerNext(c.error);
        EXPECT_EQ(owner.calls, std::vector<std::string>{c.report});
    }
}

TEST_F(WebViewerNavigationTest, EventsOfAReplacedLoadAreIgnored)
{
    const NavigationID first = viewer->navigation();
    viewer->reloadPreview();
    ASSERT_NE(viewer->navigation(), first);
    LogCapture log;
    view->delegate->webViewDidFinish(first);
    EXPECT_FALSE(viewer->pageIsReady());
    EXPECT_EQ(view->waitingEvaluations(), 0u);
    view->delegate->webViewDidFail(first, Error("WebKitNetworkError", 302, "Load request cancelled"), true);
    view->delegate->webViewDidFail(0, Error("WebKitPolicyError", 102, "Frame load was interrupted"), false);
    EXPECT_EQ(log.events("localHTMLRetiredNavigationFailureIgnored").size(), 2u);
    EXPECT_TRUE(log.contains("domain=WebKitNetworkError code=302"));
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_TRUE(viewer->previewIsBlanking()) << "the blank page still loads";
}

TEST_F(WebViewerNavigationTest, AFailedPageEndsItsRunAndKeepsTheUsersDecisions)
{
    PreviewFilePermissions::Decisions decisions;
    decisions.grants = {PreviewFilePermissions::Scope::subfolders};
    viewer->filePermissions().restoreDecisions(decisions);

    for (const bool provisional : {true, false}) {
        SCOPED_TRACE(provisional);
        owner.clear();
        view->delegate->webViewDidFail(viewer->navigation(), Error("g-io-error-quark", 1, "No such file"), provisional);
        EXPECT_FALSE(viewer->pageIsReady());
        EXPECT_EQ(owner.calls, std::vector<std::string>{"ready:No such file"});
        EXPECT_EQ(viewer->filePermissions().decisions(), decisions);
        viewer->reloadPreview();
        finishLoad(*viewer);
    }

    // A terminated web content process, also with no load under way; its page is back after a reload.
    owner.clear();
    view->delegate->webViewWebContentProcessDidTerminate();
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_TRUE(owner.calls[0].starts_with("ready:")) << owner.calls[0];
    EXPECT_FALSE(viewer->pageIsReady());
    EXPECT_FALSE(viewer->previewLoadCompleted());
    EXPECT_EQ(viewer->filePermissions().decisions(), decisions);
    const auto loads = view->loads.size();
    viewer->reloadPreview();
    finishLoad(*viewer);
    EXPECT_EQ(view->loads.size(), loads + 2);
}

// A page whose web view was never on screen (a tab behind others, a hidden sidebar) is not loaded: its owner hears
// at once that the viewer holds each new text, and the page loads, with the latest text, once the web view shows
// and is still shown on the next turn. From then on it loads whether shown or not.
TEST_F(WebViewerTest, APageWaitsUntilItsWebViewHasBeenShown)
{
    for (const bool bridge : {false, true}) {
        SCOPED_TRACE(bridge ? "editor page" : "preview");
        auto viewer = bridge ? make({.bridgeEnabled = true, .previewName = "notes.txt"}) : makePreview();
        auto &view = viewOf(*viewer);
        view.shown = false;
        if (bridge) {
            viewer->loadHTML("<p>page</p>");
        }
        openGates(*viewer);
        owner.clear();
        viewer->viewerReceiveData("<p>one</p>");
        EXPECT_TRUE(viewer->pageIsHeldBack());
        EXPECT_TRUE(view.loads.empty());
        EXPECT_EQ(owner.calls, std::vector<std::string>{"ready"});
        viewer->viewerReceiveData("<p>two</p>");
        EXPECT_EQ(owner.calls, (std::vector<std::string>{"ready", "ready"}));
        bool responsive = false;
        viewer->checkResponsiveness([&](bool answer) { responsive = answer; });
        EXPECT_TRUE(responsive);
        EXPECT_EQ(view.waitingEvaluations(), 0u) << "a held page is not asked anything";

        // Shown in passing, and hidden again within the same turn.
        view.shown = true;
        view.delegate->webViewDidShow();
        view.shown = false;
        engine->advance(0);
        EXPECT_TRUE(view.loads.empty());

        view.shown = true;
        view.delegate->webViewDidShow();
        engine->advance(0);
        EXPECT_FALSE(viewer->pageIsHeldBack());
        ASSERT_EQ(view.loads.size(), 1u);
        if (bridge) {
            owner.clear();
            finishLoad(*viewer);
            bool latest = false;
            for (const auto &evaluation : view.evaluations) {
                latest = latest || evaluation.script.find(R"("data":"<p>two</p>")") != std::string::npos;
            }
            EXPECT_TRUE(latest) << "the loaded page gets the latest text";
            EXPECT_EQ(owner.calls, std::vector<std::string>{"ready"});
        } else {
            EXPECT_NE(written(*viewer).find("<p>two</p>"), std::string::npos);
            finishLoad(*viewer);
        }

        view.shown = false;
        viewer->reloadPreview();
        finishLoad(*viewer);
        EXPECT_EQ(view.loads.size(), 3u) << "the blank page and the page, hidden or not";
    }
}

TEST_F(WebViewerTest, OnlyTheViewersOwnLoadOfItsPageIsLetThrough)
{
    std::vector<std::string> opened;
    platform::Workspace::ScopedLauncher launcher([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    auto browsing = make({.bridgeEnabled = false,
                          .externalLinkBehavior = LocalHTMLViewController::ExternalLinkBehavior::defaultBrowser,
                          .previewName = "page.html"});
    auto blocking = make({.bridgeEnabled = false, .previewName = "page.html"});

    using Type = NavigationAction::Type;
    using Frame = NavigationAction::Frame;
    const std::string page = "PAGE"; // each viewer's own page URL

    struct Case
    {
        const char *name;
        NavigationAction action;
        bool pageIsReady;
        bool allowed;
        bool opensWhenBrowsing;
    };

    // clang-format off
    const Case cases[] = {
        {"own load", {Type::other, page, Frame::main}, false, true, false},
        {"own load into a subframe", {Type::other, page, Frame::subframe}, false, false, false},
        {"own URL once ready", {Type::other, page, Frame::main}, true, false, false},
        {"another file", {Type::other, "file:///etc/passwd", Frame::main}, false, false, false},
        {"no URL", {Type::other, std::nullopt, Frame::main}, false, false, false},
        {"reload", {Type::reload, page, Frame::main}, false, false, false},
        {"form", {Type::formSubmitted, page, Frame::main}, false, false, false},
        {"back", {Type::backForward, page, Frame::main}, false, false, false},
        {"in-page anchor", {Type::linkActivated, page + "#part", Frame::main}, true, false, false},
        {"https link", {Type::linkActivated, "https://example.com/a", Frame::main}, true, false, true},
        {"HTTP link", {Type::linkActivated, "HTTP://example.com/", Frame::main}, true, false, true},
        {"mailto link", {Type::linkActivated, "mailto:someone@example.com", Frame::main}, true, false, false},
        {"file link", {Type::linkActivated, "file:///etc/hosts", Frame::main}, true, false, false},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (auto *viewer : {browsing.get(), blocking.get()}) {
            const bool browses = viewer == browsing.get();
            SCOPED_TRACE(browses ? "default browser" : "blocked");
            auto &view = viewOf(*viewer);
            // Make the page ready (or loading again) the way the viewer does.
            if (c.pageIsReady && !viewer->pageIsReady()) {
                openGates(*viewer);
                viewer->viewerReceiveData("<p>x</p>");
                for (int step = 0; step < 3 && !viewer->pageIsReady(); ++step) {
                    finishLoad(*viewer); // the blank page of a reload, then the page
                }
            } else if (!c.pageIsReady && viewer->pageIsReady()) {
                viewer->reloadPreview();
            }
            ASSERT_EQ(viewer->pageIsReady(), c.pageIsReady);
            NavigationAction action = c.action;
            if (action.url && action.url->starts_with(page)) {
                action.url = viewer->previewURL() + action.url->substr(page.size());
            }
            opened.clear();
            LogCapture log;
            EXPECT_EQ(view.delegate->webViewShouldAllow(action), c.allowed);
            const bool opens = browses && c.opensWhenBrowsing;
            EXPECT_EQ(opened, opens ? std::vector<std::string>{*action.url} : std::vector<std::string>{});
            EXPECT_EQ(log.events("localHTMLExternalLinkOpened").size(), opens ? 1u : 0u);
        }
    }

    // A new window is never made; an http or https address goes to the browser when the viewer allows it.
    opened.clear();
    LogCapture log;
    viewOf(*browsing).delegate->webViewDidRequestNewWindow({Type::other, "https://example.org/w", Frame::none});
    viewOf(*blocking).delegate->webViewDidRequestNewWindow({Type::other, "https://example.org/w", Frame::none});
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/w"});
    EXPECT_TRUE(log.contains("localHTMLExternalLinkOpened scheme=https success=true"));
}

} // namespace
} // namespace quorvel
