// The gutter debugger's native half and the preview's inspector and Script-menu state, on a fake front end, a
// fake gutter and the fake engine's clock.

#include <algorithm>
#include <map>

#include "Platform/Logger.h"
#include "Preview/InspectorServer.h"
#include "Preview/WebDebuggingController.h"
#include "Preview/WebViewerFixture.h"

namespace quorvel {
namespace {

using test::FakeFrontend;
using test::WebViewerTest;
using Command = WebPreview::DebuggerCommand;

// A gutter whose saved bookmarks are a list of lines; looks and arrows are recorded.
class FakeGutter final : public BreakpointGutter
{
public:
    bool hasGutter() const override { return true; }

    std::vector<Breakpoint> breakpoints() const override { return marks; }

    // Builds the new list from `lines`. A line that already has a mark keeps that mark with its
    // id, and so its recorded look; another line gets a fresh id. Lines beyond `lineCount` are
    // dropped, so with 100 lines a breakpoint on 500 disappears.
    void restoreBreakpoints(const std::vector<int64_t> &lines) override
    {
        std::vector<Breakpoint> kept;
        for (const int64_t line : lines) {
            if (line > lineCount) {
                continue;
            }
            auto found = std::find_if(marks.begin(), marks.end(), [&](const auto &mark) { return mark.line == line; });
            kept.push_back(found != marks.end() ? *found : Breakpoint{"id" + std::to_string(++made), line});
        }
        // Compared before `marks` is overwritten and reported after it, so a listener sees the new
        // list, and restoring the same lines reports nothing.
        const bool changed = kept != marks;
        marks = kept;
        if (changed && changedCallback) {
            changedCallback();
        }
    }

    // Looks are kept by id and stay behind when their mark is removed, so a test reads them
    // through a current mark, as `fillOf` does.
    void setBreakpointLook(const std::string &id, std::optional<Color> fill, std::optional<Color> frame) override
    {
        looks[id] = {fill, frame};
    }

    std::optional<std::string> setArrow(const std::optional<std::string> &id, std::optional<int64_t> line,
                                        std::optional<Color> fill, std::optional<Color>) override
    {
        if (!id && !line) {
            return std::nullopt; // clearing an arrow that was never set (the permission line's, here)
        }
        // An id without a line clears the arrow, so an empty `arrow` means that none is shown. The
        // fixed id returned for a line is enough, as one arrow at a time is recorded.
        arrow = line;
        arrowFill = fill;
        return line ? std::optional<std::string>("arrow") : std::nullopt;
    }

    bool revealBreakpointLine(int64_t) override { return true; }

    void observeBreakpoints(std::function<void()> changed, std::function<void()> edited) override
    {
        // A second registration replaces the first, so the gutter reports to whoever observed it
        // last.
        changedCallback = std::move(changed);
        editedCallback = std::move(edited);
    }

    // The user clicks a line number.
    void toggle(int64_t line)
    {
        // Removes the mark on this line or adds one. The list is sorted again after an addition,
        // which is why the tests can expect "[3,7,9]" whatever the order of the clicks.
        auto found = std::find_if(marks.begin(), marks.end(), [&](const auto &mark) { return mark.line == line; });
        if (found != marks.end()) {
            marks.erase(found);
        } else {
            marks.push_back({"id" + std::to_string(++made), line});
            std::sort(marks.begin(), marks.end(), [](const auto &a, const auto &b) { return a.line < b.line; });
        }
        // Called without a check, so the gutter must be observed before a test clicks: an empty
        // std::function throws.
        changedCallback();
    }

    // Empty both for a line without a mark and for a mark whose look has no fill. A mark that was
    // never given a look makes `at` throw, which fails the test.
    std::optional<Color> fillOf(int64_t line) const
    {
        for (const auto &mark : marks) {
            if (mark.line == line) {
                return looks.at(mark.id).first;
            }
        }
        return std::nullopt;
    }

    std::vector<Breakpoint> marks;
    std::map<std::string, std::pair<std::optional<Color>, std::optional<Color>>> looks;
    std::optional<int64_t> arrow;
    std::optional<Color> arrowFill;
    std::function<void()> changedCallback;
    std::function<void()> editedCallback;
    int64_t lineCount = 100;
    // Counts up and is not reset, so a line removed and added again gets a new id. The marks that
    // tests write by hand use ids such as "a", which cannot clash with "id1".
    int made = 0;
};

// Each test starts with the controller connected to an empty gutter and no front end installed.
// What the controller sends is read from the fake front end's calls, and the answers are given by
// hand.
class WebDebuggingTest : public WebViewerTest
{
protected:
    void SetUp() override
    {
        WebViewerTest::SetUp();
        controller->connect(gutter, url, 0);
    }

    // A state message as the script posts it.
    std::string state(const std::string &breakpoints, bool paused = false, const std::string &line = "null",
                      std::optional<int64_t> revision = std::nullopt, std::string token = "")
    {
        // The defaults describe a message the controller accepts: its own token and its present
        // revision. A test passes another value to make a stale or foreign one. Breakpoints and
        // line come in as JSON text, so "null" stands for no line and malformed text throws in the
        // test itself.
        nlohmann::json body = {
            {"token", token.empty() ? controller->token() : token},
            {"revision", revision.value_or(controller->revision())},
            {"breakpoints", nlohmann::json::parse(breakpoints)},
            {"breakpointsEnabled", true},
            {"paused", paused},
            {"line", nlohmann::json::parse(line)},
            {"stoppedOnError", false},
            {"exceptionMessage", nullptr},
            {"exceptionLine", nullptr},
            {"diagnostic", nullptr},
        };
        return body.dump();
    }

    std::vector<int64_t> lines() const
    {
        std::vector<int64_t> result;
        for (const auto &mark : gutter->marks) {
            result.push_back(mark.line);
        }
        return result;
    }

