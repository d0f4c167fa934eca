#include "Documents/DocumentWindowController.h"

#include <algorithm>
#include <cmath>

#include "Configuration/AppConfiguration.h"
#include "Configuration/WindowPlacement.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindow.h"
#include "Documents/DocumentWindowContent.h"
#include "Documents/TabTrace.h"
#include "Platform/Alert.h"
#include "Platform/DisplayName.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/ScopeExit.h"
#include "Platform/Trash.h"
#include "Platform/UndoManager.h"
#include "Viewers/LoggingOnlyViewController.h"
#include "Viewers/PDFViewController.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {

namespace {

DocumentWindowController::SourceViewerMaker &sourceViewerMaker()
{
    static DocumentWindowController::SourceViewerMaker maker;
    return maker;
}

DocumentWindowController::WebViewerHooks &webViewerHooks()
{
    static DocumentWindowController::WebViewerHooks hooks;
    return hooks;
}

DocumentWindowContent::Maker &contentMaker()
{
    static DocumentWindowContent::Maker maker;
    return maker;
}

std::function<void()> &sidebarSynchronizer()
{
    static std::function<void()> synchronizer;
    return synchronizer;
}

constexpr const char *tabbingIdentifier = "QuorvelApp.Document";

} // namespace

void DocumentWindowContent::setMaker(Maker maker)
{
    contentMaker() = std::move(maker);
}

std::unique_ptr<DocumentWindowContent> DocumentWindowContent::make()
{
    return contentMaker() ? contentMaker()() : nullptr;
}

void DocumentWindowController::setSourceViewerMaker(SourceViewerMaker maker)
{
    sourceViewerMaker() = std::move(maker);
}

void DocumentWindowController::setWebViewerHooks(WebViewerHooks hooks)
{
    webViewerHooks() = std::move(hooks);
}

void DocumentWindowController::setSidebarSynchronizer(std::function<void()> synchronizer)
{
    sidebarSynchronizer() = std::move(synchronizer);
}

void DocumentWindowController::prepareWebViewers()
{
    if (const auto &prepare = webViewerHooks().prepare) {
        prepare();
    }
}

DocumentWindowController::DocumentWindowController()
    : m_sourceText(sourceViewerMaker() ? sourceViewerMaker()() : nullptr)
    , m_source(m_sourceText ? std::shared_ptr<ViewController>(m_sourceText, &m_sourceText->viewController()) : nullptr)
{
    m_window = AppConfiguration::makeDocumentWindow();
    m_window->setTabbingIdentifier(tabbingIdentifier);
    // Not tabbed automatically when first shown: the open flows decide where the window goes.
    m_window->setTabbingMode(platform::TabbingMode::Disallowed);
    m_window->setRestorable(true);
    if (m_sourceText) {
        const auto alive = m_liveness.token();
        m_sourceText->observeBookmarks([this, alive] {
            // Bookmarks restored with the window are not recorded back while they are being put in place.
            if (!alive || !m_restorationHasFinished || m_restoredBookmarksArePending) {
                return;
            }
            m_state.bookmarkedLines = m_sourceText->bookmarkedLines();
            invalidateWindowState();
        });
    }
    m_content = DocumentWindowContent::make();
    if (m_content) {
        m_window->setContentView(m_content->widget());
        const auto alive = m_liveness.token();
        m_content->whenFirstShown([this, alive] {
            if (!alive) {
                return;
            }
            m_contentWasShown = true;
            if (m_viewerWaitsForShow) {
                installAppropriateViewer(m_waitingViewerInvalidatesState);
            }
        });
    }
    m_window->setDelegate(this);
}

DocumentWindowController::~DocumentWindowController()
{
    // The document may be half destroyed when it releases its window controllers: touch nothing of it here.
    m_liveness.end();
    if (!m_window->isClosed()) {
        m_window->setDelegate(nullptr);
        m_window->close();
    }
    // The viewer's view belongs to the viewer, which goes before the window's widgets.
    if (m_content) {
        m_content->installViewerView(nullptr);
    }
    if (m_viewController) {
        m_viewController->viewerDisconnect();
        m_viewController->setDelegate(nullptr);
    }
    m_window->setDelegate(nullptr);
    if (!m_window->isClosed()) {
        m_window->close();
    }
}

