// Quit and start again: the real program, driven from outside with real keys and clicks, brings back every
// window, tab group, window order, selected tab, selection, scroll position, bookmark and split, and the text of
// an untitled document; a damaged store is set aside and the program starts with an untitled window.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include "App/ApplicationState.h"
#include "Documents/DocumentWindowState.h"
#include "Platform/RestorationRecord.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::exitedCleanly;
using test::RunningProgram;
using Frame = RunningProgram::Frame;

constexpr uint32_t white = 0xFFFFFF;

bool isInk(uint32_t pixel)
{
    const int red = (pixel >> 16) & 0xFF;
    const int green = (pixel >> 8) & 0xFF;
    const int blue = pixel & 0xFF;
    return (red * 299 + green * 587 + blue * 114) / 1000 < 140;
}

// A program sharing one set of folders across launches, and what it stored.
struct Session
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;

    RunningProgram::Options options(std::vector<std::string> arguments = {}) const
    {
        RunningProgram::Options options;
        options.arguments = std::move(arguments);
        options.environment = {{"QUORVEL_AUTOSAVE_DELAY", "0.2"}};
        return options;
    }

    std::filesystem::path store() const
    {
        return environment.root() / "XDG_STATE_HOME" / "quorvel" / "restoration.json";
    }

    // A second launch: it hands its files to the running program and ends.
    void openInRunningProgram(const std::vector<std::string> &files) const
    {
        RunningProgram second(options(files));
        ASSERT_TRUE(exitedCleanly(second.waitForExit(20s))) << second.exitDescription();
    }
};

// The stored windows by document name ("untitled" for the untitled one), with the application's record.
struct Stored
{
    platform::RestorationRecord record;
    std::optional<ApplicationState> application;
    std::map<std::string, DocumentWindowState> windows;
    std::map<std::string, std::string> names; // window id to document name
};

Stored readStore(const std::filesystem::path &file)
{
    Stored stored;
    const auto record = platform::RestorationRecord::decode(test::readFile(file));
    if (!record) {
        return stored;
    }
    stored.record = *record;
    if (const auto *bytes = record->application.decodeData(ApplicationState::restorationKey)) {
        stored.application = ApplicationState::decode(*bytes);
    }
    for (const auto &window : record->windows) {
        const std::string name = window.fileURL ? window.fileURL->filename().string() : "untitled";
        const auto *bytes = window.state.decodeData(DocumentWindowState::restorationKey);
        if (auto state = bytes ? DocumentWindowState::decode(*bytes) : std::nullopt) {
            stored.windows[name] = *state;
            stored.names[state->windowID] = name;
        }
    }
    return stored;
}

// The first row of the window's text, below its tab bar when it has one: the first white row at the right of the
// window, where no text reaches.
int textTop(RunningProgram &program, const Frame &frame)
{
    const auto column = program.pixels({frame.x + frame.width - 60, frame.y, 1, frame.height / 2});
    for (size_t row = 0; row < column.size(); ++row) {
        if (column[row] == white) {
            return frame.y + static_cast<int>(row);
        }
    }
    return frame.y;
}

