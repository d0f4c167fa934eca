#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/ApplicationState.h"
#include "Platform/Application.h"
#include "Platform/ApplicationResponder.h"
#include "Platform/DelayedCall.h"
#include "Platform/Error.h"
#include "Platform/KeyEvent.h"
#include "Platform/Liveness.h"
#include "Platform/Menu.h"
#include "Platform/Responder.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

class DocumentController;
class DocumentWindowController;
class FolderBrowserPanel;
class TabGroupObservations;
class WindowSidebars;

namespace platform {
class DocumentBase;
class UndoManager;
} // namespace platform

// The application's single delegate: launch, reopen, and the files the system asks the application to open,
// gathered for 100 ms and handed to the document controller as one batch. It builds the main menu and keeps its
// dynamic parts current, validates its items, routes their commands to the active window and watches the keys
// of the shortcuts that live outside the menu.
class AppDelegate final
    : public ApplicationDelegate
    , public platform::Responder
    , public platform::MenuDelegate
{
public:
    AppDelegate(Application &application, DocumentController &documentController);
    ~AppDelegate() override;

    DocumentController &documentController() const { return m_documentController; }

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void openFiles(const std::vector<std::string> &paths) override;
    void reopen() override;
    bool applicationShouldOpenUntitledFile() override;
    void openUntitledFile() override;

    // ---- Termination and relaunch ----
    // Quits at once when no document needs saving; otherwise autosaves the edited and untitled documents one
    // after another and quits when all succeeded. A failure, or a chain that takes longer than
    // terminationTimeout, cancels the quit and tells the user why: nothing is lost.
    TerminateReply applicationShouldTerminate() override;
    void applicationWillTerminate() override;
    // The Relaunch command: quits as above and starts the program again once this process has ended.
    void reload();

    static constexpr unsigned terminationTimeoutMilliseconds = 20000;
    // One shell word holding exactly `text`.
    static std::string shellQuote(std::string_view text);
    // The /bin/sh script that waits for this process to end (the end of the inherited descriptor 3) and then
    // starts `executable`.
    static std::string relaunchCommand(const std::filesystem::path &executable);

    // Called before the first document is opened or made: returns once the editor-page catalogue is loaded.
    void setCatalogueBarrier(std::function<void()> barrier) { m_catalogueBarrier = std::move(barrier); }

    std::vector<std::shared_ptr<DocumentWindowController>> documentWindows() const;

    // ---- Restoration of the window order and the tab groups ----
    using State = ApplicationState;

    void applicationWillEncodeRestorableState(platform::RestorationCoder &coder) override;
    void applicationDidDecodeRestorableState(const platform::RestorationCoder &coder) override;
    // Schedules finishWindowRestoration() on a later turn of the main loop.
    void didFinishRestoringWindows() override;
    // Re-forms the saved groups, orders the windows and lets every window finish its restoration.
    void finishWindowRestoration();

    // The record saved last or read at launch.
    const std::optional<State> &state() const { return m_state; }

    // ---- Main menu ----
    static constexpr platform::KeyModifiers relaunchModifiers =
        platform::KeyModifiers::command | platform::KeyModifiers::option | platform::KeyModifiers::control;
    static constexpr platform::KeyModifiers forceReloadModifiers =
        platform::KeyModifiers::command | platform::KeyModifiers::shift;
    static constexpr platform::KeyModifiers newFolderModifiers =
        platform::KeyModifiers::command | platform::KeyModifiers::shift;

    // Builds the main menu once and makes it the application's.
    void installMenu();
    // Shows the menu in the windows and routes their keys (the user interface's part of launching).
    void installMenuBar();

    const std::shared_ptr<platform::Menu> &mainMenu() const { return m_mainMenu; }

    const std::shared_ptr<platform::Menu> &recentDocumentsMenu() const { return m_recentDocumentsMenu; }

    const std::shared_ptr<platform::Menu> &bookmarksMenu() const { return m_bookmarksMenu; }

    const std::vector<std::shared_ptr<platform::MenuItem>> &debuggerMenuItems() const { return m_debuggerMenuItems; }

    // ---- Command routing: the objects commands are meant for, resolved afresh on every use ----
    DocumentWindowController *activeWebPreviewController() const;
    WebPreview *activeWebPreview() const;
    WebPreview *activeSplitWebPreview() const;
    WebPreview *activeMediaClipboardViewer() const;
    platform::UndoManager *activeHTMLUndoManager() const;

    // ---- Responder and menu delegate ----
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, platform::MenuItem *sender) override;
    bool validateMenuItem(platform::MenuItem &item) override;
    void menuNeedsUpdate(platform::Menu &menu) override;

    // ---- Shortcuts outside the menu ----
    // The key-down monitor: true consumes the event (its command runs on a later turn of the main loop).
    bool handleShortcut(const platform::KeyEvent &event);
    std::optional<std::string> reloadShortcutAction(const platform::KeyEvent &event) const;
    // The folder-browser panel that Command+Shift+N makes a folder in: the key window's group's, when it can.
    FolderBrowserPanel *newFolderShortcutTarget(const platform::KeyEvent &event) const;

    // The folder-browser panels of the tab groups.
    WindowSidebars &windowSidebars() const { return *m_windowSidebars; }