quorvel::Document *DocumentWindowController::appDocument() const
{
    return dynamic_cast<quorvel::Document *>(document());
}

// ---- Construction and viewer installation ----

void DocumentWindowController::attachDocument()
{
    quorvel::Document *document = appDocument();
    if (!document) {
        return;
    }
    synchronizeWindowTitleWithDocumentName();
    if (auto *undo = document->undoManager()) {
        undo->removeAllActions();
    }
    m_state.hasBeenUsed = document->fileURL().has_value() || !document->isEmpty();
    m_documentURLObservation.end();
    const auto alive = m_liveness.token();
    m_documentURLObservation = document->observeFileURL(
        [this, alive](const std::optional<std::filesystem::path> &, const std::optional<std::filesystem::path> &) {
            invokeOnMainContext([this, alive] {
                if (!alive) {
                    return;
                }
                synchronizeWindowTitleWithDocumentName();
                installAppropriateViewer(true);
                invalidateWindowState(); // the window's record names the document's new file
            });
        });
    installAppropriateViewer(true);
}

void DocumentWindowController::receiveDocumentData(const std::string &data)
{
    if (!m_viewerHasBegun || !m_viewController) {
        return;
    }
    ValueRestorer suppressing(m_isSuppressingViewerChanges, true);
    try {
        m_viewController->viewerReceiveData(data);
    } catch (const std::exception &exception) {
        viewerDidBecomeReady(quorvel::viewerError(exception));
    }
    recoverLivePreviewAfterSourceChange();
}

void DocumentWindowController::documentDidFinishSaving(platform::SaveOperation operation,
                                                       const std::optional<Error> &error)
{
    using Operation = platform::SaveOperation;
    if (operation == Operation::SaveTo) {
        return;
    }
    const platform::DocumentBase *saved = document();
    if (operation == Operation::AutosaveElsewhere && saved && saved->fileURL()) {
        // The copy of what the file could not take: the file's own error stays shown.
        if (!error) {
            invalidateWindowState(); // the window's record names the copy
        }
        return;
    }
    if (error) {
        if (operation == Operation::Autosave || operation == Operation::AutosaveElsewhere) {
            m_saveError = error;
            // Kept in the window's record: a window that comes back with the text its file could not take says why.
            m_state.saveError = error->description();
            invalidateWindowState();
            refreshStatus();
        }
        return;
    }
    // The window's record names the untitled document's autosave file, or no longer names the copy of what the
    // file could not take.
    invalidateWindowState();
    m_state.saveError.reset();
    if (m_saveError) {
        m_saveError.reset();
        refreshStatus();
    }
    // The file holds all the document has: a viewer that can make those bytes may hold them again.
    if (m_viewerHasBegun && m_viewController && saved && !saved->isDocumentEdited() &&
        !saved->hasUnautosavedChanges()) {
        m_viewController->viewerDataWasSaved();
    }
}