// Clicks the title of the group's tab at `index`: the titles are the dark runs along the middle of the tab bar.
void selectTab(RunningProgram &program, const std::string &title, size_t index)
{
    const auto frame = program.windowFrame(title);
    ASSERT_TRUE(frame) << title;
    // The tab bar lies between the menu bar and the text: its titles are the lowest band of ink above the text.
    const int top = textTop(program, *frame);
    const int searched = std::min(80, top - frame->y);
    const auto band = program.pixels({frame->x, top - searched, 600, searched});
    const auto rowHasInk = [&](int row) {
        for (int x = 0; x < 600; ++x) {
            if (isInk(band[static_cast<size_t>(row * 600 + x)])) {
                return true;
            }
        }
        return false;
    };
    // (The selected tab's underline is a thin band of its own below the titles.)
    int bottom = searched - 1;
    int upper = bottom;
    for (;;) {
        while (bottom >= 0 && !rowHasInk(bottom)) {
            --bottom;
        }
        upper = bottom;
        while (upper > 0 && rowHasInk(upper - 1)) {
            --upper;
        }
        if (bottom < 0 || bottom - upper >= 4) {
            break;
        }
        bottom = upper - 1;
    }
    ASSERT_GE(bottom, 0) << title;
    const int row = top - searched + (upper + bottom) / 2;
    const auto pixels = program.pixels({frame->x, row - 3, 600, 7});
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < 600; ++x) {
        bool ink = false;
        for (int y = 0; y < 7 && !ink; ++y) {
            ink = isInk(pixels[static_cast<size_t>(y * 600 + x)]);
        }
        if (ink && (runs.empty() || x - runs.back().second > 10)) {
            runs.emplace_back(x, x);
        } else if (ink) {
            runs.back().second = x;
        }
    }
    ASSERT_GT(runs.size(), index) << title;
    program.click(frame->x + (runs[index].first + runs[index].second) / 2, row);
    RunningProgram::waitForStillDisplay(5s); // the chosen tab is drawn
}

// The dark pixels of the line-number column of the window's text: which line is at the top, and the bookmarks.
struct Gutter
{
    Frame area;
    std::vector<bool> ink;

    bool operator==(const Gutter &other) const { return ink == other.ink; }

    // The rows of each line number shown, top to bottom.
    std::vector<std::pair<int, int>> lines() const
    {
        std::vector<std::pair<int, int>> bands;
        for (int row = 0; row < area.height; ++row) {
            bool any = false;
            for (int x = 0; x < area.width && !any; ++x) {
                any = ink[static_cast<size_t>(row * area.width + x)];
            }
            if (any && (bands.empty() || bands.back().second != row - 1)) {
                bands.emplace_back(row, row);
            } else if (any) {
                bands.back().second = row;
            }
        }
        return bands;
    }
};

Gutter gutter(RunningProgram &program, const std::string &title)
{
    Gutter result;
    const auto frame = program.windowFrame(title);
    if (!frame) {
        return result;
    }
    result.area = {frame->x + 2, textTop(program, *frame) + 2, 38, 180};
    for (const uint32_t pixel : program.pixels(result.area)) {
        result.ink.push_back(isInk(pixel));
    }
    return result;
}

// Clicks the line number of the second line shown: the ruler puts a bookmark on it.
void bookmarkSecondLine(RunningProgram &program, const std::string &title)
{
    const Gutter shown = gutter(program, title);
    const auto lines = shown.lines();
    ASSERT_GE(lines.size(), 3u) << title;
    program.click(shown.area.x + 24, shown.area.y + (lines[1].first + lines[1].second) / 2);
    RunningProgram::waitForStillDisplay(5s); // the bookmark is drawn
}

// The split's divider, as rows from the window's top: the bottom pane's plain background runs up to it from the
// window's bottom edge.
std::optional<int> dividerRow(RunningProgram &program, const std::string &title)
{
    const auto frame = program.windowFrame(title);
    if (!frame) {
        return std::nullopt;
    }
    const auto column = program.pixels({frame->x + frame->width / 2, frame->y, 1, frame->height});
    const uint32_t background = column.back();
    if (background != 0xdedede) {
        return std::nullopt; // the page is not painted yet, or another window covers this one
    }
    for (size_t row = column.size(); row-- > 0;) {
        if (column[row] != background) {
            return static_cast<int>(row);
        }
    }
    return std::nullopt;
}

using test::eventually;

std::string insert(const std::string &text, const DocumentWindowState &state, const std::string &typed)
{
    const auto location = static_cast<size_t>(state.selectionLocation);
    return text.substr(0, location) + typed + text.substr(location + static_cast<size_t>(state.selectionLength));
}