    const std::string url = "file:///tmp/preview/page.html";
    std::shared_ptr<FakeGutter> gutter = std::make_shared<FakeGutter>();
    std::shared_ptr<WebDebuggingController> controller = WebDebuggingController::create();
    std::shared_ptr<FakeFrontend> frontend = std::make_shared<FakeFrontend>();
};

TEST_F(WebDebuggingTest, TheGutterWinsAtInstallAndAChangeDuringTheInstallIsSentWhenItAnswers)
{
    gutter->marks = {{"a", 3}};
    controller->connect(gutter, url, 0); // the gutter's breakpoints stand before the inspector opens
    int requests = 0;
    controller->requestInspector = [&] { ++requests; };
    gutter->toggle(7);
    EXPECT_EQ(requests, 1) << "before the install, a change asks for the inspector";

    controller->install(frontend);
    ASSERT_EQ(frontend->calls.size(), 1u);
    EXPECT_EQ(frontend->stringArgument(0, "lines"), "[3,7]");
    // 1 tells the script to put the gutter's lines in place; with an empty gutter the next test
    // gets 0.
    EXPECT_EQ(frontend->numberArgument(0, "applyInitial"), 1);
    EXPECT_EQ(frontend->stringArgument(0, "url"), url);
    EXPECT_TRUE(frontend->handlers.contains("gutterDebugger"));
    controller->install(frontend);
    EXPECT_EQ(frontend->calls.size(), 1u) << "an install under way is not repeated";

    gutter->toggle(9); // during the install
    // Still the install alone: the click on 9 is held back until the install script has answered,
    // since before that there may be nothing in the page to receive it.
    EXPECT_EQ(frontend->calls.size(), 1u);
    frontend->answer(0);
    EXPECT_TRUE(controller->isInstalled());
    ASSERT_EQ(frontend->calls.size(), 2u);
    EXPECT_EQ(std::string(frontend->calls[1].body), std::string(WebDebuggingController::applyScript));
    // The held change goes out as the whole list of lines, not as a difference, so one call covers
    // any number of clicks made meanwhile.
    EXPECT_EQ(frontend->stringArgument(1, "lines"), "[3,7,9]");
    // The script is given the revision current at sending, and a state message has to carry the
    // same one to be accepted.
    EXPECT_EQ(frontend->numberArgument(1, "revision"), controller->revision());

    // Installed: a change is sent at once.
    gutter->toggle(3);
    ASSERT_EQ(frontend->calls.size(), 3u);
    EXPECT_EQ(frontend->stringArgument(2, "lines"), "[7,9]");
}

TEST_F(WebDebuggingTest, WithoutBreakpointsTheInspectorsOwnAreTakenAndOnlyCurrentMessagesCount)
{
    controller->install(frontend);
    // An empty gutter must not wipe the breakpoints the inspector remembers, so the install does
    // not apply the gutter's list.
    EXPECT_EQ(frontend->numberArgument(0, "applyInitial"), 0);
    frontend->answer(0);

    // A wrong token, an old revision or another front end change nothing.
    frontend->post("gutterDebugger", state(R"([{"line": 4, "disabled": false, "active": true}])", false, "null",
                                           std::nullopt, "another token"));
    frontend->post("gutterDebugger", state(R"([{"line": 4, "disabled": false, "active": true}])", false, "null",
                                           controller->revision() - 1));
    // The content is valid here; the null front end in place of the installed one is what makes
    // the controller drop it.
    controller->receive(nullptr, state(R"([{"line": 4, "disabled": false, "active": true}])"));
    // Well-formed JSON, but an array where the controller expects an object.
    frontend->post("gutterDebugger", "[1, 2]");
    EXPECT_TRUE(gutter->marks.empty());

    // The inspector's breakpoints become the gutter's, without a revision of their own.
    const int64_t revision = controller->revision();
    frontend->post("gutterDebugger", state(R"([{"line": 4, "disabled": false, "active": true},
                                               {"line": 8, "disabled": false, "active": false},
                                               {"line": 8, "disabled": true, "active": true},
                                               {"line": 500, "disabled": false, "active": true}])"));
    EXPECT_EQ(lines(), (std::vector<int64_t>{4, 8})) << "a line past the text is skipped";
    EXPECT_EQ(controller->revision(), revision);
    EXPECT_EQ(gutter->fillOf(4), Color::systemBlue()) << "active";
    EXPECT_EQ(gutter->fillOf(8), Color::systemGray()) << "a line disabled by any of its breakpoints";
    // Restoring the marks fires the gutter's change callback like a click does. If the controller
    // sent that on, the inspector and the gutter would keep answering each other.
    EXPECT_EQ(frontend->calls.size(), 1u) << "the rewrite is not sent back";
}

TEST_F(WebDebuggingTest, TheArrowWaitsWhileTheUserTypesAndGoesWithTheDisconnect)
{
    setReloadChoice(1); // a second's pause
    controller->install(frontend);
    frontend->answer(0);
    int redraws = 0;
    controller->executionFeedbackDidChange = [&] { ++redraws; };

    frontend->post("gutterDebugger", state("[]", true, "12"));
    ASSERT_TRUE(controller->displayedExecution());
    EXPECT_EQ(controller->displayedExecution()->line, 12);
    EXPECT_TRUE(controller->isPaused());

    // Called directly, as the fake gutter has no text to edit. The pause is counted from this
    // moment.
    gutter->editedCallback(); // typing
    engine->advance(0.5);
    EXPECT_EQ(controller->displayedExecution()->line, 12) << "held while the user types";
    // Arrives half a second into the pause, so it is remembered and not shown yet.
    frontend->post("gutterDebugger", state("[]", true, "14"));
    EXPECT_EQ(controller->displayedExecution()->line, 12);
    // 0.5 and 0.6 make 1.1 seconds since the edit, just past the chosen pause of one second.
    engine->advance(0.6);
    ASSERT_TRUE(controller->displayedExecution());
    EXPECT_EQ(controller->displayedExecution()->line, 14) << "the newest line after the pause in typing";

    const int before = redraws;
    controller->disconnect();
    EXPECT_FALSE(controller->displayedExecution());
    EXPECT_FALSE(controller->isPaused());
    // Exactly one redraw, although both the shown line and the paused state go away.
    EXPECT_EQ(redraws, before + 1);
    EXPECT_FALSE(frontend->handlers.contains("gutterDebugger"));
    // Leaving also cleans up in the page: the last script sent is the one that disposes of the
    // debugger there.
    EXPECT_EQ(frontend->calls.back().body, std::string(WebDebuggingController::disposeScript));
}

TEST_F(WebDebuggingTest, AFailedInstallStaysUninstalledAndALateAnswerIsIgnored)
{
    controller->install(frontend);
    auto other = std::make_shared<FakeFrontend>();
    controller->install(other); // the front end was replaced meanwhile
    // This answer reports success, so without the check for the front end it came from, the
    // controller would count as installed in a page that is gone.
    frontend->answer(0);
    EXPECT_FALSE(controller->isInstalled());
    other->answer(0, Error("WebKitJavascriptError", 699, "Error: Inspector debugger API unavailable"));
    EXPECT_FALSE(controller->isInstalled());
    int requests = 0;
    controller->requestInspector = [&] { ++requests; };
    // With no install in place a change asks for the inspector again, so a failed install does not
    // leave the gutter cut off.
    gutter->toggle(2);
    EXPECT_EQ(requests, 1);
}

// The server's state, the gutter debugger's steps and failures and the inspector's own lines are the preview
// host's: they land in its category of the log.
TEST_F(WebDebuggingTest, ItsLinesAreLoggedInTheViewersCategory)
{
    EXPECT_EQ(webDebuggingLogger().category(), "Viewers");
    EXPECT_EQ(webDebuggingErrorLogger().category(), "Viewers");
    // Capturing starts here, so the lines written during the fixture's set-up are not counted
    // below.
    LogCapture capture;
    InspectorServer::reportState();
    gutter->toggle(2);
    controller->install(frontend);
    // The failing answer is needed for the last event in the list; the others come from the three
    // steps above.
    frontend->answer(0, Error("WebKitJavascriptError", 699, "Error: Inspector debugger API unavailable"));
    for (const char *event : {"webDebuggingServer", "gutterBreakpointsChanged", "gutterDebuggerInstalling",
                              "gutterDebuggerConnectionFailed"}) {
        SCOPED_TRACE(event);
        const auto lines = capture.events(event);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, "Viewers");
    }
    // The failure is logged as an error, so it stands out from the ordinary steps before it.
    EXPECT_EQ(capture.events("gutterDebuggerConnectionFailed")[0].type, LogType::Error);
}

// ---- The preview's inspector and Script menu ----

class WebInspectorTest : public WebViewerTest
{
protected:
    void TearDown() override
    {
        // The port is set through a static function and would carry over into the next test, which
        // would then run with web debugging on.
        InspectorServer::setPortForTesting(std::nullopt);
        WebViewerTest::TearDown();
    }

