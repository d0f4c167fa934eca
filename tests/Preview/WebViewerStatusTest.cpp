// The corner status of web viewers on the fake engine: which status wins, the responsiveness ping on the fake
// clock, the "Completed" badge, the bubble's layout arithmetic, and the permission rows with their actions.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Logger.h"
#include "Preview/PreviewPermissionRows.h"
#include "Preview/PreviewTestSupport.h"
#include "Preview/WebViewerFixture.h"
#include "Viewers/BreakpointGutter.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Scheme = LocalHTMLWebView::Status::Scheme;
using Scope = PreviewFilePermissions::Scope;
using State = PreviewFilePermissions::FileRequest::State;
using FileRequest = PreviewFilePermissions::FileRequest;

// Dereferences the result of make unchecked, so the address must be a valid origin.
PreviewInternetOrigin origin(const std::string &address)
{
    return *PreviewInternetOrigin::make(address);
}

// A source gutter that records its temporary arrows by identifier.
class ArrowGutter final : public BreakpointGutter
{
public:
    struct Arrow
    {
        std::int64_t line = 0;
        std::optional<Color> fill;
    };

    bool hasGutter() const override { return true; }

    std::vector<Breakpoint> breakpoints() const override { return {}; }

    void restoreBreakpoints(const std::vector<int64_t> &) override {}

    void setBreakpointLook(const std::string &, std::optional<Color>, std::optional<Color>) override {}

    std::optional<std::string> setArrow(const std::optional<std::string> &id, std::optional<int64_t> line,
                                        std::optional<Color> fill, std::optional<Color>) override
    {
        ++calls;
        if (id) {
            arrows.erase(*id);
        }
        if (!line) {
            return std::nullopt;
        }
        // value_or evaluates its argument even when there is an id, so count also rises when an
        // arrow is moved. Generated names can skip numbers but do not repeat.
        const std::string made = id.value_or("arrow" + std::to_string(++count));
        arrows[made] = {*line, fill};
        return made;
    }

    bool revealBreakpointLine(int64_t) override { return true; }

    void observeBreakpoints(std::function<void()>, std::function<void()>) override {}

    std::map<std::string, Arrow> arrows;
    // Counts removals as well as placements, so a test can tell that the gutter was left alone and
    // not merely given the same arrow again.
    int calls = 0;
    int count = 0;
};

// Drives a preview the way its page and its user would: messages and presses go in through the web
// view's delegate, file requests through the permissions, and time moves only with
// engine->advance. What comes out is read from shownStatus or from the fake view.
class WebViewerStatusTest : public test::WebViewerTest
{
protected:
    // A preview whose page has loaded, shown to the user.
    std::shared_ptr<LocalHTMLViewController> shownPreview()
    {
        auto viewer = makePreview();
        // Set before any page loads, so that the reads of this viewer wait in the runner until a
        // test finishes them.
        viewer->filePermissions().setReadRunner(runner);
        openGates(*viewer);
        viewer->viewerReceiveData("<p>a</p>");
        // A reload takes two ends, the blank page's and the page's. The bound stops a page that
        // never becomes ready from hanging the test; the caller's checks then fail instead.
        for (int i = 0; i < 3 && !viewer->pageIsReady(); ++i) {
            finishLoad(*viewer);
        }
        auto &view = viewOf(*viewer);
        // Pings go out only while the view is displayed. Setting this after the load means that
        // the first ping comes with the first advance of the test.
        view.displayed = true;
        view.inWindow = true;
        return viewer;
    }

    // Gives a readable word in place of a missing status, so a comparison fails with a clear
    // message instead of dereferencing nothing.
    static std::string text(const LocalHTMLViewController &viewer)
    {
        return viewer.shownStatus() ? viewer.shownStatus()->text : std::string("(none)");
    }

    // Plays the page asking for a file beside it: the relative path is put behind the base URL of
    // the viewer's permissions. Without a grant the request stays waiting, which is what brings up
    // the permission status.
    std::shared_ptr<test::FakeSchemeTask> request(LocalHTMLViewController &viewer, const std::string &relative)
    {
        auto task = std::make_shared<test::FakeSchemeTask>(viewer.filePermissions().baseURL() + relative);
        viewer.filePermissions().startTask(task);
        tasks.push_back(task);
        return task;
    }

    // Reports under the run current at the call, because a report of an earlier run is ignored.
    // After a reload it therefore speaks for the new page.
    void postException(LocalHTMLViewController &viewer, const std::string &message, int line)
    {
        viewOf(viewer).delegate->webViewDidReceiveScriptMessage(
            "previewException",
            nlohmann::json{{"run", viewer.pageErrorRun()}, {"message", message}, {"line", line}}.dump());
    }

    void reportFailedLoad(LocalHTMLViewController &viewer, const std::string &address)
    {
        viewOf(viewer).delegate->webViewDidReceiveScriptMessage(
            "previewException", nlohmann::json{{"run", viewer.pageErrorRun()}, {"origin", address}}.dump());
    }

    void press(LocalHTMLViewController &viewer, const StatusAction &pressed)
    {
        viewOf(viewer).delegate->webViewStatusAction(pressed);
    }

    // Holds approved file reads until a test finishes them, so the state between approval and data
    // can be examined.
    std::shared_ptr<test::ManualReadRunner> runner = std::make_shared<test::ManualReadRunner>();
    std::vector<std::shared_ptr<test::FakeSchemeTask>> tasks;
};

