#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DelayedCall.h"
#include "Platform/DocumentControllerBase.h"
#include "Platform/Error.h"
#include "Platform/Liveness.h"
#include "Platform/Responder.h"

namespace quorvel {

class DocumentWindowController;

namespace platform {
class Window;
}

// The application's one document controller: every open flow (system and external opens, the Open panel, Open
// Recent, new documents) ends here, reads the file without showing it and then places its window: as a window
// of its own, by raising the window of an already open document, in the place of an untouched untitled window,
// or as a tab after the active window; files handed over together open as one tab group. As the last responder it
// answers the File menu's New and Open commands. Main thread only.
class DocumentController final
    : public platform::DocumentControllerBase
    , public platform::Responder
{
public:
    using Completion = std::function<void(const std::shared_ptr<platform::DocumentBase> &, bool documentWasAlreadyOpen,
                                          const std::optional<Error> &)>;

    DocumentController();
    ~DocumentController() override;

    // The first controller made; the one every part of the program reaches.
    static DocumentController *shared();

    std::string defaultType() const override;
    std::string typeForContentsOfURL(const std::filesystem::path &url) const override;
    std::shared_ptr<platform::DocumentBase> makeDocumentInstance(const std::string &type) override;

    // ---- System and external opens ----
    // Display true: a system open (batched with others within 100 ms, a folder at once); false: only reads. The
    // file is read before this returns and `completion` has run by then; only the presentation of a system open's
    // windows waits for its batch.
    void openDocument(const std::filesystem::path &url, bool display, Completion completion);
    static std::optional<std::filesystem::path> browserFolder(const std::filesystem::path &url);
    std::shared_ptr<platform::DocumentBase> openFolder(const std::filesystem::path &folder);
    void show(const std::shared_ptr<platform::DocumentBase> &document);
    void openExternalURLs(const std::vector<std::filesystem::path> &urls);
    // Starts readying the web viewers when one of `urls` will open with one, so that its window waits less for
    // them. Nothing is read or opened, and a file that cannot be opened is left to the open to report.
    void prepareToOpen(const std::vector<std::filesystem::path> &urls) const;
    void presentExternalDocuments(const std::vector<std::shared_ptr<platform::DocumentBase>> &documents);

    // ---- User-interface opens and new documents ----
    void newWindow();
    void newWindowForTab();
    void newDocumentWithStyle(const std::string &type);
    void newUntitledDocument(const std::string &type, platform::Window *after, bool explicitStyle = false);
    std::shared_ptr<platform::DocumentBase>
    showUntitledDocument(const std::string &type, platform::Window *after,
                         const std::optional<std::filesystem::path> &browserFolder, bool explicitStyle);
    // File > Open….
    void openDocumentFromPanel();
    void openRecentDocument(const std::filesystem::path &url);
    void openUserSelectedURLs(const std::vector<std::filesystem::path> &urls);
    std::shared_ptr<DocumentWindowController> activeWindowController() const;
    std::shared_ptr<DocumentWindowController> disposableUnusedDocument() const;
    std::shared_ptr<DocumentWindowController> visibleTabHost() const;
    void discardPlaceholder(const std::shared_ptr<DocumentWindowController> &windowController);

    // ---- Placing opened documents ----
    void openDocumentFromUserInterface(const std::filesystem::path &url,
                                       const std::shared_ptr<DocumentWindowController> &replacing,
                                       const std::shared_ptr<DocumentWindowController> &tabbingAfter);
    bool replace(const std::shared_ptr<DocumentWindowController> &target,
                 const std::shared_ptr<platform::DocumentBase> &document);
    bool insert(const std::shared_ptr<platform::DocumentBase> &document,
                const std::shared_ptr<DocumentWindowController> &host, bool allowStandaloneHost);
    void placeTabWindow(platform::Window &window, platform::Window &anchor);

    // ---- Opening from the folder browser ----
    // Each file first shows an "Opening…" placeholder tab after the previous one, then fills it when its read
    // completes; returns the placeholder (the anchor for the next file) or null.
    std::shared_ptr<DocumentWindowController>
    openFolderBrowserFile(const std::filesystem::path &url, const std::shared_ptr<DocumentWindowController> &after);
    void openFolderBrowserFiles(const std::vector<std::filesystem::path> &urls,
                                const std::shared_ptr<DocumentWindowController> &after);
    std::vector<std::shared_ptr<DocumentWindowController>> pendingFolderOpenWindows() const;

    // Closes the document and its windows and forgets it.
    void closeDocument(const std::shared_ptr<platform::DocumentBase> &document);

    // The document window controllers of every document, in document order.
    std::vector<std::shared_ptr<DocumentWindowController>> documentWindows() const;

    // ---- Commands: newWindow:, newWindowForTab:, newDocumentWithStyle:, openDocument: ----
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, platform::MenuItem *sender) override;

    // The application's restorable state changed (tab groups, window order).
    std::function<void()> applicationStateDidInvalidate;

private:
    struct OpenedFile
    {
        std::shared_ptr<platform::DocumentBase> document;
        bool wasOpen = false;
        std::optional<Error> error;
    };

    // Reads the file on the main thread and returns once its document is open (or was already), or has failed.
    OpenedFile openFile(const std::filesystem::path &url);
    void scheduleSystemDocumentPresentation();
    void presentSystemDocumentsIfReady();
    void openExternalFiles(const std::vector<std::filesystem::path> &files);
    void invalidateApplicationState();
    std::shared_ptr<platform::DocumentBase> owningPointer(const platform::DocumentBase *document) const;

    std::vector<std::shared_ptr<platform::DocumentBase>> m_pendingSystemDocuments;
    int64_t m_pendingSystemOpenCount = 0;
    DelayedCall m_pendingSystemOpen;
    bool m_systemDocumentBatchIsCollecting = false;
    void finishFolderBrowserOpen(const std::string &path, const std::shared_ptr<DocumentWindowController> &placeholder,
                                 const std::shared_ptr<platform::DocumentBase> &document, bool wasOpen,
                                 const std::optional<Error> &error);

    std::map<std::string, std::shared_ptr<DocumentWindowController>> m_pendingFolderOpens;
    std::map<std::string, DelayedCall> m_folderOpenDelays;
    // Half a second after the last of a run of closed documents, what they held goes back to the system.
    DelayedCall m_freedMemoryReturn;
    Liveness m_liveness;
};

} // namespace quorvel
