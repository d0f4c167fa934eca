// The web inspector's place in the real program: the bar above it docks it below the page or moves it into a
// window of its own and back, the user drags its edge, and quitting and starting again brings it back where it
// was, with the keyboard still in the source.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "App/InspectorUiSupport.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "Support/X11Windows.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::exitedCleanly;
using test::logTail;
using test::RunningProgram;
using Frame = RunningProgram::Frame;

// One set of folders across launches, web debugging as the test wants it.
struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;

    explicit Session(bool webDebugging)
    {
        const auto settings = environment.root() / "XDG_CONFIG_HOME" / "quorvel";
        std::filesystem::create_directories(settings);
        std::ofstream(settings / "settings.json") << "{\"webDebugging\": " << (webDebugging ? "true" : "false") << "}";
    }

    static RunningProgram::Options options(std::vector<std::string> arguments = {})
    {
        return {std::move(arguments), {{"QUORVEL_AUTOSAVE_DELAY", "0.2"}}, {}};
    }
};

// The last "inspectorBarPlaced" line after `count` of them: where the inspector and its bar's buttons are in their
// window.
struct Bar
{
    Frame inspector;
    Frame sideButton;
    Frame detachButton;
};

Frame parseFrame(const std::string &text)
{
    Frame frame;
    std::sscanf(text.c_str(), "%d,%d,%d,%d", &frame.x, &frame.y, &frame.width, &frame.height);
    return frame;
}