    // Compiles the rule lists that wait and so lets the pages that wait for them load.
    void finishCompilations()
    {
        // Goes by index and reads the size each round, because finishing one compilation may start
        // another; that would invalidate iterators, and the new one has to be finished too. An
        // entry without a completion is skipped as nobody waits for it.
        for (std::size_t index = 0; index < engine->compilations.size(); ++index) {
            if (engine->compilations[index].completion) {
                engine->finishCompilation(index);
            }
        }
    }

    // The page file holds the user's script, not a blank page.
    bool showsUsersPage(const LocalHTMLViewController &viewer) const
    {
        // Works because the scripts fed to these tests contain exactly this text; a test with
        // another script cannot use this check.
        return written(viewer).find("let a = 1;") != std::string::npos;
    }

    // The readiness probe of the debugger's start-up among the front end's scripts (the last one), if any.
    static std::optional<std::size_t> readinessProbe(const FakeFrontend &frontend)
    {
        // Searches from the end. The condition compares before it decrements, so three calls are
        // visited as 2, 1, 0, and an empty list ends at once instead of wrapping the unsigned
        // index.
        for (std::size_t index = frontend.calls.size(); index-- > 0;) {
            if (frontend.calls[index].arguments.contains("needsGutter")) {
                return index;
            }
        }
        return std::nullopt;
    }

    static std::size_t probes(const FakeFrontend &frontend)
    {
        // The argument's name marks a probe, so the test does not depend on the wording of the
        // script.
        return std::count_if(frontend.calls.begin(), frontend.calls.end(),
                             [](const auto &call) { return call.arguments.contains("needsGutter"); });
    }
};

TEST_F(WebInspectorTest, TheInspectorDocksBesideOrBelowByThePreviewsShapeAndItsTitlesFollow)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    viewer->showInspector();
    EXPECT_TRUE(view.inspectorShows.empty()) << "not while debugging is not allowed";

    viewer->setAllowsWebDebugging(true);

    struct Case
    {
        double width;
        double height;
        InspectorDockSide side;
    };

    // Wider than high docks at the right, higher than wide at the bottom. The square case fixes
    // the tie: 500 by 500 goes to the right.
    for (const Case &c : {Case{600, 400, InspectorDockSide::right}, Case{400, 600, InspectorDockSide::bottom},
                          Case{500, 500, InspectorDockSide::right}}) {
        // The shape is read when the inspector opens, so the size is set before the toggle.
        view.size = {c.width, c.height};
        EXPECT_EQ(viewer->inspectorMenuTitle(), "Show Debugger");
        viewer->toggleInspector();
        ASSERT_TRUE(viewer->inspectorIsShown());
        EXPECT_EQ(view.inspectorShows.back(), c.side);
        EXPECT_EQ(viewer->inspectorMenuTitle(), "Hide Debugger");
        viewer->toggleInspector();
        EXPECT_FALSE(viewer->inspectorIsShown());
    }
    // A preview made without the flag calls the same item an inspector, not a debugger.
    EXPECT_EQ(makePreview(false)->inspectorMenuTitle(), "Show Inspector");
}

TEST_F(WebInspectorTest, TheBubblesLinkShowsTheInspectorOnlyWhileDebuggingIsAllowed)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    const auto link = StatusAction::make(StatusAction::Kind::debugLink);
    view.delegate->webViewStatusAction(link);
    // The click comes through the delegate, as it would from the bubble, so the permission has to
    // be checked by the viewer and not by the link.
    EXPECT_FALSE(viewer->inspectorIsShown());

    viewer->setAllowsWebDebugging(true);
    view.delegate->webViewStatusAction(link);
    EXPECT_TRUE(viewer->inspectorIsShown());
    view.delegate->webViewStatusAction(link);
    // The link shows and does not toggle; otherwise a second click would close what the user asked
    // to see.
    EXPECT_TRUE(viewer->inspectorIsShown()) << "a second click leaves it shown";
}

