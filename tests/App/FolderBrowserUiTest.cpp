// The folder browser of the real program, driven as a user drives it: a folder given on the command line, real
// clicks and keys through XTEST, and the files on disk afterwards.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/DisplayName.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with GoogleTest's names: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::logTail;
using test::RunningProgram;

bool hasDisplay()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

#define REQUIRE_DISPLAY()               \
    if (!hasDisplay()) {                \
        GTEST_SKIP() << "no X display"; \
    }

using test::eventually;

// Moves the pointer (with whatever button is held) from one point to another in `steps` steps.
void moveInSteps(RunningProgram &program, int fromX, int fromY, int toX, int toY, int steps)
{
    for (int step = 1; step <= steps; ++step) {
        program.click(fromX + (toX - fromX) * step / steps, fromY + (toY - fromY) * step / steps, 1, 0);
    }
}

// Two clicks of the first button at (x, y) in root coordinates, the second pressed `apart` after the first is let go.
// The display server spaces the events itself, so a busy machine cannot stretch the gap between them.
void clickTwice(int x, int y, std::chrono::milliseconds apart)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, 30);
    XTestFakeButtonEvent(display, 1, True, static_cast<unsigned long>(apart.count()));
    XTestFakeButtonEvent(display, 1, False, 30);
    XSync(display, False);
    XCloseDisplay(display);
}

// Waits until the pointer's cursor is one of `names`: during a drag the program shows by it whether the place it
// last heard of takes the drop.
bool waitForCursor(RunningProgram &program, const std::set<std::string> &names)
{
    return eventually([&] { return names.contains(program.cursorName()); });
}

// The program with the folder browser of one folder, and where its list lies in the window.
struct Browser
{
    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
    std::unique_ptr<RunningProgram> program;
    int listX = 0;
    int listY = 0;
    int listHeight = 0;
    int parentX = 0; // the header's Parent Folders button
    int parentY = 0;
    static constexpr int rowHeight = 38;

    void launch(const std::filesystem::path &root, int items, const std::string &autosaveDelay = "0.3")
    {
        RunningProgram::Options options;
        options.arguments = {root.string()};
        options.environment["QUORVEL_AUTOSAVE_DELAY"] = autosaveDelay;
        program = std::make_unique<RunningProgram>(options);
        ASSERT_TRUE(program->waitForWindow("Untitled.txt")) << logTail(program->log());
        ASSERT_TRUE(program->waitForLog("folderBrowserRootReadFinished items=" + std::to_string(items)))
            << logTail(program->log());
        program->focusWindow("Untitled.txt");
        ASSERT_TRUE(waitForList(0));
    }

    // How often the program said where the list lies: once each time the panel is attached to a window.
    size_t listsShown() const { return count("folderBrowserListShown"); }

    // Waits until the program says where the list lies after `shownBefore` such reports (the panel moved to
    // another tab's page, where the tab bar moves it down), and takes that place.
    bool waitForList(size_t shownBefore)
    {
        if (!eventually([&] { return listsShown() > shownBefore; })) {
            return false;
        }
        placeList();
        return true;
    }

    // Where the panel's list lies, as the program last said.
    void placeList()
    {
        const std::string log = program->log();
        const size_t last = log.rfind("folderBrowserListShown");
        std::smatch match;
        const std::string line =
            last == std::string::npos ? std::string() : log.substr(last, log.find('\n', last) - last);
        ASSERT_TRUE(std::regex_search(
            line, match, std::regex("height=(\\d+), listX=(\\d+), listY=(\\d+), parentX=(\\d+), parentY=(\\d+)")))
            << logTail(log);
        listHeight = std::stoi(match[1]);
        listX = std::stoi(match[2]);
        listY = std::stoi(match[3]);
        parentX = std::stoi(match[4]);
        parentY = std::stoi(match[5]);
    }

    // A click at (x, y) inside the titled window.
    void click(const std::string &window, int x, int y, unsigned button = 1, int count = 1)
    {
        const auto frame = program->windowFrame(window);
        ASSERT_TRUE(frame) << window;
        program->click(frame->x + x, frame->y + y, button, count);
    }

    // A click in the middle of the name area of row `row` (0 is the first).
    void clickRow(const std::string &window, int row, int count = 1, unsigned button = 1)
    {
        click(window, listX + 60, listY + rowHeight * row + rowHeight / 2, button, count);
    }

    // Waits until the window of `title` has its viewer ready and shown: until then its page takes no clicks (a
    // page in a web view can take seconds on a busy machine).
    bool waitUntilShown(const std::string &title) const
    {
        const std::regex shown("documentWindowRestorationFinished [^\\n]*title=" + title + "\\n");
        return eventually([&] { return std::regex_search(program->log(), shown); }, 60s);
    }

    // Row `row` of the list shows its name: something dark is drawn in its name area.
    bool rowIsDrawn(const RunningProgram::Frame &window, int row) const
    {
        const RunningProgram::Frame area{window.x + listX + 20, window.y + listY + rowHeight * row + 4, 160,
                                         rowHeight - 8};
        for (const uint32_t pixel : program->pixels(area)) {
            const int red = (pixel >> 16) & 0xFF;
            const int green = (pixel >> 8) & 0xFF;
            const int blue = pixel & 0xFF;
            if ((red * 299 + green * 587 + blue * 114) / 1000 < 120) {
                return true;
            }
        }
        return false;
    }

    // The name field of row `row` (the header's, for -1) is open: its focus frame's blue crosses the row right of
    // where the name begins.
    bool nameFieldIsOpen(const std::string &window, int row) const
    {
        const auto frame = program->windowFrame(window);
        if (!frame) {
            return false;
        }
        const RunningProgram::Frame line =
            row < 0 ? RunningProgram::Frame{frame->x + listX + 100, frame->y + parentY - rowHeight / 2, 1, rowHeight}
                    : RunningProgram::Frame{frame->x + listX + 150, frame->y + listY + rowHeight * row, 1, rowHeight};
        const auto pixels = program->pixels(line);
        return std::any_of(pixels.begin(), pixels.end(),
                           [](uint32_t pixel) { return (pixel & 0xFF) >= ((pixel >> 16) & 0xFF) + 40; });
    }

    bool waitForNameField(const std::string &window, int row) const
    {
        return eventually([&] { return nameFieldIsOpen(window, row); });
    }

