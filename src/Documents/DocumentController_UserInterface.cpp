/*
 * Turns the user's requests for a new window, a new tab or chosen files into documents on screen.
 * Requests for untitled documents meet in newUntitledDocument(), which shows an Error as an alert,
 * while showUntitledDocument() does the work and lets its errors out. Requests to open meet in
 * openUserSelectedURLs(), which treats one folder, one file and several items differently. Where
 * the outcome depends on the window in use, activeWindowController() names it, and the helpers at
 * the end decide whether that window can be replaced or can take a tab.
 */
#include "Documents/DocumentController.h"

#include <algorithm>

#include "Documents/Document.h"
#include "Documents/DocumentControllerPrivate.h"
#include "Documents/DocumentWindowController.h"
#include "Platform/Alert.h"
#include "Platform/FileError.h"
#include "Platform/Log.h"
#include "Platform/OpenPanel.h"
#include "Platform/Window.h"

namespace quorvel {

using namespace documentcontroller;

void DocumentController::newWindow()
{
    newUntitledDocument(defaultType(), nullptr, false);
}

void DocumentController::newWindowForTab()
{
    auto active = activeWindowController();
    newUntitledDocument(defaultType(), active ? &active->window() : nullptr, false);
}

void DocumentController::newDocumentWithStyle(const std::string &type)
{
    if (type.empty()) {
        return;
    }
    auto active = activeWindowController();
    // Once marked, the window fails canReuseForNewStyle(), so a second style request opens another
    // document instead of restyling this one.
    if (active && active->canReuseForNewStyle() && active->appDocument()) {
        active->markNewStyleChosen();
        // An untitled document takes the new style as its own type; its windows present it anew and take the
        // untitled name of that type.
        active->appDocument()->applyDisplayStyle(type);
        return;
    }
    newUntitledDocument(type, active ? &active->window() : nullptr, true);
}

void DocumentController::newUntitledDocument(const std::string &type, platform::Window *after, bool explicitStyle)
{
    try {
        showUntitledDocument(type, after, std::nullopt, explicitStyle);
    } catch (const Error &error) {
        platform::Alert::presentError(error);
    }
}

std::shared_ptr<platform::DocumentBase>
DocumentController::showUntitledDocument(const std::string &type, platform::Window *after,
                                         const std::optional<std::filesystem::path> &browserFolder, bool explicitStyle)
{
    auto document = makeUntitledDocumentOfType(type);
    addDocument(document);
    document->makeWindowControllers();
    auto controller = firstWindowController(*document);
    if (!controller) {
        // The document was registered before its windows were made, so it is closed again here;
        // otherwise a document without a window would stay open.
        closeDocument(document);
        throw FileError::make(FileError::readUnknown, {});
    }
    if (explicitStyle) {
        controller->markNewStyleChosen();
    }
    if (browserFolder) {
        controller->setFolderBrowserRoot(*browserFolder);
        controller->setFolderBrowserVisible(true);
    }
    platform::Window &window = controller->window();
    if (after) {
        placeTabWindow(window, *after);
    } else {
        // Tabbing is off while the window first shows, so the platform cannot pull a window meant
        // to stand alone into a tab group. It becomes Preferred only after the window is on
        // screen.
        window.setTabbingMode(platform::TabbingMode::Disallowed);
    }
    document->showWindows();
    window.makeKeyAndOrderFront();
    window.setTabbingMode(platform::TabbingMode::Preferred);
    controller->invalidateWindowState();
    invalidateApplicationState();
    Log::event(after ? "newTab" : "newWindow", {{"title", window.title()}, {"type", type}});
    return document;
}

void DocumentController::openDocumentFromPanel()
{
    // The panel answers later, perhaps after this controller is gone, so the token is tested
    // before `this` is used. A cancelled panel gives no value and opens nothing.
    const auto alive = m_liveness.token();
    platform::OpenPanel::begin({platform::OpenPanel::Mode::Files, true, "Open"},
                               [this, alive](const std::optional<std::vector<std::filesystem::path>> &chosen) {
                                   if (chosen && alive) {
                                       openUserSelectedURLs(*chosen);
                                   }
                               });
}

void DocumentController::openRecentDocument(const std::filesystem::path &url)
{
    openUserSelectedURLs({url});
}

void DocumentController::openUserSelectedURLs(const std::vector<std::filesystem::path> &urls)
{
    if (urls.empty()) {
        return;
    }
    if (urls.size() == 1) {
        if (auto folder = browserFolder(urls[0])) {
            try {
                openFolder(*folder);
            } catch (const Error &error) {
                platform::Alert::presentError(error);
            }
            return;
        }
        // An untouched untitled window gives its place to the file, so a tab host is looked for
        // only when there is none to replace.
        auto replacing = disposableUnusedDocument();
        auto tabbingAfter = replacing ? nullptr : visibleTabHost();
        openDocumentFromUserInterface(urls[0], replacing, tabbingAfter);
        return;
    }
    if (auto placeholder = disposableUnusedDocument()) {
        // The placeholder goes only if at least one item is not a folder: two folders leave it
        // open, a folder and a file close it.
        const bool anyFile =
            std::any_of(urls.begin(), urls.end(), [](const auto &url) { return !browserFolder(url).has_value(); });
        if (anyFile) {
            discardPlaceholder(placeholder);
        }
    }
    Log::event("multipleUserDocumentsRequested", {{"documents", std::to_string(urls.size())}});
    openExternalURLs(urls);
}

std::shared_ptr<DocumentWindowController> DocumentController::activeWindowController() const
{
    const auto controllers = documentWindows();
    auto controllerOf = [&](const platform::Window *window) -> std::shared_ptr<DocumentWindowController> {
        if (!window) {
            return nullptr;
        }
        for (const auto &controller : controllers) {
            if (&controller->window() == window) {
                return controller;
            }
        }
        return nullptr;
    };
    auto &system = platform::WindowSystem::shared();
    // The key window may be a panel or another window without a document, so the search falls back
    // to the main window, then to the first document window in the system's order. With no
    // document window the result is null.
    if (auto key = controllerOf(system.keyWindow())) {
        return key;
    }
    if (auto main = controllerOf(system.mainWindow())) {
        return main;
    }
    for (platform::Window *window : system.orderedWindows()) {
        if (auto controller = controllerOf(window)) {
            return controller;
        }
    }
    return nullptr;
}

std::shared_ptr<DocumentWindowController> DocumentController::disposableUnusedDocument() const
{
    // Only the active window is considered; an untouched untitled window elsewhere stays as it is.
    auto active = activeWindowController();
    return active && active->isDisposableUnusedDocument() ? active : nullptr;
}

std::shared_ptr<DocumentWindowController> DocumentController::visibleTabHost() const
{
    auto active = activeWindowController();
    if (!active) {
        return nullptr;
    }
    // A file joins as a tab only where the tab bar already shows and the active window is the
    // selected tab; otherwise the result is null.
    platform::TabGroup *group = active->window().tabGroup();
    return group && group->isTabBarVisible() && group->selectedWindow() == &active->window() ? active : nullptr;
}

void DocumentController::discardPlaceholder(const std::shared_ptr<DocumentWindowController> &windowController)
{
    // Asked again here because closing discards the document: one that has gained text or a file
    // since it was picked must stay.
    if (!windowController || !windowController->isDisposableUnusedDocument()) {
        return;
    }
    if (auto document = owningPointer(windowController->document())) {
        // Marked as used before closing, so no later lookup can pick this window as a placeholder
        // again.
        windowController->consumeDisposableDocument();
        closeDocument(document);
    }
}

} // namespace quorvel