void DocumentWindowController::installAppropriateViewer(bool invalidateState)
{
    quorvel::Document *document = appDocument();
    if (!document) {
        return;
    }
    if (defersViewerUntilShown()) {
        if (!m_viewerWaitsForShow) {
            Log::event("documentWindowViewerWaitsForShow", [&] { return LogFields{{"id", m_state.windowID}}; });
        }
        m_viewerWaitsForShow = true;
        m_waitingViewerInvalidatesState = m_waitingViewerInvalidatesState || invalidateState;
        return;
    }
    if (m_viewerWaitsForShow) {
        m_viewerWaitsForShow = false;
        invalidateState = invalidateState || m_waitingViewerInvalidatesState;
        m_waitingViewerInvalidatesState = false;
    }
    const auto &fileURL = document->fileURL();
    if (m_state.imagePermissions &&
        (!fileURL || m_state.imagePermissions->documentPath != fileURL->lexically_normal().string())) {
        m_state.imagePermissions.reset();
    }
    const std::string type = displayType();
    std::optional<std::string> extension;
    if (!m_state.displayType && fileURL) {
        extension = AppConfiguration::loweredExtension(*fileURL);
    }
    const auto presentation = AppConfiguration::viewer(type, extension, true);
    if (m_installedPresentation == presentation) {
        // The same presentation is never rebuilt: a moved or newly named file only reaches the web viewer.
        if (WebPreview *preview = webPreview()) {
            preview->updatePreviewDocumentURL(fileURL);
        }
        return;
    }
    if (m_installedPresentation && dynamic_cast<SplitViewCoordinatingViewController *>(m_viewController.get())) {
        m_rememberedSplitRestorationValues[*m_installedPresentation] = viewerRestorationValue();
    }
    m_restoredScrollIsPending = true;
    m_restoredSelectionIsPending = true;

    if (presentation.kind == AppConfiguration::Viewer::Kind::text && m_sourceText) {
        setViewer(m_source);
        m_sourceText->configure(nullptr, true);
        m_source->setDelegate(this);
        setViewerRestorationValue("");
        viewerBegin(m_sourceText->textView(), false);
    } else if (presentation.kind == AppConfiguration::Viewer::Kind::pdfPreview) {
        auto viewer = std::make_shared<PDFViewController>();
        Gtk::Widget *view = m_content ? m_content->pdfView(*viewer) : nullptr;
        installAlone(viewer, view);
    } else if (!installSplit(type, extension, presentation)) {
        // An editor page that is not loaded, "unavailable", and a presentation without a text viewer: the window
        // still opens and shows that nothing presents the file.
        installUnavailable(type, presentation);
    }

    m_installedPresentation = presentation;
    restoreBookmarksIfPossible();
    if (WebPreview *preview = webPreview(); preview && m_restorationHasFinished) {
        preview->finishInitialRestoration();
    }
    completeViewerRestorationIfReady();
    if (invalidateState) {
        invalidateWindowState();
    }
}

// A tab behind others shows nothing until it is chosen: its text, its colouring and its pages are made then, so
// that many files opened at once put their window on screen without making what it does not show. A window being
// restored installs its viewer at once (its selection, scroll and showing wait for it).
bool DocumentWindowController::defersViewerUntilShown() const
{
    if (!m_content || m_contentWasShown || !m_restorationHasFinished || m_viewController) {
        return false;
    }
    return !m_content->isShown();
}