    // Waits until the program has handled every event sent to it before: the header's item menu, asked for after
    // them with the right button, opens; Escape closes it again.
    void waitUntilHandled(const std::string &window)
    {
        const size_t before = count("folderBrowserMenuShown ");
        click(window, listX + 50, parentY, 3);
        ASSERT_TRUE(eventually([&] { return count("folderBrowserMenuShown ") > before; })) << logTail(program->log());
        const size_t closed = count("folderBrowserMenuClosed");
        program->pressKey(XK_Escape);
        ASSERT_TRUE(eventually([&] { return count("folderBrowserMenuClosed") > closed; })) << logTail(program->log());
    }

    size_t count(const std::string &text) const
    {
        const std::string log = program->log();
        size_t found = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++found;
        }
        return found;
    }
};

TEST(FolderBrowserUi, AFolderOnTheCommandLineShowsItsTreeWhoseFilesOpenByReturnAndDoubleClick)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "project";
    browser.folder.write("project/zdir/inner.txt", "inner text");
    browser.folder.write("project/zdir/aaa.txt", "first");
    browser.folder.write("project/main.c", "int main(void) { return 0; /* colours */ }\n");
    browser.folder.write("project/notes.txt", "notes");
    browser.launch(root, 3);
    RunningProgram::screenshotForReview("folder-browser-launched");

    // Return on the folder row expands it; Down and Return open its first file next to the window.
    const auto first = browser.program->windowFrame("Untitled.txt");
    ASSERT_TRUE(first);
    browser.clickRow("Untitled.txt", 0);
    browser.program->pressKey(XK_Return);
    ASSERT_TRUE(eventually([&] { return browser.rowIsDrawn(*first, 3); })) << "the folder's rows are shown";
    browser.program->pressKey(XK_Down);
    browser.program->pressKey(XK_Return);
    ASSERT_TRUE(browser.program->waitForWindow("aaa.txt")) << logTail(browser.program->log());

    // Rows: zdir, aaa.txt, inner.txt, main.c. A double click on a file opens it in a new tab (the file took the
    // place of the untitled window, where the list stays).
    const size_t shown = browser.listsShown();
    browser.clickRow("aaa.txt", 3, 2);
    ASSERT_TRUE(browser.program->waitForWindow("main.c")) << logTail(browser.program->log());
    ASSERT_TRUE(browser.waitUntilShown("main.c")) << logTail(browser.program->log());
    ASSERT_TRUE(browser.waitForList(shown)) << "the panel moved to the new tab's page, below the tab bar";
    RunningProgram::screenshotForReview("folder-browser-beside-source");

    // A double click on a folder makes it the root; its files open from there.
    browser.clickRow("main.c", 0, 2);
    ASSERT_TRUE(eventually([&] { return browser.count("source=pinned") >= 2; })) << logTail(browser.program->log());
    const auto tab = browser.program->windowFrame("main.c");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(eventually([&] { return browser.rowIsDrawn(*tab, 1) && !browser.rowIsDrawn(*tab, 2); }))
        << "the new root's two rows are shown";
    browser.clickRow("main.c", 1, 2);
    ASSERT_TRUE(browser.program->waitForWindow("inner.txt")) << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-opened");
}

std::string listing(const std::filesystem::path &folder)
{
    std::string text;
    for (const auto &item : std::filesystem::recursive_directory_iterator(folder)) {
        text += item.path().string() + "\n";
    }
    return text;
}

// Clicks at (x, y) with `button` for a menu of the panel and then its item `label` where the program says the item
// lies once the menu is drawn.
// `whileShown`, when given, looks at the open menu first, given the rows that show an icon ("label@x,y;" with the
// icon's middle).
void chooseFromMenuAt(Browser &browser, const std::string &window, int x, int y, unsigned button,
                      const std::string &label, const std::string &screenshot = {},
                      const std::function<void(const std::string &icons)> &whileShown = {})
{
    const std::string shown = "folderBrowserMenuShown ";
    const size_t before = browser.count(shown);
    browser.click(window, x, y, button);
    ASSERT_TRUE(eventually([&] { return browser.count(shown) > before; }, 5s)) << logTail(browser.program->log());
    const std::string log = browser.program->log();
    const size_t start = log.rfind(shown);
    const std::string line = log.substr(start, log.find('\n', start) - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, std::regex("icons=(.*), items=(.*)$"))) << line;
    const std::string icons = match[1];
    const std::string items = match[2];
    const std::regex item("(?:^|;)" + label + "@(-?\\d+),(-?\\d+);");
    ASSERT_TRUE(std::regex_search(items, match, item)) << label << " not in " << items;
    if (!screenshot.empty()) {
        RunningProgram::screenshotForReview(screenshot);
    }
    if (whileShown) {
        whileShown(icons);
    }
    const size_t closed = browser.count("folderBrowserMenuClosed");
    browser.click(window, std::stoi(match[1]), std::stoi(match[2]));
    ASSERT_TRUE(eventually([&] { return browser.count("folderBrowserMenuClosed") > closed; }, 5s))
        << logTail(browser.program->log());
}

// Opens the item menu of a row with the right button and chooses `label` in it.
void chooseFromItemMenu(Browser &browser, const std::string &window, int row, const std::string &label)
{
    chooseFromMenuAt(browser, window, browser.listX + 60,
                     browser.listY + Browser::rowHeight * row + Browser::rowHeight / 2, 3, label);
}

// The same for the header's menu (the root folder).
void chooseFromHeaderMenu(Browser &browser, const std::string &window, const std::string &label,
                          const std::string &screenshot = {})
{
    chooseFromMenuAt(browser, window, browser.listX + 50, browser.parentY, 3, label, screenshot);
}

