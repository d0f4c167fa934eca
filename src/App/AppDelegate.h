#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Application.h"
#include "Platform/ApplicationResponder.h"
#include "Platform/DelayedCall.h"
#include "Platform/KeyEvent.h"
#include "Platform/Menu.h"
#include "Platform/Responder.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

class DocumentController;
class DocumentWindowController;

namespace platform {
class UndoManager;
}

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

    // Called before the first document is opened or made: returns once the editor-page catalogue is loaded.
    void setCatalogueBarrier(std::function<void()> barrier) { m_catalogueBarrier = std::move(barrier); }

    // The files the system handed over that wait for the next batch (for tests and diagnostics).
    const std::vector<std::filesystem::path> &pendingExternalURLs() const { return m_pendingExternalURLs; }

    std::vector<std::shared_ptr<DocumentWindowController>> documentWindows() const;

    // ---- Main menu ----
    static constexpr platform::KeyModifiers relaunchModifiers =
        platform::KeyModifiers::command | platform::KeyModifiers::option | platform::KeyModifiers::control;
    static constexpr platform::KeyModifiers forceReloadModifiers =
        platform::KeyModifiers::command | platform::KeyModifiers::shift;

    // Builds the main menu once and makes it the application's.
    void installMenu();
    // Shows the menu in the windows and routes their keys (the user interface's part of launching).
    void installMenuBar();

    const std::shared_ptr<platform::Menu> &mainMenu() const { return m_mainMenu; }

    const std::shared_ptr<platform::Menu> &recentDocumentsMenu() const { return m_recentDocumentsMenu; }

    const std::shared_ptr<platform::Menu> &bookmarksMenu() const { return m_bookmarksMenu; }

    const std::shared_ptr<platform::MenuItem> &bookmarkMenuItem() const { return m_bookmarkMenuItem; }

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
    void showScriptStatus(platform::MenuItem *sender);
    void inspectWebPreview(platform::MenuItem *sender);
    void performScriptCommand(platform::MenuItem *sender);
    void performUndo(platform::MenuItem *sender);
    void performRedo(platform::MenuItem *sender);
    void showAbout(platform::MenuItem *sender);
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

private:
    void collectExternalURLs(const std::vector<std::filesystem::path> &urls);
    void waitForCatalogue();

    Application &m_application;
    DocumentController &m_documentController;
    std::vector<std::filesystem::path> m_pendingExternalURLs;
    platform::DelayedCall m_pendingExternalOpen;
    bool m_holdsApplication = false;
    std::function<void()> m_catalogueBarrier;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quorvel