bool DocumentWindowController::installSplit(const std::string &type, const std::optional<std::string> &extension,
                                            const AppConfiguration::Viewer &presentation)
{
    using Kind = AppConfiguration::Viewer::Kind;
    const auto &webHooks = webViewerHooks();
    if (!m_sourceText || !m_content) {
        return false;
    }
    quorvel::Document *document = appDocument();
    const auto documentURL = document ? document->fileURL() : std::nullopt;
    const EditorPage *definition = nullptr;
    SplitViewLayout layout;
    std::shared_ptr<ViewController> web;
    if (presentation.kind == Kind::htmlPreview || presentation.kind == Kind::javaScriptPreview) {
        definition = AppConfiguration::editor(type, extension);
        layout = AppConfiguration::htmlPreviewLayout();
        if (webHooks.makePreview) {
            web = webHooks.makePreview(presentation.kind == Kind::javaScriptPreview, previewName(), documentURL);
        }
    } else if (presentation.kind == Kind::editor) {
        for (const auto &page : AppConfiguration::quorvelEditorFiles()) {
            if (page.fileName() == presentation.editorFileName) {
                definition = &page;
                break;
            }
        }
        if (!definition) {
            return false;
        }
        layout = AppConfiguration::splitLayout(*definition);
        if (webHooks.makeEditor) {
            web = webHooks.makeEditor(*definition, type, previewName(), m_source, documentURL);
        }
    } else {
        return false;
    }
    auto *preview = dynamic_cast<WebPreview *>(web.get());
    if (preview) {
        const auto alive = m_liveness.token();
        preview->setPreviewIsWaitingForPermission([this, alive] {
            if (alive) {
                revealWindowIfNeeded("previewWaitingForPermission");
            }
        });
        if (preview->bridgeEnabled()) {
            // An editor page's file decisions live in the window's state.
            restoreImagePermissions(*preview);
            preview->setImagePermissionsDidChange(
                [this, alive](const std::optional<WebPreview::ImagePermissions> &kept) {
                    if (!alive) {
                        return;
                    }
                    m_state.imagePermissions.reset();
                    if (kept) {
                        m_state.imagePermissions = ImagePermissionRestoration{kept->documentPath, kept->decisions};
                    }
                    invalidateWindowState();
                });
        }
    }
    if (layout.position == SplitViewLayout::Position::full) {
        if (!preview) {
            return false;
        }
        installAlone(web, preview->webView());
        return true;
    }
    auto host = m_content->makeSplitView();
    if (!host) {
        return false;
    }
    Gtk::Widget *sidebarView = nullptr;
    if (preview) {
        sidebarView = preview->webView();
    } else {
        // No web viewer in this build: the sidebar gets the viewer of last resort, so the source is still shown
        // and edited (with its colouring) beside an empty pane.
        Log::error("editorPresentationUnavailable", [&] {
            return LogFields{{"type", type}, {"presentation", presentation.description()}};
        });
        auto fallback = std::make_shared<LoggingOnlyViewController>();
        sidebarView = m_content->loggingOnlyView(*fallback);
        web = std::move(fallback);
    }
    m_sourceText->configure(definition, false);
    auto split = std::make_shared<SplitViewCoordinatingViewController>(m_source, m_sourceText->textView(), web,
                                                                       sidebarView, std::move(host), layout);
    setViewer(split);
    m_source->setDelegate(split->mainViewerDelegate().get());
    web->setDelegate(split->sidebarViewerDelegate().get());
    split->setDelegate(this);
    auto remembered = m_rememberedSplitRestorationValues.find(presentation);
    setViewerRestorationValue(remembered == m_rememberedSplitRestorationValues.end() ? "" : remembered->second);
    viewerBegin(split->host().widget(), false);
    {
        ValueRestorer suppressing(m_isSuppressingViewerChanges, true);
        split->viewerReceiveRestorationValue(viewerRestorationValue());
    }
    split->beginViewers();
    Log::event("sourceAndPreviewInstalled", [&] {
        return LogFields{{"id", m_state.windowID}, {"presentation", presentation.description()}};
    });
    return true;
}

// The name of the viewer's temporary page file: the document's file name, its display name when untitled.
std::string DocumentWindowController::previewName() const
{
    if (quorvel::Document *document = appDocument()) {
        if (const auto &url = document->fileURL()) {
            return url->filename().string();
        }
        if (const std::string name = document->displayName(); !name.empty()) {
            return name;
        }
    }
    return "Untitled";
}

void DocumentWindowController::installUnavailable(const std::string &type, const AppConfiguration::Viewer &presentation)
{
    Log::error("editorPresentationUnavailable", [&] {
        return LogFields{{"type", type}, {"presentation", presentation.description()}};
    });
    auto viewer = std::make_shared<LoggingOnlyViewController>();
    Gtk::Widget *view = m_content ? m_content->loggingOnlyView(*viewer) : nullptr;
    installAlone(viewer, view);
}

void DocumentWindowController::installAlone(std::shared_ptr<ViewController> viewer, Gtk::Widget *view)
{
    setViewer(viewer);
    viewer->setDelegate(this);
    setViewerRestorationValue("");
    viewerBegin(view, false);
}

void DocumentWindowController::installViewerView(Gtk::Widget *view)
{
    if (m_content) {
        m_content->installViewerView(view);
    }
}

void DocumentWindowController::revealWindowIfNeeded(const std::string &reason)
{
    if (m_window->alphaValue() >= 1) {
        return;
    }
    const double previous = m_window->alphaValue();
    m_window->setAlphaValue(1);
    TabTrace::reveal(*m_window, reason, previous);
    // The window's folder browser is shown with it.
    if (m_state.folderBrowserVisible.value_or(false) && sidebarSynchronizer()) {
        sidebarSynchronizer()();
    }
}