// A double click on a file in a window of one tab: the first click opens the file in a new tab, whose tab bar moves
// the list down, so the second click comes down on the row above. It opens nothing more, whether it comes at a
// person's pace or the program gets to it only after the double-click time has passed (a busy machine).
TEST(FolderBrowserUi, ADoubleClickOnAFileOpensOnlyThatFileWhenItsNewTabMovesTheList)
{
    REQUIRE_DISPLAY();

    struct Case
    {
        const char *what;
        int doubleClickTime; // milliseconds; 0 leaves the toolkit's own
        bool busy;
    };

    for (const Case &test : {Case{"at a person's pace", 0, false}, Case{"on a busy machine", 6000, true}}) {
        SCOPED_TRACE(test.what);
        Browser browser;
        if (test.doubleClickTime) {
            const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
            std::filesystem::create_directories(config / "gtk-4.0");
            std::ofstream(config / "gtk-4.0" / "settings.ini")
                << "[Settings]\ngtk-double-click-time=" << test.doubleClickTime << "\n";
        }
        const auto root = browser.folder / "project";
        browser.folder.write("project/zdir/inner.txt", "inner text");
        browser.folder.write("project/zdir/aaa.txt", "first");
        browser.folder.write("project/main.c", "int main(void) { return 0; }\n");
        browser.folder.write("project/notes.txt", "notes");
        browser.launch(root, 3);
        const auto untitled = browser.program->windowFrame("Untitled.txt");
        ASSERT_TRUE(untitled);
        browser.clickRow("Untitled.txt", 0);
        browser.program->pressKey(XK_Return);
        ASSERT_TRUE(eventually([&] { return browser.rowIsDrawn(*untitled, 3); })) << "the folder's rows are shown";
        browser.program->pressKey(XK_Down);
        browser.program->pressKey(XK_Return);
        ASSERT_TRUE(browser.program->waitForWindow("aaa.txt")) << logTail(browser.program->log());

        // Rows: zdir, aaa.txt, inner.txt, main.c (the file took the place of the untitled window, where the list
        // stays).
        const auto frame = browser.program->windowFrame("aaa.txt");
        ASSERT_TRUE(frame);
        const size_t shown = browser.listsShown();
        const int x = frame->x + browser.listX + 60;
        const int y = frame->y + browser.listY + Browser::rowHeight * 3 + Browser::rowHeight / 2;
        if (!test.busy) {
            clickTwice(x, y, 170ms);
        } else {
            // The second click once the new tab shows the list lower, inner.txt's row under the pointer; the
            // program is held still from before it until well past the double-click time.
            const int listYBefore = browser.listY;
            const auto first = std::chrono::steady_clock::now();
            browser.program->click(x, y, 1, 1);
            ASSERT_TRUE(browser.program->waitForWindow("main.c")) << logTail(browser.program->log());
            ASSERT_TRUE(eventually([&] {
                browser.placeList();
                const auto tab = browser.program->windowFrame("main.c");
                return browser.listY >= listYBefore + Browser::rowHeight / 2 && tab && tab->x == frame->x &&
                       tab->y == frame->y;
            })) << logTail(browser.program->log());
            ASSERT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(test.doubleClickTime - 1000))
                << "the new tab took too long to show";
            ASSERT_EQ(kill(browser.program->pid(), SIGSTOP), 0);
            browser.program->click(x, y, 1, 1);
            std::this_thread::sleep_until(first + std::chrono::milliseconds(test.doubleClickTime + 500));
            ASSERT_EQ(kill(browser.program->pid(), SIGCONT), 0);
        }
        ASSERT_TRUE(browser.program->waitForWindow("main.c")) << logTail(browser.program->log());
        ASSERT_TRUE(browser.waitForList(shown)) << logTail(browser.program->log());
        browser.waitUntilHandled("main.c"); // the second click included
        const auto titles = browser.program->windowTitles();
        EXPECT_EQ(std::find(titles.begin(), titles.end(), "inner.txt"), titles.end())
            << logTail(browser.program->log());
        EXPECT_EQ(browser.program->log().find("zdir/inner.txt"), std::string::npos) << logTail(browser.program->log());
    }
}

TEST(FolderBrowserUi, CreatesRenamesDuplicatesAndTrashesItemsAndAnOpenFileFollowsItsRename)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "items";
    browser.folder.write("items/a.txt", "alpha\n");
    browser.launch(root, 1);
    auto exists = [](const std::filesystem::path &path) { return [path] { return std::filesystem::exists(path); }; };

    // A new folder's name is edited in place: Return commits the typed name.
    chooseFromItemMenu(browser, "Untitled.txt", 0, "New Folder");
    ASSERT_TRUE(eventually(exists(root / "untitled folder"))) << logTail(browser.program->log());
    ASSERT_TRUE(browser.waitForNameField("Untitled.txt", 0)) << logTail(browser.program->log());
    browser.program->type("made\n");
    ASSERT_TRUE(eventually(exists(root / "made"))) << logTail(browser.program->log());
    EXPECT_FALSE(std::filesystem::exists(root / "untitled folder"));
    RunningProgram::screenshotForReview("folder-browser-created");

    // Rows: made, a.txt. Duplicate makes "a copy.txt" beside it.
    chooseFromItemMenu(browser, "Untitled.txt", 1, "Duplicate");
    ASSERT_TRUE(eventually(exists(root / "a copy.txt"))) << logTail(browser.program->log());
    EXPECT_TRUE(test::waitForFileContents(root / "a copy.txt", "alpha\n"));
    RunningProgram::screenshotForReview("duplicated");

    // Escape leaves a new file's name as it was.
    chooseFromItemMenu(browser, "Untitled.txt", 1, "New File");
    ASSERT_TRUE(eventually(exists(root / "untitled.txt"))) << logTail(browser.program->log());
    ASSERT_TRUE(browser.waitForNameField("Untitled.txt", 3)) << logTail(browser.program->log());
    browser.program->type("zzz");
    browser.program->pressKey(XK_Escape);
    ASSERT_TRUE(eventually([&] { return !browser.nameFieldIsOpen("Untitled.txt", 3); })) << "the field closed";
    EXPECT_TRUE(std::filesystem::exists(root / "untitled.txt"));
    EXPECT_FALSE(std::filesystem::exists(root / "zzz.txt"));

    // Rows (in the file manager's order): made, a.txt, a copy.txt, untitled.txt. Move to Trash puts the copy in
    // the user's Trash.
    const auto trash = browser.environment.root() / "XDG_DATA_HOME" / "Trash" / "files";
    chooseFromItemMenu(browser, "Untitled.txt", 2, "Move to Trash");
    ASSERT_TRUE(eventually(exists(trash / "a copy.txt"))) << listing(browser.environment.root()) << listing(root);
    EXPECT_FALSE(std::filesystem::exists(root / "a copy.txt"));
    EXPECT_TRUE(std::filesystem::exists(root / "untitled.txt")) << "the name given up with Escape stayed";
    EXPECT_FALSE(std::filesystem::exists(root / "zzz.txt"));

    // Rows: made, a.txt, untitled.txt. An open file renamed in the panel keeps saving to its new name (the file
    // takes the place of the untitled window, where the list stays).
    browser.clickRow("Untitled.txt", 1);
    ASSERT_TRUE(browser.program->waitForWindow("a.txt")) << logTail(browser.program->log());
    chooseFromItemMenu(browser, "a.txt", 1, "Rename…");
    ASSERT_TRUE(browser.waitForNameField("a.txt", 1)) << logTail(browser.program->log());
    browser.program->type("b\n");
    ASSERT_TRUE(eventually(exists(root / "b.txt"))) << logTail(browser.program->log());
    ASSERT_TRUE(browser.program->waitForWindow("b.txt", 10s)) << logTail(browser.program->log());
    browser.click("b.txt", 700, 300);
    browser.program->pressKey(XK_End, false, true);
    browser.program->type("beta\n");
    EXPECT_TRUE(test::waitForFileContents(root / "b.txt", "alpha\nbeta\n")) << logTail(browser.program->log());
    EXPECT_FALSE(std::filesystem::exists(root / "a.txt"));
    RunningProgram::screenshotForReview("folder-browser-renamed");
}

