// The content rules that confine a page, the Internet origins a preview learns about and the user approves, and
// the page-error reports a page sends.

#include <regex>

#include <nlohmann/json.hpp>

#include "Platform/Logger.h"
#include "Preview/LocalHTMLViewController.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"
#include "Preview/WebViewerFixture.h"

namespace quorvel {
namespace {

using Policy = PreviewFilePermissions::Policy;
using test::WebViewerTest;

// The optional from make is dereferenced unchecked, so pass only texts that it accepts as an
// origin.
PreviewInternetOrigin origin(const std::string &url)
{
    return *PreviewInternetOrigin::make(url);
}

// In a WebKit content rule list, ignore-previous-rules cancels the earlier rules that matched the
// same load. An admitting rule therefore works only if it comes after the rule that blocks
// everything.
nlohmann::json admit(nlohmann::json trigger)
{
    return {{"trigger", std::move(trigger)}, {"action", {{"type", "ignore-previous-rules"}}}};
}

TEST(ContentRules, TheListBlocksAllButItsOwnPageTheSchemeDataBlobAndApprovedOrigins)
{
    const std::string page = "file:///run/user/1000/QuorvelPreview-X/page.html";
    // The order is part of what is checked. The blocking rule must be first, or it would override
    // the ones that admit. Index 3 is the scheme rule, changed below for editor pages, and index 4
    // is the page rule, which the next test picks out by position.
    const auto base = nlohmann::json::array({
        {{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "block"}}}},
        admit({{"url-filter", "^data:"}}),
        admit({{"url-filter", "^blob:"}}),
        admit({{"url-filter", "^quorvel-resource://"}}),
        admit({{"url-filter", R"(^file:\/\/\/run\/user\/1000\/QuorvelPreview-X\/page\.html$)"},
               {"url-filter-is-case-sensitive", true}}),
    });
    EXPECT_EQ(nlohmann::json::parse(LocalHTMLViewController::resourceRulesJSON(page, Policy::preview)), base);

    // Editor pages take only images from the scheme; approved origins follow by address, http before https.
    auto expected = base;
    // The braces make a JSON array of one string, not a plain string.
    expected[3]["trigger"]["resource-type"] = {"image"};
    expected.push_back(admit({{"url-filter", R"(^http:\/\/example\.com/)"}}));
    expected.push_back(admit({{"url-filter", R"(^https:\/\/example\.com/)"}}));
    // Given with https first, yet http is expected first: the set sorts by address, and ':' comes
    // before 's' in "http:" against "https:".
    const std::set<PreviewInternetOrigin> origins{origin("https://example.com"), origin("http://example.com")};
    EXPECT_EQ(nlohmann::json::parse(LocalHTMLViewController::resourceRulesJSON(page, Policy::rasterImages, origins)),
              expected);
    EXPECT_EQ(LocalHTMLViewController::offlineRulesIdentifier(Policy::preview),
              "QuorvelApp.ResourceAllowlist.preview.v2");
}