TEST_F(WebInspectorTest, TheScriptMenuFollowsTheReportedDebuggerState)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    viewer->setAllowsWebDebugging(true);
    // The title before any debugger state was reported.
    EXPECT_EQ(viewer->scriptStatusTitle(), "Processing");

    // Web debugging off: the local inspector shows, but no command can run.
    viewer->toggleInspector();
    for (const auto command : {Command::pauseResume, Command::stepOver, Command::toggleBreakpoints}) {
        EXPECT_FALSE(viewer->canPerformDebuggerCommand(command));
    }

    view.loadFrontend();
    auto &frontend = *view.frontend;
    frontend.post("inspectorDebuggerState",
                  R"({"paused": true, "hasCallFrame": true, "stoppedOnError": false, "line": 12,
                      "sourceURL": ")" +
                      viewer->previewURL() +
                      R"(", "breakpointsEnabled": true,
                      "commands": ["pauseResume", "stepOver", "stepInto", "stepOut", "stepNext"]})");
    EXPECT_TRUE(viewer->debuggerIsPaused());
    // The line appears because the reported source is the preview's own URL; compare the pause in
    // another script below.
    EXPECT_EQ(viewer->scriptStatusTitle(), "Line 12: Paused");
    EXPECT_TRUE(viewer->canPerformDebuggerCommand(Command::stepOver));
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::toggleBreakpoints)) << "not offered";
    EXPECT_TRUE(viewer->debuggerBreakpointsEnabled());

    // Scripts sent while the front end started are already in the list, so the old count is also
    // the index of the new call.
    const auto calls = frontend.calls.size();
    viewer->performDebuggerCommand(Command::stepOver);
    ASSERT_EQ(frontend.calls.size(), calls + 1);
    EXPECT_EQ(frontend.stringArgument(calls, "command"), "stepOver");

    // Running again: steps are disabled; a pause in another script has no line.
    frontend.post("inspectorDebuggerState", R"({"paused": false, "hasCallFrame": false, "breakpointsEnabled": false,
                                                "commands": ["pauseResume", "stepOver", "toggleBreakpoints"]})");
    // The front end still lists stepOver, but a step also needs a paused call frame. Pausing and
    // switching breakpoints do not.
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::stepOver));
    EXPECT_TRUE(viewer->canPerformDebuggerCommand(Command::pauseResume));
    EXPECT_TRUE(viewer->canPerformDebuggerCommand(Command::toggleBreakpoints));
    frontend.post("inspectorDebuggerState", R"({"paused": true, "hasCallFrame": true, "line": 3,
                                                "sourceURL": "file:///elsewhere.js", "commands": [1]})");
    EXPECT_EQ(viewer->scriptStatusTitle(), "Paused");
    // A number where a command name belongs. The commands of the report before must not stay
    // usable after such a list.
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::pauseResume)) << "a malformed command list";

    // Closed: nothing is paused and nothing can run, even with the last command set cached.
    viewer->toggleInspector();
    // The last report said paused, so this shows that the closed inspector overrides what was
    // cached from it.
    EXPECT_FALSE(viewer->debuggerIsPaused());
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::pauseResume));
}

TEST_F(WebInspectorTest, APageWithBreakpointsWaitsForTheDebuggerOnlyWhenWebDebuggingIsOn)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        // A port stands for web debugging switched on, and no port for off. Everything else is the
        // same in both rounds.
        InspectorServer::setPortForTesting(on ? std::optional<uint16_t>(4000) : std::nullopt);
        auto viewer = makePreview(true);
        auto &view = viewOf(*viewer);
        auto gutter = std::make_shared<FakeGutter>();
        // The mark is there before the gutter is connected, so the viewer knows of a breakpoint
        // when the first page is due.
        gutter->marks = {{"a", 2}};
        viewer->setAllowsWebDebugging(true);
        viewer->connectGutterDebugger(gutter);
        openGates(*viewer);
        LogCapture log;
        viewer->viewerReceiveData("let a = 1;\nlet b = 2;\n");
        // A page waits for its rule lists, so nothing is loaded before the compilations are
        // finished.
        finishCompilations();
        if (!on) {
            EXPECT_TRUE(view.inspectorShows.empty());
            ASSERT_EQ(view.loads.size(), 1u);
            EXPECT_TRUE(showsUsersPage(*viewer)) << "the page runs at once";
            continue;
        }
        // A blank page first, with the inspector opened over it.
        ASSERT_EQ(view.loads.size(), 1u);
        EXPECT_FALSE(showsUsersPage(*viewer));
        // The start-up already counts as pending while the blank page loads, which keeps the
        // user's script from running in the meantime.
        EXPECT_TRUE(viewer->inspectorStartupIsPending());
        EXPECT_TRUE(view.inspectorShows.empty());
        // The end of the blank load is what opens the inspector; it needs a page to attach to.
        finishLoad(*viewer);
        ASSERT_EQ(view.inspectorShows.size(), 1u) << "the debugger starts first";
        EXPECT_EQ(log.events("localHTMLDebuggerBootstrapStarted").size(), 1u);
        EXPECT_EQ(log.events("localHTMLDebuggerBootstrapFinished").size(), 1u);
        EXPECT_EQ(view.loads.size(), 1u);
        // The start-up is now complete on the native side, and the front end's load sets off the
        // scripts examined next.
        view.loadFrontend();
        auto &frontend = *view.frontend;
        // The diagnostics, the gutter's install and the readiness probe, which waits for the gutter's breakpoints;
        // the page runs once they answered.
        const auto probe = readinessProbe(frontend);
        ASSERT_TRUE(probe);
        EXPECT_EQ(frontend.numberArgument(*probe, "needsGutter"), 1);
        // Answering one script may send another, so the size is read each round. The probe is left
        // out to show that the other answers alone do not release the page.
        for (std::size_t index = 0; index < frontend.calls.size(); ++index) {
            if (index != *probe) {
                frontend.answer(index);
            }
        }
        EXPECT_TRUE(viewer->gutterDebugger().isInstalled());
        EXPECT_EQ(view.loads.size(), 1u) << "not before the probe answered";
        // The probe's success is the one event that releases the page, and the second load is then
        // the user's own.
        frontend.answer(*probe);
        EXPECT_EQ(log.events("localHTMLDebuggerReadyBeforeRun").size(), 1u);
        EXPECT_FALSE(viewer->inspectorStartupIsPending());
        ASSERT_EQ(view.loads.size(), 2u);
        EXPECT_TRUE(showsUsersPage(*viewer));
        // Lets what is still scheduled for the next second run while this round's viewer exists.
        engine->advance(1);
    }
}