TEST(RestorationUi, QuitAndStartAgainBringsBackWindowsGroupsOrderSelectionScrollBookmarksSplitAndUntitledText)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    std::string lines;
    for (int line = 1; line <= 300; ++line) {
        lines += "line " + std::to_string(line) + " of the file\n";
    }
    const auto a = session.folder.write("a.txt", lines);
    const auto b = session.folder.write("b.txt", lines);
    // The page shows one colour and no text: the divider is the only line across the window's lower half.
    const std::string html = "<html style=\"background: rgb(222, 222, 222)\">\n<body style=\"display: none\">\n" +
                             lines + "</body>\n</html>\n";
    const auto c = session.folder.write("c.html", html);
    const std::string untitledText = "typed into an untitled document";

    std::map<std::string, Gutter> gutters;
    int divider = 0;
    {
        RunningProgram program(session.options());
        ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.exitDescription();
        ASSERT_TRUE(program.focusWindow("Untitled.txt"));
        program.type(untitledText);
        session.openInRunningProgram({c.string()});
        ASSERT_TRUE(program.waitForWindow("c.html"));
        session.openInRunningProgram({a.string(), b.string()});
        ASSERT_TRUE(program.waitForWindow("a.txt"));

        // The group: a.txt scrolled with two lines selected and a bookmark; b.txt scrolled further, selected.
        ASSERT_TRUE(program.focusWindow("a.txt"));
        for (int page = 0; page < 3; ++page) {
            program.pressKey(XK_Page_Down);
        }
        RunningProgram::waitForStillDisplay(5s); // scrolled
        bookmarkSecondLine(program, "a.txt");
        for (int character = 0; character < 7; ++character) {
            program.pressKey(XK_Right, true);
        }
        selectTab(program, "a.txt", 1);
        ASSERT_TRUE(program.waitForWindow("b.txt"));
        for (int page = 0; page < 5; ++page) {
            program.pressKey(XK_Page_Down);
        }

        // The split: scrolled, four characters selected, a bookmark and the divider dragged up.
        ASSERT_TRUE(program.focusWindow("c.html"));
        program.pressKey(XK_Page_Down);
        program.pressKey(XK_Page_Down);
        RunningProgram::waitForStillDisplay(5s); // scrolled
        bookmarkSecondLine(program, "c.html");
        for (int character = 0; character < 4; ++character) {
            program.pressKey(XK_Right, true);
        }
        const auto frame = program.windowFrame("c.html");
        std::optional<int> before;
        // Under load the window may still be coming forward or the page still painting: wait until the divider
        // reads the same twice in a row.
        ASSERT_TRUE(eventually([&] {
            const auto earlier = dividerRow(program, "c.html");
            std::this_thread::sleep_for(300ms);
            before = dividerRow(program, "c.html");
            return earlier && earlier == before;
        }));
        ASSERT_TRUE(frame && before);
        program.drag(frame->x + frame->width / 2, frame->y + *before - 1, frame->x + frame->width / 2,
                     frame->y + *before - 150);
        EXPECT_TRUE(eventually(
            [&] {
                const auto row = dividerRow(program, "c.html");
                divider = row.value_or(0);
                return row && *row < *before - 100;
            },
            5s))
            << "the divider moved: " << divider << " from " << *before;

        // Front to back: c.html, Untitled, the group.
        ASSERT_TRUE(program.focusWindow("b.txt"));
        ASSERT_TRUE(program.focusWindow("Untitled.txt"));
        ASSERT_TRUE(program.focusWindow("c.html"));
        for (const std::string title : {"Untitled.txt", "b.txt", "c.html"}) {
            // Settled: the same twice in a row.
            ASSERT_TRUE(eventually([&] {
                const Gutter earlier = gutter(program, title);
                std::this_thread::sleep_for(300ms);
                gutters[title] = gutter(program, title);
                return gutters[title] == earlier;
            }));
        }
        RunningProgram::screenshotForReview("restoration-before-quit");
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    const Stored first = readStore(session.store());
    ASSERT_EQ(first.windows.size(), 4u) << test::readFile(session.store());
    ASSERT_TRUE(first.application);
    EXPECT_EQ(first.application->tabGroups.size(), 1u);
    EXPECT_EQ(first.windows.at("a.txt").selectionLength, 7);
    EXPECT_GT(first.windows.at("a.txt").scrollY, 0);
    EXPECT_GT(first.windows.at("b.txt").scrollY, 0);
    EXPECT_EQ(first.windows.at("c.html").selectionLength, 4);
    EXPECT_EQ(first.windows.at("a.txt").bookmarkedLines.value_or(std::vector<int64_t>{}).size(), 1u);
    EXPECT_EQ(first.windows.at("c.html").bookmarkedLines.value_or(std::vector<int64_t>{}).size(), 1u);
    EXPECT_TRUE(first.windows.at("c.html").viewerRestorationValue.value_or("").find("layout") != std::string::npos);
    EXPECT_EQ(test::readFile(session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" /
                             first.record.windows.front().autosavedContents.value_or("-")),
              untitledText);

    // Started again without files.
    RunningProgram program(session.options());
    ASSERT_TRUE(program.waitForWindow("c.html")) << program.exitDescription();
    ASSERT_TRUE(program.waitForWindow("b.txt")) << "the group comes back with b.txt selected";
    ASSERT_TRUE(program.waitForWindow("Untitled.txt"));
    EXPECT_TRUE(eventually([&] {
        return program.windowTitles() == std::vector<std::string>{"b.txt", "Untitled.txt", "c.html"};
    })) << "three windows, stacked back to front as they were";
    RunningProgram::screenshotForReview("restoration-after-start");
    EXPECT_TRUE(program.log().find("windowsRestored restored=4, stored=4") != std::string::npos);
    EXPECT_TRUE(program.log().find("tabRestoreSeed expectedCount=2") != std::string::npos);
    for (const std::string title : {"Untitled.txt", "b.txt", "c.html"}) {
        EXPECT_TRUE(eventually([&] { return gutter(program, title) == gutters[title]; }))
            << title << ": same top line and bookmarks";
    }
    EXPECT_TRUE(eventually([&] { return dividerRow(program, "c.html") == divider; }))
        << "the split's layout: " << dividerRow(program, "c.html").value_or(-1) << " for " << divider;

    // Each selection is where it was: what is typed replaces it.
    ASSERT_TRUE(program.focusWindow("c.html"));
    program.type("Z");
    EXPECT_TRUE(test::waitForFileContents(c, insert(html, first.windows.at("c.html"), "Z")));
    ASSERT_TRUE(program.focusWindow("b.txt"));
    program.type("X");
    EXPECT_TRUE(test::waitForFileContents(b, insert(lines, first.windows.at("b.txt"), "X")));
    selectTab(program, "b.txt", 0);
    ASSERT_TRUE(program.waitForWindow("a.txt"));
    EXPECT_TRUE(eventually([&] { return gutter(program, "a.txt").lines().size() > 3; }));
    program.type("Y");
    EXPECT_TRUE(test::waitForFileContents(a, insert(lines, first.windows.at("a.txt"), "Y")));
    ASSERT_TRUE(program.focusWindow("Untitled.txt"));
    program.type("W");
    RunningProgram::waitForStillDisplay(5s); // the letter is drawn: the view has it
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();

    const Stored second = readStore(session.store());
    ASSERT_EQ(second.windows.size(), 4u);
    ASSERT_TRUE(second.application);
    EXPECT_EQ(second.application->tabGroups.size(), 1u);
    for (const std::string name : {"a.txt", "b.txt", "c.html", "untitled"}) {
        EXPECT_EQ(second.windows.at(name).windowID, first.windows.at(name).windowID) << name;
        EXPECT_EQ(second.windows.at(name).bookmarkedLines, first.windows.at(name).bookmarkedLines) << name;
    }
    // The split's layout, and the scroll of its source pane to the pixel.
    const auto splitBefore = nlohmann::json::parse(first.windows.at("c.html").viewerRestorationValue.value_or("{}"));
    const auto splitAfter = nlohmann::json::parse(second.windows.at("c.html").viewerRestorationValue.value_or("{}"));
    const auto layoutBefore = splitBefore.value("layout", nlohmann::json::object());
    const auto layoutAfter = splitAfter.value("layout", nlohmann::json::object());
    EXPECT_EQ(layoutAfter.value("position", ""), layoutBefore.value("position", "-"));
    EXPECT_EQ(layoutAfter.value("isPercentage", false), layoutBefore.value("isPercentage", true));
    EXPECT_NEAR(layoutAfter.value("extentAsPercentage", 0.0), layoutBefore.value("extentAsPercentage", -1.0), 1e-6);
    EXPECT_NE(layoutBefore.value("extentAsPercentage", 50.0), 50.0) << "the divider was moved";
    const auto paneScroll = [](const nlohmann::json &split) {
        return nlohmann::json::parse(split.value("viewers", std::string("{}")))
            .value("main", nlohmann::json::object())
            .value("y", -1.0);
    };
    EXPECT_NEAR(paneScroll(splitAfter), paneScroll(splitBefore), 1.0);
    EXPECT_EQ(test::readFile(session.environment.root() / "XDG_STATE_HOME" / "quorvel" / "Autosave" /
                             second.record.windows.front().autosavedContents.value_or("-")),
              untitledText + "W");
}

