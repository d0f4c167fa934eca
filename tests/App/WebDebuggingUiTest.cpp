// The web inspector and the gutter debugger in the real program: the inspector server runs only when the user
// turned web debugging on, and only on 127.0.0.1; a click on a line number of a script's gutter stops the running
// preview on that line, with the execution arrow in the gutter, and the Script menu resumes it.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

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
using test::logTail;
using test::RunningProgram;
using Frame = RunningProgram::Frame;

// The TCP sockets the process listens on, as (address, port) in /proc's hexadecimal form and as a number.
std::vector<std::pair<std::string, int>> listeningSockets(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[")) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::vector<std::pair<std::string, int>> result;
    for (const char *table : {"tcp", "tcp6"}) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.contains(inode)) {
                const auto colon = local.find(':');
                result.emplace_back(local.substr(0, colon), std::stoi(local.substr(colon + 1), nullptr, 16));
            }
        }
    }
    return result;
}

// What `command` (run by the shell) printed, and its exit status.
std::pair<std::string, int> run(const std::string &command)
{
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return {"", -1};
    }
    std::string output;
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        output.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A command run as another user of the computer than the one who runs the program.
const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";

// Gone, or a zombie that nobody has reaped yet.
bool hasEnded(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

// The processes other than this one whose environment holds `entry` (this test's private folders): the program,
// the shell a relaunch leaves behind to start it again, and what that shell runs. Ended ones are left out.
std::vector<pid_t> processesWithEnvironment(const std::string &entry)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto &process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid() ||
            hasEnded(std::stoi(name))) {
            continue;
        }
        std::ifstream file(process.path() / "environ");
        for (std::string variable; std::getline(file, variable, '\0');) {
            if (variable == entry) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

// Ends every process started with this test's folders when the test ends, however it ends: a relaunch that the
// test did not see through must not start the program again after the test, nor leave it running.
struct RelaunchedProcesses
{
    std::string entry;

    ~RelaunchedProcesses()
    {
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            const auto left = processesWithEnvironment(entry);
            if (left.empty()) {
                return;
            }
            for (const pid_t pid : left) {
                kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // The program that the relaunch started: a process of `executable` other than `previous`.
    std::optional<pid_t> waitForProgram(const std::filesystem::path &executable, pid_t previous) const
    {
        for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
            for (const pid_t pid : processesWithEnvironment(entry)) {
                std::error_code error;
                const auto image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
                if (pid != previous && !error && image == executable) {
                    return pid;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }
};

bool waitForViewableWindow(const std::string &title, std::chrono::milliseconds timeout)
{
    Display *display = test::openDisplay();
    bool found = false;
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         display && !found && std::chrono::steady_clock::now() < deadline;) {
        found = test::findViewableWindow(display, DefaultRootWindow(display), title) != 0;
        std::this_thread::sleep_for(100ms);
    }
    if (display) {
        XCloseDisplay(display);
    }
    return found;
}

struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;

    void setWebDebugging(bool on) const
    {
        const auto folder = environment.root() / "XDG_CONFIG_HOME" / "quorvel";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "settings.json") << (on ? "{\"webDebugging\": true}" : "{\"webDebugging\": false}");
    }
};

// The line-number column of the source below the menu bar, and the middle row of each line number it shows.
struct Gutter
{
    Frame area;
    std::vector<int> rows;

    // The row of line `line` of a text of `count` lines, all shown: counted back from the last line number, which
    // no other ink follows.
    int row(size_t line, size_t count) const
    {
        const int pitch = rows[rows.size() - 1] - rows[rows.size() - 2];
        return rows.back() - static_cast<int>(count - line) * pitch;
    }
};

Gutter gutterLines(RunningProgram &program, const Frame &window)
{
    Gutter gutter{{window.x + 2, window.y + 34, 28, 220}, {}};
    const auto pixels = program.pixels(gutter.area);
    // The digits are whatever differs from the column's background, its most common colour.
    std::map<uint32_t, int> counts;
    for (const uint32_t pixel : pixels) {
        ++counts[pixel];
    }
    const uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
    const auto differs = [background](uint32_t pixel) {
        int difference = 0;
        for (int shift : {0, 8, 16}) {
            difference += std::abs(int((pixel >> shift) & 0xFF) - int((background >> shift) & 0xFF));
        }
        return difference > 60;
    };
    std::vector<std::pair<int, int>> bands;
    for (int row = 0; row < gutter.area.height; ++row) {
        bool any = false;
        for (int x = 0; x < gutter.area.width && !any; ++x) {
            any = differs(pixels[static_cast<size_t>(row * gutter.area.width + x)]);
        }
        // A light digit's thin strokes can fade below the threshold: rows a few apart belong to one number.
        if (any && (bands.empty() || row - bands.back().second > 3)) {
            bands.emplace_back(row, row);
        } else if (any) {
            bands.back().second = row;
        }
    }
    for (const auto &[top, bottom] : bands) {
        gutter.rows.push_back(gutter.area.y + (top + bottom) / 2);
    }
    return gutter;
}

// Pixels of the gutter whose colour is mostly green: the execution arrow of a pause.
int greenPixels(RunningProgram &program, const Frame &area)
{
    int count = 0;
    for (const uint32_t pixel : program.pixels(area)) {
        const int red = (pixel >> 16) & 0xFF;
        const int green = (pixel >> 8) & 0xFF;
        const int blue = pixel & 0xFF;
        count += green > red + 50 && green > blue + 50;
    }
    return count;
}

// Waits until the gutter shows more than `count` green pixels: the execution arrow is drawn.
bool waitForGreen(RunningProgram &program, const Frame &area, int count)
{
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
        if (greenPixels(program, area) > count) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return greenPixels(program, area) > count;
}

const std::string script = "let ticks = 0;\n"
                           "function tick() {\n"
                           "    ticks += 1;\n"
                           "    document.body.style.background = ticks % 2 ? 'rgb(20, 160, 90)' : 'rgb(20, 90, 160)';\n"
                           "}\n"
                           "setInterval(tick, 100);\n";

void pressInspectorShortcut(RunningProgram &program)
{
    program.pressKey(XK_i, false, true, true);
}

TEST(WebDebugging, OffByDefaultTheServerDoesNotListenAndTheLocalInspectorStillShowsAndCloses)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto file = session.folder.write("ticker.js", script);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("webDebuggingServer enabled=false", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
    EXPECT_TRUE(listeningSockets(program.pid()).empty()) << "nothing listens with web debugging off";

    // A breakpoint waits for a run; the inspector shows docked and closes.
    const auto frame = program.windowFrame("ticker.js");
    ASSERT_TRUE(frame);
    const auto gutter = gutterLines(program, *frame);
    ASSERT_GE(gutter.rows.size(), 2u) << logTail(program.log());
    program.click(gutter.area.x + 20, gutter.row(3, 7));
    EXPECT_TRUE(program.waitForLog("gutterBreakpointDeferredUntilRun", 5s)) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    pressInspectorShortcut(program);
    ASSERT_TRUE(program.waitForLog("internalInspectorShow success=true", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("inspectorDocked side=", 10s)) << logTail(program.log());
    RunningProgram::screenshotForReview("web-debugging-off-local-inspector");
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    pressInspectorShortcut(program);
    EXPECT_TRUE(program.waitForLog("internalInspectorWillCloseLocalInspector", 10s)) << logTail(program.log());
    EXPECT_EQ(program.log().find("gutterDebuggerConnected"), std::string::npos);
    EXPECT_TRUE(listeningSockets(program.pid()).empty());

    // The page's context menu inspects the element under the pointer: the inspector is prepared, then docks.
    const auto docked = test::occurrences(program.log(), "inspectorDocked side=");
    program.click(frame->x + frame->width / 2, frame->y + frame->height * 3 / 4, 3, 1);
    ASSERT_TRUE(test::waitForMenu(program.pid(), 10s)) << "the page's context menu";
    RunningProgram::waitForStillDisplay(5s); // drawn, and it takes keys
    RunningProgram::screenshotForReview("web-debugging-off-context-menu");
    program.pressKey(XK_Up);
    program.pressKey(XK_Return);
    EXPECT_TRUE(program.waitForLog("internalInspectorContextActionForwarded success=true", 5s))
        << logTail(program.log());
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         test::occurrences(program.log(), "inspectorDocked side=") == docked &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(test::occurrences(program.log(), "inspectorDocked side="), docked) << logTail(program.log());
    RunningProgram::screenshotForReview("web-debugging-off-inspect-element");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(WebDebugging, TurnedOnFromTheScriptMenuTheRelaunchKeepsTheTypedTextAndStartsTheServer)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.setWebDebugging(false);
    const auto file = session.folder.write("ticker.js", script);
    RelaunchedProcesses relaunched{"XDG_CONFIG_HOME=" + (session.environment.root() / "XDG_CONFIG_HOME").string()};
    // Only the quit before the relaunch saves.
    RunningProgram program({{file.string()}, {{"QUORVEL_AUTOSAVE_DELAY", "600"}}});
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
    const auto executable = std::filesystem::read_symlink("/proc/" + std::to_string(program.pid()) + "/exe");

    // Unsaved text in a new untitled document and in the script.
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_n, false, true, false);
    ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("Untitled.txt"));
    program.type("an idea");
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    const auto frame = program.windowFrame("ticker.js");
    ASSERT_TRUE(frame);
    program.click(frame->x + frame->width - 100, frame->y + 60); // away from where the menus open
    program.pressKey(XK_Home, false, true, false);
    program.type("// typed\n");
    RunningProgram::waitForStillDisplay(5s); // the text is drawn: the view has it

    // Script > Web Debugging from the keyboard: F10 opens the first menu with its first row chosen, Right moves
    // to Script, and Down steps over the disabled rows: Show Debugger, Restart Script, Force Reload,
    // Breakpoints, then Web Debugging. (On a loaded machine a menu can open after the next key has gone by: the
    // user would close it and try again.) The alert's Relaunch by Alt+R: its default is Cancel.
    const auto press = [&](unsigned long key, int times) {
        for (int time = 0; time < times; ++time) {
            program.pressKey(key);
            RunningProgram::waitForStillDisplay(3s); // the menu it opened or moved in is drawn
        }
    };
    bool switched = false;
    int tries = 0;
    for (; tries < 3 && !switched; ++tries) {
        if (tries > 0) {
            press(XK_Escape, 2);
            ASSERT_TRUE(program.focusWindow("ticker.js"));
            program.click(frame->x + frame->width - 100, frame->y + 60);
        }
        press(XK_F10, 1);
        press(XK_Right, 3);
        press(XK_Down, 4);
        if (tries == 0) {
            RunningProgram::screenshotForReview("web-debugging-script-menu");
        }
        program.pressKey(XK_Return);
        switched = program.waitForLog("webDebuggingChanged enabled=true", 5s);
    }
    ASSERT_TRUE(switched) << logTail(program.log());
    ASSERT_TRUE(program.waitForWindow("Quorvel", 10s)) << logTail(program.log());
    RunningProgram::screenshotForReview("web-debugging-relaunch-offer");
    bool accepted = false;
    for (int attempt = 0; attempt < 3 && !accepted; ++attempt) {
        ASSERT_TRUE(program.focusWindow("Quorvel"));
        program.pressKey(XK_r, false, false, true);
        accepted = program.waitForLog("webDebuggingRelaunchOffer relaunch=true", 3s);
    }
    ASSERT_TRUE(accepted) << logTail(program.log());

    // The program quits, saving what was typed, and starts again with the server listening on 127.0.0.1 only.
    ASSERT_TRUE(test::exitedCleanly(program.waitForExit(30s))) << program.exitDescription() << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("reloadScheduled", 1s)) << logTail(program.log());
    // A try whose menu did not open left a Return in the script.
    const auto withoutSpace = [](std::string text) {
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    };
    if (tries == 1) {
        EXPECT_EQ(test::readFile(file), "// typed\n" + script);
    } else {
        EXPECT_EQ(withoutSpace(test::readFile(file)), withoutSpace("// typed\n" + script));
    }
    EXPECT_EQ(test::readFile(session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" / "Untitled.txt"),
              "an idea");
    const auto next = relaunched.waitForProgram(executable, program.pid());
    ASSERT_TRUE(next) << "no relaunched program";
    EXPECT_TRUE(waitForViewableWindow("ticker.js", 60s));
    EXPECT_TRUE(waitForViewableWindow("Untitled.txt", 10s));
    std::vector<std::pair<std::string, int>> sockets;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         sockets.empty() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        sockets = listeningSockets(*next);
    }
    ASSERT_FALSE(sockets.empty()) << "the relaunched program's inspector server";
    for (const auto &[address, port] : sockets) {
        EXPECT_EQ(address, "0100007F") << "listening on another address than 127.0.0.1, port " << port;
    }
    RunningProgram::screenshotForReview("web-debugging-relaunched");

    // Stopped by its pid; it quits as a user's quit does.
    kill(*next, SIGTERM);
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !hasEnded(*next) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(hasEnded(*next));
}