void DocumentWindowController::restoreBookmarksIfPossible()
{
    if (!m_restoredBookmarksArePending || !sourceIsInWindow()) {
        return;
    }
    m_sourceText->restoreBookmarks(m_state.bookmarkedLines.value_or(std::vector<int64_t>{}));
    m_restoredBookmarksArePending = false;
}

bool DocumentWindowController::sourceIsInWindow() const
{
    if (!m_source || !m_viewerHasBegun) {
        return false;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m_viewController.get());
    return m_viewController == m_source || split;
}

void DocumentWindowController::applyEditingSettings()
{
    if (m_sourceText) {
        m_sourceText->configureIndentation();
    }
}

void DocumentWindowController::reloadOnTypingSettingDidChange()
{
    if (WebPreview *preview = webPreview()) {
        preview->reloadOnTypingSettingDidChange();
    }
    recoverLivePreviewAfterSourceChange();
}

void DocumentWindowController::restoreImagePermissions(WebPreview &preview) const
{
    std::optional<WebPreview::ImagePermissions> stored;
    if (m_state.imagePermissions) {
        stored =
            WebPreview::ImagePermissions{m_state.imagePermissions->documentPath, m_state.imagePermissions->decisions};
    }
    preview.restoreImagePermissions(stored);
}

void DocumentWindowController::invalidateWindowState()
{
    invalidateRestorableState();
    if (windowStateDidInvalidate) {
        windowStateDidInvalidate();
    }
}

std::string DocumentWindowController::displayType() const
{
    if (m_state.displayType) {
        return *m_state.displayType;
    }
    if (quorvel::Document *document = appDocument(); document && !document->fileType().empty()) {
        return document->fileType();
    }
    return AppConfiguration::defaultDocumentType();
}

bool DocumentWindowController::viewportViewerIsReady() const
{
    if (m_viewerIsReady) {
        return true;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m_viewController.get());
    return split && split->sourceViewportIsReady();
}

bool DocumentWindowController::selectionViewerIsReady() const
{
    if (m_viewerIsReady) {
        return true;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m_viewController.get());
    return split && split->sourceTextIsReady();
}

// ---- Viewer delegate ----

void DocumentWindowController::setViewer(std::shared_ptr<ViewController> viewer)
{
    if (viewer == m_viewController) {
        return;
    }
    if (m_viewController) {
        m_viewController->viewerDisconnect();
        // The old viewer's view leaves the window before the viewer (which owns it) may go.
        installViewerView(nullptr);
    }
    m_viewerHasBegun = false;
    m_viewerIsReady = false;
    m_viewerError.reset();
    m_viewController = std::move(viewer);
    showViewerStatus(std::nullopt);
    viewerLogger().log(LogType::Default, "viewerAssigned");
}

platform::UndoManager *DocumentWindowController::undoManager() const
{
    quorvel::Document *document = appDocument();
    return document ? document->undoManager() : nullptr;
}

void DocumentWindowController::viewerBegin(Gtk::Widget *view, bool allowReentrantViewerChanges)
{
    quorvel::Document *document = appDocument();
    if (!m_viewController || m_viewerHasBegun || !document) {
        return;
    }
    m_allowReentrantViewerChanges = allowReentrantViewerChanges;
    m_viewerHasBegun = true;
    m_viewerError.reset();
    m_viewerIsReady = false;
    ValueRestorer suppressing(m_isSuppressingViewerChanges, true);
    installViewerView(view);
    try {
        m_viewController->viewerReceiveSharedData(document->sharedData());
        viewerLogger().log(LogType::Default, "viewerBegan");
    } catch (const std::exception &exception) {
        const Error error = quorvel::viewerError(exception);
        viewerErrorLogger().log(LogType::Error, "viewerBeginFailed error=%{public}s", error.description());
        viewerDidBecomeReady(error);
    }
}

void DocumentWindowController::viewerDidBecomeReady(const std::optional<Error> &error)
{
    if (!m_viewerHasBegun) {
        return;
    }
    m_viewerIsReady = true;
    m_viewerError = error;
    if (error) {
        viewerErrorLogger().log(LogType::Error, "viewerReady success=false");
    } else {
        viewerLogger().log(LogType::Default, "viewerReady success=true");
    }
    showViewerStatus(error);
    completeViewerRestorationIfReady();
}