TEST_F(WebViewerStatusTest, TheMostImportantStatusIsShown)
{
    // Each flag raises one source of status, and most cases raise several at once, so the text
    // expected is that of the winner. Read from top to bottom, the cases give the order of rank,
    // ending with the badge when nothing else applies.
    struct Case
    {
        const char *name;
        bool pageException, debuggerException, error, prompt, pause, busy, blockedInternet;
        std::string shown;
        Scheme scheme;
    };

    // clang-format off
    const Case cases[] = {
        {"page exception over everything", true, false, true, true, true, true, true, "Line 3: TypeError: boom", Scheme::red},
        {"the debugger's exception first", true, true, false, false, false, false, false, "Line 9: Stopped", Scheme::red},
        {"error over prompt", false, false, true, true, true, false, false, "Bad rules", Scheme::red},
        {"prompt over pause", false, false, false, true, true, true, false, "Waiting for 1 local request", Scheme::slate},
        {"pause over busy", false, false, false, false, true, true, true, "Line 4: Paused", Scheme::green},
        {"busy over blocked", false, false, false, false, false, true, true, "s processing", Scheme::red},
        {"blocked Internet", false, false, false, false, false, false, true, "1 blocked Internet request", Scheme::slate},
        {"a clean run", false, false, false, false, false, false, false, "Completed", Scheme::green},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = shownPreview();
        auto &view = viewOf(*viewer);
        if (c.pageException) {
            postException(*viewer, "TypeError: boom", 3);
        }
        // Set after the page's own exception and expected to win over it in the second case.
        if (c.debuggerException) {
            viewer->setDebuggerException("Line 9: Stopped", 9);
        }
        if (c.error) {
            viewer->setViewerStatusError(Error("WebKitUserContentFilterError", 0, "Bad rules"));
        }
        if (c.prompt) {
            // There is no grant for this file, so the request waits and the prompt appears.
            request(*viewer, "img/a.png");
        }
        if (c.pause) {
            // The pause names the preview's own URL, which is why its line can be offered as a
            // line of the source.
            viewer->setDebuggerPauseStatus(
                LocalHTMLViewController::DebuggerPauseStatus{4, viewer->previewURL(), false});
        }
        if (c.blockedInternet) {
            reportFailedLoad(*viewer, "https://cdn.example");
        }
        // One tick is enough for the first ping of a displayed page.
        engine->advance(0.1); // a ping goes out
        if (c.busy) {
            // Busy means a ping left without an answer for more than a second: 1.15 s here, plus
            // the tick below.
            engine->advance(1.15);
        } else {
            view.answerPing();
        }
        engine->advance(0.1);
        // Only the ending is compared, since the number of seconds in front depends on the tick at
        // which the ping went out.
        if (c.shown == "s processing") {
            EXPECT_TRUE(text(*viewer).ends_with(c.shown)) << text(*viewer);
        } else {
            EXPECT_EQ(text(*viewer), c.shown);
        }
        ASSERT_TRUE(viewer->shownStatus());
        EXPECT_EQ(viewer->shownStatus()->scheme, c.scheme);
        if (c.shown == "Line 4: Paused") {
            EXPECT_EQ(viewer->shownStatus()->sourceLine, 4) << "a pause in the previewed page names its line";
        }
        // The engine serves all cases; a viewer left connected would go on pinging through the
        // next ones.
        viewer->viewerDisconnect();
    }
}

TEST_F(WebViewerStatusTest, PingsAreSpacedAfterEachAnswerAndAStalePageShowsHowLongItIsBusy)
{
    LogCapture log;
    auto viewer = shownPreview();
    auto &view = viewOf(*viewer);
    engine->advance(0.1);
    ASSERT_EQ(view.waitingPings(), 1u);
    engine->advance(0.5);
    EXPECT_EQ(view.waitingPings(), 1u) << "never a second ping while one waits";
    EXPECT_EQ(text(*viewer), "Completed") << "a run that finished shows its badge before any answer";
    view.answerPing();
    const std::size_t sent = view.evaluations.size();
    // 0.2 s after the answer is still inside the pause of 0.25 s; the 0.15 s that follow bring it
    // to 0.35 s, past it.
    engine->advance(0.2);
    EXPECT_EQ(view.evaluations.size(), sent) << "no ping within 0.25 s of the answer";
    engine->advance(0.15);
    EXPECT_EQ(view.waitingPings(), 1u);

    // A busy page: from 1.0 s on, the bubble counts the seconds; logged once.
    engine->advance(0.9);
    // The waiting ping went out at a tick between 0.25 and 0.35 s after the answer, so it is not
    // yet a second old here, or only just.
    EXPECT_FALSE(text(*viewer).ends_with("processing"));
    std::string first;
    // Advances tick by tick to catch the first text shown. Depending on the tick that sent the
    // ping, this is 1.0 or 1.1 s, and so 1.5 or 1.6 s after a further half second.
    for (int i = 0; i < 3 && first.empty(); ++i) {
        engine->advance(0.1);
        if (text(*viewer).ends_with("s processing")) {
            first = text(*viewer);
        }
    }
    EXPECT_TRUE(first == "1.0s processing" || first == "1.1s processing") << first;
    engine->advance(0.5);
    EXPECT_TRUE(text(*viewer) == "1.5s processing" || text(*viewer) == "1.6s processing") << text(*viewer);
    // The text has changed with several ticks by now, but the event marks the start of the busy
    // spell, not each update.
    EXPECT_EQ(log.events("webViewerProcessingOverOneSecond").size(), 1u);
    view.answerPing();
    EXPECT_FALSE(text(*viewer).ends_with("processing")) << "the answer ends the processing status at once";
    EXPECT_EQ(log.events("webViewerResponsiveAgain").size(), 1u);

    // A preview the user cannot see forgets its ping; the late answer changes nothing.
    engine->advance(0.4);
    ASSERT_EQ(view.waitingPings(), 1u);
    view.displayed = false;
    engine->advance(0.1);
    EXPECT_FALSE(viewer->pingIsPending());
    const std::size_t before = view.evaluations.size();
    // Answers the ping that the viewer has already forgotten.
    view.answerPing();
    engine->advance(2);
    EXPECT_EQ(view.evaluations.size(), before) << "no ping while not displayed";
    view.displayed = true;
    engine->advance(0.1);
    EXPECT_EQ(view.waitingPings(), 1u) << "a ping on the first tick once displayed again";
}

