/*
 * Reads files and folders handed over by the system or another program, and decides when their
 * windows appear. openFile() is the common read: it blocks until done and returns failures as
 * values. openDocument() adds batching for system opens: a read document waits in
 * m_pendingSystemDocuments until no read is running and the collecting time has passed.
 * openExternalURLs() needs no timer, since it has the whole list, and presents its new documents
 * after the last read. Both paths end in presentExternalDocuments(), which groups the windows as
 * tabs before showing them.
 */
#include "Documents/DocumentController.h"

#include <algorithm>
#include <system_error>

#include "Configuration/AppConfiguration.h"
#include "Documents/Document.h"
#include "Documents/DocumentControllerPrivate.h"
#include "Documents/DocumentWindowController.h"
#include "Documents/TabTrace.h"
#include "Platform/Alert.h"
#include "Platform/DisplayName.h"
#include "Platform/FileError.h"
#include "Platform/Log.h"
#include "Platform/TypeRegistry.h"
#include "Platform/Window.h"

namespace quorvel {

using namespace documentcontroller;

// Turns exceptions into a result: an Error is passed on as it is, and another std::exception is
// wrapped with its text. After a failure the document stays null and wasOpen false.
DocumentController::OpenedFile DocumentController::openFile(const std::filesystem::path &url)
{
    OpenedFile opened;
    try {
        auto result = openDocumentWithContentsOfURL(url, false);
        opened.document = result.document;
        opened.wasOpen = result.documentWasAlreadyOpen;
    } catch (const Error &error) {
        opened.error = error;
    } catch (const std::exception &error) {
        opened.error = FileError::withDescription(FileError::readUnknown, error.what());
    }
    return opened;
}

void DocumentController::openDocument(const std::filesystem::path &url, bool display, Completion completion)
{
    // A read without display makes no windows; placing the document is left to the completion,
    // which runs before this call returns.
    if (!display) {
        const auto opened = openFile(url);
        completion(opened.document, opened.wasOpen, opened.error);
        return;
    }
    // A folder has no contents to read and does not join the batch; it gets an untitled window
    // with the folder in its browser at once.
    if (auto folder = browserFolder(url)) {
        std::shared_ptr<platform::DocumentBase> document;
        std::optional<Error> failure;
        try {
            document = openFolder(*folder);
        } catch (const Error &error) {
            failure = error;
        }
        completion(document, false, failure);
        return;
    }
    Log::event("systemDocumentOpenIntercepted", {{"url", url.string()}});
    // True only for the first open of a batch, so the trace shows the windows as they were before
    // it.
    if (!m_systemDocumentBatchIsCollecting && m_pendingSystemOpenCount == 0) {
        TabTrace::snapshot("systemOpen.beforeRead");
    }
    // Non-zero only while the read below runs. Together with the collecting flag it holds back
    // presentation, should the timer fire during a read.
    ++m_pendingSystemOpenCount;
    m_systemDocumentBatchIsCollecting = true;
    scheduleSystemDocumentPresentation();
    const auto [document, wasOpen, error] = openFile(url);
    --m_pendingSystemOpenCount;
    if (document && !error) {
        // An open document is raised at once and stays out of the batch, because its window
        // already has a place.
        if (wasOpen) {
            TabTrace::snapshot("systemOpen.beforeRaiseExisting", windowsOf(*document));
            show(document);
            if (platform::Window *window = firstWindow(*document)) {
                window->makeKeyAndOrderFront();
            }
            TabTrace::snapshot("systemOpen.afterRaiseExisting", windowsOf(*document));
            Log::event("systemDocumentWasAlreadyOpen", {{"url", url.string()}});
        } else if (std::find(m_pendingSystemDocuments.begin(), m_pendingSystemDocuments.end(), document) ==
                   m_pendingSystemDocuments.end()) {
            // Reached only when the document is not waiting yet, so a batch holds it once however
            // often it is handed over.
            m_pendingSystemDocuments.push_back(document);
        }
    } else {
        Log::error("systemDocumentOpenFailed",
                   {{"error", error ? error->description() : "nil"}, {"url", url.string()}});
    }
    // Usually returns without effect, since the flag is cleared by the timer. It matters when the
    // timer ran out during the read: then this call presents the batch.
    presentSystemDocumentsIfReady();
    completion(document, wasOpen, error);
}

void DocumentController::scheduleSystemDocumentPresentation()
{
    const auto alive = m_liveness.token();
    // A new open replaces the waiting call and so starts the 100 ms again: with short reads, opens
    // at 0 and 60 ms are presented together at about 160 ms.
    m_pendingSystemOpen = DelayedCall(100, [this, alive] {
        if (!alive) {
            return;
        }
        m_systemDocumentBatchIsCollecting = false;
        presentSystemDocumentsIfReady();
    });
}

void DocumentController::presentSystemDocumentsIfReady()
{
    // Both conditions must hold: no read under way and the collecting time over. The timer and the
    // end of a read both come here, and whichever is last presents the batch.
    if (m_systemDocumentBatchIsCollecting || m_pendingSystemOpenCount != 0) {
        return;
    }
    // Emptied before presenting, so that an open arriving meanwhile starts a new list. The batch
    // may be empty when its files were all open already or failed; then no windows are made.
    auto documents = std::move(m_pendingSystemDocuments);
    m_pendingSystemDocuments.clear();
    Log::event("systemDocumentBatchReady", {{"documents", std::to_string(documents.size())}});
    presentExternalDocuments(documents);
}

// Gives the folder's path with links resolved, or nothing for a file, a missing path or one that
// cannot be examined. If only the resolving fails, the path is returned as given.
std::optional<std::filesystem::path> DocumentController::browserFolder(const std::filesystem::path &url)
{
    std::error_code error;
    if (!std::filesystem::is_directory(url, error) || error) {
        return std::nullopt;
    }
    auto resolved = std::filesystem::canonical(url, error);
    return error ? url : resolved;
}

std::shared_ptr<platform::DocumentBase> DocumentController::openFolder(const std::filesystem::path &folder)
{
    return showUntitledDocument(UTType::plainText, nullptr, folder, false);
}

// Makes window controllers only when there are none, so it serves both a newly read document and
// one that is already on screen.
void DocumentController::show(const std::shared_ptr<platform::DocumentBase> &document)
{
    if (document->windowControllers().empty()) {
        document->makeWindowControllers();
    }
    document->showWindows();
    if (platform::Window *window = firstWindow(*document)) {
        window->makeKeyAndOrderFront();
    }
}

// Makes a window for each document, joins two or more into one tab group, and shows them only
// then. The first document in the list ends up selected and in front.
void DocumentController::presentExternalDocuments(const std::vector<std::shared_ptr<platform::DocumentBase>> &documents)
{
    if (!documents.empty()) {
        TabTrace::snapshot("externalOpen.beforeMakeWindows");
    }
    std::vector<platform::Window *> windows;
    for (const auto &document : documents) {
        document->makeWindowControllers();
        if (platform::Window *window = firstWindow(*document)) {
            // A document without a document window is left out, so this list can be shorter than
            // the documents and its indexes need not match theirs.
            windows.push_back(window);
        }
    }
    if (windows.empty()) {
        return;
    }
    if (windows.size() >= 2) {
        // Joining the first two windows creates the group that the loop needs. For A, B and C the
        // loop then puts them at 0, 1 and 2, so the tabs follow the list whatever order the
        // joining gave.
        windows[0]->addTabbedWindow(*windows[1], platform::WindowOrdering::Above);
        if (platform::TabGroup *group = windows[0]->tabGroup()) {
            for (size_t index = 0; index < windows.size(); ++index) {
                windows[index]->setTabbingMode(platform::TabbingMode::Preferred);
                group->insertWindow(*windows[index], index);
            }
            group->setSelectedWindow(windows[0]);
        }
    }
    for (const auto &document : documents) {
        document->showWindows();
    }
    windows[0]->makeKeyAndOrderFront();
    invalidateApplicationState();
    TabTrace::snapshot("externalOpen.afterPresent", windows);
    Log::event("externalDocumentsPresented", {{"documents", std::to_string(documents.size())}});
}

void DocumentController::prepareToOpen(const std::vector<std::filesystem::path> &urls) const
{
    using Kind = AppConfiguration::Viewer::Kind;
    bool needsWebViewers = false;
    for (const auto &url : urls) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(url, error) || error) {
            continue;
        }
        try {
            const std::string type = AppConfiguration::openingType(url, false);
            const std::string extension = AppConfiguration::loweredExtension(url);
            AppConfiguration::prepareSyntaxSearches(type, extension);
            const auto kind = AppConfiguration::viewer(type, extension, false).kind;
            // Once true it stays true: one file that needs a web viewer is enough, and the viewers
            // are readied once after the loop.
            needsWebViewers =
                needsWebViewers || kind == Kind::htmlPreview || kind == Kind::javaScriptPreview || kind == Kind::editor;
        } catch (const std::exception &) {
            // Refused when it is opened, which reports why.
        }
    }
    // After every file's searches have their threads: starting a thread waits while a library loads.
    if (needsWebViewers) {
        DocumentWindowController::prepareWebViewers();
    }
}