TEST(RestorationUi, AWindowClosedBeforeQuittingDoesNotComeBack)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto a = session.folder.write("a.txt", "alpha\n");
    {
        RunningProgram program(session.options({a.string()}));
        ASSERT_TRUE(program.waitForWindow("a.txt")) << program.exitDescription();
        ASSERT_TRUE(program.requestClose("a.txt"));
        ASSERT_TRUE(exitedCleanly(program.waitForExit(20s))) << "the last window closed: " << program.exitDescription();
    }
    EXPECT_TRUE(readStore(session.store()).windows.empty());
    RunningProgram program(session.options());
    ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.exitDescription();
    EXPECT_EQ(program.windowTitles(), std::vector<std::string>{"Untitled.txt"});
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// A page whose script never ends never finishes loading: its window still comes back, and takes typing.
TEST(RestorationUi, AWindowWhosePageNeverFinishesLoadingComesBackAndTakesTyping)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const std::string html = "<p>spinning</p>\n<script>\nfor (;;) {}\n</script>\n";
    const auto page = session.folder.write("spin.html", html);
    {
        RunningProgram program(session.options({page.string()}));
        ASSERT_TRUE(program.waitForWindow("spin.html")) << program.exitDescription();
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }
    ASSERT_EQ(readStore(session.store()).windows.count("spin.html"), 1u);

    RunningProgram program(session.options());
    ASSERT_TRUE(program.waitForWindow("spin.html", 30s)) << test::logTail(program.log());
    ASSERT_TRUE(program.focusWindow("spin.html"));
    program.pressKey(XK_Home, false, true);
    program.type("<!-- kept -->\n");
    EXPECT_TRUE(test::waitForFileContents(page, "<!-- kept -->\n" + html))
        << test::readFile(page) << test::logTail(program.log());
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// The window behind comes back after the one in front (its page takes a while), and still stays behind it.
TEST(RestorationUi, AWindowShownLaterStaysBehindTheWindowThatWasInFront)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto page = session.folder.write(
        "slow.html", "<p>slow</p>\n<script>\nconst end = Date.now() + 3000;\nwhile (Date.now() < end) {}\n</script>\n");
    const auto note = session.folder.write("note.txt", "in front\n");
    {
        RunningProgram program(session.options({page.string()}));
        ASSERT_TRUE(program.waitForWindow("slow.html")) << program.exitDescription();
        ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 30s)) << test::logTail(program.log());
        session.openInRunningProgram({note.string()});
        ASSERT_TRUE(program.waitForWindow("note.txt"));
        EXPECT_EQ(program.windowTitles(), (std::vector<std::string>{"slow.html", "note.txt"}));
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    RunningProgram program(session.options());
    ASSERT_TRUE(program.waitForWindow("note.txt")) << program.exitDescription();
    ASSERT_TRUE(program.waitForWindow("slow.html", 30s)) << test::logTail(program.log());
    const std::vector<std::string> stacked{"slow.html", "note.txt"};
    eventually([&] { return program.windowTitles() == stacked; });
    EXPECT_EQ(program.windowTitles(), stacked) << "stacked back to front as they were";
    RunningProgram::screenshotForReview("restoration-late-window-behind");
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

