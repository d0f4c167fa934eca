/*
 * Builds the tree of menus behind the menu bar and connects it to the objects that carry out its
 * actions. installMenu() makes the whole tree in one pass, keeps the menus and items that are
 * needed again later in members, and then hands the responders and the finished tree to the
 * platform layer. An item either names its receiver (this delegate, the document controller or the
 * application responder) or carries a null target and is known by its action name alone. Titles
 * and ticks set here are starting values that validateMenuItem() may replace. installMenuBar() is
 * the separate step that installs the platform hooks and the shortcut monitor.
 */
#include "App/AppDelegate.h"

#include "Configuration/AppConfiguration.h"
#include "Configuration/IndentationSettings.h"
#include "Documents/DocumentController.h"
#include "Platform/Bundle.h"
#include "Platform/DocumentDialogs.h"
#include "Platform/MenuBar.h"
#include "Platform/TypeRegistry.h"
#include "Platform/WidgetResponders.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

namespace {

using platform::KeyModifiers;
using platform::Menu;
using platform::MenuItem;

// A null target leaves the item without a fixed receiver. The item is returned so that callers can
// chain what this helper does not set: modifiers, tag, represented object or hidden state.
std::shared_ptr<MenuItem> addItem(Menu &menu, const std::string &title, const std::string &action,
                                  const std::string &key, platform::Responder *target)
{
    auto item = menu.addItem(title, action, key);
    item->setTarget(target);
    return item;
}

// A top-level menu: an untitled item in the main menu carrying a menu of that title.
std::shared_ptr<Menu> addTopLevelMenu(Menu &mainMenu, const std::string &title)
{
    auto menu = std::make_shared<Menu>(title);
    auto item = mainMenu.addItem(title, "", "");
    item->setSubmenu(menu);
    return menu;
}

// Returns the new submenu, not the item that carries it. A caller that needs the item takes
// items().back() at once, before anything else is appended to the menu.
std::shared_ptr<Menu> addSubmenu(Menu &menu, const std::string &title)
{
    auto submenu = std::make_shared<Menu>(title);
    menu.addItem(title, "", "")->setSubmenu(submenu);
    return submenu;
}

} // namespace

void AppDelegate::terminateApplication()
{
    // With no shared application the request is dropped.
    if (Application *application = Application::shared()) {
        application->terminate();
    }
}