TEST_F(WebViewerStatusTest, TheCompletedBadgeShowsOnceAndSlidesAwayAfterASecond)
{
    auto viewer = shownPreview();
    auto &view = viewOf(*viewer);
    engine->advance(0.1);
    view.answerPing();
    ASSERT_EQ(text(*viewer), "Completed");
    EXPECT_FALSE(viewer->shownStatus()->capturesClicks) << "clicks pass through the badge";
    // Just short of the second for which the badge stays; the next 0.25 s take it past that.
    engine->advance(0.8);
    EXPECT_EQ(view.slides, 0);
    engine->advance(0.25);
    EXPECT_EQ(view.slides, 1);
    EXPECT_FALSE(viewer->shownStatus());
    // Many pings fit into this time. Their answers must not bring the badge back, since it belongs
    // to the run and not to an answer.
    engine->advance(3);
    view.answerAll();
    EXPECT_FALSE(viewer->shownStatus()) << "not shown again in the same run";

    // An exception while the badge waits cancels its dismissal.
    viewer->reloadPreview();
    for (int i = 0; i < 3 && !viewer->pageIsReady(); ++i) {
        finishLoad(*viewer);
    }
    // Long enough for the new run's first ping to go out and be answered below; the reload has
    // made the badge due again.
    engine->advance(0.4);
    view.answerAll();
    ASSERT_EQ(text(*viewer), "Completed");
    postException(*viewer, "Error: late", 2);
    EXPECT_EQ(text(*viewer), "Line 2: Error: late");
    engine->advance(2);
    // Still the one slide from the first run: the dismissal planned for the second badge did not
    // take the exception's bubble with it.
    EXPECT_EQ(view.slides, 1);
    EXPECT_EQ(text(*viewer), "Line 2: Error: late");
}

TEST_F(WebViewerStatusTest, LoadAllAndStopActOnTheWaitingRequests)
{
    auto viewer = shownPreview();
    auto &permissions = viewer->filePermissions();
    // The file lies one folder below the document, which puts the request into the group
    // "subfolders" used below.
    request(*viewer, "img/a.png");
    engine->advance(0.1);
    ASSERT_EQ(text(*viewer), "Waiting for 1 local request");
    const auto &status = *viewer->shownStatus();
    EXPECT_EQ(status.buttonTitle, "Load All");
    EXPECT_EQ(status.buttonToolTip, "Allow files in the document\u2019s folder, subfolders, and parent folder for "
                                    "this document\u2019s preview.");
    EXPECT_TRUE(status.alignsLeft);
    EXPECT_TRUE(status.showsDisclosure);

    // Unfolded, the list replaces the button; a folded group unfolds to its checkboxes.
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleList));
    ASSERT_TRUE(viewer->expandedPermissions());
    EXPECT_FALSE(viewer->shownStatus()->buttonTitle);
    ASSERT_EQ(viewer->shownStatus()->rows.size(), 1u);
    EXPECT_EQ(viewer->shownStatus()->rows[0].title, "1 request in subfolders");
    // A waiting request makes its group offer "Load All", not "Stop".
    EXPECT_FALSE(viewer->shownStatus()->rows[0].offersStop);
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleGroup, "subfolders"));
    ASSERT_EQ(viewer->shownStatus()->rows.size(), 2u);
    // Copied, because the presses that follow build the rows anew.
    const auto checkbox = viewer->shownStatus()->rows[1];
    EXPECT_EQ(checkbox.kind, PermissionRow::Kind::fileRequest);
    EXPECT_EQ(checkbox.toolTip, "img/a.png \u2014 Waiting for permission");
    EXPECT_FALSE(checkbox.on);
    // A random id stands for a row that has gone since the bubble was drawn. The press asks for
    // approval, so a read would start if the id were not looked up first.
    press(*viewer, StatusAction::make(StatusAction::Kind::fileRequest, Uuid::random().uppercaseString(), "", true));
    EXPECT_EQ(runner->pending(), 0u) << "a request that is not listed changes nothing";
    // Folds the list again, because the bubble has its own button only while the list is folded.
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleList));

    // The bubble's own button: the bubble says "Load All" only while the page waits.
    press(*viewer, StatusAction::make(StatusAction::Kind::permissionButton, {}, "Load All"));
    // The button grants every scope the permissions know, not just the one with the waiting
    // request.
    EXPECT_EQ(permissions.decisions().grants, permissions.scopes());
    EXPECT_EQ(runner->pending(), 1u) << "the waiting request is read";
    // One byte of image data ends the read and leaves nothing waiting.
    runner->finishNextWith(
        PreviewFilePermissions::ReadResult(PreviewFilePermissions::Data{{'x'}, "image/png", Scope::subfolders}));
    engine->advance(0.1);
    viewOf(*viewer).answerAll();
    // Lets the "Completed" badge have its second and slide away; what remains is the quiet
    // "Requests" status of a page that has loaded local files.
    engine->advance(1.5);
    viewOf(*viewer).answerAll();
    engine->advance(0.1);
    ASSERT_EQ(text(*viewer), "Requests");
    EXPECT_EQ(viewer->shownStatus()->buttonTitle, "Stop");
    EXPECT_EQ(viewer->shownStatus()->buttonToolTip, "Block further local file loads for this document\u2019s preview.");
    // The same kind of action as "Load All". The title sent with the press tells which of the two
    // the user saw and meant.
    press(*viewer, StatusAction::make(StatusAction::Kind::permissionButton, {}, "Stop"));
    EXPECT_EQ(permissions.stoppedScopes(), permissions.scopes());
    EXPECT_FALSE(viewer->shownStatus()->buttonTitle) << "nothing left to stop";

    // Nothing acts while the bubble shows no permission controls.
    auto plain = shownPreview();
    press(*plain, StatusAction::make(StatusAction::Kind::toggleList));
    EXPECT_FALSE(plain->expandedPermissions());
}

