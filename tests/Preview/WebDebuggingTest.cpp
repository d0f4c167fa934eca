// The gutter debugger's native half and the preview's inspector and Script-menu state, on a fake front end, a
// fake gutter and the fake engine's clock.

#include <algorithm>
#include <map>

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
        const bool changed = kept != marks;
        marks = kept;
        if (changed && changedCallback) {
            changedCallback();
        }
    }

    void setBreakpointLook(const std::string &id, std::optional<Color> fill, std::optional<Color> frame) override
    {
        looks[id] = {fill, frame};
    }

    std::optional<std::string> setArrow(const std::optional<std::string> &, std::optional<int64_t> line,
                                        std::optional<Color> fill, std::optional<Color>) override
    {
        arrow = line;
        arrowFill = fill;
        return line ? std::optional<std::string>("arrow") : std::nullopt;
    }

    bool revealBreakpointLine(int64_t) override { return true; }

    void observeBreakpoints(std::function<void()> changed, std::function<void()> edited) override
    {
        changedCallback = std::move(changed);
        editedCallback = std::move(edited);
    }

    // The user clicks a line number.
    void toggle(int64_t line)
    {
        auto found = std::find_if(marks.begin(), marks.end(), [&](const auto &mark) { return mark.line == line; });
        if (found != marks.end()) {
            marks.erase(found);
        } else {
            marks.push_back({"id" + std::to_string(++made), line});
            std::sort(marks.begin(), marks.end(), [](const auto &a, const auto &b) { return a.line < b.line; });
        }
        changedCallback();
    }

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
    int made = 0;
};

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
    EXPECT_EQ(frontend->numberArgument(0, "applyInitial"), 1);
    EXPECT_EQ(frontend->stringArgument(0, "url"), url);
    EXPECT_TRUE(frontend->handlers.contains("gutterDebugger"));
    controller->install(frontend);
    EXPECT_EQ(frontend->calls.size(), 1u) << "an install under way is not repeated";

    gutter->toggle(9); // during the install
    EXPECT_EQ(frontend->calls.size(), 1u);
    frontend->answer(0);
    EXPECT_TRUE(controller->isInstalled());
    ASSERT_EQ(frontend->calls.size(), 2u);
    EXPECT_EQ(std::string(frontend->calls[1].body), std::string(WebDebuggingController::applyScript));
    EXPECT_EQ(frontend->stringArgument(1, "lines"), "[3,7,9]");
    EXPECT_EQ(frontend->numberArgument(1, "revision"), controller->revision());

    // Installed: a change is sent at once.
    gutter->toggle(3);
    ASSERT_EQ(frontend->calls.size(), 3u);
    EXPECT_EQ(frontend->stringArgument(2, "lines"), "[7,9]");
}

TEST_F(WebDebuggingTest, WithoutBreakpointsTheInspectorsOwnAreTakenAndOnlyCurrentMessagesCount)
{
    controller->install(frontend);
    EXPECT_EQ(frontend->numberArgument(0, "applyInitial"), 0);
    frontend->answer(0);

    // A wrong token, an old revision or another front end change nothing.
    frontend->post("gutterDebugger", state(R"([{"line": 4, "disabled": false, "active": true}])", false, "null",
                                           std::nullopt, "another token"));
    frontend->post("gutterDebugger", state(R"([{"line": 4, "disabled": false, "active": true}])", false, "null",
                                           controller->revision() - 1));
    controller->receive(nullptr, state(R"([{"line": 4, "disabled": false, "active": true}])"));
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

    gutter->editedCallback(); // typing
    engine->advance(0.5);
    EXPECT_EQ(controller->displayedExecution()->line, 12) << "held while the user types";
    frontend->post("gutterDebugger", state("[]", true, "14"));
    EXPECT_EQ(controller->displayedExecution()->line, 12);
    engine->advance(0.6);
    ASSERT_TRUE(controller->displayedExecution());
    EXPECT_EQ(controller->displayedExecution()->line, 14) << "the newest line after the pause in typing";

    const int before = redraws;
    controller->disconnect();
    EXPECT_FALSE(controller->displayedExecution());
    EXPECT_FALSE(controller->isPaused());
    EXPECT_EQ(redraws, before + 1);
    EXPECT_FALSE(frontend->handlers.contains("gutterDebugger"));
    EXPECT_EQ(frontend->calls.back().body, std::string(WebDebuggingController::disposeScript));
}

TEST_F(WebDebuggingTest, AFailedInstallStaysUninstalledAndALateAnswerIsIgnored)
{
    controller->install(frontend);
    auto other = std::make_shared<FakeFrontend>();
    controller->install(other); // the front end was replaced meanwhile
    frontend->answer(0);
    EXPECT_FALSE(controller->isInstalled());
    other->answer(0, Error("WebKitJavascriptError", 699, "Error: Inspector debugger API unavailable"));
    EXPECT_FALSE(controller->isInstalled());
    int requests = 0;
    controller->requestInspector = [&] { ++requests; };
    gutter->toggle(2);
    EXPECT_EQ(requests, 1);
}

// ---- The preview's inspector and Script menu ----

