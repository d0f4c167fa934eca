#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Configuration/AppConfiguration.h"
#include "Documents/Document.h"
#include "Documents/DocumentWindow.h"
#include "Documents/DocumentWindowState.h"
#include "Documents/WindowTextViewer.h"
#include "Platform/Window.h"
#include "Platform/WindowController.h"
#include "Viewers/TextCommandSource.h"
#include "Viewers/ViewController.h"
#include "Viewers/WebPreview.h"

namespace quorvel {

class DocumentWindow;
class DocumentWindowContent;

// The window controller of every document window: it makes the window, attaches the document, chooses the
// presentation for the document's display type and installs the viewer for it, and is the viewer's owner side:
// edits become document changes, scroll, selection and restoration value go into the window's state record, and
// readiness leads to selection and focus, then scroll, then a visible window. Main thread only.
class DocumentWindowController final
    : public platform::WindowController
    , public DocumentWindowReceiver
    , public ViewControllerDelegate
    , public DocumentWindowSettingsTarget
    , public platform::WindowDelegate
    , public std::enable_shared_from_this<DocumentWindowController>
{
public:
    using State = DocumentWindowState;

    // Makes the window's own text viewer (the colouring text viewer, supplied by the program).
    using SourceViewerMaker = std::function<std::shared_ptr<WindowTextViewer>()>;
    static void setSourceViewerMaker(SourceViewerMaker maker);

    // The web viewers, supplied by the preview host: the live preview of an HTML or JavaScript document and the
    // viewer of an editor page. What they make is also a WebPreview. Without them, such documents show their
    // source beside the viewer of last resort.
    struct WebViewerHooks
    {
        std::function<std::shared_ptr<ViewController>(bool javaScriptPreview, const std::string &previewName,
                                                      const std::optional<std::filesystem::path> &documentURL)>
            makePreview;
        std::function<std::shared_ptr<ViewController>(const EditorPage &editor, const std::string &type,
                                                      const std::string &previewName,
                                                      const std::shared_ptr<ViewController> &syntaxSource,
                                                      const std::optional<std::filesystem::path> &documentURL)>
            makeEditor;
        // Starts readying what the viewers need ahead of the first one, without waiting for it (optional).
        std::function<void()> prepare;
    };

    static void setWebViewerHooks(WebViewerHooks hooks);
    // Brings every tab group's folder-browser panel in line with its windows (supplied by the program, which owns
    // the panels): a window that is shown with its folder browser visible shows the panel with it.
    static void setSidebarSynchronizer(std::function<void()> synchronizer);
    // Starts readying web viewers for a window that is about to need one, so that making it waits less.
    static void prepareWebViewers();

    DocumentWindowController();
    ~DocumentWindowController() override;

    DocumentWindow &window() const;

    DocumentWindowContent *content() const;

    // The window's document when it is the app's document class.
    quorvel::Document *appDocument() const;

    State &state();

    const State &state() const;

    // ---- Construction and viewer installation ----
    void attachDocument() override;
    void receiveDocumentData(const std::string &data) override;
    void documentDidFinishSaving(platform::SaveOperation operation, const std::optional<Error> &error) override;
    // Installs the viewer for the document's presentation. A window whose content has never been on screen (a
    // tab behind others) installs it when the content is first shown, unless it is being restored.
    void installAppropriateViewer(bool invalidateState = true);

    // The viewer waits for the window's content to be shown for the first time.
    bool viewerWaitsForShow() const;

    void installViewerView(Gtk::Widget *view);
    void revealWindowIfNeeded(const std::string &reason);
    void restoreBookmarksIfPossible();
    void restoreSaveError();
    void applyEditingSettings() override;
    void reloadOnTypingSettingDidChange() override;
    void invalidateWindowState();
    // Gives an editor page the file decisions kept in the window state.
    void restoreImagePermissions(WebPreview &preview) const;
    // Called with every invalidation (the restoration store saves the record on its next save).
    std::function<void()> windowStateDidInvalidate;

    const std::shared_ptr<ViewController> &source() const;

    const std::shared_ptr<ViewController> &viewController() const;

    const std::optional<AppConfiguration::Viewer> &installedPresentation() const;

    std::string displayType() const;
    bool viewportViewerIsReady() const;
    // The viewer shows the text the selection is in: the whole viewer is ready, or a split's source pane is.
    bool selectionViewerIsReady() const;

    bool viewerIsReady() const;

    const std::optional<Error> &viewerError() const;

    std::string viewerRestorationValue() const;

    void setViewerRestorationValue(const std::string &value);

    // ---- Viewer delegate ----
    void setViewer(std::shared_ptr<ViewController> viewer);
    using ViewControllerDelegate::viewerBegin;
    platform::UndoManager *undoManager() const override;
    void viewerBegin(Gtk::Widget *view, bool allowReentrantViewerChanges) override;
    void viewerDidBecomeReady(const std::optional<Error> &error) override;
    void viewerSetData(const std::string &data, const std::optional<std::string> &undoActionName) override;
    void viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data) override;
    void viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data) override;
    void viewerSetData(const std::string &data, const std::string &undoActionName,
                       const std::string &previousRestorationValue, const std::string &restorationValue) override;
    void viewerSetScroll(double x, double y) override;
    void viewerSetSelection(int64_t location, int64_t length, bool backwards) override;
    void viewerSetRestorationValue(const std::string &value) override;

    // Once restoration has finished and the viewer is ready: the recorded selection and focus, then the recorded
    // scroll, then the window is shown.
    void completeViewerRestorationIfReady();

    bool restorationHasFinished() const;

    void setRestorationHasFinished(bool finished);

    // ---- The web preview (DocumentWindowController_WebPreview.cpp) ----
    // The split's web viewer, or the window's viewer itself when that is one.
    WebPreview *webPreview() const;
    // The Reload command: reloads the page, after re-reading an HTML preview's file when it changed on disk, or
    // replaces the web viewer when its page no longer answers.
    void reloadWebPreview();
    // Puts a fresh web viewer with the same settings in place of the current one. Throws Error.
    void replaceWebPreview();
    // After each change of the source: once the typing delay has passed, a live preview whose page no longer
    // answers is replaced.
    void recoverLivePreviewAfterSourceChange();

    bool previewReloadIsPending() const;

    // ---- Status ----
    void showViewerStatus(const std::optional<Error> &error);

    // The last autosave's failure, shown in the status bubble until a save succeeds.
    const std::optional<Error> &saveError() const;

    // ---- Untouched untitled windows, new styles and opening placeholders ----
    bool isDisposableUnusedDocument() const;
    void consumeDisposableDocument();
    bool canReuseForNewStyle() const;
    void markNewStyleChosen();

    const std::optional<std::filesystem::path> &openingFileURL() const;

    void beginOpeningFile(const std::filesystem::path &url);
    void endOpeningFile();
    void adoptOpenedDocument(const std::shared_ptr<platform::DocumentBase> &document);
    void synchronizeWindowTitleWithDocumentName();

    // ---- Side-panel settings kept in the window state ----
    std::optional<bool> folderBrowserVisibility() const;

    std::optional<double> folderBrowserWidth() const;

    std::optional<std::filesystem::path> pinnedFolderBrowserRoot() const;

    void setFolderBrowserVisible(std::optional<bool> visible);
    void setFolderBrowserWidth(std::optional<double> width);
    void setFolderBrowserRoot(const std::optional<std::filesystem::path> &folder);

    // ---- Menu commands: bookmarks, indentation, reloads and the display type ----
    // The window's own text viewer while its view is shown in the window; null otherwise.
    TextCommandSource *bookmarkSource() const;
    // The window's own text viewer when it can indent and its view is in the window; null otherwise.
    TextCommandSource *indentationSource() const;
    bool canForceReloadFile() const;
    // Drops the viewer and what the window remembers of it, re-reads the file when it changed on disk (never
    // over unsaved changes) and installs the viewer anew.
    void forceReloadFile();
    // Shows the document as `type` (absent or the stored type: as itself) and installs the viewer for it.
    void setDisplayType(const std::optional<std::string> &type);

    // ---- Restoration ----
    // The window's identity across launches.
    const std::string &windowID() const;

    platform::Window *restorableWindow() const override;

    std::string restorationIdentifier() const override;

    // Stores the state record under State::restorationKey.
    void encodeRestorableState(platform::RestorationCoder &coder) override;
    // Takes the record back and hands the viewer its restoration value; the window stays invisible, and
    // selection, focus and scroll wait, until the application has restored every window and the viewer is ready.
    void restoreState(const platform::RestorationCoder &coder) override;
    // The application has restored, grouped and ordered every window.
    void finishRestoration();

    bool hasBecomeActive() const;

    bool restoredBookmarksArePending() const;

    // The window became the main window (or the selected tab of its group): restored selection, focus and scroll
    // reach the viewer once restoration has finished.
    void becomeActiveWindow();

    // ---- platform::WindowController ----
    void showWindow() override;
    void close() override;

    // ---- platform::WindowDelegate ----
    bool windowShouldClose(platform::Window &window) override;
    void windowWillClose(platform::Window &window) override;
    void windowDidBecomeKey(platform::Window &window) override;
    void windowDidBecomeMain(platform::Window &window) override;
    void windowDidResize(platform::Window &window) override;

