/*
 * Finds a place for a document that has just been read. openDocumentFromUserInterface() tries the
 * choices in a fixed order: raise the window of an open document, replace an untouched untitled
 * window, insert a tab after a host, and otherwise show a window of its own. replace() and
 * insert() return false when they cannot place the document, which lets the next choice run.
 * placeTabWindow() holds the rule for tab positions and is also used for the folder browser's
 * placeholders.
 */
#include "Documents/DocumentController.h"

#include "Documents/Document.h"
#include "Documents/DocumentControllerPrivate.h"
#include "Documents/DocumentWindowController.h"
#include "Documents/TabTrace.h"
#include "Platform/Alert.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel {

using namespace documentcontroller;

void DocumentController::openDocumentFromUserInterface(const std::filesystem::path &url,
                                                       const std::shared_ptr<DocumentWindowController> &replacing,
                                                       const std::shared_ptr<DocumentWindowController> &tabbingAfter)
{
    std::vector<platform::Window *> targets;
    // Either controller may be null; only the windows that exist go into the trace.
    for (const auto &controller : {replacing, tabbingAfter}) {
        if (controller) {
            targets.push_back(&controller->window());
        }
    }
    TabTrace::snapshot("fileMenuOpen.beforeRead", targets);
    const auto alive = m_liveness.token();
    // The read does not keep the two windows' controllers alive. One that has gone by the time the
    // completion runs locks to null, and its choice is passed over.
    std::weak_ptr<DocumentWindowController> replacingWeak = replacing;
    std::weak_ptr<DocumentWindowController> tabbingWeak = tabbingAfter;
    openDocument(url, false,
                 [this, alive, replacingWeak, tabbingWeak](const std::shared_ptr<platform::DocumentBase> &document,
                                                           bool wasOpen, const std::optional<Error> &error) {
                     if (!alive) {
                         return;
                     }
                     if (!document || error) {
                         if (error) {
                             platform::Alert::presentError(*error);
                         }
                         return;
                     }
                     std::string placement = "standalone";
                     auto replacingController = replacingWeak.lock();
                     auto tabbingController = tabbingWeak.lock();
                     if (wasOpen) {
                         placement = "raiseExisting";
                         if (replacingController) {
                             // The document has a window already, so the untitled one that was to
                             // make room for it is not needed.
                             discardPlaceholder(replacingController);
                         }
                         show(document);
                         if (platform::Window *window = firstWindow(*document)) {
                             window->makeKeyAndOrderFront();
                         }
                     } else if (replacingController && replace(replacingController, document)) {
                         // Order matters: a window that can be replaced wins over a tab, so an
                         // untouched untitled window is not left standing beside the opened file.
                         placement = "replaceUnused";
                     } else if (tabbingController && insert(document, tabbingController, false)) {
                         placement = "insertTab";
                     } else {
                         show(document);
                     }
                     TabTrace::snapshot("fileMenuOpen.after." + placement, windowsOf(*document));
                 });
}

// Puts the document's window where the target stands and closes the target's document. Returns
// true only when the new window has been placed and shown.
bool DocumentController::replace(const std::shared_ptr<DocumentWindowController> &target,
                                 const std::shared_ptr<platform::DocumentBase> &document)
{
    // Tested before any window is made, so a refusal here leaves the document as it was for the
    // next choice.
    if (!target || !target->isDisposableUnusedDocument() || !target->document()) {
        return false;
    }
    platform::Window &targetWindow = target->window();
    document->makeWindowControllers();
    auto controller = firstWindowController(*document);
    if (!controller) {
        return false;
    }
    platform::Window &window = controller->window();
    // The target's group and position are read while it is still in place; after closeDocument()
    // below they would be gone.
    platform::TabGroup *group = targetWindow.tabGroup();
    const auto index = group ? group->indexOf(targetWindow) : std::nullopt;
    // Carries the folder browser's width, visibility and pinned root over, so that opening a file
    // in an untitled window made for a folder keeps that folder in view.
    if (target->folderBrowserVisibility()) {
        controller->setFolderBrowserWidth(target->folderBrowserWidth());
        controller->setFolderBrowserVisible(target->folderBrowserVisibility());
        controller->setFolderBrowserRoot(target->pinnedFolderBrowserRoot());
    }
    // In a group of two or more the new window takes the target's index and pushes it along. With
    // A, T, B and T at 1, the group becomes A, N, T, B, and closing T leaves A, N, B. A target on
    // its own passes on its frame instead.
    if (group && index && group->windows().size() >= 2) {
        window.setTabbingMode(platform::TabbingMode::Preferred);
        group->insertWindow(window, *index);
        group->setSelectedWindow(&window);
    } else {
        window.setFrame(targetWindow.frame(), false);
    }
    target->consumeDisposableDocument();
    // target->document() does not give the shared pointer that closeDocument() takes, so it is
    // looked up in the open list; nothing is closed if it is not there.
    if (auto targetDocument = owningPointer(target->document())) {
        closeDocument(targetDocument);
    }
    // Shown only after the target is closed, so the two are not on screen side by side as separate
    // windows.
    document->showWindows();
    window.makeKeyAndOrderFront();
    invalidateApplicationState();
    Log::event("disposableDocumentReplaced", {{"url", pathOrUntitled(*document)}});
    return true;
}

// Adds the document as a tab right after the host. False means that it was not placed, and the
// caller then shows it by other means.
bool DocumentController::insert(const std::shared_ptr<platform::DocumentBase> &document,
                                const std::shared_ptr<DocumentWindowController> &host, bool allowStandaloneHost)
{
    if (!host || !host->document()) {
        return false;
    }
    platform::Window &hostWindow = host->window();
    platform::TabGroup *group = hostWindow.tabGroup();
    const auto index = group ? group->indexOf(hostWindow) : std::nullopt;
    // Without allowStandaloneHost the host must be in a group with a visible tab bar. A File menu
    // open thus does not turn a lone window into tabs, while the folder browser, which passes
    // true, may.
    if (!allowStandaloneHost && !(group && group->isTabBarVisible() && index)) {
        return false;
    }
    document->makeWindowControllers();
    auto controller = firstWindowController(*document);
    if (!controller) {
        return false;
    }
    // Placed in the group before it is shown, so the window first appears as a tab.
    placeTabWindow(controller->window(), hostWindow);
    document->showWindows();
    controller->window().makeKeyAndOrderFront();
    invalidateApplicationState();
    Log::event("openedDocumentInsertedAsTab", {{"url", pathOrUntitled(*document)}});
    return true;
}

// Puts the window directly after the anchor and selects it. With A, B, C and A as the anchor,
// index 0 gives position 1 and the order A, N, B, C. Passing the placed window as the next anchor
// keeps a run of files in order.
void DocumentController::placeTabWindow(platform::Window &window, platform::Window &anchor)
{
    window.setTabbingMode(platform::TabbingMode::Preferred);
    platform::TabGroup *group = anchor.tabGroup();
    const auto index = group ? group->indexOf(anchor) : std::nullopt;
    if (group && index) {
        group->insertWindow(window, *index + 1);
        group->setSelectedWindow(&window);
    } else {
        // An anchor without a group has no index to insert at; joining the two windows creates the
        // group.
        anchor.addTabbedWindow(window, platform::WindowOrdering::Above);
    }
}

} // namespace quorvel