class WebInspectorTest : public WebViewerTest
{
protected:
    void TearDown() override
    {
        InspectorServer::setPortForTesting(std::nullopt);
        WebViewerTest::TearDown();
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

    for (const Case &c : {Case{600, 400, InspectorDockSide::right}, Case{400, 600, InspectorDockSide::bottom},
                          Case{500, 500, InspectorDockSide::right}}) {
        view.size = {c.width, c.height};
        EXPECT_EQ(viewer->inspectorMenuTitle(), "Show Debugger");
        viewer->toggleInspector();
        ASSERT_TRUE(viewer->inspectorIsShown());
        EXPECT_EQ(view.inspectorShows.back(), c.side);
        EXPECT_EQ(viewer->inspectorMenuTitle(), "Hide Debugger");
        viewer->toggleInspector();
        EXPECT_FALSE(viewer->inspectorIsShown());
    }
    EXPECT_EQ(makePreview(false)->inspectorMenuTitle(), "Show Inspector");
}

TEST_F(WebInspectorTest, TheBubblesLinkShowsTheInspectorOnlyWhileDebuggingIsAllowed)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    const auto link = StatusAction::make(StatusAction::Kind::debugLink);
    view.delegate->webViewStatusAction(link);
    EXPECT_FALSE(viewer->inspectorIsShown());

    viewer->setAllowsWebDebugging(true);
    view.delegate->webViewStatusAction(link);
    EXPECT_TRUE(viewer->inspectorIsShown());
    view.delegate->webViewStatusAction(link);
    EXPECT_TRUE(viewer->inspectorIsShown()) << "a second click leaves it shown";
}

TEST_F(WebInspectorTest, TheScriptMenuFollowsTheReportedDebuggerState)
{
    auto viewer = makePreview(true);
    auto &view = viewOf(*viewer);
    viewer->setAllowsWebDebugging(true);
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
    EXPECT_EQ(viewer->scriptStatusTitle(), "Line 12: Paused");
    EXPECT_TRUE(viewer->canPerformDebuggerCommand(Command::stepOver));
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::toggleBreakpoints)) << "not offered";
    EXPECT_TRUE(viewer->debuggerBreakpointsEnabled());

    const auto calls = frontend.calls.size();
    viewer->performDebuggerCommand(Command::stepOver);
    ASSERT_EQ(frontend.calls.size(), calls + 1);
    EXPECT_EQ(frontend.stringArgument(calls, "command"), "stepOver");

    // Running again: steps are disabled; a pause in another script has no line.
    frontend.post("inspectorDebuggerState", R"({"paused": false, "hasCallFrame": false, "breakpointsEnabled": false,
                                                "commands": ["pauseResume", "stepOver", "toggleBreakpoints"]})");
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::stepOver));
    EXPECT_TRUE(viewer->canPerformDebuggerCommand(Command::pauseResume));
    EXPECT_TRUE(viewer->canPerformDebuggerCommand(Command::toggleBreakpoints));
    frontend.post("inspectorDebuggerState", R"({"paused": true, "hasCallFrame": true, "line": 3,
                                                "sourceURL": "file:///elsewhere.js", "commands": [1]})");
    EXPECT_EQ(viewer->scriptStatusTitle(), "Paused");
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::pauseResume)) << "a malformed command list";

    // Closed: nothing is paused and nothing can run, even with the last command set cached.
    viewer->toggleInspector();
    EXPECT_FALSE(viewer->debuggerIsPaused());
    EXPECT_FALSE(viewer->canPerformDebuggerCommand(Command::pauseResume));
}

TEST_F(WebInspectorTest, APageWithBreakpointsWaitsForTheDebuggerOnlyWhenWebDebuggingIsOn)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        InspectorServer::setPortForTesting(on ? std::optional<uint16_t>(4000) : std::nullopt);
        auto viewer = makePreview(true);
        auto &view = viewOf(*viewer);
        auto gutter = std::make_shared<FakeGutter>();
        gutter->marks = {{"a", 2}};
        viewer->setAllowsWebDebugging(true);
        viewer->connectGutterDebugger(gutter);
        openGates(*viewer);
        viewer->viewerReceiveData("let a = 1;\nlet b = 2;\n");
        for (std::size_t index = 0; index < engine->compilations.size(); ++index) {
            if (engine->compilations[index].completion) {
                engine->finishCompilation(index);
            }
        }
        if (!on) {
            EXPECT_TRUE(view.inspectorShows.empty());
            EXPECT_FALSE(view.loads.empty()) << "the page runs at once";
            continue;
        }
        ASSERT_EQ(view.inspectorShows.size(), 1u) << "the debugger starts first";
        EXPECT_TRUE(view.loads.empty());
        view.loadFrontend();
        auto &frontend = *view.frontend;
        // The diagnostics, the gutter's install and the readiness probe; the page runs once they answered.
        for (std::size_t index = 0; index < frontend.calls.size(); ++index) {
            frontend.answer(index);
        }
        EXPECT_TRUE(viewer->gutterDebugger().isInstalled());
        EXPECT_FALSE(view.loads.empty());
        engine->advance(1);
    }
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
    for (std::size_t index = 0; index < frontend.calls.size(); ++index) {
        frontend.answer(index);
    }
    auto &controller = viewer->gutterDebugger();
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
    EXPECT_EQ(gutter->arrow, 4);
    EXPECT_EQ(gutter->arrowFill, Color::systemRed().withAlpha(0.45));
    post("TypeError", "0", false);
    EXPECT_EQ(viewer->debuggerExceptionMessage(), "Script: TypeError");
    EXPECT_FALSE(viewer->debuggerExceptionLine());
    post("", "6", true);
    EXPECT_FALSE(viewer->debuggerExceptionMessage());
    EXPECT_EQ(gutter->arrow, 6);
    EXPECT_EQ(gutter->arrowFill, Color::systemGreen().withAlpha(0.55));
    viewer->toggleInspector();
    EXPECT_FALSE(gutter->arrow) << "closing the inspector takes the arrow away";
}

} // namespace
} // namespace quorvel