// Folders open while the list is being sorted, so they come before the files even when listed
// after them. What is neither a folder nor a regular file is collected into a single alert at the
// end.
void DocumentController::openExternalURLs(const std::vector<std::filesystem::path> &urls)
{
    TabTrace::snapshot("externalOpen.beforeRead");
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> skipped;
    for (const auto &url : urls) {
        if (auto folder = browserFolder(url)) {
            try {
                openFolder(*folder);
            } catch (const Error &error) {
                platform::Alert::presentError(error);
            }
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_regular_file(url, error) && !error) {
            files.push_back(url);
        } else {
            skipped.push_back(url);
        }
    }
    openExternalFiles(files);
    if (!skipped.empty()) {
        std::string paths;
        for (const auto &url : skipped) {
            paths += (paths.empty() ? "" : "\n") + DisplayName::ofPath(url);
        }
        platform::Alert::run("Items Not Opened", paths);
    }
}

void DocumentController::openExternalFiles(const std::vector<std::filesystem::path> &files)
{
    // Strictly one read after another, in list order; all new documents are presented together at the end.
    std::vector<std::shared_ptr<platform::DocumentBase>> newlyOpened;
    for (const auto &url : files) {
        const auto [document, wasOpen, error] = openFile(url);
        if (document) {
            if (wasOpen) {
                // Raised right away, while new documents wait for the end; if there are any, their
                // first window therefore ends up in front.
                show(document);
                if (platform::Window *window = firstWindow(*document)) {
                    window->makeKeyAndOrderFront();
                }
                TabTrace::snapshot("externalOpen.afterRaiseExisting", windowsOf(*document));
            } else {
                newlyOpened.push_back(document);
            }
        } else if (error) {
            // An error is reported before the next read, and the remaining files are still opened.
            platform::Alert::presentError(*error);
        }
    }
    presentExternalDocuments(newlyOpened);
}

} // namespace quorvel