void DocumentWindowController::viewerSetData(const std::string &data, const std::optional<std::string> &undoActionName)
{
    acceptViewerData(data, undoActionName, std::nullopt);
}

// A text viewer's edit: every one is a change, so nothing is compared and nothing encoded until the bytes are
// asked for.
void DocumentWindowController::viewerSetPendingData(const std::shared_ptr<PendingViewerData> &data)
{
    quorvel::Document *document = appDocument();
    if (!m_viewerHasBegun || reportsAreSuppressed() || !document || !data) {
        return;
    }
    document->acceptPendingData(data);
    if (!(m_viewController && m_viewController->usesNativeTextUndo())) {
        document->updateChangeCount(platform::ChangeKind::Done);
    }
    consumeDisposableDocument();
    recoverLivePreviewAfterSourceChange();
    viewerLogger().log(LogType::Debug, "viewerDataChanged bytes=%ld", static_cast<long>(data->size()));
}

// Not a change: the document only lets go of bytes the viewer makes again exactly.
void DocumentWindowController::viewerCanReproduceData(const std::shared_ptr<PendingViewerData> &data)
{
    quorvel::Document *document = appDocument();
    if (!m_viewerHasBegun || reportsAreSuppressed() || !document || !data) {
        return;
    }
    document->holdDataThrough(data);
}

void DocumentWindowController::viewerSetData(const std::string &data, const std::string &undoActionName,
                                             const std::string &previousRestorationValue,
                                             const std::string &restorationValue)
{
    const std::string type = displayType();
    const auto alive = m_liveness.token();
    quorvel::Document::Restoration restoration{previousRestorationValue, restorationValue,
                                               [this, alive, type](const std::string &value, bool notifyViewers) {
                                                   if (!alive || displayType() != type) {
                                                       return;
                                                   }
                                                   viewerSetRestorationValue(value);
                                                   if (notifyViewers && m_viewController) {
                                                       m_viewController->viewerReceiveRestorationValue(value);
                                                   }
                                               }};
    acceptViewerData(data, undoActionName, restoration);
}

void DocumentWindowController::acceptViewerData(const std::string &data,
                                                const std::optional<std::string> &undoActionName,
                                                const std::optional<quorvel::Document::Restoration> &restoration)
{
    quorvel::Document *document = appDocument();
    if (!m_viewerHasBegun || reportsAreSuppressed() || !document || document->hasData(data)) {
        return;
    }
    if (undoActionName) {
        document->acceptUndoableData(data, *undoActionName, false, restoration);
    } else {
        document->acceptData(data);
    }
    const bool keepsNativeUndo = m_viewController && m_viewController->usesNativeTextUndo();
    if (!undoActionName && !keepsNativeUndo) {
        document->updateChangeCount(platform::ChangeKind::Done);
    }
    consumeDisposableDocument();
    recoverLivePreviewAfterSourceChange();
    viewerLogger().log(LogType::Debug, "viewerDataChanged bytes=%ld", static_cast<long>(data.size()));
}

void DocumentWindowController::viewerSetScroll(double x, double y)
{
    if (!m_viewerHasBegun || !viewportViewerIsReady() || m_restoredScrollIsPending || reportsAreSuppressed() ||
        !std::isfinite(x) || !std::isfinite(y) || (x == m_state.scrollX && y == m_state.scrollY)) {
        return;
    }
    m_state.scrollX = x;
    m_state.scrollY = y;
    invalidateWindowState();
}

void DocumentWindowController::viewerSetSelection(int64_t location, int64_t length, bool backwards)
{
    if (!m_viewerHasBegun || !selectionViewerIsReady() || m_restoredSelectionIsPending || reportsAreSuppressed() ||
        !appDocument()) {
        return;
    }
    if (m_restoredScrollIsPending && (std::max<int64_t>(0, location) != m_state.selectionLocation ||
                                      std::max<int64_t>(0, length) != m_state.selectionLength)) {
        // The user moved the caret or typed while the page beside the source still loads: the scroll the window
        // was left with no longer comes back over what they now look at.
        m_restoredScrollIsPending = false;
        Log::event("documentWindowRestoredScrollDropped", [&] { return LogFields{{"id", m_state.windowID}}; });
    }
    m_state.selectionLocation = std::max<int64_t>(0, location);
    m_state.selectionLength = std::max<int64_t>(0, length);
    m_state.selectionBackwards = m_state.selectionLength > 0 && backwards;
    invalidateWindowState();
}

