/*
 * Opens files chosen in the folder browser in two steps: a placeholder window appears at once, and
 * the read follows from a delayed call. m_pendingFolderOpens ties a path to its placeholder from
 * the first step until the read is finished or given up, and both later steps check that entry
 * before they act. The read goes through openDocument() without display, whose completion passes
 * the result to finishFolderBrowserOpen(). There the placeholder takes the document, gets it as a
 * neighbouring tab, or is closed or restored to its own title.
 */
#include "Documents/DocumentController.h"

#include "Documents/Document.h"
#include "Documents/DocumentWindowController.h"
#include "Documents/TabTrace.h"
#include "Platform/Alert.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel {

std::shared_ptr<DocumentWindowController>
DocumentController::openFolderBrowserFile(const std::filesystem::path &url,
                                          const std::shared_ptr<DocumentWindowController> &after)
{
    const std::string path = url.string();
    // Compares the path as spelled. A file that is open under another spelling can pass this test;
    // if the read then reports it as already open, finishFolderBrowserOpen() deals with it.
    for (const auto &document : documents()) {
        if (document->fileURL() && document->fileURL()->string() == path) {
            show(document);
            return nullptr;
        }
    }
    // An entry whose placeholder no longer has an opening URL does not count as pending; it is
    // overwritten below by the new placeholder.
    if (auto pending = m_pendingFolderOpens.find(path);
        pending != m_pendingFolderOpens.end() && pending->second->openingFileURL()) {
        pending->second->window().makeKeyAndOrderFront(); // one read per file: the placeholder only comes forward
        return nullptr;
    }
    if (!after) {
        return nullptr;
    }
    platform::Window &anchor = after->window();
    std::shared_ptr<DocumentWindowController> placeholder;
    // Reuses an untouched untitled window before making a new one: first the anchor itself, then
    // the first such window in the anchor's tab group, in tab order.
    if (after->isDisposableUnusedDocument()) {
        placeholder = after;
    } else if (platform::TabGroup *group = anchor.tabGroup()) {
        const auto controllers = documentWindows();
        for (platform::Window *window : group->windows()) {
            for (const auto &controller : controllers) {
                if (&controller->window() == window && controller->isDisposableUnusedDocument()) {
                    placeholder = controller;
                    break;
                }
            }
            if (placeholder) {
                break;
            }
        }
    }
    const bool isNew = !placeholder;
    if (isNew) {
        placeholder = std::make_shared<DocumentWindowController>();
    }
    placeholder->beginOpeningFile(url);
    // Recorded before the window is shown, so that a second request for the same path finds this
    // placeholder.
    m_pendingFolderOpens[path] = placeholder;
    platform::Window &window = placeholder->window();
    if (isNew) {
        window.setRestorable(false);
        placeTabWindow(window, anchor);
    } else if (window.tabGroup()) {
        window.tabGroup()->setSelectedWindow(&window);
    }
    window.makeKeyAndOrderFront();
    Log::event("folderBrowserOpeningWindowShown", {{"window", TabTrace::windowID(&window)}});

    // The placeholder is drawn first; the read starts 50 ms later.
    const auto alive = m_liveness.token();
    // The map keeps the placeholder alive while its open is pending. The delayed call holds it
    // weakly, so it does not prolong its life after the entry is gone.
    std::weak_ptr<DocumentWindowController> weakPlaceholder = placeholder;
    m_folderOpenDelays[path] = DelayedCall(50, [this, alive, weakPlaceholder, path, url] {
        auto waiting = weakPlaceholder.lock();
        if (!alive || !waiting) {
            return;
        }
        auto pending = m_pendingFolderOpens.find(path);
        // The path may meanwhile belong to a newer placeholder, or to none; then this call has
        // nothing left to do.
        if (pending == m_pendingFolderOpens.end() || pending->second != waiting) {
            return;
        }
        if (!waiting->openingFileURL()) {
            m_pendingFolderOpens.erase(pending); // its window was closed meanwhile
            return;
        }
        openDocument(url, false,
                     [this, alive, weakPlaceholder, path](const std::shared_ptr<platform::DocumentBase> &document,
                                                          bool wasOpen, const std::optional<Error> &error) {
                         auto current = weakPlaceholder.lock();
                         if (alive && current) {
                             finishFolderBrowserOpen(path, current, document, wasOpen, error);
                         }
                     });
    });
    return placeholder;
}

// Runs from the read's completion. A new document without an error goes into the placeholder or
// next to it; in the other cases the placeholder is withdrawn, and the existing window or the
// error is shown.
void DocumentController::finishFolderBrowserOpen(const std::string &path,
                                                 const std::shared_ptr<DocumentWindowController> &placeholder,
                                                 const std::shared_ptr<platform::DocumentBase> &document, bool wasOpen,
                                                 const std::optional<Error> &error)
{
    auto pending = m_pendingFolderOpens.find(path);
    if (pending == m_pendingFolderOpens.end() || pending->second != placeholder) {
        return;
    }
    // Removed before the windows are touched, so the path can be opened again. The placeholder
    // itself survives this, because the caller holds a shared pointer to it.
    m_pendingFolderOpens.erase(pending);
    if (!placeholder->openingFileURL()) {
        // Given up: the window closed while the file was read.
        if (!wasOpen && document && document->windowControllers().empty()) {
            // Closes only a document that this read opened and that has no window; one that was
            // open before is left alone.
            closeDocument(document);
        }
        return;
    }
    // Taken before the placeholder may be closed below, which would lose the answer.
    const bool wasKey = placeholder->window().isKeyWindow();
    placeholder->endOpeningFile();
    if (document && !error && !wasOpen) {
        // A placeholder that has come to hold a document in use keeps it, and the opened file gets
        // a tab of its own after it. A lone host window is allowed here, so no visible tab bar is
        // needed.
        if (!placeholder->document() || placeholder->isDisposableUnusedDocument()) {
            placeholder->adoptOpenedDocument(document);
        } else {
            placeholder->synchronizeWindowTitleWithDocumentName();
            if (!insert(document, placeholder, true)) {
                show(document);
            }
        }
    } else {
        if (!placeholder->document()) {
            placeholder->close();
        } else {
            placeholder->synchronizeWindowTitleWithDocumentName();
        }
        // Brings the existing window forward only if the placeholder still had the focus, so that
        // someone who has moved on to another window is not interrupted.
        if (document && wasOpen && wasKey) {
            show(document);
        }
        if (error) {
            platform::Alert::presentError(*error);
        }
    }
    invalidateApplicationState();
}

void DocumentController::openFolderBrowserFiles(const std::vector<std::filesystem::path> &urls,
                                                const std::shared_ptr<DocumentWindowController> &after)
{
    auto current = after;
    for (const auto &url : urls) {
        // A null result, for a file that is already open or pending, leaves the anchor where it
        // was. With new tabs for X and Z and Y already open, the order after A becomes A, X, Z.
        if (auto placed = openFolderBrowserFile(url, current)) {
            current = placed;
        }
    }
}

// Sorted by path, as the map keeps its keys, not by tab position.
std::vector<std::shared_ptr<DocumentWindowController>> DocumentController::pendingFolderOpenWindows() const
{
    std::vector<std::shared_ptr<DocumentWindowController>> result;
    for (const auto &[path, controller] : m_pendingFolderOpens) {
        result.push_back(controller);
    }
    return result;
}

} // namespace quorvel