void AppDelegate::installMenu()
{
    const std::string appName = Bundle::displayName;
    // The receivers are held as the base type, so that addItem() and the responder list at the end
    // of this method take them alike.
    platform::Responder *delegate = this;
    platform::Responder *controller = &m_documentController;
    platform::Responder *application = &m_applicationResponder;

    m_mainMenu = std::make_shared<Menu>();

    // The application menu.
    auto appMenu = addTopLevelMenu(*m_mainMenu, appName);
    addItem(*appMenu, "About " + appName, "showAbout:", "", delegate);
    // Relaunch, Reload File and Force Reload share the key r and differ in their modifiers.
    // reloadShortcutAction() compares key events with the same relaunchModifiers and
    // forceReloadModifiers, so menu and monitor stay in step as long as both use these constants.
    addItem(*appMenu, "Relaunch", "reload:", "r", delegate)->setKeyEquivalentModifierMask(relaunchModifiers);
    appMenu->addItem(MenuItem::separatorItem());
    // No desktop service menu exists on Linux: the item stays in the menu, hidden.
    addSubmenu(*appMenu, "Services");
    // The last item is the Services entry just appended; this has to run before the next separator
    // goes in.
    appMenu->items().back()->setHidden(true);
    appMenu->addItem(MenuItem::separatorItem());
    addItem(*appMenu, "Hide " + appName, "hide:", "h", application);
    // Other applications cannot be hidden on an X11 desktop, and "Show All" has nothing to show then.
    auto hideOthers = addItem(*appMenu, "Hide Others", "hideOtherApplications:", "h", application);
    hideOthers->setKeyEquivalentModifierMask(KeyModifiers::command | KeyModifiers::option);
    hideOthers->setHidden(true);
    addItem(*appMenu, "Show All", "unhideAllApplications:", "", application)->setHidden(true);
    appMenu->addItem(MenuItem::separatorItem());
    addItem(*appMenu, "Quit " + appName, "terminate:", "q", application);

    // File.
    auto fileMenu = addTopLevelMenu(*m_mainMenu, "File");
    addItem(*fileMenu, "New Window", "newWindow:", "n", controller);
    addItem(*fileMenu, "New Tab", "newWindowForTab:", "t", controller);
    // The new-file items send one and the same action; the document type in the represented object
    // is what tells them apart.
    const auto addNewFileItem = [&](const std::string &title, const std::string &type) {
        addItem(*fileMenu, title, "newDocumentWithStyle:", "", controller)->setRepresentedObject(type);
    };
    addNewFileItem("New HTML File", UTType::html);
    addNewFileItem("New JavaScript File", UTType::javaScript);
    addNewFileItem("New CSS File", AppConfiguration::cssType);
    addItem(*fileMenu, "Open…", "openDocument:", "o", controller);
    // Gets no entries here. The member keeps the menu within reach, and this object is its
    // delegate.
    m_recentDocumentsMenu = addSubmenu(*fileMenu, "Open Recent");
    m_recentDocumentsMenu->setDelegate(this);
    fileMenu->addItem(MenuItem::separatorItem());
    addItem(*fileMenu, "Save", "saveDocument:", "s", nullptr);
    addItem(*fileMenu, "Save As…", "saveDocumentAs:", "S", nullptr);
    addItem(*fileMenu, "Rename…", "renameDocument:", "", nullptr);
    addItem(*fileMenu, "Move To…", "moveDocument:", "", nullptr);
    addItem(*fileMenu, "Duplicate", "duplicateDocument:", "", nullptr);
    addItem(*fileMenu, "Revert to Saved", "revertToSavedFile:", "", nullptr);
    // The desktop has no standard share item: kept in place, hidden.
    addItem(*fileMenu, "Share", "", "", nullptr)->setHidden(true);
    addItem(*fileMenu, "Show In File Manager", "showInFinder:", "", delegate);
    fileMenu->addItem(MenuItem::separatorItem());
    addItem(*fileMenu, "Page Setup…", "runPageLayout:", "", nullptr);
    addItem(*fileMenu, "Print…", "printDocument:", "p", nullptr);
    addItem(*fileMenu, "Save to PDF…", "saveDocumentToPDF:", "", nullptr);
    fileMenu->addItem(MenuItem::separatorItem());
    addItem(*fileMenu, "Close", "performClose:", "w", nullptr);

    // Edit.
    auto editMenu = addTopLevelMenu(*m_mainMenu, "Edit");
    editMenu->setDelegate(this);
    // Undo, Redo, Cut and Paste go to the delegate under perform names, because web content may
    // have to answer first: validateMenuItem() asks activeHTMLUndoManager() or
    // activeMediaClipboardViewer() and falls back on the native undo:, redo:, cut: or paste:. Copy
    // and Select All carry no target instead.
    addItem(*editMenu, "Undo", "performUndo:", "z", delegate);
    addItem(*editMenu, "Redo", "performRedo:", "Z", delegate);
    editMenu->addItem(MenuItem::separatorItem());
    addItem(*editMenu, "Cut", "performCut:", "x", delegate);
    addItem(*editMenu, "Copy", "copy:", "c", nullptr);
    // Validation decides whether this item is enabled but does not unhide it.
    addItem(*editMenu, "Copy Soundtrack", "copySoundtrack:", "", delegate)->setHidden(true);
    addItem(*editMenu, "Paste", "performPaste:", "v", delegate);
    addItem(*editMenu, "Select All", "selectAll:", "a", nullptr);
    addItem(*editMenu, "Select Other Side", "selectOtherSide:", "e", delegate);
    editMenu->addItem(MenuItem::separatorItem());
    // The find items share one action, so the tag identifies the command and must stay unique
    // among them: 1 for Find, 12 for Find and Replace, 2 for Next, 3 for Previous.
    addItem(*editMenu, "Find…", "performFindPanelAction:", "f", nullptr)->setTag(1);
    auto findAndReplace = addItem(*editMenu, "Find and Replace…", "performFindPanelAction:", "f", nullptr);
    findAndReplace->setKeyEquivalentModifierMask(KeyModifiers::command | KeyModifiers::option);
    findAndReplace->setTag(12);
    addItem(*editMenu, "Find Next", "performFindPanelAction:", "g", nullptr)->setTag(2);
    addItem(*editMenu, "Find Previous", "performFindPanelAction:", "G", nullptr)->setTag(3);

    // Script: its items are enabled by its own update, not automatically.
    auto scriptMenu = addTopLevelMenu(*m_mainMenu, "Script");
    scriptMenu->setAutoenablesItems(false);
    scriptMenu->setDelegate(this);
    // The list is appended to below, so without this a second call would leave items of the former
    // menu in it.
    m_debuggerMenuItems.clear();
    auto inspector = addItem(*scriptMenu, "Show Inspector", "inspectWebPreview:", "i", delegate);
    inspector->setKeyEquivalentModifierMask(KeyModifiers::command | KeyModifiers::option);
    m_debuggerMenuItems.push_back(inspector);
    auto breakpoints = addItem(*scriptMenu, "Enable Breakpoints", "performScriptCommand:", "y", delegate);
    // The stored type must be exactly WebPreview::DebuggerCommand: validateMenuItem() reads it
    // back with any_cast, and with another type it would skip the title and leave the item
    // enabled.
    breakpoints->setRepresentedObject(WebPreview::DebuggerCommand::toggleBreakpoints);
    m_debuggerMenuItems.push_back(breakpoints);
    scriptMenu->addItem(MenuItem::separatorItem());
    addItem(*scriptMenu, "Reload File", "reloadWebPreview:", "r", delegate);
    // Keep this next to Reload File, whose alternate it is: both use the key r, and the modifiers
    // choose between them.
    auto forceReload = addItem(*scriptMenu, "Force Reload", "forceReloadFile:", "r", delegate);
    forceReload->setKeyEquivalentModifierMask(forceReloadModifiers);
    forceReload->setAlternate(true);
    // A status line rather than a command: validateMenuItem() replaces the title with the script's
    // status, or "No Script", and returns false either way.
    m_debuggerMenuItems.push_back(addItem(*scriptMenu, "Completed", "showScriptStatus:", "", delegate));

    struct DebuggerRow
    {
        const char *title;
        WebPreview::DebuggerCommand command;
        const char *key;
        KeyModifiers modifiers;
    };

    // Two keys serve four steps: shift turns Step Over (') into Step, and Step Into (;) into Step
    // Out. Titles and commands are paired by row, so rows can be moved without touching the loop.
    const DebuggerRow debuggerRows[] = {
        {"Pause", WebPreview::DebuggerCommand::pauseResume, "\\", KeyModifiers::command},
        {"Step", WebPreview::DebuggerCommand::stepNext, "'", KeyModifiers::command | KeyModifiers::shift},
        {"Step Over", WebPreview::DebuggerCommand::stepOver, "'", KeyModifiers::command},
        {"Step Into", WebPreview::DebuggerCommand::stepInto, ";", KeyModifiers::command},
        {"Step Out", WebPreview::DebuggerCommand::stepOut, ";", KeyModifiers::command | KeyModifiers::shift},
    };
    for (const auto &row : debuggerRows) {
        auto item = scriptMenu->addItem(row.title, "performScriptCommand:", row.key);
        item->setTarget(delegate);
        item->setRepresentedObject(row.command);
        item->setKeyEquivalentModifierMask(row.modifiers);
        m_debuggerMenuItems.push_back(item);
    }
    // Kept in a member because it marks where the debugger rows end and the settings begin.
    m_beforeScriptSettings = MenuItem::separatorItem();
    scriptMenu->addItem(m_beforeScriptSettings);
    addItem(*scriptMenu, "Web Debugging", "toggleWebDebugging:", "", delegate);
    auto reloadOnTyping = addSubmenu(*scriptMenu, "Reload on Typing");
    const char *const choices[] = {"Immediately", "After one second", "Disabled"};
    // The tag is the setting's value: validation ticks the item whose tag equals
    // reloadOnTypingChoice(), so a value of 2 ticks "Disabled". Reordering the titles would change
    // what a configured number means.
    for (int64_t index = 0; index < 3; ++index) {
        addItem(*reloadOnTyping, choices[index], "changeReloadOnTyping:", "", delegate)->setTag(index);
    }
    m_bookmarksMenu = addSubmenu(*scriptMenu, "Bookmarks");
    // Taken right after addSubmenu(), while the Bookmarks item is still the last one.
    m_bookmarkMenuItem = scriptMenu->items().back();
    m_bookmarksMenu->setDelegate(this);
    // Runs the update once by hand instead of waiting for the menu to open. Both bookmark members
    // and the delegate are set by now.
    menuNeedsUpdate(*m_bookmarksMenu);
    auto indentation = addSubmenu(*scriptMenu, "Indentation");
    addItem(*indentation, "Automatically Indent", "changeAutoIndentation:", "", delegate);
    auto indentBy = addSubmenu(*indentation, "Indent By");
    for (size_t row = 0; row < indentationUnits.size(); ++row) {
        // Sets the first two units apart from the rest. The position is fixed, so a reordered
        // indentationUnits table needs this number checked.
        if (row == 2) {
            indentBy->addItem(MenuItem::separatorItem());
        }
        // The unit is stored as a std::string because validation casts to that type; a string view
        // or character pointer would never match, and no unit would be ticked.
        addItem(*indentBy, std::string(indentationUnits[row].title), "changeIndentationUnit:", "", delegate)
            ->setRepresentedObject(std::string(indentationUnits[row].unit));
    }
    indentation->addItem(MenuItem::separatorItem());
    addItem(*indentation, "Indent Selection", "formatSelection:", "", delegate);
    addItem(*indentation, "Indent All", "formatEntireFile:", "", delegate);

    // Window: the window list follows these items when it opens.
    auto windowMenu = addTopLevelMenu(*m_mainMenu, "Window");
    platform::MainMenu::setWindowsMenu(windowMenu);
    addItem(*windowMenu, "Minimize", "performMiniaturize:", "m", nullptr);
    addItem(*windowMenu, "Zoom", "performZoom:", "", nullptr);
    auto folderBrowser = addItem(*windowMenu, "Show Folder Browser", "toggleFolderBrowser:", "f", delegate);
    folderBrowser->setKeyEquivalentModifierMask(KeyModifiers::command | KeyModifiers::shift);
    windowMenu->addItem(MenuItem::separatorItem());
    // Ctrl+Tab reaches the tabs from anywhere, also from a text view or a web page that keeps Ctrl+Page Down.
    addItem(*windowMenu, "Show Previous Tab", "selectPreviousTab:", "\t", nullptr)
        ->setKeyEquivalentModifierMask(KeyModifiers::command | KeyModifiers::shift);
    // Shares the tab key with Show Previous Tab, which adds shift; this item keeps the modifiers
    // it was created with.
    addItem(*windowMenu, "Show Next Tab", "selectNextTab:", "\t", nullptr);
    windowMenu->addItem(MenuItem::separatorItem());
    addItem(*windowMenu, "Bring All to Front", "arrangeInFront:", "", nullptr);

    // These calls come last, so that the tree is complete and the responders are registered when
    // the menu is handed over.
    platform::ResponderChain::setApplicationResponders({application, delegate, controller});
    platform::MainMenu::setMenu(m_mainMenu);
}

void AppDelegate::installMenuBar()
{
    platform::WidgetResponders::install();
    platform::installDocumentDialogs();
    platform::MenuBar::install(m_application.gtkApplication());
    // Returns at once if a monitor is already installed, so a repeated call does not handle a key
    // twice.
    installShortcutMonitor();
}

} // namespace quorvel