// An open file moved to the Trash from its row's menu stays the window's file: the title bar says where it is, and
// Ctrl+S saves into it there instead of making it again at its old place.
TEST(FolderBrowserUi, AnOpenFileMovedToTheTrashInThePanelIsSavedWhereItIsNow)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "proj";
    browser.folder.write("proj/notes.txt", "old text\n");
    browser.launch(root, 1, "0"); // no autosaves: only Ctrl+S writes
    browser.clickRow("Untitled.txt", 0);
    ASSERT_TRUE(browser.program->waitForWindow("notes.txt")) << logTail(browser.program->log());
    ASSERT_TRUE(browser.waitUntilShown("notes.txt")) << logTail(browser.program->log());
    browser.placeList(); // the file took the untitled window's place, where the list stays

    chooseFromItemMenu(browser, "notes.txt", 0, "Move to Trash");
    const auto trashed = browser.environment.root() / "XDG_DATA_HOME" / "Trash" / "files" / "notes.txt";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(trashed); })) << listing(browser.environment.root());
    const std::string title = "notes.txt — " + DisplayName::folderOf(trashed);
    ASSERT_TRUE(browser.program->waitForWindow(title, 10s)) << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-open-file-trashed");

    browser.click(title, 700, 300);
    browser.program->pressKey(XK_End, false, true);
    browser.program->type("new line\n");
    browser.program->pressKey(XK_s, false, true);
    EXPECT_TRUE(test::waitForFileContents(trashed, "old text\nnew line\n")) << logTail(browser.program->log());
    EXPECT_FALSE(std::filesystem::exists(root / "notes.txt")) << "nothing is written at the old place";
    EXPECT_EQ(browser.program->windowTitles(), std::vector<std::string>{title});
}

TEST(FolderBrowserUi, ANameThatCannotBeUsedIsRefusedNamingWhatWasTyped)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "names";
    browser.folder.write("names/a.txt", "alpha\n");
    browser.launch(root, 1);

    // A slash makes no path of a name: the alert names the whole name as typed (the field's selection is the name
    // without its extension, so a/b.txt), and nothing is renamed.
    chooseFromItemMenu(browser, "Untitled.txt", 0, "Rename…");
    ASSERT_TRUE(browser.waitForNameField("Untitled.txt", 0)) << logTail(browser.program->log());
    browser.program->type("a/b\n");
    EXPECT_TRUE(browser.program->waitForLog(
        "alertShown message=Couldn’t Rename Item, secondaryText=The name “a/b.txt” can’t be used.\n", 10s))
        << logTail(browser.program->log());
    EXPECT_TRUE(browser.program->dismissAlert());
    EXPECT_EQ(test::readFile(root / "a.txt"), "alpha\n");
    EXPECT_FALSE(std::filesystem::exists(root / "a")) << listing(root);
}

TEST(FolderBrowserUi, ASecondSlowClickOnTheSelectedNameRenamesIt)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "slow";
    browser.folder.write("slow/dir/x.txt", "x");
    browser.folder.write("slow/a.txt", "a");
    browser.launch(root, 2);

    // A click selects the folder; a second click on its name, well after the double-click time (400 ms), opens the
    // field once that time has gone by since it was pressed; Return renames.
    const auto frame = browser.program->windowFrame("Untitled.txt");
    ASSERT_TRUE(frame);
    clickTwice(frame->x + browser.listX + 60, frame->y + browser.listY + Browser::rowHeight / 2, 900ms);
    ASSERT_TRUE(browser.waitForNameField("Untitled.txt", 0)) << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-click-to-rename");
    browser.program->type("renamed\n");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "renamed" / "x.txt"); }))
        << logTail(browser.program->log());
    EXPECT_FALSE(std::filesystem::exists(root / "dir"));
}

TEST(FolderBrowserUi, CtrlShiftFTogglesThePanelOfAFileWindowAndCtrlShiftNMakesAFolderInIt)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "shortcuts";
    browser.folder.write("shortcuts/a.txt", "alpha\n");
    RunningProgram::Options options;
    options.arguments = {(root / "a.txt").string()};
    browser.program = std::make_unique<RunningProgram>(options);
    auto &program = *browser.program;
    ASSERT_TRUE(program.waitForWindow("a.txt")) << logTail(program.log());
    ASSERT_TRUE(browser.waitUntilShown("a.txt")) << logTail(program.log());
    program.focusWindow("a.txt");
    EXPECT_EQ(browser.count("windowSidebarAttached"), 0u) << "a file alone opens without the folder browser";

    // The panel shows the file's folder.
    program.pressKey(XK_f, true, true);
    ASSERT_TRUE(program.waitForLog("folderBrowserRootReadFinished items=1")) << logTail(program.log());
    ASSERT_TRUE(browser.waitForList(0)) << logTail(program.log());
    RunningProgram::screenshotForReview("folder-browser-shortcut-shown");

    // Its new folder is made in that folder and named in place; Escape keeps the name.
    program.pressKey(XK_n, true, true);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "untitled folder"); }))
        << logTail(program.log());
    ASSERT_TRUE(browser.waitForNameField("a.txt", 0)) << logTail(program.log());
    program.pressKey(XK_Escape);
    ASSERT_TRUE(eventually([&] { return !browser.nameFieldIsOpen("a.txt", 0); })) << "the field closed";

    program.pressKey(XK_f, true, true);
    ASSERT_TRUE(eventually([&] { return browser.count("windowSidebarDetached") == 1; })) << logTail(program.log());
    RunningProgram::screenshotForReview("folder-browser-shortcut-hidden");

    // Without the panel the key passes on and makes nothing: the panel shown again afterwards reads the folder as
    // it was.
    program.pressKey(XK_n, true, true);
    const size_t logged = program.log().size();
    program.pressKey(XK_f, true, true);
    const std::string read = "folderBrowserRootReadFinished items=";
    ASSERT_TRUE(eventually([&] { return program.log().find(read, logged) != std::string::npos; }))
        << logTail(program.log());
    EXPECT_EQ(program.log().substr(program.log().find(read, logged) + read.size(), 2), "2,") << logTail(program.log());
    EXPECT_FALSE(std::filesystem::exists(root / "untitled folder 2")) << listing(root);
    EXPECT_EQ(test::readFile(root / "a.txt"), "alpha\n");
}