TEST_F(WebInspectorTest, ARunAsksForTheDebuggerOnlyWithBreakpointsWhileItIsHiddenAndDebuggingIsAllowed)
{
    InspectorServer::setPortForTesting(4000);
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    auto gutter = std::make_shared<FakeGutter>();
    viewer->setAllowsWebDebugging(true);
    viewer->connectGutterDebugger(gutter);
    openGates(*viewer);
    viewer->viewerReceiveData("let a = 1;\n");
    finishCompilations();
    finishLoad(*viewer);
    ASSERT_TRUE(showsUsersPage(*viewer));

    // No breakpoints: the reload runs the page at once.
    viewer->prepareDebuggerForRun();
    EXPECT_FALSE(viewer->inspectorIsRequestedForRun());
    gutter->toggle(1);
    // Debugging not allowed.
    viewer->setAllowsWebDebugging(false);
    viewer->prepareDebuggerForRun();
    EXPECT_FALSE(viewer->inspectorIsRequestedForRun());
    viewer->setAllowsWebDebugging(true);
    // The gutter is connected again after debugging was switched off and on, so the cases below
    // start from a connected one.
    viewer->connectGutterDebugger(gutter);
    // The inspector shown: its breakpoints are in place already.
    viewer->toggleInspector();
    viewer->prepareDebuggerForRun();
    EXPECT_FALSE(viewer->inspectorIsRequestedForRun());
    // Hidden again, which leaves the last condition fulfilled: breakpoints set, debugging allowed
    // and the inspector closed.
    viewer->toggleInspector();

    // The window's reload asks first, then the viewer's own.
    LogCapture log;
    const auto loads = view.loads.size();
    // Two requests for the same run follow one another here, and the log must still show one: the
    // second finds the first standing.
    viewer->prepareDebuggerForRun();
    viewer->reloadPreview();
    EXPECT_EQ(log.events("gutterDebuggerRequestedForRun").size(), 1u);
    finishCompilations();
    finishLoad(*viewer); // the blank page before a reload is the start-up's own
    // One load, and it is the blank page. The user's page stays back until the debugger is ready,
    // which this test does not play out.
    EXPECT_EQ(view.loads.size(), loads + 1);
    EXPECT_FALSE(showsUsersPage(*viewer));
    EXPECT_FALSE(viewer->inspectorIsRequestedForRun()) << "taken by the blank page's end, which opens the inspector";
    EXPECT_TRUE(viewer->inspectorIsShown());
}

// A start-up whose readiness script fails keeps the page back and tells the owner; closing the inspector lets it
// run without its breakpoints, and a late answer of the closed inspector changes nothing.
TEST_F(WebInspectorTest, AFailedStartUpHoldsThePageTellsTheOwnerAndClosingTheInspectorRunsIt)
{
    InspectorServer::setPortForTesting(4000);
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    auto gutter = std::make_shared<FakeGutter>();
    gutter->marks = {{"a", 1}};
    viewer->setAllowsWebDebugging(true);
    viewer->connectGutterDebugger(gutter);
    openGates(*viewer);
    viewer->viewerReceiveData("let a = 1;\n");
    finishCompilations();
    // Ends the blank page and so opens the inspector; the port, the gutter's mark and the
    // permission set above are what lead to this start-up.
    finishLoad(*viewer);
    view.loadFrontend();
    auto &frontend = *view.frontend;
    const auto probe = readinessProbe(frontend);
    ASSERT_TRUE(probe);
    // A second load of the front end while the probe runs starts no second probe.
    view.delegate->webViewInspectorFrontendDidLoad();
    // Two probes for one start-up could give two answers, and either could release or hold the
    // page.
    EXPECT_EQ(probes(frontend), 1u);

    LogCapture log;
    // Cleared so that the failure's message is the one call counted below.
    owner.calls.clear();
    frontend.answer(*probe, Error("WebKitJavascriptError", 699, "Error: Gutter debugger did not become ready"));
    const auto failed = log.events("localHTMLDebuggerStartupFailed");
    ASSERT_EQ(failed.size(), 1u);
    // The log keeps the error text as it came, while the owner's sentence below drops the leading
    // "Error: ".
    EXPECT_EQ(failed[0].message, "localHTMLDebuggerStartupFailed error=Error: Gutter debugger did not become ready");
    EXPECT_EQ(failed[0].type, LogType::Error);
    EXPECT_EQ(failed[0].category, "Viewers");
    ASSERT_EQ(owner.calls.size(), 1u);
    EXPECT_EQ(owner.calls[0], "ready:The debugger did not start: Gutter debugger did not become ready. Close the "
                              "inspector to run the page without its breakpoints.");
    // The two states part here: the probe has answered, so readiness is no longer pending, but the
    // start-up stays open and goes on holding the page.
    EXPECT_TRUE(viewer->inspectorStartupIsPending());
    EXPECT_FALSE(viewer->debuggerReadinessIsPending());
    viewer->reloadPreview();
    finishCompilations();
    EXPECT_EQ(view.loads.size(), 1u) << "held, also when reloaded";

    // A front end loaded anew probes again; closed while that probe runs, the page runs without the debugger.
    view.loadFrontend();
    // Taken from the view again, since the new load has its own list of calls and its own probe;
    // the earlier reference is not used after this.
    auto &again = *view.frontend;
    const auto second = readinessProbe(again);
    ASSERT_TRUE(second);
    // Closing counts as the user's decision to go without breakpoints, so the start-up becomes
    // complete although the probe is still unanswered.
    viewer->toggleInspector();
    EXPECT_FALSE(viewer->inspectorStartupIsPending());
    EXPECT_TRUE(viewer->inspectorStartupIsComplete());
    finishCompilations();
    finishLoad(*viewer); // the blank page of the reload
    finishCompilations();
    // The blank page of the start-up, the blank page of the held reload and then the user's page
    // make three.
    ASSERT_EQ(view.loads.size(), 3u);
    EXPECT_TRUE(showsUsersPage(*viewer));
    // The closed inspector's probe is still out. The flag stays set until it answers, so its
    // answer cannot be mistaken for that of a later probe.
    EXPECT_TRUE(viewer->debuggerReadinessIsPending());
    again.answer(*second);
    EXPECT_FALSE(viewer->debuggerReadinessIsPending()) << "the late answer frees the next start-up";
    EXPECT_TRUE(log.events("localHTMLDebuggerReadyBeforeRun").empty());
    // Still three: a success that comes too late must not run the page a second time.
    EXPECT_EQ(view.loads.size(), 3u);
}