// Each window had its folder browser shown: the window behind, shown only once its page has loaded, brings its
// folder browser with it, though nothing happens to the windows after it is shown.
TEST(RestorationUi, AWindowShownLaterBringsItsFolderBrowser)
{
    QUORVEL_REQUIRE_DISPLAY();
    Session session;
    const auto page = session.folder.write(
        "slow.html", "<p>slow</p>\n<script>\nconst end = Date.now() + 3000;\nwhile (Date.now() < end) {}\n</script>\n");
    const auto note = session.folder.write("note.txt", "in front\n");
    // The windows that have a folder browser, by number, from its log lines.
    const auto windowsWithBrowsers = [](const RunningProgram &program) {
        std::set<std::string> windows;
        const std::string log = program.log();
        const std::regex attached("windowSidebarAttached panel=\\d+, parent=(\\d+)");
        for (auto line = std::sregex_iterator(log.begin(), log.end(), attached); line != std::sregex_iterator();
             ++line) {
            windows.insert((*line)[1]);
        }
        return windows.size();
    };
    {
        RunningProgram program(session.options({page.string()}));
        // Control-Shift-F in each window once it has become the key window: first the page's, then the note's,
        // which comes in front of it.
        const auto showBrowser = [&](const std::string &title, size_t shown) {
            ASSERT_TRUE(eventually([&] {
                const std::string log = program.log();
                const size_t key = log.rfind("documentWindowDidBecomeKey");
                return key != std::string::npos &&
                       log.substr(key, log.find('\n', key) - key).find("title=" + title) != std::string::npos;
            })) << test::logTail(program.log());
            ASSERT_TRUE(program.focusWindow(title));
            program.pressKey(XK_f, true, true);
            ASSERT_TRUE(eventually([&] { return windowsWithBrowsers(program) == shown; }))
                << test::logTail(program.log());
        };
        ASSERT_TRUE(program.waitForWindow("slow.html")) << program.exitDescription();
        ASSERT_TRUE(program.waitForLog("localHTMLNavigationFinished", 30s)) << test::logTail(program.log());
        showBrowser("slow.html", 1);
        session.openInRunningProgram({note.string()});
        ASSERT_TRUE(program.waitForWindow("note.txt"));
        showBrowser("note.txt", 2);
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
    }

    RunningProgram program(session.options());
    ASSERT_TRUE(program.waitForWindow("note.txt")) << program.exitDescription();
    ASSERT_TRUE(program.waitForWindow("slow.html", 30s)) << test::logTail(program.log());
    EXPECT_TRUE(eventually([&] { return windowsWithBrowsers(program) == 2; })) << test::logTail(program.log());
    RunningProgram::screenshotForReview("restoration-late-window-folder-browser");
    ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
}