TEST(FolderBrowserUi, ThePanelsWidthAndPinnedFolderComeBackWithTheWindow)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "restored";
    browser.folder.write("restored/inner/x.txt", "x");
    browser.folder.write("restored/inner/y.txt", "y");
    browser.folder.write("restored/a.txt", "a");
    browser.launch(root, 2);
    auto shownWidth = [&] {
        const std::string log = browser.program->log();
        std::smatch match;
        const size_t last = log.rfind("folderBrowserListShown");
        const std::string line = log.substr(last, log.find('\n', last) - last);
        return std::regex_search(line, match, std::regex("width=(\\d+)")) ? std::stoi(match[1]) : 0;
    };
    const int before = shownWidth();
    ASSERT_GT(before, 100);

    // The divider at the panel's trailing edge is dragged 80 pixels wider; a double click pins the folder "inner".
    const auto frame = browser.program->windowFrame("Untitled.txt");
    ASSERT_TRUE(frame);
    const int dividerX = frame->x + browser.listX + before - 3;
    const int dividerY = frame->y + browser.listY + 300;
    browser.program->drag(dividerX, dividerY, dividerX + 80, dividerY, 200ms, 10);
    browser.clickRow("Untitled.txt", 0, 2);
    ASSERT_TRUE(browser.program->waitForLog("items=2, name=inner, readable=true, source=pinned"))
        << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-before-restoring");
    ASSERT_TRUE(test::exitedCleanly(browser.program->stop(SIGTERM))) << browser.program->exitDescription();
    const std::string store =
        test::readFile(browser.environment.root() / "XDG_STATE_HOME" / "quorvel" / "restoration.json");
    std::smatch stored;
    ASSERT_TRUE(std::regex_search(store, stored, std::regex(R"(folderBrowserWidth\\?": *(\d+))"))) << store;
    const int widened = std::stoi(stored[1]);
    EXPECT_NEAR(widened, before + 80, 2) << "the panel follows the pointer as its divider is dragged";

    // Started again without arguments: the window comes back with the panel as wide and on the same folder.
    RunningProgram::Options options;
    browser.program = std::make_unique<RunningProgram>(options);
    ASSERT_TRUE(browser.program->waitForWindow("Untitled.txt")) << logTail(browser.program->log());
    ASSERT_TRUE(browser.program->waitForLog("items=2, name=inner, readable=true, source=pinned"))
        << logTail(browser.program->log());
    ASSERT_TRUE(browser.program->waitForLog("folderBrowserListShown")) << logTail(browser.program->log());
    const int after = shownWidth();
    EXPECT_EQ(after, widened) << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-restored");
}

TEST(FolderBrowserUi, ARowDroppedOnAFolderMovesTheFileIntoIt)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "drops";
    browser.folder.write("drops/dest/kept.txt", "kept");
    browser.folder.write("drops/moved.txt", "moved");
    browser.launch(root, 2);

    // Rows: dest, moved.txt. The dragged row carries its file as a file list; the folder row takes it in.
    const auto frame = browser.program->windowFrame("Untitled.txt");
    ASSERT_TRUE(frame);
    const int x = frame->x + browser.listX + 60;
    const int source = frame->y + browser.listY + Browser::rowHeight * 3 / 2;
    const int target = frame->y + browser.listY + Browser::rowHeight / 2;
    ASSERT_TRUE(eventually([&] { return browser.rowIsDrawn(*frame, 1); })) << "the row is there to be dragged";

    // The button goes up only once the program has shown, through the pointer's cursor, that it answered a move
    // over the folder row (the dragged row takes nothing): a release it reads before that answer cancels the drag,
    // and the way ends over the folder row, so that is the last place the list heard of.
    RunningProgram &program = *browser.program;
    program.pressFirstButton(x, source);
    moveInSteps(program, x, source, x + 16, source, 4); // past the drag threshold, still over the dragged row
    ASSERT_TRUE(waitForCursor(program, {"dnd-none"})) << "the drag began: " << program.cursorName();
    moveInSteps(program, x + 16, source, x, target, 6);
    ASSERT_TRUE(waitForCursor(program, {"dnd-copy", "dnd-move"})) << "over the folder: " << program.cursorName();
    program.releaseFirstButton();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "dest" / "moved.txt"); }))
        << logTail(browser.program->log());
    EXPECT_FALSE(std::filesystem::exists(root / "moved.txt"));
    EXPECT_EQ(test::readFile(root / "dest" / "moved.txt"), "moved");
    EXPECT_EQ(test::readFile(root / "dest" / "kept.txt"), "kept");
}

// Most of the row band `fromEnd` rows above the end of the list shows the drop highlight's blue: the list is
// scrolled to its end, and the band is looked at right of the names.
bool bandIsHighlighted(Browser &browser, const RunningProgram::Frame &window, int fromEnd)
{
    const int middle =
        window.y + browser.listY + browser.listHeight - Browser::rowHeight * fromEnd - Browser::rowHeight / 2;
    const auto pixels = browser.program->pixels({window.x + browser.listX + 110, middle - 6, 80, 12});
    const auto bluish = std::count_if(pixels.begin(), pixels.end(), [](uint32_t pixel) {
        const int red = (pixel >> 16) & 0xFF;
        const int blue = pixel & 0xFF;
        return blue >= red + 25;
    });
    return !pixels.empty() && bluish * 10 >= static_cast<long>(pixels.size()) * 9;
}