TEST(ContentRules, ThePageRuleMatchesThePageURLExactly)
{
    // Each path with the file URL expected for it. Spaces, brackets and signs are percent-encoded,
    // "é" becomes its two UTF-8 bytes %C3%A9, and "~", "-", "_" and "." stay as they are, as the
    // last case shows.
    struct Case
    {
        std::string path;
        std::string url;
    };

    // clang-format off
    const Case cases[] = {
        {"/tmp/a/page.html", "file:///tmp/a/page.html"},
        {"/tmp/a b/pa ge(1)+é.html", "file:///tmp/a%20b/pa%20ge%281%29%2B%C3%A9.html"},
        {"/tmp/x/[a]{b}^$|?*\\.html", "file:///tmp/x/%5Ba%5D%7Bb%7D%5E%24%7C%3F%2A%5C.html"},
        {"/tmp/~user/a-b_c.htm", "file:///tmp/~user/a-b_c.htm"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string url = webviewer::fileURL(c.path);
        EXPECT_EQ(url, c.url);
        const auto rules = nlohmann::json::parse(LocalHTMLViewController::resourceRulesJSON(url, Policy::preview));
        // Index 4 is the page rule, after the blocking rule, data, blob and the scheme. The filter
        // has to escape whatever the URL still holds that means something in a regular expression,
        // such as the dot before "html".
        const std::regex filter(rules[4]["trigger"]["url-filter"].get<std::string>());
        EXPECT_TRUE(std::regex_search(url, filter));
        // Each variant differs from the page URL in one way: a query, a fragment, one letter more,
        // an upper-case scheme, one letter in front. regex_search accepts a match anywhere in the
        // text, so only the anchors at both ends of the filter turn these away.
        for (const auto &other : {url + "?run=1", url + "#x", url + "l", "FILE" + url.substr(4), "x" + url}) {
            EXPECT_FALSE(std::regex_search(other, filter)) << other;
        }
    }
}

class InternetOriginsTest : public WebViewerTest
{
protected:
    // Loads the preview to its end, so that a test starts with a page that has a current run to
    // report under and with the offline rule list installed.
    void SetUp() override
    {
        WebViewerTest::SetUp();
        viewer = makePreview();
        view = &viewOf(*viewer);
        openGates(*viewer);
        viewer->viewerReceiveData("<p>page</p>");
        finishLoad(*viewer);
    }

    // A page's report of a failed Internet load, as the page-error script posts it.
    void reportFailedLoad(const std::string &address)
    {
        // Failed loads use the same message name as script errors; the body differs by having
        // "origin" in place of "message". The run is read at the time of the call, so the report
        // belongs to the page loaded then.
        view->delegate->webViewDidReceiveScriptMessage(
            "previewException", nlohmann::json{{"run", viewer->pageErrorRun()}, {"origin", address}}.dump());
    }

    std::shared_ptr<LocalHTMLViewController> viewer;
    // Borrowed from viewer and set together with it in SetUp; a test that replaced viewer would
    // have to look it up again.
    test::FakeWebView *view = nullptr;
};

TEST_F(InternetOriginsTest, FailedLoadsAreRecordedOnceEachUpTo128)
{
    LogCapture log;
    // Two reports more than the limit: host128 and host129 find the list full.
    for (int n = 0; n < 130; ++n) {
        reportFailedLoad("https://host" + std::to_string(n) + ".example");
    }
    // A repeat of an origin already recorded.
    reportFailedLoad("https://host0.example");
    ASSERT_EQ(viewer->requestedInternetOrigins().size(), 128u);
    // A full list refuses newcomers instead of dropping its oldest entry. Otherwise host129 would
    // be at the front here.
    EXPECT_EQ(viewer->requestedInternetOrigins().front(), origin("https://host127.example")) << "newest first";
    EXPECT_EQ(log.events("previewInternetDestinationDiscovered").size(), 128u);
    EXPECT_TRUE(log.contains("count=128"));
    EXPECT_FALSE(log.contains("count=129"));
    EXPECT_EQ(viewer->blockedInternetRequestCount(), 128u);

    // A new page forgets what the old one asked for.
    viewer->reloadPreview();
    EXPECT_TRUE(viewer->requestedInternetOrigins().empty());

    // Editor pages never record origins; texts that are no origin are dropped.
    auto editor = make({.bridgeEnabled = true, .previewName = "page.html"});
    openGates(*editor);
    editor->loadHTML("<p>e</p>");
    // Called directly, without a message from a page, so it is the viewer itself that turns the
    // origin away.
    editor->recordInternetRequest(origin("https://a.example"));
    EXPECT_TRUE(editor->requestedInternetOrigins().empty());
}

TEST_F(InternetOriginsTest, ApprovalsInstallARuleListOfExactlyTheApprovedOrigins)
{
    const auto a = origin("https://a.example");
    const auto b = origin("http://b.example:8080");
    reportFailedLoad(a.address());
    reportFailedLoad(b.address());
    ASSERT_EQ(viewer->knownInternetOrigins(), (std::vector<PreviewInternetOrigin>{b, a}));
    const auto loads = view->loads.size();
    // Both counts are taken before the approvals, so the checks below hold whatever the set-up
    // loaded and compiled.
    const auto compilations = engine->compilations.size();

    // Two approvals in quick succession: only the second one's list is installed.
    viewer->setInternetApproval({a});
    viewer->setInternetApproval({a, b});
    ASSERT_EQ(engine->compilations.size(), compilations + 2);
    EXPECT_TRUE(engine->compilations.back().identifier.starts_with("QuorvelApp.InternetPreview."));
    EXPECT_FALSE(viewer->resourceRulesAreReady());
    EXPECT_EQ(view->loads.size(), loads) << "the page waits for the new list";
    // The compilations finish in reverse: index compilations + 1 belongs to {a, b}, and the
    // superseded list for {a} comes after it. A viewer that installed whatever finished last would
    // end with the wrong origins.
    engine->finishCompilation(compilations + 1);
    engine->finishCompilation(compilations);
    ASSERT_EQ(engine->removals.size(), 2u) << "the stored copies go at once";
    // The removals stand in the order in which the compilations finished, so index 0 belongs to
    // the list for {a, b} and index 1 to the superseded one, which again must not be installed.
    engine->finishRemoval(1);
    engine->finishRemoval(0);
    EXPECT_EQ(viewer->installedInternetOrigins(), (std::set<PreviewInternetOrigin>{a, b}));
    ASSERT_EQ(view->ruleLists.size(), 1u) << "the Internet list replaces the offline one";
    EXPECT_EQ(view->ruleLists[0]->identifier(), engine->compilations.back().identifier);
    // One load for two approvals: the superseded list starts none.
    EXPECT_EQ(view->loads.size(), loads + 1);

    // Withdrawing one: it becomes denied and the list is compiled again; withdrawing all brings back the offline
    // list without compiling anything.
    viewer->setInternetApproval({b});
    EXPECT_EQ(viewer->deniedInternetOrigins(), std::set<PreviewInternetOrigin>{a});
    engine->finishCompilation(engine->compilations.size() - 1);
    engine->finishRemoval(engine->removals.size() - 1);
    // Taken after the list for {b} is installed, so that a compilation caused by the empty
    // approval would show.
    const auto compiled = engine->compilations.size();
    viewer->setInternetApproval({});
    EXPECT_EQ(engine->compilations.size(), compiled);
    EXPECT_EQ(viewer->deniedInternetOrigins(), (std::set<PreviewInternetOrigin>{a, b}));
    ASSERT_EQ(view->ruleLists.size(), 1u);
    EXPECT_EQ(view->ruleLists[0]->identifier(), "QuorvelApp.ResourceAllowlist.preview.v2");
    EXPECT_TRUE(viewer->resourceRulesAreReady());

    // A denied origin is not recorded again; approving an origin the page never asked for is refused.
    reportFailedLoad(a.address());
    EXPECT_EQ(viewer->blockedInternetRequestCount(), 0u);
    // Approval is limited to origins the viewer knows from the page or from earlier decisions, so
    // this one is dropped without an error.
    viewer->setInternetApproval({origin("https://stranger.example")});
    EXPECT_TRUE(viewer->approvedInternetOrigins().empty());
}

TEST_F(InternetOriginsTest, AFailedInternetListShowsItsErrorAndKeepsTheOfflineList)
{
    reportFailedLoad("https://a.example");
    viewer->setInternetApproval({origin("https://a.example")});
    // The page waits for the new list; without this check the one after the failure would prove
    // nothing.
    ASSERT_TRUE(viewer->pendingHTML());
    engine->finishCompilation(engine->compilations.size() - 1, Error("WebKitUserContentFilterError", 0, "Bad"));
    EXPECT_TRUE(viewer->resourceRulesAreReady());
    // The waiting page is given up rather than loaded under the old list, and the status tells the
    // user why.
    EXPECT_FALSE(viewer->pendingHTML());
    EXPECT_EQ(view->status->text, "Bad");
    ASSERT_EQ(view->ruleLists.size(), 1u);
    EXPECT_EQ(view->ruleLists[0]->identifier(), "QuorvelApp.ResourceAllowlist.preview.v2");
}

TEST_F(InternetOriginsTest, PageErrorsOfTheCurrentRunAreShownWithTheirLine)
{
    const auto post = [&](nlohmann::json body) {
        view->delegate->webViewDidReceiveScriptMessage("previewException", body.dump());
    };
    // The run of the page that SetUp loaded. In the cases it only marks "the current run": each
    // case reloads, which starts a new run, and the loop puts that one in its place.
    const std::string run = viewer->pageErrorRun();

    // An empty shown means that the report is ignored. An empty line beside a shown text means
    // that the report had no usable line, as with 0 and -3, and the text then begins with
    // "Script:" instead of "Line N:".
    struct Case
    {
        nlohmann::json body;
        std::optional<std::string> shown;
        std::optional<std::int64_t> line;
    };

    const std::string long600(600, 'x');
    // clang-format off
    const Case cases[] = {
        {{{"run", run}, {"message", "TypeError: x is undefined"}, {"line", 7}}, "Line 7: TypeError: x is undefined", 7},
        {{{"run", run}, {"message", "Script error."}, {"line", 0}}, "Script: JavaScript exception", std::nullopt},
        {{{"run", run}, {"message", long600}, {"line", 2}}, "Line 2: " + long600.substr(0, 500), 2},
        {{{"run", run}, {"message", "é\u0301 and more"}, {"line", -3}}, "Script: é\u0301 and more", std::nullopt},
        {{{"run", "another run"}, {"message", "stale"}, {"line", 1}}, std::nullopt, std::nullopt},
        {{{"message", "no run"}, {"line", 1}}, std::nullopt, std::nullopt},
        {{{"run", run}, {"message", ""}}, std::nullopt, std::nullopt},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.dump());
        viewer->reloadPreview();
        // The first call ends the blank page of the reload, the second the page itself.
        finishLoad(*viewer);
        finishLoad(*viewer);
        auto body = c.body;
        // Only bodies with the placeholder run are brought up to date; "another run" and the
        // missing run stay as they are, since those cases are about being ignored.
        if (body.contains("run") && body["run"] == run) {
            body["run"] = viewer->pageErrorRun();
        }
        post(body);
        EXPECT_EQ(viewer->pageExceptionMessage(), c.shown);
        EXPECT_EQ(viewer->pageExceptionLine(), c.line);
        if (c.shown) {
            EXPECT_EQ(viewer->scriptStatusTitle(),
                      c.line ? "Line " + std::to_string(*c.line) + ": Aborted" : std::string("Script: Aborted"));
            engine->advance(1.1); // past the typing delay that holds new exceptions back
            ASSERT_TRUE(view->status);
            EXPECT_EQ(view->status->text, *c.shown);
            EXPECT_EQ(view->status->sourceLine, c.line);
        }
    }

    // The rejection of a fetch to an origin the user has not approved is not shown: the status offers the origin.
    reportFailedLoad("https://api.example");
    // "remote" names the origin of the failed fetch, which is how the viewer can tell this
    // rejection from an ordinary TypeError.
    post({{"run", viewer->pageErrorRun()}, {"message", "TypeError: Load failed"}, {"remote", "https://api.example"}});
    EXPECT_FALSE(viewer->pageExceptionMessage());
}