void DocumentWindowController::viewerSetRestorationValue(const std::string &value)
{
    if (!m_viewerHasBegun || !m_restorationHasFinished || reportsAreSuppressed() || value == viewerRestorationValue()) {
        return;
    }
    setViewerRestorationValue(value);
    invalidateWindowState();
}

// ---- Status ----

void DocumentWindowController::showViewerStatus(const std::optional<Error> &error)
{
    (void)error; // the viewer's error is m_viewerError, which refreshStatus shows
    refreshStatus();
}

// A failed save matters more than a viewer's complaint: the user's changes are not on disk.
void DocumentWindowController::refreshStatus()
{
    if (!m_content) {
        return;
    }
    if (m_saveError) {
        m_content->showViewerStatus("Not saved: " + m_saveError->description());
    } else if (m_viewerError) {
        m_content->showViewerStatus(m_viewerError->description());
    } else {
        m_content->showViewerStatus(std::nullopt);
    }
}

// ---- Untouched untitled windows, new styles and opening placeholders ----

bool DocumentWindowController::isDisposableUnusedDocument() const
{
    if (m_openingFileURL) {
        return false;
    }
    quorvel::Document *document = appDocument();
    return document && !document->fileURL() && document->isEmpty() && !document->isDocumentEdited() &&
           !m_state.hasBeenUsed;
}

void DocumentWindowController::consumeDisposableDocument()
{
    m_state.hasBeenUsed = true;
    invalidateWindowState();
}

bool DocumentWindowController::canReuseForNewStyle() const
{
    return isDisposableUnusedDocument() && displayType() == AppConfiguration::defaultDocumentType() &&
           m_state.explicitNewStyle != true;
}

void DocumentWindowController::markNewStyleChosen()
{
    m_state.explicitNewStyle = true;
    invalidateWindowState();
}

void DocumentWindowController::beginOpeningFile(const std::filesystem::path &url)
{
    m_openingFileURL = url;
    m_window->setTitle(DisplayName::of(url));
    m_window->makeFirstResponder(nullptr);
    if (m_content) {
        m_content->showOpeningPlaceholder(true);
    }
}

void DocumentWindowController::endOpeningFile()
{
    m_openingFileURL.reset();
    if (m_content) {
        m_content->showOpeningPlaceholder(false);
    }
}

void DocumentWindowController::adoptOpenedDocument(const std::shared_ptr<platform::DocumentBase> &document)
{
    auto self = shared_from_this();
    platform::DocumentBase *previous = appDocument();
    std::shared_ptr<platform::DocumentBase> remembered;
    if (previous) {
        if (auto *controller = dynamic_cast<DocumentController *>(previous->documentController())) {
            for (const auto &open : controller->documents()) {
                if (open.get() == previous) {
                    remembered = open;
                }
            }
        }
        m_documentURLObservation.end();
        previous->removeWindowController(*this);
    }
    document->addWindowController(self);
    if (remembered) {
        if (auto *controller = dynamic_cast<DocumentController *>(remembered->documentController())) {
            controller->closeDocument(remembered);
        }
    }
    m_window->setRestorable(true);
    if (m_viewController) {
        m_viewController->viewerDisconnect();
        m_viewController.reset();
    }
    m_installedPresentation.reset();
    m_viewerHasBegun = false;
    m_state.displayType.reset();
    synchronizeWindowTitleWithDocumentName();
    attachDocument();
}

void DocumentWindowController::synchronizeWindowTitleWithDocumentName()
{
    if (platform::DocumentBase *document = this->document()) {
        m_window->setTitle(document->displayName());
        // A file that went to the Trash while open stays this window's file: the title bar says where it is now.
        const auto &url = document->fileURL();
        m_window->setSubtitle(url && Trash::contains(*url) ? DisplayName::folderOf(*url) : std::string());
    }
}

