// The main menu as the application builds it, and what it does for the windows of the moment: validation,
// dynamic menus, routing and the shortcuts outside the menu, with fake text viewers and web previews in real
// document windows (no display).

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "App/AboutPanel.h"
#include "App/AppDelegate.h"
#include "App/WindowSidebars.h"
#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentsFixture.h"
#include "Platform/Alert.h"
#include "Platform/Application.h"
#include "Platform/ApplicationResponder.h"
#include "Platform/Logger.h"
#include "Platform/UndoManager.h"
#include "Platform/UserDefaults.h"
#include "Viewers/SplitViewCoordinatingViewController.h"
#include "Viewers/TextCommandSource.h"
#include "Viewers/WebPreview.h"

namespace quorvel {
namespace {

using platform::KeyEvent;
using platform::Menu;
using platform::MenuItem;
using Mods = platform::KeyModifiers;
using Position = SplitViewLayout::Position;

// The window's own text viewer, with bookmarks and indentation the test sets.
class FakeTextViewer final
    : public test::RecordingViewer
    , public TextCommandSource
{
public:
    // Tests fill this by hand after the window is open. The menu reads it on opening, so a change
    // here shows after the next menuWillOpen and not before.
    std::vector<SavedBookmark> bookmarks;
    // The fake does not work out its own visibility. showSplit and showEditorPage set this flag to
    // match the layout they install, and a test that installs a viewer by another route has to
    // keep it in step itself.
    bool shown = true;
    // Indent Selection is switched off when this is false, while Indent All stays enabled; one
    // scenario below depends on that difference.
    bool editable = true;
    bool indents = true;
    // Calls are kept in the order they came in, with arguments folded into the text, so that one
    // vector comparison checks both what was called and when.
    std::vector<std::string> commands;

    std::vector<SavedBookmark> savedBookmarkEntries() const override { return bookmarks; }

    std::string bookmarkTitle(int64_t line) const override { return std::to_string(line) + ": line"; }

    void selectBookmark(int64_t line) override { commands.push_back("select:" + std::to_string(line)); }

    bool supportsIndentation() const override { return indents; }

    bool isEditable() const override { return editable; }

    void formatEntireFile() override { commands.push_back("formatEntireFile"); }

    void formatSelection() override { commands.push_back("formatSelection"); }

    bool isShownInWindow() const override { return shown; }
};

// A live preview or an editor page, answering what the menus ask with what the test sets.
class FakeWebPreview final
    : public test::RecordingViewer
    , public WebPreview
{
public:
    bool bridge = false;
    // One flag answers both hasVideoContainer and handlesMediaClipboard, so a page with a video
    // also claims the media clipboard. The clipboard actions themselves stay refused.
    bool video = false;
    // Setting this changes three answers at once: the script status title, debuggerIsPaused, and
    // whether the stepping commands can be performed.
    bool paused = false;
    bool breakpointsEnabled = false;
    std::vector<std::string> commands;

    Gtk::Widget *webView() const override { return nullptr; }

    bool bridgeEnabled() const override { return bridge; }

    bool hasVideoContainer() const override { return video; }

    bool allowsWebDebugging() const override { return true; }

    std::string reloadMenuTitle() const override { return "Reload Page"; }

    std::string inspectorMenuTitle() const override { return "Show Inspector"; }

    std::string scriptStatusTitle() const override { return paused ? "Line 3: Paused" : "Page: Completed"; }

    bool canPerformDebuggerCommand(DebuggerCommand command) const override
    {
        // Pausing and toggling breakpoints are possible at any time, while the remaining commands
        // need a paused script. With paused false, stepOver is refused; with paused true, it is
        // accepted.
        return command == DebuggerCommand::pauseResume || command == DebuggerCommand::toggleBreakpoints || paused;
    }

    void performDebuggerCommand(DebuggerCommand command) override
    {
        // The command is recorded without asking canPerformDebuggerCommand first. A step sent
        // while the script runs therefore still leaves "stepNext" in the list, which shows that
        // the menu passed it on.
        commands.push_back(std::string(rawValue(command)));
    }

    bool debuggerIsPaused() const override { return paused; }

    bool debuggerBreakpointsEnabled() const override { return breakpointsEnabled; }

    void toggleInspector() override { commands.push_back("toggleInspector"); }

    const Gtk::Window *inspectorWindow() const override { return nullptr; }

    bool handlesMediaClipboard() const override { return video; }

    bool canPerformMediaClipboard(MediaClipboardAction) const override { return false; }

    void performMediaClipboard(MediaClipboardAction) override {}

    bool canCopySoundtrack() const override { return false; }

    void copySoundtrack() override {}

    void sendIndentationState(const std::optional<std::string> &, bool, const std::optional<std::string> &) override
    {
        // The arguments are dropped and just the fact of the call is kept, so tests can check when
        // the state was sent but not what it contained.
        commands.push_back("sendIndentationState");
    }

    void reloadPreview() override { commands.push_back("reloadPreview"); }

    // The page always answers, so a reload reloads it in place.
    void checkResponsiveness(std::function<void(bool)> completion) override { completion(true); }

    // The replacement starts with default flags and an empty command list. Nothing is carried over
    // from this preview, so a test holding the old pointer would see no commands that reach the
    // new one.
    std::shared_ptr<ViewController> makeReplacement() override { return std::make_shared<FakeWebPreview>(); }

    void finishInitialRestoration() override {}

    void updatePreviewDocumentURL(const std::optional<std::filesystem::path> &) override {}

    void reloadOnTypingSettingDidChange() override { commands.push_back("reloadOnTypingSettingDidChange"); }

    void setPreviewIsWaitingForPermission(std::function<void()>) override {}
};

class MainMenuTest
    : public ::testing::Test
    , public test::DocumentsFixture
{
public:
    // The application object is a GTK application, which cannot exist without a display; nothing here draws.
    void SetUp() override
    {
        // gtk_init_check reports a missing display instead of ending the process. The skip leaves
        // SetUp at this point and the test body does not run, but the destructor still does, so it
        // has to cope with application and delegate being null.
        if (!gtk_init_check()) {
            GTEST_SKIP() << "no display for the application object";
        }
        // Preferences held in memory give each test the default settings and keep the user's own
        // out of it. They go in before the menu is built, and the checks for "After one second"
        // and "1 Tab" being ticked rest on those defaults.
        AppConfiguration::setPreferences(UserDefaults::inMemory());
        // The maker has to be in place before the first document is opened, because it decides
        // which text viewer a new document window gets.
        DocumentWindowController::setSourceViewerMaker([this] {
            auto viewer = std::make_shared<FakeTextViewer>();
            viewer->textUndo = true;
            // The callback is stored inside the viewer it refers to. It captures a raw pointer
            // because a shared one would make the viewer own itself and never be freed.
            viewer->onData = [raw = viewer.get()] {
                if (raw->delegate()) {
                    // Readiness is reported as soon as the data arrives, so a document does not
                    // wait for a real text view to load.
                    raw->delegate()->viewerDidBecomeReady(std::nullopt);
                }
            };
            // The fixture shares ownership, which lets a test read the recorded commands even
            // after a window has let go of its viewer. Viewers are appended as they are made, so
            // back() belongs to the newest document window.
            textViewers.push_back(viewer);
            // The window receives a wrapper, while the helpers below cast window.source() straight
            // to FakeTextViewer. Both have to lead to this same inner viewer, or the flags set by
            // a test would not reach the menus.
            return std::make_shared<test::FakeWindowTextViewer>(viewer);
        });
        application = std::make_unique<Application>();
        // The delegate is given references to the application and the document controller, so both
        // must exist before it and stay alive as long as it does.
        delegate = std::make_unique<AppDelegate>(*application, *controller);
        delegate->installMenu();
    }

    ~MainMenuTest() override
    {
        // The responders, the menus and the preferences are static state shared by the whole test
        // program. They are cleared here so that the next test does not meet objects belonging to
        // this one.
        platform::ResponderChain::setApplicationResponders({});
        platform::MainMenu::setMenu(nullptr);
        platform::MainMenu::setWindowsMenu(nullptr);
        AppConfiguration::setPreferences(nullptr);
        // Closing a document changes the controller's list, so the loop walks a copy.
        for (const auto &document : std::vector(controller->documents())) {
            controller->closeDocument(document);
        }
        // Left to member destruction, the delegate would go after m_splits and textViewers, which
        // are declared later and so destroyed earlier. Resetting it here makes it go first, while
        // the viewers, the application and the controller still exist.
        delegate.reset();
    }

    // A text document in a window of its own, made key.
    DocumentWindowController &openText(const std::string &name = "a.txt", const std::string &bytes = "text\n")
    {
        auto document = controller->openDocumentWithContentsOfURL(file(name, bytes), true).document;
        auto windowController = controllerOf(*document);
        // The menus look at the active window. Without this step a newly opened document would
        // leave them in the state they have with no window.
        windowController->window().makeKeyAndOrderFront();
        return *windowController;
    }

    // A split of the window's text viewer and a fake preview.
    std::shared_ptr<FakeWebPreview> showSplit(DocumentWindowController &window, Position position, bool bridge = false)
    {
        auto preview = std::make_shared<FakeWebPreview>();
        // Set before the preview is installed, so that whatever is asked of it during installation
        // already gets the final answer.
        preview->bridge = bridge;
        SplitViewLayout layout;
        layout.position = position;
        // The window's existing source becomes one side of the split and the preview the other.
        // Because the source is reused, commands such as Indent All still reach the viewer in
        // textViewers.
        auto split = std::make_shared<SplitViewCoordinatingViewController>(
            window.source(), nullptr, preview, nullptr, std::make_unique<test::PlainSplitView>(), layout);
        window.setViewer(split);
        auto *text = dynamic_cast<FakeTextViewer *>(window.source().get());
        // Position::full gives the whole window to the preview, so the text counts as hidden
        // there. Position::none is the opposite case: the preview is hidden and the text stays
        // shown.
        text->shown = position != Position::full;
        // Keeps the split alive for the rest of the test, even if the window is later given
        // another viewer.
        m_splits.push_back(split);
        return preview;
    }

    // Here the page replaces the window's viewer outright, with no split around it and the bridge
    // switched on. The text source still exists but is marked as not shown. The video flag is set
    // before installation for the same reason as bridge in showSplit.
    std::shared_ptr<FakeWebPreview> showEditorPage(DocumentWindowController &window, bool video)
    {
        auto preview = std::make_shared<FakeWebPreview>();
        preview->bridge = true;
        preview->video = video;
        window.setViewer(preview);
        dynamic_cast<FakeTextViewer *>(window.source().get())->shown = false;
        return preview;
    }

    Menu &topMenu(const std::string &title) const
    {
        // The match is on the submenu's title, and the first one found wins. A wrong name throws
        // with that name in the message, which is easier to trace than a crash on a null menu.
        for (const auto &item : delegate->mainMenu()->items()) {
            if (item->submenu() && item->submenu()->title() == title) {
                return *item->submenu();
            }
        }
        throw std::runtime_error("no menu " + title);
    }

    // The item of a menu path ("Script/Indentation/Indent By/1 Tab"), after the top-level menu opened.
    std::shared_ptr<MenuItem> open(const std::string &path)
    {
        // The path needs at least one slash. For a bare "File" the search finds none, slash + 1
        // wraps round to 0, and the code would go on to look for an item called "File" inside the
        // File menu.
        const auto slash = path.find('/');
        Menu *menu = &topMenu(path.substr(0, slash));
        // Opening the menu refreshes titles, enabled states and dynamic lists, so the path has to
        // use the titles of the moment. With a preview active the item is "Script/Reload Page",
        // and "Script/Reload File" throws.
        platform::MainMenu::menuWillOpen(*menu);
        std::string rest = path.substr(slash + 1);
        // Each round takes one piece of the path. For "Indentation/Indent By/1 Tab" the first two
        // rounds step into submenus and the third finds no further slash and returns the item.
        // Submenus get no opening call of their own.
        for (;;) {
            const auto next = rest.find('/');
            // With no slash left, next is npos and substr takes the whole remainder, so the last
            // piece needs no special handling.
            auto item = menu->itemWithTitle(rest.substr(0, next));
            if (!item) {
                throw std::runtime_error("no item " + path);
            }
            if (next == std::string::npos) {
                return item;
            }
            // A piece in the middle of a path has to name an item with a submenu, because the
            // pointer is used without a check in the next round.
            menu = item->submenu().get();
            rest = rest.substr(next + 1);
        }
    }

    // Declared before the delegate, so it is destroyed after it; the delegate holds a reference to
    // it.
    std::unique_ptr<Application> application;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<std::shared_ptr<FakeTextViewer>> textViewers;
    std::vector<std::shared_ptr<SplitViewCoordinatingViewController>> m_splits;
};

// Turns an item's argument into text for a row. The quotes make strings of spaces countable, so "2
// Spaces" and "3 Spaces" give visibly different rows.
std::string describeObject(const std::any &object)
{
    // The pointer form of any_cast returns null on a type mismatch instead of throwing, which lets
    // the types be tried in turn. The match is exact: a const char* stored in the any would not
    // count as a std::string.
    if (const auto *text = std::any_cast<std::string>(&object)) {
        std::string shown;
        for (char c : *text) {
            // A tab is written as a backslash and a t, so the argument of "2 Tabs" reads \t\t in a
            // row and in a failure message instead of as blank space.
            shown += c == '\t' ? std::string("\\t") : std::string(1, c);
        }
        return "\"" + shown + "\"";
    }
    if (const auto *command = std::any_cast<WebPreview::DebuggerCommand>(&object)) {
        return std::string(WebPreview::rawValue(*command));
    }
    // A value of an unexpected type gives "?", so the row fails to match instead of passing for an
    // item without an argument.
    return object.has_value() ? "?" : "";
}

TEST_F(MainMenuTest, TheMenuHoldsEveryItemInOrderWithItsKeyActionTargetAndArgument)
{
    // One row per item: path, title, action, key and modifiers, target, tag or object, hidden. "-" is a
    // separator; the target is the delegate, the document controller, the application or the responder chain.
    std::vector<std::string> rows;
    // A std::function is used because the lambda calls itself for submenus. The walk goes depth
    // first: an item's own row comes first, then the rows of its submenu, then its next sibling.
    std::function<void(const Menu &, const std::string &)> walk = [&](const Menu &menu, const std::string &path) {
        for (const auto &item : menu.items()) {
            if (item->isSeparatorItem()) {
                rows.push_back(path + " | -");
                continue;
            }
            // This is the fallback as well as the answer for an item without a target, so a target
            // of some unknown kind also reads as "chain".
            std::string target = "chain";
            if (item->target() == delegate.get()) {
                target = "delegate";
            } else if (item->target() == controller.get()) {
                // The application's responder is recognised by its type, since the fixture holds
                // no pointer to compare it with.
                target = "controller";
            } else if (dynamic_cast<platform::ApplicationResponder *>(item->target())) {
                target = "application";
            }
            std::string key;
            // Modifiers are written only together with a key, so a mask on an item without a
            // shortcut does not show up in its row.
            if (!item->keyEquivalent().empty()) {
                key = describe(item->keyEquivalentModifierMask()) + item->keyEquivalent();
            }
            std::string argument = describeObject(item->representedObject());
            // A tag replaces the represented object in the row, and a tag of 0 cannot be told from
            // none. That is why "Immediately" has an empty last column while "After one second"
            // shows "tag 1".
            if (item->tag() != 0) {
                argument = "tag " + std::to_string(item->tag());
            }
            const std::string action = item->submenu() ? ">" : item->action();
            // The target column is left empty for submenus and for items without an action. "Click
            // line number" therefore has no target in its row, although the variable still says
            // "chain".
            rows.push_back(path + " | " + item->title() + " | " + action + " | " + key + " | " +
                           (action.empty() || action == ">" ? "" : target) + " | " + argument +
                           (item->isHidden() ? " | hidden" : ""));
            if (item->submenu()) {
                walk(*item->submenu(), path.empty() ? item->title() : path + "/" + item->title());
            }
        }
    };
    // The empty starting path is what gives the top-level rows their leading " | ".
    walk(*delegate->mainMenu(), "");
    // clang-format off
    const std::vector<std::string> expected{
        " | Quorvel | > |  |  | ",
        "Quorvel | About Quorvel | showAbout: |  | delegate | ",
        "Quorvel | Relaunch | reload: | Ctrl+Alt+Super+r | delegate | ",
        "Quorvel | -",
        "Quorvel | Services | > |  |  |  | hidden",
        "Quorvel | -",
        "Quorvel | Hide Quorvel | hide: | Ctrl+h | application | ",
        "Quorvel | Hide Others | hideOtherApplications: | Ctrl+Alt+h | application |  | hidden",
        "Quorvel | Show All | unhideAllApplications: |  | application |  | hidden",
        "Quorvel | -",
        "Quorvel | Quit Quorvel | terminate: | Ctrl+q | application | ",
        " | File | > |  |  | ",
        "File | New Window | newWindow: | Ctrl+n | controller | ",
        "File | New Tab | newWindowForTab: | Ctrl+t | controller | ",
        "File | New HTML File | newDocumentWithStyle: |  | controller | \"public.html\"",
        "File | New JavaScript File | newDocumentWithStyle: |  | controller | \"com.netscape.javascript-source\"",
        "File | New CSS File | newDocumentWithStyle: |  | controller | \"public.css\"",
        "File | Open… | openDocument: | Ctrl+o | controller | ",
        "File | Open Recent | > |  |  | ", // filled when it opens
        "File | -",
        "File | Save | saveDocument: | Ctrl+s | chain | ",
        "File | Save As… | saveDocumentAs: | Ctrl+S | chain | ",
        "File | Rename… | renameDocument: |  | chain | ",
        "File | Move To… | moveDocument: |  | chain | ",
        "File | Duplicate | duplicateDocument: |  | chain | ",
        "File | Revert to Saved | revertToSavedFile: |  | chain | ",
        "File | Share |  |  |  |  | hidden",
        "File | Show In File Manager | showInFinder: |  | delegate | ",
        "File | -",
        "File | Page Setup… | runPageLayout: |  | chain | ",
        "File | Print… | printDocument: | Ctrl+p | chain | ",
        "File | Save to PDF… | saveDocumentToPDF: |  | chain | ",
        "File | -",
        "File | Close | performClose: | Ctrl+w | chain | ",
        " | Edit | > |  |  | ",
        "Edit | Undo | performUndo: | Ctrl+z | delegate | ",
        "Edit | Redo | performRedo: | Ctrl+Z | delegate | ",
        "Edit | -",
        "Edit | Cut | performCut: | Ctrl+x | delegate | ",
        "Edit | Copy | copy: | Ctrl+c | chain | ",
        "Edit | Copy Soundtrack | copySoundtrack: |  | delegate |  | hidden",
        "Edit | Paste | performPaste: | Ctrl+v | delegate | ",
        "Edit | Select All | selectAll: | Ctrl+a | chain | ",
        "Edit | Select Other Side | selectOtherSide: | Ctrl+e | delegate | ",
        "Edit | -",
        "Edit | Find… | performFindPanelAction: | Ctrl+f | chain | tag 1",
        "Edit | Find and Replace… | performFindPanelAction: | Ctrl+Alt+f | chain | tag 12",
        "Edit | Find Next | performFindPanelAction: | Ctrl+g | chain | tag 2",
        "Edit | Find Previous | performFindPanelAction: | Ctrl+G | chain | tag 3",
        " | Script | > |  |  | ",
        "Script | Show Inspector | inspectWebPreview: | Ctrl+Alt+i | delegate | ",
        "Script | Enable Breakpoints | performScriptCommand: | Ctrl+y | delegate | toggleBreakpoints",
        "Script | -",
        "Script | Reload File | reloadWebPreview: | Ctrl+r | delegate | ",
        "Script | Force Reload | forceReloadFile: | Ctrl+Shift+r | delegate | ",
        "Script | Completed | showScriptStatus: |  | delegate | ",
        "Script | Pause | performScriptCommand: | Ctrl+\\ | delegate | pauseResume",
        "Script | Step | performScriptCommand: | Ctrl+Shift+' | delegate | stepNext",
        "Script | Step Over | performScriptCommand: | Ctrl+' | delegate | stepOver",
        "Script | Step Into | performScriptCommand: | Ctrl+; | delegate | stepInto",
        "Script | Step Out | performScriptCommand: | Ctrl+Shift+; | delegate | stepOut",
        "Script | -",
        "Script | Web Debugging | toggleWebDebugging: |  | delegate | ",
        "Script | Reload on Typing | > |  |  | ",
        "Script/Reload on Typing | Immediately | changeReloadOnTyping: |  | delegate | ",
        "Script/Reload on Typing | After one second | changeReloadOnTyping: |  | delegate | tag 1",
        "Script/Reload on Typing | Disabled | changeReloadOnTyping: |  | delegate | tag 2",
        "Script | Bookmarks | > |  |  | ",
        "Script/Bookmarks | Click line number |  |  |  | ",
        "Script | Indentation | > |  |  | ",
        "Script/Indentation | Automatically Indent | changeAutoIndentation: |  | delegate | ",
        "Script/Indentation | Indent By | > |  |  | ",
        "Script/Indentation/Indent By | 1 Tab | changeIndentationUnit: |  | delegate | \"\\t\"",
        "Script/Indentation/Indent By | 2 Tabs | changeIndentationUnit: |  | delegate | \"\\t\\t\"",
        "Script/Indentation/Indent By | -",
        "Script/Indentation/Indent By | 1 Space | changeIndentationUnit: |  | delegate | \" \"",
        "Script/Indentation/Indent By | 2 Spaces | changeIndentationUnit: |  | delegate | \"  \"",
        "Script/Indentation/Indent By | 3 Spaces | changeIndentationUnit: |  | delegate | \"   \"",
        "Script/Indentation/Indent By | 4 Spaces | changeIndentationUnit: |  | delegate | \"    \"",
        "Script/Indentation/Indent By | 6 Spaces | changeIndentationUnit: |  | delegate | \"      \"",
        "Script/Indentation/Indent By | 8 Spaces | changeIndentationUnit: |  | delegate | \"        \"",
        "Script/Indentation | -",
        "Script/Indentation | Indent Selection | formatSelection: |  | delegate | ",
        "Script/Indentation | Indent All | formatEntireFile: |  | delegate | ",
        " | Window | > |  |  | ",
        "Window | Minimize | performMiniaturize: | Ctrl+m | chain | ",
        "Window | Zoom | performZoom: |  | chain | ",
        "Window | Show Folder Browser | toggleFolderBrowser: | Ctrl+Shift+f | delegate | ",
        "Window | -",
        "Window | Show Previous Tab | selectPreviousTab: | Ctrl+Shift+\t | chain | ",
        "Window | Show Next Tab | selectNextTab: | Ctrl+\t | chain | ",
        "Window | -",
        "Window | Bring All to Front | arrangeInFront: |  | chain | ",
    };
    // clang-format on
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(delegate->debuggerMenuItems().size(), 8u);
    // Index 3 is the Script menu, after the application menu, File and Edit. The alternate flag is
    // checked separately because a row does not record it, and the same goes for the automatic
    // enabling below.
    EXPECT_TRUE(delegate->mainMenu()->items()[3]->submenu()->itemWithTitle("Force Reload")->isAlternate());
    EXPECT_FALSE(topMenu("Script").autoenablesItems());
    // The addresses are compared, so the registered windows menu has to be the same object that
    // sits in the main menu and not an equal copy.
    EXPECT_EQ(platform::MainMenu::windowsMenu(), &topMenu("Window"));
}

// What the Script, Edit and File menus show for the windows of the moment.
struct MenuState
{
    std::string title;
    bool enabled;
    // Defaults to unchecked, so table entries give a third value just for the items that carry a
    // tick.
    bool checked = false;
};

TEST_F(MainMenuTest, ItemsAreEnabledRetitledAndCheckedForTheActiveWindow)
{
    struct Scenario
    {
        const char *name;
        // The steps reach the fixture through a MainMenuTest reference. This is why its members
        // are public: a test class derived from the fixture could not use protected members
        // through a reference to the base.
        std::function<void(MainMenuTest &)> setUp;
        // The key is the path as it reads after validation, so finding the item already proves
        // much of its title. Being a map, it is checked in sorted order and not in the order
        // written.
        std::map<std::string, MenuState> expected;
    };

    // clang-format off
    const std::map<std::string, MenuState> noWindow{
        {"Script/Show Inspector", {"Show Inspector", false}},
        {"Script/Enable Breakpoints", {"Enable Breakpoints", false}},
        {"Script/Reload File", {"Reload File", false}},
        {"Script/Force Reload", {"Force Reload", false}},
        {"Script/No Script", {"No Script", false}},
        {"Script/Pause", {"Pause", false}},
        {"Script/Step Over", {"Step Over", false}},
        {"Script/Bookmarks", {"Bookmarks", false}},
        {"Script/Reload on Typing", {"Reload on Typing", false}},
        {"Script/Reload on Typing/After one second", {"After one second", true, true}},
        {"Script/Indentation", {"Indentation", false}},
        {"Script/Indentation/Automatically Indent", {"Automatically Indent", true, true}},
        {"Script/Indentation/Indent By/1 Tab", {"1 Tab", true, true}},
        {"Script/Indentation/Indent By/4 Spaces", {"4 Spaces", true, false}},
        {"Script/Indentation/Indent All", {"Indent All", false}},
        {"Script/Indentation/Indent Selection", {"Indent Selection", false}},
        {"Edit/Select Other Side", {"Select Other Side", false}},
        {"Edit/Undo", {"Undo", false}},
        {"File/Show In File Manager", {"Show In File Manager", false}},
        {"File/Revert to Saved", {"Revert to Saved", false}},
        {"File/Close", {"Close", false}},
        {"Window/Show Folder Browser", {"Show Folder Browser", false}},
    };
    // A scenario lists just the items it is about; others are not checked. The layouts matter as
    // much as the viewer's answers: with the preview alone, Pause is off although the fake says it
    // can pause. An editor page on the right has the bridge on, and both Bookmarks and Pause are
    // enabled.
    const std::vector<Scenario> scenarios{
        {"no document window", [](MainMenuTest &) {}, noWindow},
        {"a text document",
         [](MainMenuTest &t) { t.openText(); },
         {{"Script/Bookmarks", {"Bookmarks", true}},
          {"Script/Indentation", {"Indentation", true}},
          {"Script/Force Reload", {"Force Reload", false}},
          {"Script/Reload File", {"Reload File", false}},
          {"Script/Reload on Typing", {"Reload on Typing", false}},
          {"Script/Pause", {"Pause", false}},
          {"Script/Indentation/Indent All", {"Indent All", true}},
          {"Script/Indentation/Indent Selection", {"Indent Selection", true}},
          {"File/Show In File Manager", {"Show In File Manager", true}},
          {"File/Revert to Saved", {"Revert to Saved", true}},
          {"File/Close", {"Close", true}},
          {"Window/Show Folder Browser", {"Show Folder Browser", true}},
          {"Edit/Select Other Side", {"Select Other Side", false}}}},
        {"a text document whose folder browser is shown",
         [](MainMenuTest &t) { t.delegate->windowSidebars().setFolderBrowserVisible(true, t.openText()); },
         {{"Window/Hide Folder Browser", {"Hide Folder Browser", true}}}},
        {"a text view that cannot be edited",
         [](MainMenuTest &t) { t.openText(); t.textViewers.back()->editable = false; },
         {{"Script/Indentation/Indent All", {"Indent All", true}},
          {"Script/Indentation/Indent Selection", {"Indent Selection", false}}}},
        {"an HTML preview beside its source",
         [](MainMenuTest &t) { t.showSplit(t.openText("a.html", "<p>"), Position::bottom); },
         {{"Script/Breakpoints", {"Breakpoints", true}},
          {"Script/Reload Page", {"Reload Page", true}},
          {"Script/Force Reload", {"Force Reload", true}},
          {"Script/Page: Completed", {"Page: Completed", false}},
          {"Script/Pause", {"Pause", true}},
          {"Script/Step Over", {"Step Over", false}},
          {"Script/Show Inspector", {"Show Inspector", true}},
          {"Script/Reload on Typing", {"Reload on Typing", true}},
          {"Edit/Select Other Side", {"Select Other Side", true}}}},
        {"a paused script",
         [](MainMenuTest &t) {
             auto preview = t.showSplit(t.openText("a.html", "<p>"), Position::bottom);
             // Changing the preview after it is installed is enough, because its answers are read
             // when the test opens the menu.
             preview->paused = true;
             preview->breakpointsEnabled = true;
         },
         {{"Script/Resume", {"Resume", true}},
          {"Script/Step Over", {"Step Over", true}},
          {"Script/Disable Breakpoints", {"Disable Breakpoints", true}},
          {"Script/Line 3: Paused", {"Line 3: Paused", false}}}},
        {"a preview whose pane is hidden",
         [](MainMenuTest &t) { t.showSplit(t.openText("a.html", "<p>"), Position::none); },
         {{"Script/Reload File", {"Reload File", false}},
          {"Script/Force Reload", {"Force Reload", false}},
          {"Script/Show Inspector", {"Show Inspector", false}},
          {"Script/Pause", {"Pause", false}},
          {"Script/Bookmarks", {"Bookmarks", true}},
          {"Edit/Select Other Side", {"Select Other Side", false}}}},
        {"a preview alone in its window",
         [](MainMenuTest &t) { t.showSplit(t.openText("a.html", "<p>"), Position::full); },
         {{"Script/Reload Page", {"Reload Page", true}},
          {"Script/Force Reload", {"Force Reload", true}},
          {"Script/Pause", {"Pause", false}},
          {"Script/Reload on Typing", {"Reload on Typing", false}},
          {"Script/Bookmarks", {"Bookmarks", false}}}},
        {"an editor page beside its source",
         [](MainMenuTest &t) { t.showSplit(t.openText("a.svg", "<svg/>"), Position::right, true); },
         {{"Script/Bookmarks", {"Bookmarks", true}},
          {"Script/Pause", {"Pause", true}}}},
    };
    // clang-format on
    for (const auto &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Scenarios run one after another on the same fixture, so each relies on the previous one
        // having left no document open. The settings are shared as well, and none of the steps
        // change them.
        scenario.setUp(*this);
        for (const auto &[path, state] : scenario.expected) {
            SCOPED_TRACE(path);
            std::shared_ptr<MenuItem> item;
            // A path that does not exist makes open throw. The assertion ends the test there, with
            // the scenario and path from the traces, before the null item would be used.
            ASSERT_NO_THROW(item = open(path));
            EXPECT_EQ(item->title(), state.title);
            EXPECT_EQ(item->isEnabled(), state.enabled);
            EXPECT_EQ(item->state() == MenuItem::State::on, state.checked);
        }
        // Returns to the state without windows for the next scenario. The viewers stay in
        // textViewers, so back() is still the right one after the next openText.
        for (const auto &document : std::vector(controller->documents())) {
            controller->closeDocument(document);
        }
    }
}

TEST_F(MainMenuTest, TheBookmarkListFollowsTheActiveWindowAndMovesBesideTheDebuggerForALivePreview)
{
    // Writes a menu as a list of titles, with "-" for a separator and " (off)" after a disabled
    // item, so one comparison covers order, titles and enabled states.
    const auto titles = [](const Menu &menu) {
        std::vector<std::string> result;
        for (const auto &item : menu.items()) {
            result.push_back(item->isSeparatorItem() ? "-" : item->title() + (item->isEnabled() ? "" : " (off)"));
        }
        return result;
    };
    EXPECT_EQ(titles(*delegate->bookmarksMenu()), std::vector<std::string>{"Click line number (off)"})
        << "filled once when the menu was built";

    auto &window = openText();
    // The viewer gets its bookmarks after the window opened, so the list is out of date until the
    // menu is told it will open.
    textViewers.back()->bookmarks = {{"id-3", 3}, {"id-9", 9}};
    platform::MainMenu::menuWillOpen(topMenu("Script"));
    EXPECT_EQ(titles(*delegate->bookmarksMenu()), (std::vector<std::string>{"3: line", "9: line"}));
    platform::MainMenu::performItem(*delegate->bookmarksMenu()->items()[1]);
    EXPECT_EQ(textViewers.back()->commands, std::vector<std::string>{"select:9"});

    // A bookmark removed after the menu was built does nothing.
    auto stale = delegate->bookmarksMenu()->items()[0];
    textViewers.back()->bookmarks.clear();
    platform::MainMenu::performItem(*stale);
    EXPECT_EQ(textViewers.back()->commands.size(), 1u);

    const auto scriptOrder = [&] { return titles(topMenu("Script")); };
    // The bridge is left off here, which makes this a live preview and not an editor page. The
    // move of the list is checked for this kind.
    showSplit(window, Position::bottom);
    platform::MainMenu::menuWillOpen(topMenu("Script"));
    const auto live = scriptOrder();
    // Counting from 0 with the separator included, Step Out is item 10 of the Script menu. The
    // range from 10 up to but not including 13 therefore covers it and the two entries after it.
    EXPECT_EQ(std::vector<std::string>(live.begin() + 10, live.begin() + 13),
              (std::vector<std::string>{"Step Out (off)", "Breakpoints", "-"}))
        << "the list follows Step Out";
    EXPECT_EQ(delegate->bookmarksMenu()->title(), "Breakpoints");

    // Putting the plain source back as the viewer has to undo the move: the list returns to its
    // place between Reload on Typing and Indentation and gets its old title back.
    window.setViewer(window.source());
    platform::MainMenu::menuWillOpen(topMenu("Script"));
    const auto plain = scriptOrder();
    EXPECT_EQ(std::vector<std::string>(plain.end() - 3, plain.end()),
              (std::vector<std::string>{"Reload on Typing (off)", "Bookmarks", "Indentation"}));
    // The bookmarks were cleared earlier in this test, so the list falls back to its placeholder
    // item.
    EXPECT_EQ(titles(*delegate->bookmarksMenu()), std::vector<std::string>{"Click line number (off)"});
}

TEST_F(MainMenuTest, OpenRecentListsTheRecentFilesThenClearMenu)
{
    // The recent list is filled when the File menu opens, so the helper opens that menu before
    // reading the submenu.
    const auto recent = [&] {
        platform::MainMenu::menuWillOpen(topMenu("File"));
        std::vector<std::string> result;
        for (const auto &item : delegate->recentDocumentsMenu()->items()) {
            result.push_back(item->isSeparatorItem() ? "-" : item->title() + (item->isEnabled() ? "" : " (off)"));
        }
        return result;
    };
    EXPECT_EQ(recent(), std::vector<std::string>{"Clear Menu (off)"});
    // Both files have the same name in different folders, so their titles are equal and position
    // alone tells them apart.
    controller->noteNewRecentDocumentURL(file("one/same.txt", "1"));
    controller->noteNewRecentDocumentURL(file("two/same.txt", "2"));
    EXPECT_EQ(recent(), (std::vector<std::string>{"same.txt", "same.txt", "-", "Clear Menu"}));
    platform::MainMenu::performItem(*delegate->recentDocumentsMenu()->items()[1]);
    // The file opens on a later turn of the main loop, so the test keeps the loop running until
    // the controller knows the document.
    EXPECT_TRUE(test::spinUntil([&] { return controller->documentForURL(folder / "one/same.txt") != nullptr; }))
        << "the second item carries the older file (most recent first)";
    platform::MainMenu::performItem(*delegate->recentDocumentsMenu()->itemWithTitle("Clear Menu"));
    EXPECT_EQ(recent(), std::vector<std::string>{"Clear Menu (off)"});
}

TEST_F(MainMenuTest, CopySoundtrackShowsOnlyForAVideoEditorPage)
{
    // The item is fetched once and kept, so the checks below show that the same item is hidden and
    // shown again as the window changes.
    auto soundtrack = topMenu("Edit").itemWithAction("copySoundtrack:");
    platform::MainMenu::menuWillOpen(topMenu("Edit"));
    EXPECT_TRUE(soundtrack->isHidden());
    auto &window = openText("a.mp4", "....");
    // The file name stays the same in both halves, so the page's video flag is what makes the item
    // appear, and not the extension.
    showEditorPage(window, false);
    platform::MainMenu::menuWillOpen(topMenu("Edit"));
    EXPECT_TRUE(soundtrack->isHidden());
    showEditorPage(window, true);
    platform::MainMenu::menuWillOpen(topMenu("Edit"));
    EXPECT_FALSE(soundtrack->isHidden());
}

TEST_F(MainMenuTest, UndoGoesToTheDocumentForAWebViewerAndAlongTheResponderChainOtherwise)
{
    auto &window = openText();
    auto *document = window.document();
    int undone = 0;
    // The action is registered with the document's undo manager and not with the text viewer, so
    // the title shows which of the two the menu asked.
    document->undoManager()->registerUndo(this, [&] { ++undone; });
    document->undoManager()->setActionName("Crop");
    // The main loop does not turn during this test, so the group is closed by hand to make the
    // action ready to undo.
    document->undoManager()->endAutomaticGrouping();
    auto undo = open("Edit/Undo");
    EXPECT_EQ(undo->title(), "Undo") << "a text window: the text viewer would answer undo:, and it has no responder";
    EXPECT_FALSE(undo->isEnabled());

    showEditorPage(window, false);
    // The item fetched above is validated again after the viewer changed. "Undo Crop" combines the
    // command with the action name set on the document.
    platform::MainMenu::menuWillOpen(topMenu("Edit"));
    EXPECT_EQ(undo->title(), "Undo Crop");
    EXPECT_TRUE(undo->isEnabled());
    platform::MainMenu::performItem(*undo);
    EXPECT_EQ(undone, 1);
}

TEST_F(MainMenuTest, CommandsReachTheActiveWindowsViewersAndTheSettings)
{
    auto &window = openText("a.html", "<p>");
    auto preview = showSplit(window, Position::bottom);
    // Capturing starts after the window and the split are set up, so the counts below cover the
    // commands sent from here on.
    LogCapture log;
    platform::MainMenu::performItem(*open("Script/Indentation/Indent All"));
    // Both indenting commands act on the text side of the split, while the preview's list checked
    // further down holds two sendIndentationState entries ahead of the reload.
    platform::MainMenu::performItem(*open("Script/Indentation/Indent Selection"));
    EXPECT_EQ(textViewers.back()->commands, (std::vector<std::string>{"formatEntireFile", "formatSelection"}));
    platform::MainMenu::performItem(*open("Script/Reload Page"));
    platform::MainMenu::performItem(*open("Script/Step")); // disabled items still run when sent: the preview decides
    platform::MainMenu::performItem(*open("Script/Show Inspector"));
    EXPECT_EQ(preview->commands, (std::vector<std::string>{"sendIndentationState", "sendIndentationState",
                                                           "reloadPreview", "stepNext", "toggleInspector"}));
    EXPECT_EQ(log.events("webPreviewReloadRequested").size(), 1u);

    // Automatically Indent goes from "zero" to "fragment", from "fragment" to "off".
    AppConfiguration::setIndentationMode(IndentationMode::zero);
    platform::MainMenu::performItem(*open("Script/Indentation/Automatically Indent"));
    EXPECT_EQ(AppConfiguration::indentationMode(), IndentationMode::fragment);
    platform::MainMenu::performItem(*open("Script/Indentation/Automatically Indent"));
    EXPECT_EQ(AppConfiguration::indentationMode(), IndentationMode::off);
    platform::MainMenu::performItem(*open("Script/Indentation/Indent By/4 Spaces"));
    EXPECT_EQ(AppConfiguration::indentationUnit(), "    ");
    // The path is opened again so that the tick is worked out from the new setting; the item
    // performed above was validated before the change.
    EXPECT_TRUE(open("Script/Indentation/Indent By/4 Spaces")->state() == MenuItem::State::on);
    platform::MainMenu::performItem(*open("Script/Reload on Typing/Disabled"));
    // The choice stored is the item's tag, which is 2 for Disabled.
    EXPECT_EQ(AppConfiguration::reloadOnTypingChoice(), 2);
    EXPECT_EQ(log.events("reloadOnTypingChanged").size(), 1u);
}

TEST_F(MainMenuTest, TheWebDebuggingSwitchOffersARelaunchAndDeclinedItChangesOnlyTheSetting)
{
    openText("a.html", "<p>");
    std::vector<std::pair<platform::Alert::Shown, std::string>> offers;
    platform::Alert::setPresenter(
        {[&](const platform::Alert::Shown &shown, const std::string &confirmTitle, std::function<void(bool)> answered) {
             offers.emplace_back(shown, confirmTitle);
             // The answer is given at once and is a refusal, so no dialog is waited for and no
             // relaunch follows.
             answered(false);
         },
         [] {}, [] {}, nullptr});
    LogCapture log;
    // The setting starts off, so the first click turns it on and the second turns it off. The
    // order of the two values has to follow that.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        platform::MainMenu::performItem(*open("Script/Web Debugging"));
        EXPECT_EQ(AppConfiguration::webDebuggingEnabled(), enabled);
        // Checked first because back() on an empty vector is undefined.
        ASSERT_FALSE(offers.empty());
        EXPECT_EQ(offers.back().second, "Relaunch");
        EXPECT_EQ(offers.back().first.messageText, enabled ? "Web debugging starts when Quorvel starts again"
                                                           : "Web debugging stops when Quorvel starts again");
        EXPECT_NE(offers.back().first.informativeText.find("documents are saved"), std::string::npos);
        if (enabled) {
            // What the user's own programs could do, and that nobody else can.
            EXPECT_NE(offers.back().first.informativeText.find("any program you run can inspect Quorvel's pages"),
                      std::string::npos);
            EXPECT_NE(offers.back().first.informativeText.find("other users of this computer are refused"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(log.events("webDebuggingRelaunchOffer").size(), 2u);
    EXPECT_TRUE(log.events("reloadRequested").empty()) << "declined: the program goes on";
    // The presenter refers to the local offers vector, so it is removed before that vector goes
    // out of scope.
    platform::Alert::setPresenter({});
}

TEST_F(MainMenuTest, TheReloadShortcutsOutsideTheMenuAreClassifiedByExactModifiersAndTheWindow)
{
    struct Case
    {
        const char *name;
        // The third value, where given, marks a key held down. Holding Ctrl+R gives the same
        // action as a single press.
        KeyEvent event;
        const char *withoutPreview; // the action for a text window, "" for none
        const char *withPreview;    // for an HTML preview beside its source
    };

    // In this table command stands for Ctrl, option for Alt and control for Super. The modifiers
    // have to match exactly: Ctrl+Alt+R lacks Super and so gives no action.
    const Mods relaunch = Mods::command | Mods::option | Mods::control;
    // clang-format off
    const Case cases[] = {
        {"Ctrl+R",                {U'r', Mods::command},                "",                 "reloadWebPreview:"},
        {"Ctrl+R held down",      {U'r', Mods::command, true},          "",                 "reloadWebPreview:"},
        {"Ctrl+Shift+R",          {U'r', Mods::command | Mods::shift},  "forceReloadFile:", "forceReloadFile:"},
        {"Ctrl+Alt+Super+R",      {U'r', relaunch},                     "reload:",          "reload:"},
        {"Ctrl+Alt+R",            {U'r', Mods::command | Mods::option}, "",                 ""},
        {"Alt+R",                 {U'r', Mods::option},                 "",                 ""},
        {"Shift+R",               {U'r', Mods::shift},                  "",                 ""},
        {"Ctrl+N",                {U'n', Mods::command},                "",                 ""},
        {"Ctrl+Shift+N without a folder browser", {U'n', Mods::command | Mods::shift}, "", ""},
        {"a key without a character", {0, Mods::command},               "",                 ""},
    };
    // clang-format on
    auto &window = openText("a.html", "<p>");
    // The plain window has to come first, because the split is added to the same window and not
    // taken away again.
    for (bool withPreview : {false, true}) {
        if (withPreview) {
            showSplit(window, Position::bottom);
        }
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withPreview ? " with a preview" : ""));
            const std::string expected = withPreview ? c.withPreview : c.withoutPreview;
            EXPECT_EQ(delegate->reloadShortcutAction(c.event).value_or(""), expected);
            // The same event is first classified and then really handled, so the commands that
            // match are also started here.
            EXPECT_EQ(delegate->handleShortcut(c.event), !expected.empty()) << "consumed exactly when it acts";
        }
    }
    // Lets the commands started in the loop run now, so that their effects do not mix with the
    // calls counted further down.
    test::spinFor(std::chrono::milliseconds(50));

    // While a file is opened into the window nothing can be force-reloaded: Ctrl+Shift+R passes on.
    auto &text = openText("b.txt", "B");
    // The window counts as opening a file from here until endOpeningFile, and the same shortcut is
    // tried on both sides of that call.
    text.beginOpeningFile(folder / "c.txt");
    EXPECT_FALSE(delegate->handleShortcut({U'r', Mods::command | Mods::shift}));
    text.endOpeningFile();

    // The command runs on a later turn of the main loop, never inside the key handling.
    EXPECT_TRUE(delegate->handleShortcut({U'r', Mods::command | Mods::shift}));
    // The count is taken after the shortcut was handled. Had the command run inside the key
    // handling, its calls would already be included and the wait below would find nothing new.
    const size_t before = textViewers.back()->calls.size();
    EXPECT_TRUE(test::spinUntil([&] { return textViewers.back()->calls.size() > before; }));
    // The entry at index before is the first call made by the command. The viewer is disconnected
    // and then given "B", the contents of b.txt, again.
    EXPECT_EQ(textViewers.back()->calls[before], "disconnect");
    EXPECT_EQ(textViewers.back()->calls[before + 1], "data:B") << "the text viewer was installed again";
}

TEST_F(MainMenuTest, TheAboutPanelTakesItsCreditsAndNamesFromTheApplicationsInformation)
{
    struct Case
    {
        std::map<std::string, std::string> info;
        // The first field is the credits text: title and link joined by a line break, or whichever
        // of them exists. The link becomes a field of its own only when it is a web address with a
        // host, in upper or lower case. A mail address or one with an empty host stays as plain
        // text.
        AboutPanelOptions expected;
    };

    // clang-format off
    const Case cases[] = {
        {{}, {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {{{"QuorvelAboutLink", "https://example.org/q"}},
         {"https://example.org/q", "https://example.org/q", std::nullopt, std::nullopt, std::nullopt}},
        {{{"QuorvelAboutTitle", "Title\nSecond"}, {"QuorvelAboutLink", "HTTPS://example.org"}},
         {"Title\nSecond\nHTTPS://example.org", "HTTPS://example.org", std::nullopt, std::nullopt, std::nullopt}},
        {{{"QuorvelAboutTitle", "T"}, {"QuorvelAboutLink", "mailto:someone@example.org"}},
         {"T\nmailto:someone@example.org", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {{{"QuorvelAboutLink", "http:///path"}}, {"http:///path", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {{{"QuorvelAboutApplicationName", ""}, {"QuorvelAboutVersionLine", "Version 2"}},
         {"", std::nullopt, "", "Version 2", ""}},
    };
    // clang-format on
    for (const auto &c : cases) {
        // The options are read through a lookup function, so the test can supply them from a map.
        // A missing key gives nullopt, while a key with an empty value gives an empty string, and
        // the last case depends on that difference.
        const auto options = AboutPanelOptions::make([&](std::string_view key) -> std::optional<std::string> {
            // The key is copied into a string because this map's ordering cannot search with a
            // string_view.
            auto found = c.info.find(std::string(key));
            return found == c.info.end() ? std::nullopt : std::optional(found->second);
        });
        EXPECT_EQ(options, c.expected) << c.expected.credits;
    }
}

} // namespace
} // namespace quorvel