TEST(RestorationUi, ADamagedStoreIsSetAsideAndTheProgramStartsWithAnUntitledWindow)
{
    QUORVEL_REQUIRE_DISPLAY();

    struct Case
    {
        const char *name;
        std::string contents;
    };

    const Case cases[] = {
        {"no JSON", "{\"windows\": [{\"id\": "},
        {"oversized", std::string(33u << 20, ' ')},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Session session;
        std::filesystem::create_directories(session.store().parent_path());
        std::ofstream(session.store(), std::ios::binary) << testCase.contents;
        RunningProgram program(session.options());
        ASSERT_TRUE(program.waitForWindow("Untitled.txt")) << program.exitDescription();
        EXPECT_TRUE(program.log().find("restorationStoreUnreadable") != std::string::npos);
        ASSERT_TRUE(exitedCleanly(program.stop(SIGTERM))) << program.exitDescription();
        std::vector<std::filesystem::path> aside;
        for (const auto &entry : std::filesystem::directory_iterator(session.store().parent_path())) {
            if (entry.path().filename().string().starts_with("restoration.json.corrupt-")) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(aside.front()), testCase.contents.size()) << "kept as it was";
        EXPECT_EQ(readStore(session.store()).windows.size(), 1u) << "the untitled window is stored anew";
    }
}

} // namespace
} // namespace quorvel
