#include "App/AppDelegate.h"

#include "App/WindowSidebars.h"
#include "Documents/DocumentWindowController.h"
#include "FolderBrowser/FolderBrowserPanel.h"
#include "Platform/MainThread.h"
#include "Platform/Window.h"

namespace quorvel {

namespace {

using platform::KeyEvent;
using platform::KeyModifiers;

} // namespace

void AppDelegate::installShortcutMonitor()
{
    if (m_appShortcutMonitor) {
        return;
    }
    const auto alive = m_liveness.token();
    m_appShortcutMonitor = platform::KeyDispatch::addLocalMonitor(
        [this, alive](const KeyEvent &event) { return alive && handleShortcut(event); });
}

std::optional<std::string> AppDelegate::reloadShortcutAction(const KeyEvent &event) const
{
    if (event.key != U'r') {
        return std::nullopt;
    }
    if (event.modifiers == relaunchModifiers) {
        return "reload:";
    }
    if (event.modifiers == forceReloadModifiers) {
        DocumentWindowController *controller = activeWebPreviewController();
        return controller && controller->canForceReloadFile() ? std::optional<std::string>("forceReloadFile:")
                                                              : std::nullopt;
    }
    if (event.modifiers == KeyModifiers::command && activeWebPreview()) {
        return "reloadWebPreview:";
    }
    return std::nullopt;
}

FolderBrowserPanel *AppDelegate::newFolderShortcutTarget(const KeyEvent &event) const
{
    if (event.key != U'n' || event.modifiers != newFolderModifiers) {
        return nullptr;
    }
    platform::Window *window = platform::WindowSystem::shared().keyWindow();
    FolderBrowserPanel *panel = window ? m_windowSidebars->panel(*window) : nullptr;
    return panel && panel->canCreateItem() ? panel : nullptr;
}

bool AppDelegate::handleShortcut(const KeyEvent &event)
{
    // Command+Shift+N makes a folder in the folder browser of the window's tab group: with no folder-browser
    // panel open it passes on, as it does while a modal window runs (its keys never reach this monitor).
    if (newFolderShortcutTarget(event)) {
        // Holding the keys down makes one folder: the repeats are consumed.
        if (!event.isRepeat) {
            const auto alive = m_liveness.token();
            invokeOnMainContext([this, alive, event] {
                // The panel may have gone since the key press: look it up again.
                if (FolderBrowserPanel *panel = alive ? newFolderShortcutTarget(event) : nullptr) {
                    panel->newFolder();
                }
            });
        }
        return true;
    }
    auto action = reloadShortcutAction(event);
    if (!action) {
        return false;
    }
    // The command runs after this key has been handled, never inside the key handling.
    const auto alive = m_liveness.token();
    invokeOnMainContext([this, alive, action = *action] {
        if (alive) {
            platform::ResponderChain::sendAction(action, this, nullptr);
        }
    });
    return true;
}

} // namespace quorvel