// A window saved with the inspector open: the first load is the blank page, over which the restoration opens the
// inspector; the page runs once the debugger is ready.
TEST_F(WebInspectorTest, ARestoredOpenInspectorComesUpBeforeThePageRuns)
{
    InspectorServer::setPortForTesting(4000);
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    // Set before the restoration value arrives, so that the viewer can open the inspector without
    // waiting for a window.
    view.inWindow = true;
    viewer->viewerReceiveRestorationValue(R"({"pageValue":"","inspectorIsShown":true})");
    viewer->setAllowsWebDebugging(true);
    openGates(*viewer);
    viewer->viewerReceiveData("let a = 1;\n");
    finishCompilations();
    ASSERT_EQ(view.loads.size(), 1u);
    // No gutter is connected in this test, so the wish to reopen the inspector is by itself enough
    // to hold the page back.
    EXPECT_FALSE(showsUsersPage(*viewer));
    finishLoad(*viewer);
    ASSERT_EQ(view.inspectorShows.size(), 1u);
    // Cleared once the inspector is open, so the next page load does not open it a second time.
    EXPECT_FALSE(viewer->inspectorRestorationIsPending());
    view.loadFrontend();
    auto &frontend = *view.frontend;
    const auto probe = readinessProbe(frontend);
    ASSERT_TRUE(probe);
    EXPECT_EQ(frontend.numberArgument(*probe, "needsGutter"), 0) << "no breakpoints to wait for";
    // Nothing but the probe is answered here: with no gutter to wait for, it decides alone.
    frontend.answer(*probe);
    finishCompilations();
    ASSERT_EQ(view.loads.size(), 2u);
    EXPECT_TRUE(showsUsersPage(*viewer));

    // Started once: the next load runs at once.
    finishLoad(*viewer);
    viewer->reloadPreview();
    finishCompilations();
    finishLoad(*viewer); // the blank page before the reload
    finishCompilations();
    EXPECT_TRUE(showsUsersPage(*viewer));
    // Once completed, the start-up is not repeated for a reload, so the page does not wait for
    // another probe.
    EXPECT_FALSE(viewer->inspectorStartupIsPending());
}

TEST_F(WebInspectorTest, ARestartWaitsUntilThePageHasAnsweredTheLastBreakpointChange)
{
    InspectorServer::setPortForTesting(4000);
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    auto gutter = std::make_shared<FakeGutter>();
    viewer->setAllowsWebDebugging(true);
    viewer->connectGutterDebugger(gutter);
    openGates(*viewer);
    // Opened before there is any data, so the debugger is up and installed before the first page
    // runs.
    viewer->toggleInspector();
    view.loadFrontend();
    auto &frontend = *view.frontend;
    // Answers everything, the gutter's install included; a later click is then sent at once
    // instead of being held for the install.
    for (std::size_t index = 0; index < frontend.calls.size(); ++index) {
        frontend.answer(index);
    }
    const auto writePages = [&] {
        for (std::size_t index = 0; index < engine->compilations.size(); ++index) {
            if (engine->compilations[index].completion) {
                engine->finishCompilation(index);
            }
        }
    };
    viewer->viewerReceiveData("let a = 1;\nlet b = 2;\n");
    writePages();
    // The comparison below is against this count, since how many loads the first run takes does
    // not matter here.
    const auto loads = view.loads.size();
    ASSERT_GT(loads, 0u) << "no breakpoints: the page runs at once";

    gutter->toggle(2);
    // The click was the last thing to send a script, so the change is the last call. It stays
    // unanswered until the reload has been seen to wait.
    const auto change = frontend.calls.size() - 1;
    ASSERT_EQ(std::string(frontend.calls[change].body), std::string(WebDebuggingController::applyScript));
    viewer->reloadPreview();
    writePages();
    EXPECT_EQ(view.loads.size(), loads) << "the restart waits for the page's answer";
    // The answer releases the waiting restart. The reload is not asked for again.
    frontend.answer(change);
    writePages();
    EXPECT_GT(view.loads.size(), loads);
}

TEST_F(WebInspectorTest, TheDebuggersErrorTextCarriesItsLineAndTheArrowShowsThePause)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    auto gutter = std::make_shared<FakeGutter>();
    viewer->setAllowsWebDebugging(true);
    viewer->connectGutterDebugger(gutter);
    viewer->toggleInspector();
    view.loadFrontend();
    auto &frontend = *view.frontend;
    // Installs the gutter debugger, without which its messages would not be accepted.
    for (std::size_t index = 0; index < frontend.calls.size(); ++index) {
        frontend.answer(index);
    }
    auto &controller = viewer->gutterDebugger();
    // Builds the message from three values. An empty text means no error, so `stoppedOnError`
    // becomes false and the message null; the line serves both as the place of the pause and as
    // that of the exception.
    const auto post = [&](const std::string &message, const std::string &line, bool paused) {
        frontend.post("gutterDebugger",
                      nlohmann::json{{"token", controller.token()},
                                     {"revision", controller.revision()},
                                     {"breakpoints", nlohmann::json::array()},
                                     {"paused", paused},
                                     {"line", nlohmann::json::parse(line)},
                                     {"stoppedOnError", !message.empty()},
                                     {"exceptionMessage", message.empty() ? nlohmann::json() : nlohmann::json(message)},
                                     {"exceptionLine", nlohmann::json::parse(line)}}
                          .dump());
    };
    post("ReferenceError: x", "4", false);
    EXPECT_EQ(viewer->debuggerExceptionMessage(), "Line 4: ReferenceError: x");
    EXPECT_EQ(viewer->scriptStatusTitle(), "Line 4: Aborted");
    // The arrow marks the failing line even though the script is not paused, and its red sets it
    // apart from the green of a pause.
    EXPECT_EQ(gutter->arrow, 4);
    EXPECT_EQ(gutter->arrowFill, Color::systemRed().withAlpha(0.45));
    // Lines count from 1, so 0 is no line: the text begins with "Script:" and no exception line is
    // offered.
    post("TypeError", "0", false);
    EXPECT_EQ(viewer->debuggerExceptionMessage(), "Script: TypeError");
    EXPECT_FALSE(viewer->debuggerExceptionLine());
    post("", "6", true);
    // The earlier error is gone as soon as a state without one arrives, so its text cannot outlive
    // the failure.
    EXPECT_FALSE(viewer->debuggerExceptionMessage());
    EXPECT_EQ(gutter->arrow, 6);
    EXPECT_EQ(gutter->arrowFill, Color::systemGreen().withAlpha(0.55));
    viewer->toggleInspector();
    EXPECT_FALSE(gutter->arrow) << "closing the inspector takes the arrow away";
}

// ---- The failing line in the inspector's Sources ----

class ErrorSourceTest : public WebInspectorTest
{
protected:
    // A JavaScript preview that has run and failed on `line`, debugging allowed, its inspector not yet shown.
    std::shared_ptr<LocalHTMLViewController> failedPreview(int line)
    {
        auto viewer = makePreview(true);
        viewer->setAllowsWebDebugging(true);
        viewer->connectGutterDebugger(gutter);
        openGates(*viewer);
        viewer->viewerReceiveData("let x = 1;\nthrow new Error('boom');\n");
        // Loads are finished until the page is ready, with a limit of three so that a viewer that
        // never gets ready cannot hang the test.
        for (int i = 0; i < 3 && !viewer->pageIsReady(); ++i) {
            finishLoad(*viewer);
        }
        // Lets the timers of the first two seconds run before the error is reported.
        engine->advance(2);
        // The error is posted as the page would post it. It carries the number of the present run,
        // since an error from another run belongs to a page that is gone.
        viewOf(*viewer).delegate->webViewDidReceiveScriptMessage(
            "previewException",
            nlohmann::json{{"run", viewer->pageErrorRun()}, {"message", "Error: boom"}, {"line", line}}.dump());
        return viewer;
    }