TEST_F(WebViewerStatusTest, TheInternetGroupApprovesEveryKnownOriginOrWithdrawsThemAll)
{
    auto viewer = shownPreview();
    reportFailedLoad(*viewer, "https://a.example");
    reportFailedLoad(*viewer, "https://b.example");
    engine->advance(0.1);
    viewOf(*viewer).answerPing();
    ASSERT_EQ(text(*viewer), "2 blocked Internet requests");
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleList));
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleGroup, "internet"));
    const auto rows = viewer->shownStatus()->rows;
    // The group's heading and one row for each of the two origins.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "2 requests on the Internet");
    EXPECT_EQ(rows[0].toolTip, "Allow the listed Internet destinations and reload on the Internet");
    EXPECT_EQ(rows[1].identifier, "previewInternet.https://b.example") << "newest first";
    EXPECT_EQ(rows[2].toolTip, "Allow this destination and reload");

    // Row 2 is the older origin, a.example, because the newest is listed first. The origin itself
    // travels in the action's value.
    press(*viewer,
          StatusAction::make(StatusAction::Kind::internetOrigin, rows[2].identifier, "https://a.example", true));
    EXPECT_EQ(viewer->approvedInternetOrigins(), (std::set{origin("https://a.example")}));
    // Only b.example was still missing; the result is both, so the group adds to what is approved
    // already.
    press(*viewer, StatusAction::make(StatusAction::Kind::grantGroup, "internet", "Load All"));
    EXPECT_EQ(viewer->approvedInternetOrigins(), (std::set{origin("https://a.example"), origin("https://b.example")}));
    // Withdrawing is more than forgetting the approval: both origins end up as denied.
    press(*viewer, StatusAction::make(StatusAction::Kind::grantGroup, "internet", "Stop"));
    EXPECT_TRUE(viewer->approvedInternetOrigins().empty());
    EXPECT_EQ(viewer->deniedInternetOrigins().size(), 2u);
}

TEST_F(WebViewerStatusTest, TheRowsListTheGroupsInOrderWithTheirCheckboxes)
{
    // Makes a request as the permissions would list it, with a random id, since the rows must be
    // able to tell requests apart.
    const auto file = [](const char *name, Scope scope, State state) {
        FileRequest request;
        request.id = Uuid::random();
        request.title = name;
        request.file = std::string("/site/") + name;
        request.scope = scope;
        request.state = state;
        return request;
    };
    PermissionRowsSnapshot snapshot;
    snapshot.files = {file("b.png", Scope::parent, State::loaded), file("a.png", Scope::folder, State::waiting),
                      file("c.png", Scope::parent, State::loading)};
    snapshot.local.grants = {Scope::subfolders};
    snapshot.internet = {origin("https://x.example")};
    snapshot.approvedInternet = {origin("https://x.example")};
    // Only the parent group is unfolded, so only its two files may appear as rows of their own.
    snapshot.expanded = {PreviewPermissionGroup{Scope::parent}};
    // Stands in for the viewer's check and lets only a waiting request count as something "Load
    // All" could load.
    const auto canLoadNow = [](const FileRequest &request) { return request.state == State::waiting; };
    const auto rows = permissionRows(snapshot, PreviewFilePermissions::Policy::preview, canLoadNow);

    std::vector<std::string> titles;
    for (const auto &row : rows) {
        // The button is written behind the headings only; a file row gives its bare title.
        titles.push_back(row.title +
                         (row.kind == PermissionRow::Kind::group ? row.offersStop ? " [Stop]" : " [Load All]" : ""));
    }
    // "folder" has a waiting file and offers "Load All". "subfolders" is granted, and "parent" has
    // a loaded and a loading file with none waiting, so both offer "Stop". The Internet group
    // offers "Stop" because its one origin is approved. Groups without a request are listed too,
    // with a count of 0.
    EXPECT_EQ(titles, (std::vector<std::string>{"1 request in folder [Load All]", "0 requests in subfolders [Stop]",
                                                "2 requests in parent folders [Stop]", "b.png", "c.png",
                                                "1 request on the Internet [Stop]"}));
    EXPECT_EQ(rows[2].accessibilityLabel, "Hide 2 requests in parent folders");
    EXPECT_EQ(rows[1].toolTip, "Block further loads in subfolders");
    // b.png has been loaded, while c.png is still loading.
    EXPECT_TRUE(rows[3].emphasised);
    EXPECT_FALSE(rows[4].emphasised);

    // A stopped scope offers "Load All" even when nothing waits.
    snapshot.local.stopped = {Scope::parent};
    EXPECT_FALSE(permissionRows(snapshot, PreviewFilePermissions::Policy::preview, canLoadNow)[2].offersStop);
}

