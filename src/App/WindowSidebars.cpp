/*
 * Keeps one folder-browser panel per tab group in step with the windows, and carries file changes
 * between the panels and the open documents. Window notifications, panel callbacks and document
 * changes lead to synchronizeWindowSidebars, which rebuilds the map from tab group to panel out of
 * the settings held by the window controllers. Those controllers hold the lasting state
 * (visibility, root folder and width), so code here changes them first and then synchronizes.
 * Callbacks that may arrive late go through m_liveness, which the destructor ends before anything
 * else.
 */
#include "App/WindowSidebars.h"

#include <algorithm>

#include <glibmm/main.h>

#include "Configuration/AppConfiguration.h"
#include "Documents/Document.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindowController.h"
#include "FolderBrowser/FolderBrowserModel.h"
#include "FolderBrowser/FolderBrowserPanel.h"
#include "Platform/DocumentBase.h"
#include "Platform/MainThread.h"
#include "Platform/Window.h"

namespace quorvel {

using Path = std::filesystem::path;

WindowSidebars::WindowSidebars(DocumentController &documentController)
    : m_documentController(documentController)
{
    // The notification travels on as an int, and windowNotification casts it back.
    m_observer = platform::WindowSystem::shared().addObserver(
        m_liveness.guard([this](platform::WindowNotification notification, platform::Window &window) {
            windowNotification(static_cast<int>(notification), window);
        }));
    // This callback holds a plain pointer to this object, so the destructor has to clear it. It
    // offers a folder only while the window's panel is visible.
    Document::setSavePanelFolderFinder([this](const platform::Window &window) -> std::optional<Path> {
        const FolderBrowserPanel *shown = panel(window);
        return shown && shown->isVisible() ? shown->folder() : std::nullopt;
    });
    DocumentWindowController::setSidebarSynchronizer(m_liveness.guard([this] { synchronizeWindowSidebars(); }));
}

// Liveness ends first, so that guarded callbacks set off by the later steps, or still waiting on
// the main loop, no longer reach an object being torn down. The panels are detached from their
// windows before the map destroys them.
WindowSidebars::~WindowSidebars()
{
    m_liveness.end();
    Document::setSavePanelFolderFinder(nullptr);
    DocumentWindowController::setSidebarSynchronizer(nullptr);
    m_documentObservations.clear();
    platform::WindowSystem::shared().removeObserver(m_observer);
    for (auto &[key, panel] : m_windowSidebars) {
        panel->detach();
    }
}

void WindowSidebars::windowNotification(int kind, platform::Window &window)
{
    const auto notification = static_cast<platform::WindowNotification>(kind);
    if (notification == platform::WindowNotification::WillClose) {
        // The closing window may still be listed in its group at this point. Its number is noted
        // so that synchronizing passes it over, and the pass itself waits for a later turn of the
        // main loop.
        m_closingWindows.insert(window.number());
        invokeOnMainContext(m_liveness.guard([this] { synchronizeWindowSidebars(); }));
        return;
    }
    // With no panel anywhere, a notification matters only if its window asks for a folder browser.
    // This spares the full pass when the feature is not in use.
    if (m_windowSidebars.empty()) {
        bool wants = false;
        for (const auto &controller : m_documentController.documentWindows()) {
            if (&controller->window() == &window) {
                wants = controller->folderBrowserVisibility().value_or(false);
            }
        }
        if (!wants) {
            return;
        }
    }
    synchronizeWindowSidebars();
}

// Wires a new panel to this object. The callbacks find the controllers by window at the time of
// the call, so they keep working after the panel has moved to another window or group.
std::unique_ptr<FolderBrowserPanel> WindowSidebars::makePanel()
{
    auto panel = std::make_unique<FolderBrowserPanel>();
    panel->itemDidRename =
        m_liveness.guard([this](const Path &from, const Path &to) { folderBrowserItemDidRename(from, to); });
    panel->itemDidTrash = m_liveness.guard([this](const Path &item) { folderBrowserItemDidTrash(item); });
    panel->contentsDidChange = m_liveness.guard([this](const std::vector<Path> &urls) { recheckFolderBrowsers(urls); });
    // This callback must return an answer, so it tests the token itself. A token that tests false
    // permits the trashing without touching this object.
    panel->permitsTrash = [this, alive = m_liveness.token()](const Path &url) { return !alive || permitsTrash(url); };
    panel->openFiles = m_liveness.guard([this](const std::vector<Path> &urls, platform::Window &window) {
        for (const auto &controller : m_documentController.documentWindows()) {
            if (&controller->window() == &window) {
                m_documentController.openFolderBrowserFiles(urls, controller);
                return;
            }
        }
    });
    // The folder is set on every tab of the group before synchronizing; a tab left with the old
    // root could otherwise win the merge and bring it back.
    panel->changeFolder = m_liveness.guard([this](const std::optional<Path> &folder, platform::Window &window) {
        for (const auto &controller : groupControllers(window)) {
            controller->setFolderBrowserRoot(folder);
        }
        synchronizeWindowSidebars();
    });
    FolderBrowserPanel *raw = panel.get();
    // The raw pointer is to the panel that holds this callback. The new width is stored on every
    // tab and applied by attaching again, without a full pass.
    panel->changeWidth = m_liveness.guard([this, raw](double width, platform::Window &window) {
        for (const auto &controller : groupControllers(window)) {
            controller->setFolderBrowserWidth(width);
        }
        raw->attach(window, width);
    });
    panel->itemDidMoveElsewhere =
        m_liveness.guard([this](const Path &from, const Path &to) { itemDidMoveElsewhere(from, to); });
    return panel;
}

// Lists the controllers of the window's tab group in tab order, or just the window's own when it
// has no group. Windows still waiting for a folder to open count too, and a tab without a known
// controller is left out.
std::vector<std::shared_ptr<DocumentWindowController>>
WindowSidebars::groupControllers(const platform::Window &window) const
{
    std::vector<const platform::Window *> windows;
    if (const platform::TabGroup *group = window.tabGroup()) {
        windows.assign(group->windows().begin(), group->windows().end());
    } else {
        windows.push_back(&window);
    }
    auto controllers = m_documentController.documentWindows();
    for (const auto &pending : m_documentController.pendingFolderOpenWindows()) {
        if (std::find(controllers.begin(), controllers.end(), pending) == controllers.end()) {
            controllers.push_back(pending);
        }
    }
    std::vector<std::shared_ptr<DocumentWindowController>> result;
    for (const platform::Window *member : windows) {
        for (const auto &controller : controllers) {
            if (&controller->window() == member) {
                result.push_back(controller);
                break;
            }
        }
    }
    return result;
}

// Rebuilds the panel map from scratch: every old panel is unclaimed at first, each group that
// wants a panel takes a fitting one or gets a new one, and what remains is detached and destroyed.
void WindowSidebars::synchronizeWindowSidebars()
{
    // Attaching panels or changing controllers can lead back here. A nested call returns at once,
    // because the map is only partly filled during the pass.
    if (m_synchronizing) {
        return;
    }
    m_synchronizing = true;
    observeDocuments();
    auto candidates = m_documentController.documentWindows();
    for (const auto &pending : m_documentController.pendingFolderOpenWindows()) {
        if (std::find(candidates.begin(), candidates.end(), pending) == candidates.end()) {
            candidates.push_back(pending);
        }
    }
    // Groups that still have a window staying open. A panel under one of these keys may not be
    // handed to another group.
    std::set<const platform::TabGroup *> liveKeys;
    for (const auto &controller : candidates) {
        if (!m_closingWindows.count(controller->window().number())) {
            liveKeys.insert(controller->window().tabGroup());
        }
    }
    // The clear puts the moved-from map into a known empty state before it is filled again.
    auto unclaimed = std::move(m_windowSidebars);
    m_windowSidebars.clear();
    std::set<const platform::TabGroup *> handled;
    for (const auto &candidate : candidates) {
        platform::Window &window = candidate->window();
        const platform::TabGroup *group = window.tabGroup();
        // The closing test comes first, so a closing window does not mark its group as handled. If
        // w1 is closing and w2 shares its group, w1 is passed over and w2 still brings the group
        // in.
        if (m_closingWindows.count(window.number()) || !handled.insert(group).second) {
            continue;
        }
        std::vector<platform::Window *> members;
        for (platform::Window *member : group ? group->windows() : std::vector<platform::Window *>{&window}) {
            if (!m_closingWindows.count(member->number())) {
                members.push_back(member);
            }
        }
        if (members.empty()) {
            continue;
        }
        // The selected tab speaks for the group, unless it is closing; then the first remaining
        // member does.
        platform::Window *reference =
            group && group->selectedWindow() && std::count(members.begin(), members.end(), group->selectedWindow())
                ? group->selectedWindow()
                : members.front();
        const auto controllers = groupControllers(*reference);
        std::shared_ptr<DocumentWindowController> referenceController;
        for (const auto &controller : controllers) {
            if (&controller->window() == reference) {
                referenceController = controller;
            }
        }
        // Takes the first setting present, asking the reference window first and then the tabs in
        // order. The test is for presence, not truth: with nothing on the reference, false on the
        // next tab and true on the third, the result is false.
        auto merged = [&](auto read) {
            decltype(read(*controllers.front())) value;
            if (referenceController) {
                value = read(*referenceController);
            }
            for (const auto &controller : controllers) {
                if (!value) {
                    value = read(*controller);
                }
            }
            return value;
        };
        if (controllers.empty()) {
            continue;
        }
        const auto visibility = merged([](DocumentWindowController &c) { return c.folderBrowserVisibility(); });
        // No tab has ever been given a visibility, so the group is left without a panel and its
        // controllers unchanged.
        if (!visibility) {
            continue;
        }
        const auto root = merged([](DocumentWindowController &c) { return c.pinnedFolderBrowserRoot(); });
        const auto width = merged([](DocumentWindowController &c) { return c.folderBrowserWidth(); });
        // Writing the merged values back gives all tabs the same settings, so a tab that later
        // leaves the group takes them along.
        for (const auto &controller : controllers) {
            controller->setFolderBrowserWidth(width);
            controller->setFolderBrowserVisible(visibility);
            controller->setFolderBrowserRoot(root);
        }
        // A hidden group claims nothing, so a panel it had stays in unclaimed and is removed at
        // the end.
        if (!*visibility) {
            continue;
        }
        std::set<const platform::Window *> identities(members.begin(), members.end());
        std::unique_ptr<FolderBrowserPanel> panel;
        if (auto found = unclaimed.find(group); found != unclaimed.end()) {
            panel = std::move(found->second);
            unclaimed.erase(found);
        } else {
            // When windows regroup, the key changes although the windows are the same. A panel is
            // taken over if its old group is no longer live and it shares a window with this one;
            // if one tab is dragged out of a group that lives on, the panel stays with that group.
            for (auto other = unclaimed.begin(); other != unclaimed.end(); ++other) {
                const bool shares = std::any_of(other->second->members.begin(), other->second->members.end(),
                                                [&](const platform::Window *w) { return identities.count(w); });
                if (!liveKeys.count(other->first) && shares) {
                    panel = std::move(other->second);
                    unclaimed.erase(other);
                    break;
                }
            }
        }
        if (!panel) {
            panel = makePanel();
        }
        panel->members = identities;
        // A panel whose window cannot be seen is detached but kept in the map, so the same panel
        // can be attached again later.
        const bool seen = reference->isVisible() && !reference->isMiniaturized() && reference->alphaValue() > 0 &&
                          reference->contentView();
        if (!seen) {
            panel->detach();
        } else {
            std::optional<Path> active;
            if (referenceController) {
                // A file still being opened goes before the document's own, so the panel can
                // follow it before the document is there.
                active = referenceController->openingFileURL();
                if (!active && referenceController->document()) {
                    active = referenceController->document()->fileURL();
                }
            }
            panel->setFolder(root, active);
            panel->attach(*reference, width.value_or(FolderBrowserPanel::defaultWidth));
        }
        m_windowSidebars[group] = std::move(panel);
    }
    for (auto &[key, panel] : unclaimed) {
        panel->detach();
    }
    unclaimed.clear();
    m_synchronizing = false;
}

// Uses the same preference as the merge, selected tab first and then the others in tab order, but
// changes nothing. An empty result means that no tab has a setting.
std::optional<bool> WindowSidebars::folderBrowserVisibility(const platform::Window &window) const
{
    const platform::TabGroup *group = window.tabGroup();
    const platform::Window *reference = group && group->selectedWindow() ? group->selectedWindow() : &window;
    const auto controllers = groupControllers(window);
    for (const auto &controller : controllers) {
        if (&controller->window() == reference && controller->folderBrowserVisibility()) {
            return controller->folderBrowserVisibility();
        }
    }
    for (const auto &controller : controllers) {
        if (controller->folderBrowserVisibility()) {
            return controller->folderBrowserVisibility();
        }
    }
    return std::nullopt;
}

void WindowSidebars::toggleFolderBrowser()
{
    auto active = m_documentController.activeWindowController();
    if (!active) {
        return;
    }
    // A group without a setting counts as hidden, so its first toggle shows the browser.
    const bool visible = !folderBrowserVisibility(active->window()).value_or(false);
    for (const auto &controller : groupControllers(active->window())) {
        setFolderBrowserVisible(visible, *controller);
    }
    synchronizeWindowSidebars();
}

// Changes the controller only; the caller synchronizes once all tabs of the group are set.
void WindowSidebars::setFolderBrowserVisible(bool visible, DocumentWindowController &controller)
{
    if (!visible && AppConfiguration::resetFolderBrowserOnHide) {
        controller.setFolderBrowserRoot(std::nullopt);
    }
    controller.setFolderBrowserVisible(visible);
}

// Null means the group has no panel. A panel that is found may still be detached, which is why the
// save panel's folder finder also asks whether it is visible.
FolderBrowserPanel *WindowSidebars::panel(const platform::Window &window) const
{
    auto found = m_windowSidebars.find(window.tabGroup());
    return found == m_windowSidebars.end() ? nullptr : found->second.get();
}

void WindowSidebars::recheckFolderBrowsers(const std::vector<Path> &urls)
{
    // The set reads each folder once: changes to /a/b/x and /a/b/y give the single folder /a/b.
    // Relative paths are passed over.
    std::set<Path> folders;
    for (const auto &url : urls) {
        if (url.is_absolute()) {
            folders.insert(FolderBrowser::standardized(url).parent_path());
        }
    }
    for (auto &[key, panel] : m_windowSidebars) {
        panel->refreshCachedFolders(folders);
    }
}

// Moves roots and document files that the rename affects to their new paths before the panels are
// synchronized, so the pass already reads the new locations.
void WindowSidebars::folderBrowserItemDidRename(const Path &from, const Path &to)
{
    for (const auto &controller : m_documentController.documentWindows()) {
        if (auto root = controller->pinnedFolderBrowserRoot()) {
            if (auto mapped = FolderBrowser::pathAfterBrowserRename(*root, from, to)) {
                controller->setFolderBrowserRoot(*mapped);
            }
        }
    }
    // There is no file coordination between processes here: the open documents of this process learn their
    // file's new place from the browser, so they keep saving to it and their titles follow.
    for (const auto &document : m_documentController.documents()) {
        if (const auto &url = document->fileURL()) {
            if (auto mapped = FolderBrowser::pathAfterBrowserRename(*url, from, to)) {
                document->setFileURL(*mapped);
            }
        }
    }
    std::vector<FolderBrowserPanel *> panels;
    for (auto &[key, panel] : m_windowSidebars) {
        panels.push_back(panel.get());
    }
    for (FolderBrowserPanel *panel : panels) {
        panel->updateAfterRename(from, to);
    }
    synchronizeWindowSidebars();
}

void WindowSidebars::folderBrowserItemDidTrash(const Path &item)
{
    // Open files that went to the Trash with the item stay the documents' files there: their windows say so, and
    // their next saves go there instead of making the files again at their old places.
    for (const auto &document : m_documentController.documents()) {
        if (const auto &url = document->fileURL();
            url && FolderBrowser::isInside(FolderBrowser::standardized(*url), item)) {
            document->followTrashedFile();
        }
    }
    // A root that went with the item falls back to the folder that held it: with /p/src trashed, a
    // root of /p/src/lib becomes /p.
    for (const auto &controller : m_documentController.documentWindows()) {
        if (auto root = controller->pinnedFolderBrowserRoot(); root && FolderBrowser::isInside(*root, item)) {
            controller->setFolderBrowserRoot(FolderBrowser::standardized(item).parent_path());
        }
    }
    synchronizeWindowSidebars();
    // Collected after the synchronization, which can create and destroy panels.
    std::vector<FolderBrowserPanel *> panels;
    for (auto &[key, panel] : m_windowSidebars) {
        panels.push_back(panel.get());
    }
    for (FolderBrowserPanel *panel : panels) {
        panel->updateAfterTrash(item);
    }
}

// Refuses while a document with unsaved changes has its file inside the item. Edited documents
// without a file do not count.
bool WindowSidebars::permitsTrash(const Path &url) const
{
    for (const auto &document : m_documentController.documents()) {
        if (document->isDocumentEdited() && document->fileURL() && FolderBrowser::isInside(*document->fileURL(), url)) {
            return false;
        }
    }
    return true;
}

void WindowSidebars::observeDocuments()
{
    // Expired entries go first because the key is a bare address: a new document at a reused
    // address would otherwise seem to be observed already.
    std::erase_if(m_documentObservations, [](const auto &item) { return item.second.first.expired(); });
    for (const auto &document : m_documentController.documents()) {
        if (m_documentObservations.count(document.get())) {
            continue;
        }
        auto observation = document->observeFileURL(
            m_liveness.guard([this](const std::optional<Path> &from, const std::optional<Path> &to) {
                // Told from inside the document's change: the panels follow on the next turn.
                invokeOnMainContext(m_liveness.guard([this, from, to] { documentFileURLDidChange(from, to); }));
            }));
        m_documentObservations.emplace(
            document.get(), std::pair{std::weak_ptr<platform::DocumentBase>(document), std::move(observation)});
    }
}

// Paths are compared in standardized form, so a mere change of spelling does nothing. After a save
// from /a/x to /b/x, both /a and /b are refreshed.
void WindowSidebars::documentFileURLDidChange(const std::optional<Path> &from, const std::optional<Path> &to)
{
    const auto standardFrom = from ? std::optional<Path>(FolderBrowser::standardized(*from)) : std::nullopt;
    const auto standardTo = to ? std::optional<Path>(FolderBrowser::standardized(*to)) : std::nullopt;
    if (standardFrom == standardTo) {
        return;
    }
    synchronizeWindowSidebars();
    std::vector<Path> urls;
    for (const auto &url : {from, to}) {
        if (url) {
            urls.push_back(*url);
        }
    }
    recheckFolderBrowsers(urls);
}

// True when an open document's file or a window's pinned root lies inside the path. Moves of
// anything else are ignored by itemDidMoveElsewhere.
bool WindowSidebars::isInUse(const Path &url) const
{
    for (const auto &document : m_documentController.documents()) {
        if (document->fileURL() && FolderBrowser::isInside(FolderBrowser::standardized(*document->fileURL()), url)) {
            return true;
        }
    }
    for (const auto &controller : m_documentController.documentWindows()) {
        if (auto root = controller->pinnedFolderBrowserRoot(); root && FolderBrowser::isInside(*root, url)) {
            return true;
        }
    }
    return false;
}

void WindowSidebars::itemDidMoveElsewhere(const Path &from, const Path &to)
{
    const Path source = FolderBrowser::standardized(from);
    const Path destination = FolderBrowser::standardized(to);
    if (source == destination || !isInUse(source)) {
        return;
    }
    // Some programs save by renaming the old file away and writing a new one in its place: follow only a move
    // that still holds a moment later, with nothing back at the old place.
    auto followIfMoved = [this, source, destination] {
        // The use is checked again because documents may have closed during the wait. The
        // error_code overloads keep a failed lookup from throwing out of the timer callback.
        std::error_code ignored;
        if (isInUse(source) && !std::filesystem::exists(source, ignored) &&
            std::filesystem::exists(destination, ignored)) {
            folderBrowserItemDidRename(source, destination);
        }
    };
    // Runs once after 300 milliseconds. The paths are held by value, and the guard covers this
    // object going away in the meantime.
    Glib::signal_timeout().connect_once(m_liveness.guard(followIfMoved), 300);
}

} // namespace quorvel