    // The calls made of the front end since `from` whose script contains `part`.
    static std::vector<std::size_t> callsWith(const FakeFrontend &frontend, const std::string &part,
                                              std::size_t from = 0)
    {
        // Collects indexes and not references, because the list of calls grows while the tests go
        // on and a reference into it could then dangle.
        std::vector<std::size_t> found;
        for (std::size_t index = from; index < frontend.calls.size(); ++index) {
            if (frontend.calls[index].body.find(part) != std::string::npos) {
                found.push_back(index);
            }
        }
        return found;
    }

    // These are pieces of the scripts' text, used to recognise which script was sent.
    static constexpr const char *reveal = "showSourceCode";
    static constexpr const char *console = "showConsoleTab";
    static constexpr const char *sidebar = "detailsSidebar";
    std::shared_ptr<FakeGutter> gutter = std::make_shared<FakeGutter>();
    // A member, so it also captures what a viewer logs while `failedPreview` prepares it.
    LogCapture log;
};

TEST_F(ErrorSourceTest, TheBubblesLinkRevealsTheFailingLineOnceTheSourceIsKnown)
{
    auto viewer = failedPreview(1);
    auto &view = viewOf(*viewer);
    ASSERT_TRUE(viewer->shownStatus());
    ASSERT_TRUE(viewer->shownStatus()->linkToolTip);
    EXPECT_EQ(*viewer->shownStatus()->linkToolTip, "Go to line 1 in Sources");

    view.delegate->webViewStatusAction(StatusAction::make(StatusAction::Kind::debugLink));
    EXPECT_TRUE(viewer->inspectorIsShown());
    EXPECT_TRUE(log.contains("debugPreviewStatus line=1 sourceRevealed=true"));
    // The front end is not loaded yet, so the wish for the failing line is kept until something
    // can carry it out.
    ASSERT_TRUE(viewer->pendingInspectorTab());
    EXPECT_EQ(viewer->pendingInspectorTab()->kind, LocalHTMLViewController::InspectorTabRequest::Kind::errorSource);

    view.loadFrontend();
    auto &frontend = *view.frontend;
    EXPECT_FALSE(viewer->pendingInspectorTab()) << "taken by the ready front end";
    EXPECT_TRUE(callsWith(frontend, reveal).empty()) << "the selection runs a turn later";
    // Moves no time, but runs what was put off to the next turn, here the selection.
    engine->advance(0);
    // The source arrives after the second answer: the third attempt reveals it, with one log line.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto calls = callsWith(frontend, reveal);
        // One more call for each round and no more, so a retry follows its answer and attempts do
        // not pile up.
        ASSERT_EQ(calls.size(), std::size_t(attempt + 1));
        EXPECT_EQ(frontend.stringArgument(calls.back(), "url"), viewer->previewURL());
        EXPECT_EQ(frontend.numberArgument(calls.back(), "line"), 1);
        // The answers are JSON text, hence the inner quotes. Rounds 0 and 1 report the source
        // missing and round 2 shows it.
        frontend.answer(calls.back(), std::optional<std::string>(attempt < 2 ? "\"sourceMissing\"" : "\"shown\""));
        // Long enough for the wait before the next attempt to pass.
        engine->advance(0.15);
    }
    EXPECT_EQ(log.events("internalInspectorShowErrorSource").size(), 1u);
    EXPECT_TRUE(log.contains("internalInspectorShowErrorSource outcome=shown line=1"));
    // The Console is the fallback, so it must not cover a source that was shown.
    EXPECT_TRUE(callsWith(frontend, console).empty());
    EXPECT_EQ(callsWith(frontend, sidebar).size(), 1u);
}

TEST_F(ErrorSourceTest, WhatCannotBeRevealedEndsInTheConsole)
{
    struct Case
    {
        // One answer for each attempt, so the length of this list is also the number of attempts
        // expected.
        std::vector<ScriptResult> answers;
        std::string outcome;
    };

    const auto missing = std::optional<std::string>("\"sourceMissing\"");
    // Only a missing source is worth another try, as it may still load; it is given up after the
    // sixth answer. The other answers end the search at once. "true" is valid JSON but not one of
    // the known words, so it counts as a front end error.
    const Case cases[] = {
        {{std::optional<std::string>("\"unavailable\"")}, "unavailable"},
        {{std::optional<std::string>("\"tabNotSelected\"")}, "tabNotSelected"},
        {{Error("WebKitJavascriptError", 699, "failed")}, "frontendError"},
        {{std::optional<std::string>("true")}, "frontendError"},
        {{missing, missing, missing, missing, missing, missing}, "sourceMissing"},
    };
    for (const auto &c : cases) {
        // The log is shared by all rounds, and each of them counts a single event.
        log.clear();
        auto viewer = failedPreview(4);
        auto &view = viewOf(*viewer);
        view.delegate->webViewStatusAction(StatusAction::make(StatusAction::Kind::debugLink));
        view.loadFrontend();
        auto &frontend = *view.frontend;
        engine->advance(0);
        for (const auto &answer : c.answers) {
            const auto calls = callsWith(frontend, reveal);
            ASSERT_FALSE(calls.empty()) << c.outcome;
            frontend.answer(calls.back(), answer);
            engine->advance(0.15);
        }
        // One attempt for each of the first four cases and six for the last.
        EXPECT_EQ(callsWith(frontend, reveal).size(), c.answers.size()) << c.outcome << ": no further attempt";
        EXPECT_EQ(log.events("internalInspectorShowErrorSource").size(), 1u) << c.outcome;
        EXPECT_TRUE(log.contains("outcome=" + c.outcome + " line=4")) << c.outcome;
        EXPECT_EQ(callsWith(frontend, console).size(), 1u) << c.outcome;
        EXPECT_EQ(callsWith(frontend, sidebar).size(), 1u) << c.outcome;
        // All rounds use the same gutter, so this viewer lets go of it before the next one
        // connects.
        viewer->viewerDisconnect();
    }
}