TEST_F(WebViewerStatusTest, EachRequestStateReadsAsItsCheckboxAndText)
{
    // allowed is the stored decision for this file, and empty means that there is none, which is
    // not the same as false. A loaded file without a decision is ticked, while one with false is
    // not.
    struct Case
    {
        State state;
        std::optional<bool> allowed;
        bool stopped;
        bool ticked;
        std::string text;
    };

    // clang-format off
    const Case cases[] = {
        {State::loading, std::nullopt, false, true, "Approved, loading"},
        {State::waiting, std::nullopt, false, false, "Waiting for permission"},
        {State::loaded, false, false, false, "Already loaded; further loads blocked"},
        {State::loaded, std::nullopt, false, true, "Already loaded by the preview"},
        {State::loaded, std::nullopt, true, true, "Already loaded; further loads blocked"},
        {State::remembered, true, false, true, "Saved approval"},
        {State::remembered, true, true, true, "This group is stopped"},
        {State::denied, false, false, false, "Further loads blocked"},
        {State::failed, true, false, true, "Approved, but could not load"},
        {State::failed, std::nullopt, false, false, "Could not load"},
        {State::canceled, true, true, true, "Not loaded; this group is stopped"},
        {State::canceled, true, false, true, "Saved approval"},
        {State::canceled, false, false, false, "Further loads blocked"},
        {State::canceled, std::nullopt, false, false, "Request canceled"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Some texts serve two states, such as "Saved approval" for remembered and canceled, so
        // the number of the state is added to name the case.
        SCOPED_TRACE(c.text + " " + std::to_string(int(c.state)));
        FileRequest request;
        request.file = "/site/a.png";
        request.scope = Scope::folder;
        request.state = c.state;
        PreviewFilePermissions::Decisions decisions;
        // Without a decision no entry is made at all; an entry holding false would read as a
        // refusal.
        if (c.allowed) {
            decisions.files[request.file.string()] = {Uuid::random(), *c.allowed, std::nullopt, std::nullopt};
        }
        if (c.stopped) {
            decisions.stopped = {Scope::folder};
        }
        const auto shown = presentFileRequest(request, decisions, PreviewFilePermissions::Policy::preview);
        EXPECT_EQ(shown.ticked, c.ticked);
        EXPECT_EQ(shown.stateText, c.text);
    }
}

TEST_F(WebViewerStatusTest, TheBubbleLayoutKeepsToItsHostAndItsLimits)
{
    // Twelve rows in a low host: 12 * 21 + 8 = 260 is the full height of the rows, and the list
    // gets 200 - 20 = 180, what the host leaves beside the text row. The bubble is then as high as
    // the host, 180 + 20 = 200.
    CornerBubbleMetrics twelve;
    twelve.hostWidth = 600;
    twelve.hostHeight = 200;
    twelve.textRowHeight = 20;
    twelve.showsFileRequests = true;
    twelve.labelNaturalWidth = 80;
    twelve.rowNaturalWidths = std::vector<int>(12, 100);
    auto layout = layoutCornerBubble(twelve);
    EXPECT_EQ(layout.rowsHeight, 12 * 21 + 8);
    EXPECT_EQ(layout.listHeight, 180) << "the host's height limits the list; the rows scroll";
    EXPECT_EQ(layout.listWidth, 134);
    EXPECT_EQ(layout.disclosureWidth, 21);
    EXPECT_EQ(layout.height, 200);

    CornerBubbleMetrics wide = twelve;
    // One row of width 500, not 500 rows: assigning from braces sets the elements.
    wide.rowNaturalWidths = {500};
    wide.buttonShown = true;
    wide.buttonNaturalWidth = 60;
    layout = layoutCornerBubble(wide);
    // The row wants more than 500, but the list stops at 420, well inside the host's 600, and the
    // bubble takes the list's width.
    EXPECT_EQ(layout.listWidth, 420);
    EXPECT_EQ(layout.width, 420);
    // The button's 60 and the disclosure's 21.
    EXPECT_EQ(layout.accessoryWidth, 81);
    // A single row: 21 + 8.
    EXPECT_EQ(layout.listHeight, 29);

    // The minimum size holds while requests are listed, and only then.
    wide.rowNaturalWidths = {};
    wide.minimumWidth = 430;
    wide.minimumHeight = 120;
    layout = layoutCornerBubble(wide);
    EXPECT_EQ(layout.width, 430);
    // There are no rows, so the height comes from the minimum alone: 120 less the text row of 20.
    EXPECT_EQ(layout.listHeight, 100);
    wide.showsFileRequests = false;
    layout = layoutCornerBubble(wide);
    EXPECT_EQ(layout.listHeight, 0);
    // The label, 12 between and around, and the button. Neither the minimum of 430 nor the
    // disclosure counts once no requests are shown.
    EXPECT_EQ(layout.width, 80 + 12 + 60);

    // A host of no size gives a bubble of no width and no list; a long text never widens it past the host.
    CornerBubbleMetrics empty = twelve;
    empty.hostWidth = 0;
    empty.hostHeight = 0;
    layout = layoutCornerBubble(empty);
    EXPECT_EQ(layout.width, 0);
    EXPECT_EQ(layout.listHeight, 0);
    CornerBubbleMetrics longText;
    longText.hostWidth = 300;
    longText.hostHeight = 300;
    longText.labelNaturalWidth = 2000;
    EXPECT_EQ(layoutCornerBubble(longText).width, 300);
}

// The minimum is taken from the size the view reports at a tick, so each change of bubbleSize
// below needs an advance before it counts. It grows with the bubble and stays while the list is
// open, which keeps the rows from moving under the pointer.
TEST_F(WebViewerStatusTest, WhileRequestsAreListedTheBubbleNeverShrinks)
{
    auto viewer = shownPreview();
    auto &view = viewOf(*viewer);
    request(*viewer, "img/a.png");
    engine->advance(0.1);
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleList));
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleGroup, "subfolders"));
    view.bubbleSize = {300, 90};
    engine->advance(0.1);
    EXPECT_EQ(viewer->permissionBubbleMinimumSize(), (LocalHTMLWebView::Size{300, 90}));
    view.bubbleSize = {200, 40};
    engine->advance(0.1);
    EXPECT_EQ(viewer->permissionBubbleMinimumSize(), (LocalHTMLWebView::Size{300, 90}));
    EXPECT_EQ(view.status->minimumWidth, 300);
    // Folding a group lets it shrink.
    press(*viewer, StatusAction::make(StatusAction::Kind::toggleGroup, "subfolders"));
    // The press starts the minimum afresh from the present size, 200 by 40, instead of keeping the
    // largest one seen.
    EXPECT_EQ(viewer->permissionBubbleMinimumSize(), (LocalHTMLWebView::Size{200, 40}));
}

} // namespace
} // namespace quorvel