TEST_F(InternetOriginsTest, EveryLoadHasExactlyOnePageErrorScriptForItsRunAfterTheOthers)
{
    viewer->reloadPreview();
    finishLoad(*viewer);
    EXPECT_EQ(view->pageErrorScripts(), 1u);
    EXPECT_EQ(view->scripts.front().source, LocalHTMLViewController::previewScrollScript());
    // Dumped as JSON, the run has its quotes and escapes, the form in which it stands in the
    // script as a string literal.
    EXPECT_NE(view->scripts.back().source.find(nlohmann::json(viewer->pageErrorRun()).dump()), std::string::npos);
    EXPECT_EQ(view->scripts.back().world, ScriptWorld::page);
    EXPECT_NE(view->scripts.back().source.find("watchesInternetLoads = true"), std::string::npos);

    auto editor = make({.bridgeEnabled = true, .previewName = "page.html"});
    openGates(*editor);
    editor->loadHTML("<p>1</p>");
    // A second load in the same web view: the script of the first must be replaced, not joined by
    // another.
    editor->loadHTML("<p>2</p>");
    EXPECT_EQ(viewOf(*editor).pageErrorScripts(), 1u);
    EXPECT_NE(viewOf(*editor).scripts.back().source.find("watchesInternetLoads = false"), std::string::npos);
}

} // namespace
} // namespace quorvel