TEST_F(ErrorSourceTest, APlainOpeningShowsTheConsoleOrAStyleSheetsElementsAndARestoredOneGivesTheKeyboardBack)
{
    static constexpr const char *elements = "showElementsTab";

    // Opened by the user: the Console, and the details sidebar folds.
    auto viewer = failedPreview(1);
    auto &view = viewOf(*viewer);
    viewer->toggleInspector();
    view.loadFrontend();
    engine->advance(0);
    // No link was clicked, so although the page failed, nothing asks for the failing line and the
    // Console is shown.
    ASSERT_EQ(callsWith(*view.frontend, console).size(), 1u);
    EXPECT_TRUE(callsWith(*view.frontend, elements).empty());
    EXPECT_EQ(callsWith(*view.frontend, sidebar).size(), 1u);
    view.frontend->answer(callsWith(*view.frontend, console).back(), std::optional<std::string>("true"));
    EXPECT_TRUE(log.contains("internalInspectorShowConsole success=true"));
    EXPECT_TRUE(view.focusRestores.empty()) << "nothing to give back";

    // A style sheet's inspector opens on the page's elements.
    auto sheet = make({.bridgeEnabled = false, .previewName = "sheet.html", .inspectorStartsInElements = true});
    auto &sheetView = viewOf(*sheet);
    sheet->setAllowsWebDebugging(true);
    sheet->toggleInspector();
    sheetView.loadFrontend();
    engine->advance(0);
    // The elements take the Console's place here and are not shown in addition to it.
    EXPECT_TRUE(callsWith(*sheetView.frontend, console).empty());
    const auto shown = callsWith(*sheetView.frontend, elements);
    ASSERT_EQ(shown.size(), 1u);
    sheetView.frontend->answer(shown.back(), std::optional<std::string>("true"));
    EXPECT_TRUE(log.contains("internalInspectorShowElements success=true"));
    EXPECT_EQ(callsWith(*sheetView.frontend, sidebar).size(), 1u);

    // Restored with the window: the keyboard goes back to its owner after the opening and once more, for good,
    // after the Console was shown.
    auto restored = failedPreview(2);
    auto &restoredView = viewOf(*restored);
    restoredView.inWindow = true;
    restored->viewerReceiveRestorationValue(R"({"pageValue":"","inspectorIsShown":true})");
    ASSERT_TRUE(restored->inspectorIsShown());
    // The keyboard is given back a turn after the opening, not during it.
    engine->advance(0);
    // False marks a first return that is not yet final, since showing the tab later can take the
    // keyboard again.
    EXPECT_EQ(restoredView.focusRestores, std::vector<bool>{false});
    restoredView.loadFrontend();
    engine->advance(0);
    const auto tab = callsWith(*restoredView.frontend, console);
    ASSERT_EQ(tab.size(), 1u);
    restoredView.frontend->answer(tab.back(), std::optional<std::string>("true"));
    EXPECT_TRUE(log.contains("internalInspectorRestoreConsoleTab success=true"));
    // The final return follows the Console's answer, because that is the last step that moves the
    // keyboard.
    EXPECT_EQ(restoredView.focusRestores, (std::vector<bool>{false, true}));
    EXPECT_TRUE(log.contains("internalInspectorEditingFocusRestored success=true"));
}

TEST_F(ErrorSourceTest, ANewRunOrRequestEndsTheRevealSilently)
{
    auto viewer = failedPreview(2);
    auto &view = viewOf(*viewer);
    view.delegate->webViewStatusAction(StatusAction::make(StatusAction::Kind::debugLink));
    view.loadFrontend();
    auto &frontend = *view.frontend;
    engine->advance(0);
    // This answer would lead to a second attempt after the wait, as in the test above.
    frontend.answer(callsWith(frontend, reveal).back(), std::optional<std::string>("\"sourceMissing\""));

    // The page runs again before the retry: nothing more is asked, logged or shown.
    viewer->reloadPreview();
    // Lets the wait for the retry pass, so the retry would have happened by now.
    engine->advance(0.15);
    EXPECT_EQ(callsWith(frontend, reveal).size(), 1u);
    EXPECT_TRUE(log.events("internalInspectorShowErrorSource").empty());
    EXPECT_TRUE(callsWith(frontend, console).empty());

    // A request from an earlier run, taken after the page ran again, shows the Console instead.
    auto second = failedPreview(3);
    auto &secondView = viewOf(*second);
    secondView.delegate->webViewStatusAction(StatusAction::make(StatusAction::Kind::debugLink));
    // The request was made for the run before this one. Its line may no longer be the failing one,
    // so it is not revealed in the new run.
    second->reloadPreview();
    secondView.loadFrontend();
    engine->advance(0);
    EXPECT_TRUE(callsWith(*secondView.frontend, reveal).empty());
    EXPECT_EQ(callsWith(*secondView.frontend, console).size(), 1u);

    // Closing the inspector drops a request that was not yet taken.
    auto third = failedPreview(5);
    auto &thirdView = viewOf(*third);
    thirdView.delegate->webViewStatusAction(StatusAction::make(StatusAction::Kind::debugLink));
    third->toggleInspector();
    // If the request stayed, the next opening would jump to an error the user had turned away
    // from.
    EXPECT_FALSE(third->pendingInspectorTab());

    // So does inspecting an element from the page's context menu, which is offered only while debugging is allowed.
    auto fourth = failedPreview(6);
    auto &fourthView = viewOf(*fourth);
    fourthView.delegate->webViewStatusAction(StatusAction::make(StatusAction::Kind::debugLink));
    ASSERT_TRUE(fourth->pendingInspectorTab());
    EXPECT_TRUE(fourthView.delegate->webViewOffersInspectElement());
    EXPECT_TRUE(fourthView.delegate->webViewWillInspectElement());
    // The element the user picked takes precedence, and a request left standing would switch the
    // tab away from it.
    EXPECT_FALSE(fourth->pendingInspectorTab());
    fourth->setAllowsWebDebugging(false);
    EXPECT_FALSE(fourthView.delegate->webViewOffersInspectElement());
    // The permission is checked again when the item is chosen, as it can change after the menu was
    // built.
    EXPECT_FALSE(fourthView.delegate->webViewWillInspectElement()) << "switched off while the menu was open";

    // With web debugging on, the item opens the scriptable inspector, which makes its room once.
    InspectorServer::setPortForTesting(4000);
    auto fifth = failedPreview(7);
    int roomsMade = 0;
    // Set after the preview was prepared, so the count covers the opening from the menu alone.
    fifth->setWillShowInspector([&] { ++roomsMade; });
    EXPECT_TRUE(viewOf(*fifth).delegate->webViewWillInspectElement());
    EXPECT_TRUE(fifth->inspectorIsShown());
    EXPECT_EQ(roomsMade, 1);
}

} // namespace
} // namespace quorvel