TEST(FolderBrowserUi, ADropLandsOnTheHighlightedRowItCameToWhenHoveringOpensTheFolderAndTheListShifts)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "deep";
    for (int folder = 1; folder <= 8; ++folder) {
        std::filesystem::create_directories(root / ("a0" + std::to_string(folder)));
    }
    browser.folder.write("deep/dest/sub/inside.txt", "inside");
    for (int file = 10; file < 25; ++file) {
        browser.folder.write("deep/f" + std::to_string(file) + ".txt", "f");
    }
    browser.folder.write("deep/moved.txt", "moved");
    browser.launch(root, 25);

    // Rows: a01 … a08, dest, f10.txt … f24.txt, moved.txt. End scrolls the list to its end, which selects moved.txt:
    // a list that has been scrolled keeps the row in its middle in place when a folder above opens, so the rows
    // above it move up.
    const auto frame = browser.program->windowFrame("Untitled.txt");
    ASSERT_TRUE(frame);
    browser.clickRow("Untitled.txt", 0);
    browser.program->pressKey(XK_End);
    const auto band = [&](int fromEnd) {
        return frame->y + browser.listY + browser.listHeight - Browser::rowHeight * fromEnd - Browser::rowHeight / 2;
    };
    const int x = frame->x + browser.listX + 60;
    ASSERT_TRUE(eventually([&] {
        // The selected row's grey reaches right of its name.
        const auto pixels = browser.program->pixels({x + 80, band(0), 40, 1});
        return !pixels.empty() &&
               std::all_of(pixels.begin(), pixels.end(), [](uint32_t pixel) { return (pixel & 0xFF) < 0xF0; });
    })) << "the list is at its end";

    // moved.txt is dragged onto the collapsed folder dest and held still there.
    RunningProgram &program = *browser.program;
    program.pressFirstButton(x, band(0));
    moveInSteps(program, x, band(0), x + 16, band(0), 4);
    ASSERT_TRUE(waitForCursor(program, {"dnd-none"})) << "the drag began: " << program.cursorName();
    moveInSteps(program, x + 16, band(0), x, band(16), 8);
    ASSERT_TRUE(waitForCursor(program, {"dnd-copy", "dnd-move"})) << "over the folder: " << program.cursorName();

    // The folder opens under the still pointer and the list shifts: sub's row comes under the pointer, dest's row
    // moves one up and stays the highlighted target.
    ASSERT_TRUE(program.waitForLog("folderBrowserWatchStarted folder=dest")) << logTail(program.log());
    const bool highlighted = eventually([&] { return bandIsHighlighted(browser, *frame, 17); }, 10s);
    const bool pointedRowHighlighted = bandIsHighlighted(browser, *frame, 16);
    RunningProgram::screenshotForReview("folder-browser-drop-target");
    program.releaseFirstButton();
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(root / "dest" / "moved.txt") ||
               std::filesystem::exists(root / "dest" / "sub" / "moved.txt");
    })) << logTail(program.log());
    EXPECT_TRUE(std::filesystem::exists(root / "dest" / "moved.txt")) << listing(root);
    EXPECT_FALSE(std::filesystem::exists(root / "dest" / "sub" / "moved.txt")) << listing(root);
    EXPECT_TRUE(highlighted) << "the target's row is drawn as the target";
    EXPECT_FALSE(pointedRowHighlighted) << "the row that moved under the pointer is not";
}

TEST(FolderBrowserUi, TheRootIsRenamedInTheHeaderAndFilesChangedByOtherProgramsShowAndAreFollowed)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "proj";
    browser.folder.write("proj/a.txt", "alpha\n");
    browser.launch(root, 1);
    // The file takes the place of the untitled window, where the list stays.
    browser.clickRow("Untitled.txt", 0);
    ASSERT_TRUE(browser.program->waitForWindow("a.txt")) << logTail(browser.program->log());
    const auto frame = browser.program->windowFrame("a.txt");
    ASSERT_TRUE(frame);

    // A file made by another program shows up in the list.
    browser.folder.write("proj/made elsewhere.txt", "x");
    ASSERT_TRUE(browser.program->waitForLog("items=2, name=proj")) << logTail(browser.program->log());
    ASSERT_TRUE(eventually([&] { return browser.rowIsDrawn(*frame, 1); })) << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-watched");

    // The header's Rename… edits the root's name; Return renames the folder and the open file follows it.
    chooseFromHeaderMenu(browser, "a.txt", "Rename…", "folder-browser-header-menu");
    ASSERT_TRUE(browser.waitForNameField("a.txt", -1)) << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-root-rename");
    browser.program->type("renamed\n");
    const auto renamed = browser.folder / "renamed";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(renamed / "a.txt"); }))
        << logTail(browser.program->log());
    ASSERT_TRUE(browser.program->waitForLog("items=2, name=renamed")) << logTail(browser.program->log());
    browser.click("a.txt", 700, 300);
    browser.program->pressKey(XK_End, false, true);
    browser.program->type("beta\n");
    EXPECT_TRUE(test::waitForFileContents(renamed / "a.txt", "alpha\nbeta\n")) << logTail(browser.program->log());
    EXPECT_FALSE(std::filesystem::exists(root)) << "nothing is written at the old place";

    // Another program renames the open file: the window follows and the next save goes to the new name.
    std::filesystem::rename(renamed / "a.txt", renamed / "b.txt");
    ASSERT_TRUE(browser.program->waitForWindow("b.txt", 10s)) << logTail(browser.program->log());
    browser.program->type("gamma\n");
    EXPECT_TRUE(test::waitForFileContents(renamed / "b.txt", "alpha\nbeta\ngamma\n"))
        << logTail(browser.program->log());
    EXPECT_FALSE(std::filesystem::exists(renamed / "a.txt"));
    RunningProgram::screenshotForReview("folder-browser-followed-outside-rename");
}

TEST(FolderBrowserUi, LettersTypedInTheListSelectTheFirstRowWhoseNameBeginsWithThem)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "letters";
    browser.folder.write("letters/dir/inside.txt", "inside");
    browser.folder.write("letters/alpha.txt", "alpha");
    browser.folder.write("letters/Gamma.txt", "gamma");
    browser.folder.write("letters/gate.txt", "gate");
    browser.launch(root, 4);

    // "ga" typed at once is one prefix, whatever the case: not "a" for alpha.txt, and Gamma.txt before gate.txt.
    browser.clickRow("Untitled.txt", 0);
    browser.program->type("ga");
    browser.program->pressKey(XK_Return);
    ASSERT_TRUE(browser.program->waitForWindow("Gamma.txt")) << logTail(browser.program->log());
}