private:
    bool defersViewerUntilShown() const;
    void installAlone(std::shared_ptr<ViewController> viewer, Gtk::Widget *view);
    void installUnavailable(const std::string &displayType, const AppConfiguration::Viewer &presentation);
    bool installSplit(const std::string &displayType, const std::optional<std::string> &extension,
                      const AppConfiguration::Viewer &presentation);
    std::string previewName() const;
    // The web viewer object behind webPreview(), for weak references that tell whether it is still the one.
    std::shared_ptr<ViewController> webPreviewViewer() const;
    void continueWebPreviewReload(const std::weak_ptr<ViewController> &viewer, bool responsive);
    void acceptViewerData(const std::string &data, const std::optional<std::string> &undoActionName,
                          const std::optional<quorvel::Document::Restoration> &restoration);

    void refreshStatus();
    void closeAfterFailedSave(const Error &error);
    // Gives up the window's unsaved text and closes it.
    void closeWithoutSaving();
    void closeWithDocument();
    // The Save panel for an untitled document, then the window closes once its text is in the chosen file.
    void saveThenClose();

    void applyRestoredSelectionIfReady();
    void applyRestoredScrollIfReady();
    // Leaves room for the folder browser beside the viewer while it is shown.
    void layoutFolderBrowser();
    // The window's own text viewer is shown in it (alone or as the source of a split).
    bool sourceIsInWindow() const;

    bool reportsAreSuppressed() const;

    struct Internals;
    const std::unique_ptr<Internals> m;
};

} // namespace quorvel