TEST(WebDebugging, ClickingALineNumberPausesTheRunningPreviewThereAndResumeContinuesIt)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.setWebDebugging(true);
    const auto file = session.folder.write("ticker.js", script);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("webDebuggingServer enabled=true port=", 10s)) << logTail(program.log());
    std::smatch match;
    std::string log = program.log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("webDebuggingServer enabled=true port=(\\d+)")));
    const int port = std::stoi(match[1]);
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());

    // The server listens on the loopback address only.
    const auto sockets = listeningSockets(program.pid());
    ASSERT_FALSE(sockets.empty());
    bool serverListens = false;
    for (const auto &[address, listening] : sockets) {
        EXPECT_EQ(address, "0100007F") << "listening on another address than 127.0.0.1";
        serverListens = serverListens || listening == port;
    }
    EXPECT_TRUE(serverListens);

    // The debugger opens docked beside the preview, and its front end gets ready.
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    pressInspectorShortcut(program);
    ASSERT_TRUE(program.waitForLog("inspectorDocked side=right", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("gutterDebuggerConnected", 40s)) << logTail(program.log());

    // A click on line 3's number stops the page on line 3, with the arrow there.
    const auto frame = program.windowFrame("ticker.js");
    ASSERT_TRUE(frame);
    const auto gutter = gutterLines(program, *frame);
    ASSERT_GE(gutter.rows.size(), 2u) << logTail(program.log());
    const int greenBefore = greenPixels(program, gutter.area);
    const auto clicked = std::chrono::steady_clock::now();
    program.click(gutter.area.x + 20, gutter.row(3, 7));
    ASSERT_TRUE(program.waitForLog("gutterDebuggerState [3] paused=true line=3 displayedLine=3", 5s))
        << logTail(program.log());
    std::printf("click to pause: %.0f ms (log polling included)\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count());
    EXPECT_TRUE(program.waitForLog("debuggerPauseDidChange paused=true line=3", 5s)) << logTail(program.log());
    EXPECT_TRUE(waitForGreen(program, gutter.area, greenBefore + 20)) << "the green execution arrow in the gutter";
    RunningProgram::screenshotForReview("web-debugging-paused-at-line-3");

    // Typing while paused: the page is not taken for hung, and its next run stops on line 3 again.
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_End, false, true, false);
    program.type("\n// more\n", 20ms);
    ASSERT_TRUE(program.waitForLog("localHTMLResponsiveness responsive=true paused=true", 10s))
        << logTail(program.log());
    const auto stopsAgain = [&] {
        return test::occurrences(program.log(), "debuggerPauseDidChange paused=true line=3") >= 2;
    };
    for (auto deadline = std::chrono::steady_clock::now() + 15s;
         !stopsAgain() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(stopsAgain()) << logTail(program.log());
    EXPECT_EQ(program.log().find("webPreviewReplaced"), std::string::npos);

    // Taking the breakpoint away and resuming lets the page run on.
    program.click(gutter.area.x + 20, gutter.row(3, 7));
    ASSERT_TRUE(program.waitForLog("gutterDebuggerState [] paused=true", 5s)) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    program.pressKey(XK_backslash, false, true, false);
    ASSERT_TRUE(program.waitForLog("scriptMenuCommandCompleted command=pauseResume success=true", 5s))
        << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("gutterDebuggerState [] paused=false line=0 displayedLine=0", 5s))
        << logTail(program.log());
    // The figures for a reader: the front end's start and each step of the breakpoint's way.
    std::istringstream lines(program.log());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("inspectorFrontendLoaded") != std::string::npos ||
            line.find("gutterDebuggerState") != std::string::npos ||
            line.find("gutterBreakpointsChanged") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// Another user of the computer reaches nothing through the program's inspector ports: the list of pages, a page's
// WebSocket and WebKit's inspector server behind them close without a byte. The user lists the pages through the
// same port, and the user's own debugger loads through it and stops the preview.
TEST(WebDebugging, AnotherUserIsRefusedAtEveryInspectorPortWhileTheUsersOwnDebuggerWorks)
{
    QUORVEL_REQUIRE_DISPLAY();
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string nobodyID = std::to_string(nobody->pw_uid);
    Session session;
    session.setWebDebugging(true);
    const auto file = session.folder.write("ticker.js", script);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("ticker.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("webDebuggingServerSecured listeners=2", 20s)) << logTail(program.log());
    std::smatch match;
    const std::string log = program.log();
    ASSERT_TRUE(std::regex_search(log, match, std::regex("webDebuggingServer enabled=true port=(\\d+)")));
    const std::string port = match[1];
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
    const auto sockets = listeningSockets(program.pid());
    ASSERT_EQ(sockets.size(), 2u) << "the HTTP server and the inspector server";

    // The user lists the pages, with the preview among them once its page has registered with the server.
    std::string list;
    int listed = -1;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
        std::tie(list, listed) = run("curl -s -m 30 http://127.0.0.1:" + port + "/");
        if (listed != 0 || list.find("ticker") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(listed, 0);
    EXPECT_NE(list.find("ticker"), std::string::npos) << list;
    EXPECT_NE(list.find("/socket/"), std::string::npos) << list;

    // Another user gets nothing from any port: neither the list nor a page's WebSocket, nor a byte of the
    // inspector server's own protocol.
    size_t refusals = 0;
    for (const auto &[address, listening] : sockets) {
        const std::string url = "http://127.0.0.1:" + std::to_string(listening);
        const auto [page, listedByNobody] = run(asNobody + "curl -s -m 30 " + url + "/");
        EXPECT_TRUE(page.empty()) << page;
        EXPECT_NE(listedByNobody, 0);
        const auto [answer, upgraded] =
            run(asNobody +
                "curl -s -m 30 -H 'Connection: Upgrade' -H 'Upgrade: websocket' "
                "-H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' " +
                url + "/socket/1/1/WebPage");
        EXPECT_TRUE(answer.empty()) << answer;
        EXPECT_NE(upgraded, 0);
        const auto [bytes, read] =
            run(asNobody + "bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listening) + " && cat <&3 | wc -c'");
        EXPECT_EQ(bytes, "0\n");
        refusals += 3;
        const std::string refused =
            "webDebuggingConnectionRefused port=" + std::to_string(listening) + " user=" + nobodyID;
        EXPECT_TRUE(program.waitForLog(refused, 10s)) << logTail(program.log());
    }
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         test::occurrences(program.log(), "webDebuggingConnectionRefused") < refusals &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(test::occurrences(program.log(), "webDebuggingConnectionRefused port="), refusals)
        << logTail(program.log());

    // The user's own debugger: its front end loads through the port, and a click on line 3 stops the page there.
    ASSERT_TRUE(program.focusWindow("ticker.js"));
    pressInspectorShortcut(program);
    ASSERT_TRUE(program.waitForLog("inspectorDocked side=right", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("gutterDebuggerConnected", 40s)) << logTail(program.log());
    const auto frame = program.windowFrame("ticker.js");
    ASSERT_TRUE(frame);
    const auto gutter = gutterLines(program, *frame);
    ASSERT_GE(gutter.rows.size(), 2u) << logTail(program.log());
    program.click(gutter.area.x + 20, gutter.row(3, 7));
    EXPECT_TRUE(program.waitForLog("gutterDebuggerState [3] paused=true line=3 displayedLine=3", 10s))
        << logTail(program.log());
    RunningProgram::screenshotForReview("web-debugging-other-user-refused");
    EXPECT_EQ(test::occurrences(program.log(), "webDebuggingConnectionRefused port="), refusals)
        << "the program's own connections are admitted";
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A script whose lines 3 and 4 run once, as the page starts.
const std::string startScript = "let ticks = 0;\n"
                                "function start() {\n"
                                "    ticks += 1;\n"
                                "    document.documentElement.style.background = 'rgb(20, 160, 90)';\n"
                                "}\n"
                                "start();\n";

void restartScript(RunningProgram &program, const std::string &title)
{
    ASSERT_TRUE(program.focusWindow(title));
    const auto restarts = test::occurrences(program.log(), "localHTMLPreviewReloaded");
    program.pressKey(XK_r, false, true, false);
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         test::occurrences(program.log(), "localHTMLPreviewReloaded") == restarts &&
         std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(test::occurrences(program.log(), "localHTMLPreviewReloaded"), restarts) << logTail(program.log());
}

bool waitForCount(RunningProgram &program, const std::string &text, size_t count, std::chrono::milliseconds timeout)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout;
         test::occurrences(program.log(), text) < count && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    return test::occurrences(program.log(), text) >= count;
}

// The first Restart Script of a session opens the debugger and waits for it: the page stops at a breakpoint the
// user set before the debugger ever opened, on code that runs only once, as the page starts.
TEST(WebDebugging, RestartScriptStopsAtABreakpointSetBeforeTheDebuggerEverOpened)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.setWebDebugging(true);
    const auto file = session.folder.write("starter.js", startScript);
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("starter.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
    const auto frame = program.windowFrame("starter.js");
    ASSERT_TRUE(frame);
    const auto gutter = gutterLines(program, *frame);
    ASSERT_GE(gutter.rows.size(), 2u) << logTail(program.log());
    const int greenBefore = greenPixels(program, gutter.area);

    // Line 3 ran already; the breakpoint waits for a run, and the first restart stops there.
    program.click(gutter.area.x + 20, gutter.row(3, 7));
    ASSERT_TRUE(program.waitForLog("gutterBreakpointDeferredUntilRun", 5s)) << logTail(program.log());
    restartScript(program, "starter.js");
    ASSERT_TRUE(program.waitForLog("debuggerPauseDidChange paused=true line=3", 40s)) << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("gutterDebuggerState [3] paused=true line=3 displayedLine=3", 5s))
        << logTail(program.log());
    // The run waited on a blank page for the debugger and the breakpoint.
    EXPECT_NE(program.log().find("localHTMLDebuggerBootstrapStarted"), std::string::npos);
    EXPECT_NE(program.log().find("localHTMLDebuggerReadyBeforeRun"), std::string::npos);
    EXPECT_TRUE(waitForGreen(program, gutter.area, greenBefore + 20)) << "the green execution arrow in the gutter";
    RunningProgram::screenshotForReview("web-debugging-first-restart-paused-at-line-3");

    // A breakpoint set now, on line 4, with line 3's taken away: resuming stops on line 4 of the same run, and
    // so does the next restart.
    program.click(gutter.area.x + 20, gutter.row(3, 7));
    ASSERT_TRUE(program.waitForLog("gutterDebuggerState [] paused=true", 5s)) << logTail(program.log());
    program.click(gutter.area.x + 20, gutter.row(4, 7));
    ASSERT_TRUE(program.waitForLog("gutterDebuggerState [4] paused=true", 5s)) << logTail(program.log());
    ASSERT_TRUE(program.focusWindow("starter.js"));
    program.pressKey(XK_backslash, false, true, false);
    ASSERT_TRUE(program.waitForLog("debuggerPauseDidChange paused=true line=4", 10s)) << logTail(program.log());
    restartScript(program, "starter.js");
    ASSERT_TRUE(waitForCount(program, "debuggerPauseDidChange paused=true line=4", 2, 20s)) << logTail(program.log());

    // Without breakpoints the next run goes through to its end, and the one after it too.
    program.click(gutter.area.x + 20, gutter.row(4, 7));
    ASSERT_TRUE(waitForCount(program, "gutterDebuggerState [] paused=true", 2, 5s)) << logTail(program.log());
    const auto finished = test::occurrences(program.log(), "localHTMLNavigationFinished");
    ASSERT_TRUE(program.focusWindow("starter.js"));
    program.pressKey(XK_backslash, false, true, false);
    ASSERT_TRUE(waitForCount(program, "localHTMLNavigationFinished", finished + 1, 10s)) << logTail(program.log());
    // Line 3's breakpoint set and taken away at once, before the page has answered.
    const auto changes = test::occurrences(program.log(), "gutterBreakpointsChanged");
    program.click(gutter.area.x + 20, gutter.row(3, 7), 1, 2);
    ASSERT_TRUE(waitForCount(program, "gutterBreakpointsChanged", changes + 2, 5s)) << logTail(program.log());
    restartScript(program, "starter.js");
    ASSERT_TRUE(waitForCount(program, "localHTMLNavigationFinished", finished + 2, 20s)) << logTail(program.log());
    EXPECT_EQ(test::occurrences(program.log(), "debuggerPauseDidChange paused=true"), 3u) << logTail(program.log());
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

// A copy of the program's resources whose gutter debugger script is damaged: the inspector's front end starts,
// but the gutter's breakpoints never reach it.
std::filesystem::path resourcesWithDamagedGutterScript(const test::TemporaryFolder &folder)
{
    const char *installed = std::getenv("QUORVEL_RESOURCES");
    const auto copy = folder.path() / "resources";
    std::filesystem::copy(installed ? std::filesystem::path(installed) : std::filesystem::path("resources"), copy,
                          std::filesystem::copy_options::recursive);
    std::filesystem::remove(copy / "Inspector" / "GutterDebugger.js");
    std::ofstream(copy / "Inspector" / "GutterDebugger.js") << "throw new Error('damaged');\n";
    return copy;
}

// A run whose debugger does not get ready keeps the page back and says so in the window's corner; closing the
// debugger lets the page run without its breakpoints.
TEST(WebDebugging, ADebuggerThatDoesNotGetReadyHoldsThePageAndSaysSo)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.setWebDebugging(true);
    const auto file = session.folder.write("starter.js", startScript);
    const auto resources = resourcesWithDamagedGutterScript(session.folder);
    RunningProgram program({{file.string()}, {{"QUORVEL_RESOURCES", resources.string()}}});
    ASSERT_TRUE(program.waitForWindow("starter.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 20s)) << logTail(program.log());
    const auto frame = program.windowFrame("starter.js");
    ASSERT_TRUE(frame);
    const auto gutter = gutterLines(program, *frame);
    ASSERT_GE(gutter.rows.size(), 2u) << logTail(program.log());
    program.click(gutter.area.x + 20, gutter.row(3, 7));
    ASSERT_TRUE(program.waitForLog("gutterBreakpointDeferredUntilRun", 5s)) << logTail(program.log());

    const auto finished = test::occurrences(program.log(), "localHTMLNavigationFinished");
    restartScript(program, "starter.js");
    ASSERT_TRUE(program.waitForLog("localHTMLDebuggerBootstrapStarted", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("localHTMLDebuggerStartupFailed error=", 60s)) << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("Gutter debugger did not become ready", 1s)) << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("viewerReady success=false", 5s)) << logTail(program.log());
    std::optional<std::pair<int, int>> bubble;
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !bubble && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        bubble = test::middleOfColour(program, *frame, 0xFFD1D1);
    }
    EXPECT_TRUE(bubble) << "the failure's bubble in the window's corner" << logTail(program.log());
    RunningProgram::screenshotForReview("web-debugging-startup-failed");
    EXPECT_EQ(test::occurrences(program.log(), "localHTMLNavigationFinished"), finished) << "the page waits";
    EXPECT_EQ(program.log().find("localHTMLDebuggerReadyBeforeRun"), std::string::npos);

    // Closing the debugger runs the page, without the breakpoint; the bubble goes.
    ASSERT_TRUE(program.focusWindow("starter.js"));
    pressInspectorShortcut(program);
    ASSERT_TRUE(program.waitForLog("internalInspectorWillCloseLocalInspector", 10s)) << logTail(program.log());
    EXPECT_TRUE(waitForCount(program, "localHTMLNavigationFinished", finished + 1, 20s)) << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("viewerReady success=true", 10s)) << logTail(program.log());
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         test::middleOfColour(program, *frame, 0xFFD1D1) && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(test::middleOfColour(program, *frame, 0xFFD1D1)) << "the failure's bubble went";
    EXPECT_EQ(program.log().find("debuggerPauseDidChange paused=true"), std::string::npos);
    RunningProgram::screenshotForReview("web-debugging-startup-failed-page-ran");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

TEST(WebDebugging, TheErrorBubblesLinkRevealsTheFailingLineInTheInspectorsSources)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    session.setWebDebugging(true);
    const auto file = session.folder.write("failing.js", "let ticks = 0;\n"
                                                         "ticks += 1;\n"
                                                         "const doubled = ticks * 2;\n"
                                                         "missingFunction(doubled);\n"
                                                         "ticks += doubled;\n");
    RunningProgram program({{file.string()}, {}});
    ASSERT_TRUE(program.waitForWindow("failing.js")) << program.exitDescription() << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("previewUncaughtException", 20s)) << logTail(program.log());
    const auto frame = program.windowFrame("failing.js");
    ASSERT_TRUE(frame);

    // The red bubble in the preview's corner names line 4; a click on it opens the inspector there.
    std::optional<std::pair<int, int>> bubble;
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !bubble && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(100ms);
        bubble = test::middleOfColour(program, *frame, 0xFFD1D1);
    }
    ASSERT_TRUE(bubble) << "the page error's bubble" << logTail(program.log());
    program.click(bubble->first, bubble->second);
    ASSERT_TRUE(program.waitForLog("debugPreviewStatus line=4 sourceRevealed=true", 5s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("inspectorDocked side=", 10s)) << logTail(program.log());
    ASSERT_TRUE(program.waitForLog("internalInspectorShowErrorSource outcome=", 40s)) << logTail(program.log());
    EXPECT_TRUE(program.waitForLog("internalInspectorShowErrorSource outcome=shown line=4", 1s))
        << logTail(program.log());
    RunningProgram::screenshotForReview("web-debugging-error-source-revealed");
    EXPECT_TRUE(program.stop(SIGTERM).has_value());
}

} // namespace
} // namespace quorvel