// The inodes of the folders the process watches through inotify.
std::set<unsigned long> watchedInodes(pid_t pid)
{
    std::set<unsigned long> inodes;
    const std::regex watch("^inotify wd:\\d+ ino:([0-9a-f]+)");
    std::error_code error;
    for (const auto &descriptor :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
        std::ifstream info(descriptor.path());
        std::string line;
        std::smatch match;
        while (std::getline(info, line)) {
            if (std::regex_search(line, match, watch)) {
                inodes.insert(std::stoul(match[1], nullptr, 16));
            }
        }
    }
    return inodes;
}

unsigned long inodeOf(const std::filesystem::path &path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? static_cast<unsigned long>(status.st_ino) : 0;
}

TEST(FolderBrowserUi, ASubfolderIsWatchedOnlyWhileExpandedAndDeletedFoldersLeaveTheirWatchAndRows)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "tree";
    browser.folder.write("tree/sub/inner.txt", "inner");
    browser.folder.write("tree/top.txt", "top");
    const auto sub = root / "sub";
    const unsigned long subInode = inodeOf(sub);
    browser.launch(root, 2);
    const auto watchedSub = [&] { return watchedInodes(browser.program->pid()).count(subInode) > 0; };
    EXPECT_FALSE(watchedSub());

    // Return on the folder row expands it, and its folder is watched; Return again collapses it, and the watch
    // goes.
    browser.clickRow("Untitled.txt", 0);
    browser.program->pressKey(XK_Return);
    ASSERT_TRUE(browser.program->waitForLog("folderBrowserWatchStarted folder=sub")) << logTail(browser.program->log());
    EXPECT_TRUE(eventually(watchedSub, 5s));
    browser.program->pressKey(XK_Return);
    ASSERT_TRUE(browser.program->waitForLog("folderBrowserWatchEnded folder=sub")) << logTail(browser.program->log());
    EXPECT_TRUE(eventually([&] { return !watchedSub(); }, 5s));

    // What another program added while it was collapsed shows once it is expanded again.
    browser.folder.write("tree/sub/added.txt", "added");
    browser.program->pressKey(XK_Return);
    ASSERT_TRUE(eventually([&] { return browser.count("folderBrowserWatchStarted folder=sub") == 2; }))
        << logTail(browser.program->log());
    const auto frame = browser.program->windowFrame("Untitled.txt");
    ASSERT_TRUE(frame);
    EXPECT_TRUE(eventually([&] { return browser.rowIsDrawn(*frame, 3); })) << "rows sub, added.txt, inner.txt, top.txt";
    RunningProgram::screenshotForReview("folder-browser-expanded-again");

    // Deleted by another program while expanded: its row and its watch go, the root's stays.
    std::filesystem::remove_all(sub);
    ASSERT_TRUE(browser.program->waitForLog("folderBrowserRootReadFinished items=1"))
        << logTail(browser.program->log());
    ASSERT_TRUE(eventually([&] { return browser.count("folderBrowserWatchEnded folder=sub") == 2; }))
        << logTail(browser.program->log());
    EXPECT_EQ(browser.count("folderBrowserWatchEnded folder=tree"), 0u);
    EXPECT_TRUE(watchedInodes(browser.program->pid()).count(inodeOf(root)));

    // The root itself deleted: the panel says it can't read it, and the rows of what was there are out of reach.
    browser.folder.write("tree/zz.txt", "zz");
    ASSERT_TRUE(eventually([&] { return browser.count("items=2, name=tree") == 2; }))
        << logTail(browser.program->log());
    std::filesystem::remove_all(root);
    ASSERT_TRUE(browser.program->waitForLog("items=0, name=tree, readable=false")) << logTail(browser.program->log());
    const size_t logged = browser.program->log().size();
    browser.clickRow("Untitled.txt", 1);
    browser.waitUntilHandled("Untitled.txt");
    RunningProgram::screenshotForReview("folder-browser-root-deleted");
    const auto titles = browser.program->windowTitles();
    EXPECT_EQ(std::find(titles.begin(), titles.end(), "zz.txt"), titles.end()) << logTail(browser.program->log());
    EXPECT_EQ(browser.program->log().find("zz.txt", logged), std::string::npos) << logTail(browser.program->log());
}

// A stand-in for the desktop's file manager on the private session bus: it records what it is asked, answers the
// methods it is told to, and can leave the bus.
class FakeFileManager
{
public:
    FakeFileManager()
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, &ready] {
            g_main_context_push_thread_default(m_context);
            GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            static const char *xml = "<node><interface name='org.freedesktop.FileManager1'>"
                                     "<method name='ShowFolders'><arg type='as' direction='in'/>"
                                     "<arg type='s' direction='in'/></method>"
                                     "<method name='ShowItems'><arg type='as' direction='in'/>"
                                     "<arg type='s' direction='in'/></method>"
                                     "<method name='ShowItemProperties'><arg type='as' direction='in'/>"
                                     "<arg type='s' direction='in'/></method>"
                                     "</interface></node>";
            GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
            static const GDBusInterfaceVTable table = {
                +[](GDBusConnection *, const char *, const char *, const char *, const char *method,
                    GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
                    auto *self = static_cast<FakeFileManager *>(data);
                    GVariantIter *uris = nullptr;
                    const char *startup = nullptr;
                    g_variant_get(parameters, "(as&s)", &uris, &startup);
                    std::string call = method;
                    const char *uri = nullptr;
                    while (g_variant_iter_next(uris, "&s", &uri)) {
                        call += std::string(" ") + uri;
                    }
                    g_variant_iter_free(uris);
                    std::lock_guard lock(self->m_mutex);
                    self->m_calls.push_back(call);
                    if (self->m_refused.count(method)) {
                        g_dbus_method_invocation_return_dbus_error(
                            invocation, "org.freedesktop.DBus.Error.NotSupported", "not here");
                    } else {
                        g_dbus_method_invocation_return_value(invocation, nullptr);
                    }
                },
                nullptr,
                nullptr,
                {}};
            m_registration = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                               node->interfaces[0], &table, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant *reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
            }
            ready.set_value();
            g_main_loop_run(m_loop);
            g_dbus_connection_unregister_object(bus, m_registration);
            GVariant *released = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                             "org.freedesktop.DBus", "ReleaseName",
                                                             g_variant_new("(s)", "org.freedesktop.FileManager1"),
                                                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (released) {
                g_variant_unref(released);
            }
            g_object_unref(bus);
            g_main_context_pop_thread_default(m_context);
        });
        started.wait();
    }

    ~FakeFileManager() { leave(); }

    void refuse(const std::string &method)
    {
        std::lock_guard lock(m_mutex);
        m_refused.insert(method);
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // Leaves the bus: from now on nobody answers.
    void leave()
    {
        if (m_thread.joinable()) {
            g_main_context_invoke(
                m_context,
                +[](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop *>(loop));
                    return G_SOURCE_REMOVE;
                },
                m_loop);
            m_thread.join();
        }
    }