namespace quorvel {
namespace {

TEST_F(WebViewerStatusTest, TheLineThatWaitsForAPermissionIsMarkedInTheSourceGutter)
{
    auto viewer = makePreview();
    viewer->filePermissions().setReadRunner(runner);
    auto gutter = std::make_shared<ArrowGutter>();
    // Debugging is allowed before the gutter is connected, the same order as in the teardown test
    // below.
    viewer->setAllowsWebDebugging(true);
    viewer->connectGutterDebugger(gutter);
    openGates(*viewer);
    // The script tag stands on the fourth line, after an empty one. The page is left loading,
    // since a script that waits for permission holds it up.
    viewer->viewerReceiveData("<!doctype html>\n<html><head>\n\n<script src='js/lib.js'></script>\n</head></html>");
    auto &view = viewOf(*viewer);
    view.displayed = true;
    view.inWindow = true;
    request(*viewer, "js/lib.js");
    engine->advance(0.1);
    ASSERT_TRUE(viewer->permissionStatusLine()) << text(*viewer);
    const auto line = *viewer->permissionStatusLine();
    ASSERT_EQ(gutter->arrows.size(), 1u) << gutter->calls;
    // Compared with the viewer's own line, so the test shows that status and gutter agree without
    // fixing the number.
    EXPECT_EQ(gutter->arrows.begin()->second.line, line);
    EXPECT_EQ(gutter->arrows.begin()->second.fill, Color::systemBlue().withAlpha(0.22));

    // Every tick shows the same wait again: the gutter is left alone.
    const int calls = gutter->calls;
    engine->advance(0.5);
    EXPECT_EQ(gutter->calls, calls);

    // Granted: the arrow goes.
    viewer->filePermissions().grantAll();
    engine->advance(0.1);
    EXPECT_FALSE(viewer->permissionStatusLine());
    EXPECT_TRUE(gutter->arrows.empty());
}

// Torn down in the middle of a reload, with a ping, a scroll script, a file request and the badge's dismissal
// outstanding: nothing of it reaches the owner, the page or the gutter afterwards, also once the viewer is gone.
TEST_F(WebViewerStatusTest, ATeardownMidLoadStopsEverythingAndLateAnswersFindNothing)
{
    setReloadChoice(0);
    auto viewer = shownPreview();
    auto gutter = std::make_shared<ArrowGutter>();
    viewer->setAllowsWebDebugging(true);
    viewer->connectGutterDebugger(gutter);
    int waits = 0;
    // Counts each time the owner is told of a wait; it is set back to 0 before the teardown.
    viewer->previewIsWaitingForPermission = [&] { ++waits; };
    engine->advance(0.1); // a ping goes out
    // Leaves a scroll script without an answer beside the ping.
    viewer->viewerReceiveScroll(0, 40);
    viewer->viewerReceiveData("<!doctype html>\n<html><head>\n<script src='js/lib.js'></script>\n</head></html>");
    auto &view = viewOf(*viewer);
    // The new text may go through a blank page first. It is finished here so that the page itself
    // is the load under way.
    if (viewer->previewIsBlanking()) {
        finishLoad(*viewer); // the blank page, then the new page starts loading
    }
    request(*viewer, "js/lib.js");
    engine->advance(0.1);
    ASSERT_TRUE(viewer->permissionStatusLine()) << text(*viewer);
    ASSERT_FALSE(gutter->arrows.empty());
    // Asked for now, because the folder is expected to be gone after the teardown and its path is
    // needed to check that.
    const auto folderPath = viewer->previewDirectory();
    const std::size_t loads = view.loads.size();
    const int statusCalls = view.statusCalls;
    // Drops what was reported up to here, so that any call found later came after the disconnect.
    owner.clear();
    waits = 0;

    viewer->viewerDisconnect();
    EXPECT_TRUE(viewer->isDisconnected());
    EXPECT_FALSE(viewer->shownStatus());
    EXPECT_FALSE(view.status);
    EXPECT_FALSE(viewer->permissionStatusLine());
    EXPECT_TRUE(gutter->arrows.empty()) << "the waiting line is unmarked";
    EXPECT_EQ(view.delegate, nullptr);
    EXPECT_EQ(view.anchor, nullptr);
    EXPECT_FALSE(fs::exists(folderPath));
    // No timer may be left that could still fire into the viewer, such as the one that dismisses
    // the badge.
    EXPECT_EQ(engine->pendingOneShotTimers(), 0u);
    EXPECT_FALSE(viewer->loadedHTML() || viewer->pendingHTML() || viewer->documentData());

    // What was under way answers late.
    request(*viewer, "js/late.js");
    view.answerAll();
    runner->finishAll();
    engine->advance(5);
    // The message may read the front of the list: GoogleTest evaluates it only on failure, and
    // then the list is not empty.
    EXPECT_TRUE(owner.calls.empty()) << owner.calls.front();
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(view.loads.size(), loads);
    EXPECT_EQ(view.statusCalls, statusCalls + 1) << "only the removal of the bubble";

    // And once the viewer itself is gone.
    auto again = shownPreview();
    engine->advance(0.1);
    again->viewerReceiveScroll(3, 4);
    auto &againView = viewOf(*again);
    // Taken out of the fake view so that the completions outlive both the view and the viewer;
    // againView must not be used after the reset below.
    auto pending = std::move(againView.evaluations);
    ASSERT_FALSE(pending.empty());
    std::weak_ptr<LocalHTMLViewController> weak = again;
    again->viewerDisconnect();
    // The fixture holds a viewer of its own in this list. Unless that goes too, the weak pointer
    // could not expire.
    viewers.erase(std::find(viewers.begin(), viewers.end(), again));
    again.reset();
    EXPECT_TRUE(weak.expired()) << "nothing holds a disconnected viewer";
    for (auto &evaluation : pending) {
        if (evaluation.completion) {
            // Calls back into a viewer that no longer exists. A completion that held it strongly
            // would already have failed the check above, and one that used a bare pointer would
            // touch freed memory here.
            evaluation.completion(std::optional<std::string>("0"));
        }
    }
    engine->advance(2);
}

// Adds what is needed to follow decisions from one viewer to the next: the last value reported to
// the owner, a stored value built by hand, and a way to let the reload after a restoration run
// out.
class WebViewerRestorationTest : public WebViewerStatusTest
{
protected:
    // Lets a reload run to its end: rule lists compiled and installed, the page loaded.
    void settle(LocalHTMLViewController &viewer)
    {
        // One step leads to the next: a finished compilation asks for a removal, the removal lets
        // the page load, and that may be a blank page before the real one. Four rounds leave room
        // for such a chain and end even if a page never gets ready.
        for (int round = 0; round < 4; ++round) {
            for (std::size_t index = 0; index < engine->compilations.size(); ++index) {
                // An entry whose completion is empty has been answered already; the lists keep old
                // entries, so the indices stay valid.
                if (engine->compilations[index].completion) {
                    engine->finishCompilation(index);
                }
            }
            for (std::size_t index = 0; index < engine->removals.size(); ++index) {
                if (engine->removals[index].completion) {
                    engine->finishRemoval(index);
                }
            }
            if (!viewer.pageIsReady()) {
                finishLoad(viewer);
            }
        }
    }

