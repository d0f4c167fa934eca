/*
 * Refreshes the menus whose contents depend on the active window or on saved lists.
 * menuNeedsUpdate() picks the menu and calls its updater, which reads the current state anew: the
 * bookmark and recent-document menus are emptied and refilled, while the Edit and Script menus
 * keep their items and change only visibility, titles, availability and position. Refilled items
 * carry the id or path that the matching command reads back.
 */
#include "App/AppDelegate.h"

#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

namespace {

using platform::Menu;
using platform::MenuItem;

} // namespace

void AppDelegate::menuNeedsUpdate(Menu &menu)
{
    // The bookmarks menu is recognised by identity because updateScriptMenu() changes its title.
    // The Edit menu is known by its soundtrack item, which is why updateEditMenu() can use that
    // item without a null test.
    if (menu.itemWithAction("copySoundtrack:")) {
        updateEditMenu(menu);
    } else if (&menu == m_bookmarksMenu.get()) {
        updateBookmarksMenu(menu);
    } else if (menu.title() == "Script") {
        updateScriptMenu(menu);
    } else if (&menu == m_recentDocumentsMenu.get()) {
        updateRecentDocumentsMenu(menu);
    }
}

void AppDelegate::updateEditMenu(Menu &menu)
{
    auto item = menu.itemWithAction("copySoundtrack:");
    auto active = m_documentController.activeWindowController();
    auto *viewer = active ? dynamic_cast<WebPreview *>(active->viewController().get()) : nullptr;
    item->setHidden(!(viewer && viewer->hasVideoContainer()));
}

void AppDelegate::updateBookmarksMenu(Menu &menu)
{
    menu.removeAllItems();
    DocumentWindowController *controller = activeWebPreviewController();
    if (TextCommandSource *source = controller ? controller->bookmarkSource() : nullptr) {
        for (const auto &bookmark : source->savedBookmarkEntries()) {
            auto item = menu.addItem(source->bookmarkTitle(bookmark.line), "jumpToBookmark:", "");
            item->setTarget(this);
            item->setRepresentedObject(bookmark.id);
        }
    }
    // Covers both a window without a bookmark source and a source with no bookmarks, so the menu
    // is not left empty.
    if (menu.numberOfItems() == 0) {
        menu.addItem("Click line number", "", "")->setEnabled(false);
    }
}

void AppDelegate::updateScriptMenu(Menu &menu)
{
    DocumentWindowController *controller = activeWebPreviewController();
    const bool sourcePresent = controller && controller->bookmarkSource();
    const bool webPreview = activeWebPreview() != nullptr;
    WebPreview *split = activeSplitWebPreview();
    // "Breakpoints" needs a split preview whose bridge is off; with the bridge on, or without such
    // a split, the name is "Bookmarks".
    const std::string listName = split && !split->bridgeEnabled() ? "Breakpoints" : "Bookmarks";
    const bool forceReloadPossible = controller && controller->canForceReloadFile();

    const auto updateAvailability = [this](const std::shared_ptr<MenuItem> &item, bool available) {
        if (!item) {
            return;
        }
        // An item with a submenu has no command to validate, so only the given availability
        // decides; any other item must also pass validateMenuItem().
        const bool valid = item->submenu() ? true : validateMenuItem(*item);
        item->setEnabled(available && valid);
    };

    for (const auto &item : m_debuggerMenuItems) {
        updateAvailability(item, split != nullptr);
    }
    updateAvailability(menu.itemWithAction("forceReloadFile:"), forceReloadPossible);
    updateAvailability(menu.itemWithAction("toggleWebDebugging:"), true);
    if (m_bookmarkMenuItem) {
        m_bookmarkMenuItem->setTitle(listName);
    }
    if (m_bookmarksMenu) {
        m_bookmarksMenu->setTitle(listName);
    }
    auto indentation = menu.itemWithTitle("Indentation");
    if (m_bookmarkMenuItem) {
        const MenuItem *anchor = listName == "Breakpoints" ? m_beforeScriptSettings.get() : indentation.get();
        const int64_t anchorIndex = menu.indexOfItem(anchor);
        const int64_t itemIndex = menu.indexOfItem(m_bookmarkMenuItem.get());
        // Moves the item directly before its anchor unless it is there already. With the item at 2
        // and the anchor at 6, removal shifts the anchor to 5, so its index is asked for again and
        // the item goes in at 5.
        if (anchorIndex >= 0 && itemIndex >= 0 && itemIndex + 1 != anchorIndex) {
            auto item = m_bookmarkMenuItem;
            menu.removeItem(*item);
            menu.insertItem(item, static_cast<size_t>(menu.indexOfItem(anchor)));
        }
    }
    updateAvailability(m_bookmarkMenuItem, sourcePresent);
    updateAvailability(menu.itemWithAction("reloadWebPreview:"), webPreview);
    updateAvailability(menu.itemWithTitle("Reload on Typing"), split != nullptr);
    updateAvailability(indentation, sourcePresent);
}

void AppDelegate::updateRecentDocumentsMenu(Menu &menu)
{
    menu.removeAllItems();
    const auto urls = m_documentController.recentDocumentURLs();
    for (const auto &url : urls) {
        auto item = menu.addItem(url.filename().string(), "openRecent:", "");
        item->setTarget(this);
        // The title shows only the file name, so two files of the same name look alike; the full
        // path kept here opens the right one.
        item->setRepresentedObject(url);
    }
    if (!urls.empty()) {
        menu.addItem(MenuItem::separatorItem());
    }
    auto clear = menu.addItem("Clear Menu", "clearRecentDocuments:", "");
    clear->setTarget(this);
    clear->setEnabled(!urls.empty());
}

} // namespace quorvel