private:
    // ---- Commands (the menu items' actions); `sender` is the menu item, or null from a shortcut ----
    using Command = void (AppDelegate::*)(platform::MenuItem *sender);
    static const std::map<std::string_view, Command> &commands();
    void jumpToBookmark(platform::MenuItem *sender);
    void openRecent(platform::MenuItem *sender);
    void clearRecentDocuments(platform::MenuItem *sender);
    void showInFinder(platform::MenuItem *sender);
    void performCut(platform::MenuItem *sender);
    void performPaste(platform::MenuItem *sender);
    void performMediaOrNativeClipboard(WebPreview::MediaClipboardAction action, platform::MenuItem *sender);
    void copySoundtrack(platform::MenuItem *sender);
    void changeIndentationUnit(platform::MenuItem *sender);
    void changeAutoIndentation(platform::MenuItem *sender);
    void formatEntireFile(platform::MenuItem *sender);
    void formatSelection(platform::MenuItem *sender);
    void selectOtherSide(platform::MenuItem *sender);
    void reloadWebPreview(platform::MenuItem *sender);
    void forceReloadFile(platform::MenuItem *sender);
    void changeReloadOnTyping(platform::MenuItem *sender);
    void toggleWebDebugging(platform::MenuItem *sender);
    void showScriptStatus(platform::MenuItem *sender);
    void inspectWebPreview(platform::MenuItem *sender);
    void performScriptCommand(platform::MenuItem *sender);
    void performUndo(platform::MenuItem *sender);
    void performRedo(platform::MenuItem *sender);
    void showAbout(platform::MenuItem *sender);
    void toggleFolderBrowser(platform::MenuItem *sender);
    // Relaunch.
    void relaunch(platform::MenuItem *sender);
    // Enabled as the responder that would receive `nativeAction` validates an item titled like `item`.
    bool validateNativeAction(const std::string &nativeAction, const platform::MenuItem &item) const;
    void updateEditMenu(platform::Menu &menu);
    void updateBookmarksMenu(platform::Menu &menu);
    void updateScriptMenu(platform::Menu &menu);
    void updateRecentDocumentsMenu(platform::Menu &menu);
    void installShortcutMonitor();

    std::shared_ptr<platform::Menu> m_mainMenu;
    std::shared_ptr<platform::Menu> m_recentDocumentsMenu;
    std::shared_ptr<platform::Menu> m_bookmarksMenu;
    std::shared_ptr<platform::MenuItem> m_bookmarkMenuItem;
    std::vector<std::shared_ptr<platform::MenuItem>> m_debuggerMenuItems;
    std::shared_ptr<platform::MenuItem> m_beforeScriptSettings;
    std::optional<uint64_t> m_appShortcutMonitor;
    // The application object's place in the responder chain; it quits through the termination path.
    static void terminateApplication();
    platform::ApplicationResponder m_applicationResponder{terminateApplication};

    // Registers the window notifications the delegate follows.
    void observeWindowNotifications();

    void autosaveForTermination(std::vector<std::shared_ptr<platform::DocumentBase>> documents);
    void cancelTermination(const std::optional<Error> &error, const std::string &documentName);
    void scheduleRelaunch();
    void collectExternalURLs(const std::vector<std::filesystem::path> &urls);
    void waitForCatalogue();

    Application &m_application;
    DocumentController &m_documentController;
    std::vector<std::filesystem::path> m_pendingExternalURLs;
    DelayedCall m_pendingExternalOpen;
    bool m_holdsApplication = false;
    std::function<void()> m_catalogueBarrier;
    bool m_terminationIsPending = false;
    bool m_reloadIsRequested = false;
    uint64_t m_terminationChain = 0; // identifies the running autosave chain; a timed-out chain's answers are dropped
    DelayedCall m_terminationTimeout;
    std::optional<State> m_state;
    // From the end of restoring windows until the pass has run: the windows are not in their saved groups yet.
    bool m_windowRestorationIsPending = false;
    std::unique_ptr<TabGroupObservations> m_tabGroupObservations;
    uint64_t m_windowObserver = 0;
    std::unique_ptr<WindowSidebars> m_windowSidebars;
    Liveness m_liveness;
};

} // namespace quorvel