// ---- platform::WindowController and WindowDelegate ----

void DocumentWindowController::showWindow()
{
    // A window that comes on screen in front (alone, or as its group's chosen tab) gets its viewer before it shows,
    // so that what is typed as soon as it is there lands in its text; the tabs behind others wait to be chosen.
    const platform::TabGroup *group = m_window->tabGroup();
    if (m_viewerWaitsForShow && (!group || group->selectedWindow() == m_window.get())) {
        m_contentWasShown = true;
        installAppropriateViewer(m_waitingViewerInvalidatesState);
    }
    m_window->makeKeyAndOrderFront();
}

void DocumentWindowController::close()
{
    m_closing = true;
    m_window->close();
}

bool DocumentWindowController::windowShouldClose(platform::Window &)
{
    quorvel::Document *document = appDocument();
    if (!document || m_closing || (!document->isDocumentEdited() && !document->hasUnautosavedChanges())) {
        return true;
    }
    const auto alive = m_liveness.token();
    if (document->fileURL()) {
        // Edited files are written in place before their window goes; a failure keeps the window and asks.
        document->autosave([this, alive](const std::optional<Error> &error) {
            if (!alive) {
                return;
            }
            if (error) {
                closeAfterFailedSave(*error);
                return;
            }
            closeWithDocument();
        });
        return false;
    }
    platform::Alert::choose("Do you want to save the changes you made to “" + document->displayName() + "”?",
                            "Your changes will be lost if you don’t save them.", "Save…", "Close Without Saving",
                            [this, alive](platform::Alert::Choice choice) {
                                if (!alive) {
                                    return;
                                }
                                if (choice == platform::Alert::Choice::primary) {
                                    saveThenClose();
                                } else if (choice == platform::Alert::Choice::alternate) {
                                    closeWithoutSaving();
                                }
                            });
    return false;
}

// The window stays unless the user chooses to give up the changes; Cancel keeps the window and its edits.
void DocumentWindowController::closeAfterFailedSave(const Error &error)
{
    const auto alive = m_liveness.token();
    platform::Alert::confirm(error.description(), "Your changes haven’t been saved. Close the window anyway?",
                             "Close Without Saving", [this, alive](bool confirmed) {
                                 if (confirmed && alive) {
                                     closeWithoutSaving();
                                 }
                             });
}

void DocumentWindowController::closeWithoutSaving()
{
    if (platform::DocumentBase *closing = this->document()) {
        closing->discardAutosavedContents();
    }
    closeWithDocument();
}

// As the user's close once nothing is left to ask: the document goes with its window, so that opening its file
// again shows a new window (close() leaves the document to whoever closes it).
void DocumentWindowController::closeWithDocument()
{
    m_window->close();
}

// A cancelled panel or a failed save (which the save shows) keeps the window and its text as they are.
void DocumentWindowController::saveThenClose()
{
    quorvel::Document *document = appDocument();
    if (!document) {
        return;
    }
    const auto alive = m_liveness.token();
    document->saveDocumentAs([this, alive](bool saved) {
        if (saved && alive) {
            // Asked again, now as a document with a file: text typed meanwhile is written there before it closes.
            m_window->performClose();
        }
    });
}

void DocumentWindowController::windowWillClose(platform::Window &)
{
    m_openingFileURL.reset();
    Log::event("documentWindowWillClose", [&] {
        return LogFields{{"id", m_state.windowID}, {"title", m_window->title()}};
    });
    if (m_closing) {
        return;
    }
    m_closing = true;
    // The user closed the window: its document goes with it, on a later turn (this controller is released then).
    platform::DocumentBase *document = this->document();
    auto *controller = document ? dynamic_cast<DocumentController *>(document->documentController()) : nullptr;
    if (!controller) {
        return;
    }
    const auto alive = m_liveness.token();
    invokeOnMainContext([this, alive, controller] {
        if (!alive || !this->document()) {
            return;
        }
        for (const auto &open : controller->documents()) {
            if (open.get() == this->document()) {
                controller->closeDocument(open);
                return;
            }
        }
    });
}

} // namespace quorvel