    std::optional<std::string> lastReported() const
    {
        // Searches from the end, because each change of a decision reports the whole value again
        // and only the newest counts.
        for (auto call = owner.calls.rbegin(); call != owner.calls.rend(); ++call) {
            if (call->starts_with("setRestoration:")) {
                return call->substr(std::string("setRestoration:").size());
            }
        }
        return std::nullopt;
    }

    // Builds a stored value in the shape the viewer writes. A list in braces arrives as a JSON
    // array, but empty braces would become null, so callers pass json::array() for an empty list.
    // Without the last argument, no local decisions are stored.
    std::string value(const std::string &path, const nlohmann::json &allowed, const nlohmann::json &denied,
                      const nlohmann::json &local = PreviewFilePermissions::Decisions().toJSON())
    {
        return nlohmann::json{
            {"pageValue", "page"},
            {"inspectorIsShown", false},
            {"permissions",
             {{"documentPath", path}, {"local", local}, {"allowedInternet", allowed}, {"deniedInternet", denied}}}}
            .dump();
    }
};

TEST_F(WebViewerRestorationTest, ThePreviewsDecisionsComeBackForTheSameDocument)
{
    auto viewer = shownPreview();
    reportFailedLoad(*viewer, "https://a.example");
    reportFailedLoad(*viewer, "https://b.example");
    viewer->setInternetApproval({origin("https://a.example")});
    // Changes a local decision after the Internet one, so the value reported last holds both.
    viewer->filePermissions().stop({Scope::parent});
    const auto stored = lastReported();
    ASSERT_TRUE(stored);
    const auto json = nlohmann::json::parse(*stored);
    EXPECT_EQ(json["pageValue"], "");
    EXPECT_EQ(json["permissions"]["documentPath"], (folder.path() / "page.html").string());
    EXPECT_EQ(json["permissions"]["allowedInternet"], nlohmann::json::array({"https://a.example"}));

    // A new viewer of the same document gets them back and reloads its page once.
    auto again = shownPreview();
    const std::size_t loads = viewOf(*again).loads.size();
    again->viewerReceiveRestorationValue(*stored);
    EXPECT_EQ(again->approvedInternetOrigins(), (std::set{origin("https://a.example")}));
    EXPECT_EQ(again->filePermissions().decisions(), viewer->filePermissions().decisions());
    // A reload may already have begun or may still wait for its rule list. Counting a pending page
    // as one load covers both.
    EXPECT_GT(viewOf(*again).loads.size() + (again->pendingHTML() ? 1 : 0), loads) << "reloaded";
    const auto reloaded = viewOf(*again).loads.size() + (again->pendingHTML() ? 1 : 0);
    again->viewerReceiveRestorationValue(*stored);
    EXPECT_EQ(viewOf(*again).loads.size() + (again->pendingHTML() ? 1 : 0), reloaded) << "unchanged: no reload";

    // Another document's record changes nothing.
    auto other = shownPreview();
    other->viewerReceiveRestorationValue(value("/elsewhere/page.html", {"https://a.example"}, nlohmann::json::array()));
    EXPECT_TRUE(other->approvedInternetOrigins().empty());
}

TEST_F(WebViewerRestorationTest, AnEditorPagesDecisionsGoToTheWindowAndComeBackOnlyForTheSameDocument)
{
    const auto document = folder.path() / "picture.png";
    PreviewFilePermissions::Decisions decisions;
    decisions.files[(folder.path() / "other.png").string()] = {Uuid::random(), true, std::nullopt, std::nullopt};
    // Holds decisions about another file than the document, as they would be for a picture the
    // page refers to.
    const WebPreview::ImagePermissions kept{document.string(), decisions.toJSON()};

    // A record is used only if its path is this editor's document and its decisions decode;
    // restored tells whether both hold.
    struct Case
    {
        const char *name;
        std::optional<WebPreview::ImagePermissions> record;
        bool restored;
    };

    const Case cases[] = {
        {"the same document", kept, true},
        {"another document", WebPreview::ImagePermissions{(folder.path() / "else.png").string(), kept.decisions},
         false},
        {"none stored", std::nullopt, false},
        {"decisions that do not decode", WebPreview::ImagePermissions{document.string(), {{"grants", 1}}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto editor = make({.bridgeEnabled = true, .previewName = "editor.html", .documentURL = document});
        openGates(*editor);
        editor->loadHTML("<p>page</p>");
        finishLoad(*editor);
        const std::size_t loads = viewOf(*editor).loads.size();
        editor->restoreImagePermissions(c.record);
        EXPECT_EQ(editor->filePermissions().decisions(), c.restored ? decisions : PreviewFilePermissions::Decisions());
        // The page counts as reloaded also while it waits for new rules.
        const bool reloaded = viewOf(*editor).loads.size() > loads || editor->pendingHTML();
        EXPECT_EQ(reloaded, c.restored) << "a page reloads only when its decisions changed";
    }

    // Changed decisions reach the window with the document's path.
    auto editor = make({.bridgeEnabled = true, .previewName = "editor.html", .documentURL = document});
    // The record itself is optional, so a report without decisions can be told from no report at
    // all.
    std::vector<std::optional<WebPreview::ImagePermissions>> reported;
    editor->setImagePermissionsDidChange([&](const auto &record) { reported.push_back(record); });
    openGates(*editor);
    editor->loadHTML("<p>page</p>");
    finishLoad(*editor);
    editor->restoreImagePermissions(kept);
    settle(*editor);
    // The editor page made no request of its own; the entry comes from the restored decision about
    // other.png, which the next line then reverses.
    ASSERT_FALSE(editor->filePermissions().fileRequests().empty());
    editor->filePermissions().setFileApproval(editor->filePermissions().fileRequests().front(), false);
    ASSERT_FALSE(reported.empty());
    ASSERT_TRUE(reported.back());
    EXPECT_EQ(reported.back()->documentPath, document.string());
    EXPECT_EQ(reported.back()->decisions, editor->filePermissions().decisions().toJSON());
    auto replacement = std::dynamic_pointer_cast<LocalHTMLViewController>(editor->makeReplacement());
    ASSERT_TRUE(replacement);
    // Put among the fixture's viewers like those from make.
    viewers.push_back(replacement);
    EXPECT_EQ(replacement->filePermissions().decisions(), editor->filePermissions().decisions());
    EXPECT_TRUE(replacement->imagePermissionsDidChange) << "the replacement reports to the same window";
}

TEST_F(WebViewerRestorationTest, AStoredValueIsReadStrictly)
{
    const std::string path = (folder.path() / "page.html").string();

    // pageValue is what the viewer must hand back later. For a value it cannot read, this is the
    // whole text unchanged, so nothing that was stored gets lost.
    struct Case
    {
        const char *name;
        std::string value;
        std::set<std::string> approved;
        std::set<std::string> denied;
        std::string pageValue;
    };

    // clang-format off
    const Case cases[] = {
        {"allowed and denied is denied", value(path, {"https://a.example", "https://b.example"}, {"https://a.example"}),
         {"https://b.example"}, {"https://a.example"}, "page"},
        {"non-canonical entries are dropped", value(path, {"HTTPS://A.EXAMPLE", "https://c.example/", "https://d.example:8443"},
         nlohmann::json::array()), {"https://d.example:8443"}, {}, "page"},
        {"plain words become the page value", "just words", {}, {}, "just words"},
        {"a wrong type anywhere restores nothing", value(path, {"https://a.example"}, {1}),
         {}, {}, value(path, {"https://a.example"}, {1})},
        {"a missing key restores nothing", R"({"pageValue": "p"})", {}, {}, R"({"pageValue": "p"})"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = shownPreview();
        viewer->viewerReceiveRestorationValue(c.value);
        // Collected as plain addresses, in which form the cases can be written and a mismatch is
        // easy to read.
        std::set<std::string> approved, denied;
        for (const auto &origin : viewer->approvedInternetOrigins()) {
            approved.insert(origin.address());
        }
        for (const auto &origin : viewer->deniedInternetOrigins()) {
            denied.insert(origin.address());
        }
        EXPECT_EQ(approved, c.approved);
        EXPECT_EQ(denied, c.denied);
        // Lets the reload caused by the restoration finish before the reports are cleared, so that
        // the value read below comes from the stop alone.
        settle(*viewer);
        owner.clear();
        viewer->filePermissions().stop({Scope::parent}); // reports the value again, with the page value kept
        ASSERT_TRUE(lastReported());
        EXPECT_EQ(nlohmann::json::parse(*lastReported())["pageValue"], c.pageValue);
    }

    // An untitled preview writes no permissions.
    auto untitled = make({.bridgeEnabled = false, .previewName = "page.html"});
    // Made without a document URL, so there is no path under which the decisions could be found
    // again.
    EXPECT_FALSE(nlohmann::json::parse(*untitled->encodedRestoration("x")).contains("permissions"));
}

} // namespace
} // namespace quorvel