private:
    GMainContext *m_context = g_main_context_new();
    GMainLoop *m_loop = g_main_loop_new(m_context, FALSE);
    guint m_registration = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::set<std::string> m_refused;
};

TEST(FolderBrowserUi, ShowInFileManagerAndGetInfoAskTheFileManagerAndSaySoWhenNoneAnswers)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "shown";
    browser.folder.write("shown/a.txt", "alpha\n");
    FakeFileManager fileManager;
    browser.launch(root, 1);
    const std::string uri = "file://" + (root / "a.txt").string();
    auto asked = [&](const std::string &call) {
        return eventually(
            [&] {
                const auto calls = fileManager.calls();
                return std::find(calls.begin(), calls.end(), call) != calls.end();
            },
            5s);
    };

    chooseFromItemMenu(browser, "Untitled.txt", 0, "Show in File Manager");
    EXPECT_TRUE(asked("ShowItems " + uri)) << ::testing::PrintToString(fileManager.calls());
    chooseFromItemMenu(browser, "Untitled.txt", 0, "Get Info in File Manager");
    EXPECT_TRUE(asked("ShowItemProperties " + uri)) << ::testing::PrintToString(fileManager.calls());

    // A file manager without a properties window shows the item in its folder instead.
    fileManager.refuse("ShowItemProperties");
    const size_t before = fileManager.calls().size();
    chooseFromItemMenu(browser, "Untitled.txt", 0, "Get Info in File Manager");
    ASSERT_TRUE(eventually([&] { return fileManager.calls().size() >= before + 2; }, 5s));
    EXPECT_EQ(fileManager.calls().back(), "ShowItems " + uri);
    EXPECT_TRUE(
        browser.program->waitForLog("folderBrowserShowInfoFailed code=org.freedesktop.DBus.Error.NotSupported"));

    // With no file manager on the bus the user is told.
    fileManager.leave();
    chooseFromItemMenu(browser, "Untitled.txt", 0, "Show in File Manager");
    EXPECT_TRUE(browser.program->waitForLog("alertShown message=Couldn’t Show Item in File Manager", 10s))
        << logTail(browser.program->log());
    EXPECT_TRUE(browser.program->waitForWindow("Quorvel", 10s));
    RunningProgram::screenshotForReview("folder-browser-no-file-manager");
}

// The open menu shows the folder icon's blue where it says the row `label` has its icon.
bool folderIconIsDrawn(Browser &browser, const std::string &window, const std::string &icons, const std::string &label)
{
    std::smatch match;
    const auto frame = browser.program->windowFrame(window);
    if (!frame || !std::regex_search(icons, match, std::regex("(?:^|;)" + label + "@(-?\\d+),(-?\\d+);"))) {
        return false;
    }
    const auto pixels =
        browser.program->pixels({frame->x + std::stoi(match[1]) - 6, frame->y + std::stoi(match[2]) - 6, 12, 12});
    return std::count_if(pixels.begin(), pixels.end(),
                         [](uint32_t pixel) { return (pixel & 0xFF) >= ((pixel >> 16) & 0xFF) + 40; }) >= 8;
}

TEST(FolderBrowserUi, ALeftClickOnTheFolderHeaderOpensTheParentFoldersMenuAndMenusShowTheirItemsIcons)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "outer" / "inner";
    browser.folder.write("outer/inner/sub/x.txt", "x");
    browser.folder.write("outer/inner/a.txt", "a");
    browser.launch(root, 2);

    // The item menu of the folder row sub is titled with its name and icon.
    chooseFromMenuAt(browser, "Untitled.txt", browser.listX + 60, browser.listY + Browser::rowHeight / 2, 3,
                     "Copy Path", "folder-browser-item-menu-of-a-folder", [&](const std::string &icons) {
                         EXPECT_TRUE(folderIconIsDrawn(browser, "Untitled.txt", icons, "sub")) << icons;
                     });
    // That of the file a.txt has its icon too.
    chooseFromMenuAt(browser, "Untitled.txt", browser.listX + 60, browser.listY + Browser::rowHeight * 3 / 2, 3,
                     "Copy Path", "folder-browser-item-menu-of-a-file",
                     [](const std::string &icons) { EXPECT_NE(icons.find("a.txt@"), std::string::npos) << icons; });

    // A click with the first button on the folder's name in the header: the menu of the folders above it, each
    // with its icon.
    chooseFromMenuAt(browser, "Untitled.txt", browser.listX + 50, browser.parentY, 1, "outer",
                     "folder-browser-parent-folders", [&](const std::string &icons) {
                         EXPECT_TRUE(folderIconIsDrawn(browser, "Untitled.txt", icons, "inner")) << icons;
                         EXPECT_TRUE(folderIconIsDrawn(browser, "Untitled.txt", icons, "outer")) << icons;
                     });
    EXPECT_TRUE(browser.program->waitForLog("items=1, name=outer, readable=true, source=pinned"))
        << logTail(browser.program->log());
}

TEST(FolderBrowserUi, OpenInTheParentFoldersMenuMakesTheChosenFilesFolderTheRootAndOpensTheFile)
{
    REQUIRE_DISPLAY();
    Browser browser;
    const auto root = browser.folder / "first";
    browser.folder.write("first/a.txt", "a");
    browser.folder.write("other/x.txt", "x");
    browser.folder.write("other/y.txt", "y");
    browser.launch(root, 1);

    chooseFromMenuAt(browser, "Untitled.txt", browser.parentX, browser.parentY, 1, "Open…");
    ASSERT_TRUE(browser.program->waitForWindow("Open", 10s)) << logTail(browser.program->log());
    // The chooser takes a typed path.
    browser.program->focusWindow("Open");
    browser.program->pressKey(XK_l, false, true);
    browser.program->type((browser.folder / "other" / "x.txt").string());
    browser.program->pressKey(XK_Return);
    ASSERT_TRUE(browser.program->waitForWindow("x.txt")) << logTail(browser.program->log());
    EXPECT_TRUE(browser.program->waitForLog("items=2, name=other, readable=true, source=pinned"))
        << logTail(browser.program->log());
    RunningProgram::screenshotForReview("folder-browser-open-chosen");
}

} // namespace
} // namespace quorvel