// Waits for the `count`th report of the bar, or a later one, that `accept` takes (the layout may settle in steps).
std::optional<Bar> waitForBar(
    RunningProgram &program, size_t count,
    const std::function<bool(const Bar &)> &accept = [](const Bar &) { return true; })
{
    const std::regex line("inspectorBarPlaced [^\\n]*inspector=([-\\d,]+) sideButton=([-\\d,]+) "
                          "detachButton=([-\\d,]+)");
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        const std::string log = program.log();
        size_t seen = 0;
        for (auto at = std::sregex_iterator(log.begin(), log.end(), line); at != std::sregex_iterator(); ++at) {
            const Bar bar{parseFrame((*at)[1]), parseFrame((*at)[2]), parseFrame((*at)[3])};
            if (++seen >= count && accept(bar)) {
                return bar;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

void clickMiddle(RunningProgram &program, const Frame &window, const Frame &button)
{
    program.click(window.x + button.x + button.width / 2, window.y + button.y + button.height / 2);
}

// The extent of the last placement the program reported.
std::optional<int> reportedExtent(const std::string &log)
{
    const std::regex line("inspectorPlacementChanged side=bottom extent=(\\d+) detached=false");
    std::optional<int> extent;
    for (auto at = std::sregex_iterator(log.begin(), log.end(), line); at != std::sregex_iterator(); ++at) {
        extent = std::stoi((*at)[1]);
    }
    return extent;
}

const std::string script = "let ticks = 0;\n"
                           "setInterval(() => { ticks += 1; }, 100);\n";

TEST(InspectorDock, DockedBelowAndResizedItComesBackSoAfterQuittingAndTheSourceKeepsTheKeyboard)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session(false);
    const auto file = session.folder.write("ticker.js", script);
    int extent = 0;
    {
        RunningProgram program(Session::options({file.string()}));
        ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
        ASSERT_TRUE(program.focusWindow("ticker.js"));
        program.pressKey(XK_i, false, true, true);
        // The inspector's first showing starts its web process: seconds on a busy machine.
        ASSERT_TRUE(program.waitForLog("inspectorDocked side=right", 40s)) << logTail(program.log());
        const auto window = program.windowFrame("ticker.js");
        ASSERT_TRUE(window);
        const auto beside = waitForBar(program, 1);
        ASSERT_TRUE(beside) << logTail(program.log());

        // "Dock Below", then a drag of the inspector's top edge 60 pixels up.
        clickMiddle(program, *window, beside->sideButton);
        ASSERT_TRUE(program.waitForLog("inspectorPlacementChanged side=bottom", 5s)) << logTail(program.log());
        const auto below =
            waitForBar(program, 2, [](const Bar &bar) { return bar.inspector.width > bar.inspector.height; });
        ASSERT_TRUE(below) << "below the page, across its width" << logTail(program.log());
        const int edgeX = window->x + below->inspector.x + below->inspector.width / 2;
        const int edgeY = window->y + below->inspector.y - 2;
        program.drag(edgeX, edgeY, edgeX, edgeY - 60, 100ms, 12);
        for (auto deadline = std::chrono::steady_clock::now() + 5s;
             reportedExtent(program.log()).value_or(0) <= below->inspector.height + 20 &&
             std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(100ms);
        }
        extent = reportedExtent(program.log()).value_or(0);
        EXPECT_GT(extent, below->inspector.height + 20) << logTail(program.log());
        RunningProgram::screenshotForReview("inspector-docked-below");
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    RunningProgram program(Session::options());
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLInspectorRestorationApplied", 20s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("inspectorDocked side=bottom detached=false extent=" + std::to_string(extent), 15s))
        << logTail(program.log());
    const auto restored =
        waitForBar(program, 1, [extent](const Bar &bar) { return std::abs(bar.inspector.height - extent) <= 2; });
    EXPECT_TRUE(restored) << "the inspector is as high as it was: " << extent << logTail(program.log());
    RunningProgram::screenshotForReview("inspector-restored-below");

    // The source still has the keyboard: what is typed lands in the file.
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_End, false, true, false);
    program.type("// typed\n");
    EXPECT_TRUE(test::waitForFileContents(file, script + "// typed\n", 10s)) << logTail(program.log());
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

TEST(InspectorDock, TheDebuggerDetachesIntoItsOwnWindowComesBackThereAndAttachesAgain)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session(true);
    const auto file = session.folder.write("ticker.js", script);
    {
        RunningProgram program(Session::options({file.string()}));
        ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
        ASSERT_TRUE(program.focusWindow("ticker.js"));
        program.pressKey(XK_i, false, true, true);
        const auto window = program.windowFrame("ticker.js");
        ASSERT_TRUE(window);
        const auto bar = waitForBar(program, 1);
        ASSERT_TRUE(bar) << logTail(program.log());
        clickMiddle(program, *window, bar->detachButton);
        ASSERT_TRUE(program.waitForWindow("Web Inspector", 10s)) << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("detached=true", 5s)) << logTail(program.log());
        // The front end gets ready in its own window.
        ASSERT_TRUE(program.waitForLog("inspectorFrontendReady", 40s)) << logTail(program.log());
        RunningProgram::screenshotForReview("inspector-detached");
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    RunningProgram program(Session::options());
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLInspectorRestorationApplied", 20s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForWindow("Web Inspector", 10s)) << logTail(program.log());
    const auto inspectorWindow = program.windowFrame("Web Inspector");
    const auto bar = waitForBar(program, 1);
    ASSERT_TRUE(inspectorWindow && bar) << logTail(program.log());
    clickMiddle(program, *inspectorWindow, bar->detachButton); // reads "Attach" now
    ASSERT_TRUE(program.waitForLog("detached=false", 5s)) << logTail(program.log());
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         program.windowFrame("Web Inspector") && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(program.windowFrame("Web Inspector")) << "the inspector's own window went";
    RunningProgram::screenshotForReview("inspector-attached-again");
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// A click into the source's text, away from where the menus open.
void clickIntoTheSource(RunningProgram &program, const Frame &window)
{
    program.click(window.x + window.width - 100, window.y + 60);
}

// Waits until the log holds `text` more than `count` times.
bool waitForMore(RunningProgram &program, const std::string &text, size_t count)
{
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         test::occurrences(program.log(), text) <= count && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
    }
    return test::occurrences(program.log(), text) > count;
}

// The keyboard moves to the widget before the source (Shift+Ctrl+Tab), which is the docked inspector. Once the user
// asked for the debugger it may go there, until the user is back in the source; then the window keeps it in the
// source, and what the user types lands there, also after the debugger came back with the window.
TEST(InspectorDock, TheKeyboardStaysInTheSourceWhenTheDebuggerIsOpenOrComesBack)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session(true);
    const auto file = session.folder.write("ticker.js", script);
    const std::string fromTheSource = "previous=gtkmm__CustomObject_QuorvelViewportTextView next=";
    const auto typeIntoTheSource = [&](RunningProgram &program, const std::string &text, const std::string &expected) {
        ASSERT_TRUE(program.focusWindow("ticker.js"));
        const auto window = program.windowFrame("ticker.js");
        ASSERT_TRUE(window);
        clickIntoTheSource(program, *window);
        program.pressKey(XK_End, false, true, false);
        const auto blocked = test::occurrences(program.log(), "inspectorAutomaticFocusBlocked");
        program.pressKey(XK_Tab, true, true, false);
        ASSERT_TRUE(waitForMore(program, "inspectorAutomaticFocusBlocked", blocked)) << logTail(program.log());
        program.type(text);
        EXPECT_TRUE(test::waitForFileContents(file, expected, 10s)) << logTail(program.log());
    };
    {
        RunningProgram program(Session::options({file.string()}));
        ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
        ASSERT_TRUE(program.focusWindow("ticker.js"));
        program.pressKey(XK_i, false, true, true);
        ASSERT_TRUE(program.waitForLog("internalInspectorShowConsole success=true", 60s)) << logTail(program.log());
        // Asked for, the debugger takes the keyboard.
        ASSERT_TRUE(program.focusWindow("ticker.js"));
        const auto moves = test::occurrences(program.log(), fromTheSource);
        program.pressKey(XK_Tab, true, true, false);
        ASSERT_TRUE(waitForMore(program, fromTheSource, moves)) << logTail(program.log());
        EXPECT_EQ(program.log().find("inspectorAutomaticFocusBlocked"), std::string::npos) << logTail(program.log());
        typeIntoTheSource(program, "// one\n", script + "// one\n");
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    RunningProgram program(Session::options());
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLInspectorRestorationApplied", 20s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("internalInspectorRestoreConsoleTab", 60s)) << logTail(program.log());
    typeIntoTheSource(program, "// two\n", script + "// one\n// two\n");
    RunningProgram::screenshotForReview("inspector-keyboard-stays-in-the-source");
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// While an inspector that the window was saved with opens again, the keyboard cannot be moved into it (Ctrl+Tab
// from the source to the page, and on): the user's click in the window ends that.
TEST(InspectorDock, WhileARestoredInspectorOpensTheKeyboardCannotMoveIntoIt)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session(false);
    const auto file = session.folder.write("ticker.js", script);
    {
        RunningProgram program(Session::options({file.string()}));
        ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
        ASSERT_TRUE(program.focusWindow("ticker.js"));
        program.pressKey(XK_i, false, true, true);
        ASSERT_TRUE(program.waitForLog("inspectorDocked side=right", 40s)) << logTail(program.log());
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    RunningProgram program(Session::options());
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLInspectorRestorationApplied", 20s)) << logTail(program.log());
    ASSERT_TRUE(waitForBar(program, 1)) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_Tab, false, true, false);
    ASSERT_TRUE(program.waitForLog("previewResponderChanged file=ticker.js.html previous=", 5s))
        << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("next=WebKitWebView", 5s)) << "in the page" << logTail(program.log());
    program.pressKey(XK_Tab, false, true, false);
    ASSERT_TRUE(program.waitForLog("inspectorRestorationFocusBlocked", 5s)) << logTail(program.log());
    EXPECT_EQ(program.log().find("inspectorAutomaticFocusBlocked"), std::string::npos);

    // A click into the source, and the typing lands there.
    const auto window = program.windowFrame("ticker.js");
    ASSERT_TRUE(window);
    clickIntoTheSource(program, *window);
    program.pressKey(XK_End, false, true, false);
    program.type("// typed\n");
    EXPECT_TRUE(test::waitForFileContents(file, script + "// typed\n", 10s)) << logTail(program.log());
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// The size the user gives the inspector's own window is the size it comes back at. Xvfb has no window manager:
// the resize is asked of the X server directly, as a window manager does for the user's drag of the window's edge.
TEST(InspectorDock, ADetachedInspectorComesBackAtTheSizeTheUserGaveItsWindow)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session(false);
    const auto file = session.folder.write("ticker.js", script);
    constexpr int width = 640;
    constexpr int height = 430;
    {
        RunningProgram program(Session::options({file.string()}));
        ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
        ASSERT_TRUE(program.focusWindow("ticker.js"));
        program.pressKey(XK_i, false, true, true);
        const auto window = program.windowFrame("ticker.js");
        ASSERT_TRUE(window);
        const auto bar = waitForBar(program, 1);
        ASSERT_TRUE(bar) << logTail(program.log());
        clickMiddle(program, *window, bar->detachButton);
        ASSERT_TRUE(program.waitForWindow("Web Inspector", 10s)) << logTail(program.log());
        ASSERT_TRUE(program.waitForLog("inspectorPlacementChanged side=right extent=0 detached=true", 5s))
            << logTail(program.log());
        const auto opened = program.windowFrame("Web Inspector");
        ASSERT_TRUE(opened);
        ASSERT_TRUE(opened->width != width || opened->height != height);

        Display *display = test::openDisplay();
        ASSERT_TRUE(display);
        const ::Window inspector = test::findViewableWindow(display, DefaultRootWindow(display), "Web Inspector");
        ASSERT_NE(inspector, 0u);
        XResizeWindow(display, inspector, width, height);
        XCloseDisplay(display);
        const std::string resized =
            "detached=true windowWidth=" + std::to_string(width) + " windowHeight=" + std::to_string(height);
        ASSERT_TRUE(program.waitForLog(resized, 10s)) << logTail(program.log());
        const auto frame = program.windowFrame("Web Inspector");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->width, width);
        EXPECT_EQ(frame->height, height);
        RunningProgram::screenshotForReview("inspector-detached-resized");
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    RunningProgram program(Session::options());
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLInspectorRestorationApplied", 20s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForWindow("Web Inspector", 10s)) << logTail(program.log());
    const auto frame = program.windowFrame("Web Inspector");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, width);
    EXPECT_EQ(frame->height, height);
    RunningProgram::screenshotForReview("inspector-detached-restored-at-its-size");
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

TEST(InspectorDock, ItOpensOnTheConsoleInspectsTheClickedElementAndAPauseBringsItsWindowForward)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session(true);
    const auto file = session.folder.write("ticker.js", script);
    RunningProgram program(Session::options({file.string()}));
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
    const auto window = program.windowFrame("ticker.js");
    ASSERT_TRUE(window);

    // A plain opening shows the Console once the front end is ready.
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_i, false, true, true);
    ASSERT_TRUE(program.waitForLog("internalInspectorShowConsole success=true", 60s)) << logTail(program.log());
    RunningProgram::screenshotForReview("inspector-opens-on-the-console");

    // Closed again, the page's context menu opens the scriptable inspector on the element under the pointer.
    const auto bar = waitForBar(program, 1);
    ASSERT_TRUE(bar) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_i, false, true, true);
    ASSERT_TRUE(program.waitForLog("internalInspectorWillCloseLocalInspector", 5s)) << logTail(program.log());
    const int pageX = window->x + bar->inspector.x / 2;
    const int pageY = window->y + bar->inspector.y + bar->inspector.height / 2;
    // "Inspect Element" is the menu's last item. (Under Xvfb a key sometimes reaches the menu before it takes
    // keys: the user would try again.)
    bool forwarded = false;
    for (int attempt = 0; attempt < 3 && !forwarded; ++attempt) {
        program.click(pageX, pageY, 3, 1);
        test::waitForMenu(program.pid(), 5s);
        RunningProgram::waitForStillDisplay(5s); // drawn, and it takes keys
        if (attempt == 0) {
            RunningProgram::screenshotForReview("inspector-page-context-menu");
        }
        program.pressKey(XK_Up);
        program.pressKey(XK_Return);
        forwarded = program.waitForLog("internalInspectorContextActionForwarded success=true", 2s);
        if (!forwarded) {
            program.pressKey(XK_Escape);
        }
    }
    ASSERT_TRUE(forwarded) << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("inspectorInspectElement x=", 20s)) << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("found=true", 1s)) << logTail(program.log());
    const auto frontEnds = [&] { return test::occurrences(program.log(), "inspectorFrontendReady"); };
    EXPECT_EQ(frontEnds(), 2u) << "opened again for the element";
    RunningProgram::screenshotForReview("inspector-element-inspected");

    // Detached, then paused while the user is in the document's window: the bubble's link brings the inspector's
    // window forward, and the inspect shortcut reaches the preview from there.
    clickMiddle(program, *window, bar->detachButton);
    ASSERT_TRUE(program.waitForWindow("Web Inspector", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_backslash, false, true, false);
    ASSERT_TRUE(program.waitForLog("debuggerPauseDidChange paused=true", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    const auto moved = program.windowFrame("ticker.js");
    ASSERT_TRUE(moved);
    std::optional<std::pair<int, int>> bubble;
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !bubble && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        bubble = test::middleOfColour(program, *moved, 0xE3F5E3);
    }
    ASSERT_TRUE(bubble) << "the pause's green bubble" << logTail(program.log());
    program.click(bubble->first, bubble->second);
    ASSERT_TRUE(program.waitForLog("internalInspectorBroughtForward detached=true", 5s)) << logTail(program.log());
    RunningProgram::screenshotForReview("inspector-brought-forward-on-pause");

    // The inspect shortcut, pressed in the inspector's own window, reaches the preview and closes it.
    const auto closes = test::occurrences(program.log(), "internalInspectorClose success=true");
    ASSERT_TRUE(program.focusWindow("Web Inspector"));
    program.pressKey(XK_i, false, true, true);
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         program.windowFrame("Web Inspector") && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    // The window goes a moment before the close is logged.
    test::eventually([&] { return test::occurrences(program.log(), "internalInspectorClose success=true") > closes; },
                     5s);
    EXPECT_EQ(test::occurrences(program.log(), "internalInspectorClose success=true"), closes + 1)
        << logTail(program.log());
    EXPECT_FALSE(program.windowFrame("Web Inspector")) << "the inspector closed from its own window";
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

} // namespace
} // namespace quorvel
