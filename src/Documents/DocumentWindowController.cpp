#include "Documents/DocumentWindowController.h"

#include <algorithm>
#include <cmath>

#include "Configuration/AppConfiguration.h"
#include "Configuration/WindowPlacement.h"
#include "Documents/DocumentController.h"
#include "Documents/DocumentWindow.h"
#include "Documents/DocumentWindowContent.h"
#include "Documents/DocumentWindowControllerPrivate.h"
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
    : m(std::make_unique<Internals>())
{
    m->sourceText = sourceViewerMaker() ? sourceViewerMaker()() : nullptr;
    m->source =
        m->sourceText ? std::shared_ptr<ViewController>(m->sourceText, &m->sourceText->viewController()) : nullptr;
    m->window = AppConfiguration::makeDocumentWindow();
    m->window->setTabbingIdentifier(tabbingIdentifier);
    // Not tabbed automatically when first shown: the open flows decide where the window goes.
    m->window->setTabbingMode(platform::TabbingMode::Disallowed);
    m->window->setRestorable(true);
    if (m->sourceText) {
        const auto alive = m->liveness.token();
        m->sourceText->observeBookmarks([this, alive] {
            // Bookmarks restored with the window are not recorded back while they are being put in place.
            if (!alive || !m->restorationHasFinished || m->restoredBookmarksArePending) {
                return;
            }
            m->state.bookmarkedLines = m->sourceText->bookmarkedLines();
            invalidateWindowState();
        });
    }
    m->content = DocumentWindowContent::make();
    if (m->content) {
        m->window->setContentView(m->content->widget());
        const auto alive = m->liveness.token();
        m->content->whenFirstShown([this, alive] {
            if (!alive) {
                return;
            }
            m->contentWasShown = true;
            if (m->viewerWaitsForShow) {
                installAppropriateViewer(m->waitingViewerInvalidatesState);
            }
        });
    }
    m->window->setDelegate(this);
}

DocumentWindow &DocumentWindowController::window() const
{
    return *m->window;
}

DocumentWindowContent *DocumentWindowController::content() const
{
    return m->content.get();
}

DocumentWindowController::State &DocumentWindowController::state()
{
    return m->state;
}

const DocumentWindowController::State &DocumentWindowController::state() const
{
    return m->state;
}

bool DocumentWindowController::viewerWaitsForShow() const
{
    return m->viewerWaitsForShow;
}

const std::shared_ptr<ViewController> &DocumentWindowController::source() const
{
    return m->source;
}

const std::shared_ptr<ViewController> &DocumentWindowController::viewController() const
{
    return m->viewController;
}

const std::optional<AppConfiguration::Viewer> &DocumentWindowController::installedPresentation() const
{
    return m->installedPresentation;
}

bool DocumentWindowController::viewerIsReady() const
{
    return m->viewerIsReady;
}

const std::optional<Error> &DocumentWindowController::viewerError() const
{
    return m->viewerError;
}

std::string DocumentWindowController::viewerRestorationValue() const
{
    return m->state.viewerRestorationValue.value_or("");
}

void DocumentWindowController::setViewerRestorationValue(const std::string &value)
{
    m->state.viewerRestorationValue = value;
}

bool DocumentWindowController::restorationHasFinished() const
{
    return m->restorationHasFinished;
}

void DocumentWindowController::setRestorationHasFinished(bool finished)
{
    m->restorationHasFinished = finished;
}

bool DocumentWindowController::previewReloadIsPending() const
{
    return m->previewReloadIsPending;
}

const std::optional<Error> &DocumentWindowController::saveError() const
{
    return m->saveError;
}

const std::optional<std::filesystem::path> &DocumentWindowController::openingFileURL() const
{
    return m->openingFileURL;
}

std::optional<bool> DocumentWindowController::folderBrowserVisibility() const
{
    return m->state.folderBrowserVisible;
}

std::optional<double> DocumentWindowController::folderBrowserWidth() const
{
    return m->state.folderBrowserWidth;
}

std::optional<std::filesystem::path> DocumentWindowController::pinnedFolderBrowserRoot() const
{
    return m->state.folderBrowserFolder;
}

const std::string &DocumentWindowController::windowID() const
{
    return m->state.windowID;
}

platform::Window *DocumentWindowController::restorableWindow() const
{
    return m->window.get();
}

std::string DocumentWindowController::restorationIdentifier() const
{
    return m->state.windowID;
}

bool DocumentWindowController::hasBecomeActive() const
{
    return m->hasBecomeActive;
}

bool DocumentWindowController::restoredBookmarksArePending() const
{
    return m->restoredBookmarksArePending;
}

bool DocumentWindowController::reportsAreSuppressed() const
{
    return m->isSuppressingViewerChanges && !m->allowReentrantViewerChanges;
}

DocumentWindowController::~DocumentWindowController()
{
    // The document may be half destroyed when it releases its window controllers: touch nothing of it here.
    m->liveness.end();
    if (!m->window->isClosed()) {
        m->window->setDelegate(nullptr);
        m->window->close();
    }
    // The viewer's view belongs to the viewer, which goes before the window's widgets.
    if (m->content) {
        m->content->installViewerView(nullptr);
    }
    if (m->viewController) {
        m->viewController->viewerDisconnect();
        m->viewController->setDelegate(nullptr);
    }
    m->window->setDelegate(nullptr);
    if (!m->window->isClosed()) {
        m->window->close();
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
    m->state.hasBeenUsed = document->fileURL().has_value() || !document->isEmpty();
    m->documentURLObservation.end();
    const auto alive = m->liveness.token();
    m->documentURLObservation = document->observeFileURL(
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
    if (!m->viewerHasBegun || !m->viewController) {
        return;
    }
    ValueRestorer suppressing(m->isSuppressingViewerChanges, true);
    try {
        m->viewController->viewerReceiveData(data);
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
            m->saveError = error;
            // Kept in the window's record: a window that comes back with the text its file could not take says why.
            m->state.saveError = error->description();
            invalidateWindowState();
            refreshStatus();
        }
        return;
    }
    // The window's record names the untitled document's autosave file, or no longer names the copy of what the
    // file could not take.
    invalidateWindowState();
    m->state.saveError.reset();
    if (m->saveError) {
        m->saveError.reset();
        refreshStatus();
    }
    // The file holds all the document has: a viewer that can make those bytes may hold them again.
    if (m->viewerHasBegun && m->viewController && saved && !saved->isDocumentEdited() &&
        !saved->hasUnautosavedChanges()) {
        m->viewController->viewerDataWasSaved();
    }
}

void DocumentWindowController::installAppropriateViewer(bool invalidateState)
{
    quorvel::Document *document = appDocument();
    if (!document) {
        return;
    }
    if (defersViewerUntilShown()) {
        if (!m->viewerWaitsForShow) {
            Log::event("documentWindowViewerWaitsForShow", [&] { return LogFields{{"id", m->state.windowID}}; });
        }
        m->viewerWaitsForShow = true;
        m->waitingViewerInvalidatesState = m->waitingViewerInvalidatesState || invalidateState;
        return;
    }
    if (m->viewerWaitsForShow) {
        m->viewerWaitsForShow = false;
        invalidateState = invalidateState || m->waitingViewerInvalidatesState;
        m->waitingViewerInvalidatesState = false;
    }
    const auto &fileURL = document->fileURL();
    if (m->state.imagePermissions &&
        (!fileURL || m->state.imagePermissions->documentPath != fileURL->lexically_normal().string())) {
        m->state.imagePermissions.reset();
    }
    const std::string type = displayType();
    std::optional<std::string> extension;
    if (!m->state.displayType && fileURL) {
        extension = AppConfiguration::loweredExtension(*fileURL);
    }
    const auto presentation = AppConfiguration::viewer(type, extension, true);
    if (m->installedPresentation == presentation) {
        // The same presentation is never rebuilt: a moved or newly named file only reaches the web viewer.
        if (WebPreview *preview = webPreview()) {
            preview->updatePreviewDocumentURL(fileURL);
        }
        return;
    }
    if (m->installedPresentation && dynamic_cast<SplitViewCoordinatingViewController *>(m->viewController.get())) {
        m->rememberedSplitRestorationValues[*m->installedPresentation] = viewerRestorationValue();
    }
    m->restoredScrollIsPending = true;
    m->restoredSelectionIsPending = true;

    if (presentation.kind == AppConfiguration::Viewer::Kind::text && m->sourceText) {
        setViewer(m->source);
        m->sourceText->configure(nullptr, true);
        m->source->setDelegate(this);
        setViewerRestorationValue("");
        viewerBegin(m->sourceText->textView(), false);
    } else if (presentation.kind == AppConfiguration::Viewer::Kind::pdfPreview) {
        auto viewer = std::make_shared<PDFViewController>();
        Gtk::Widget *view = m->content ? m->content->pdfView(*viewer) : nullptr;
        installAlone(viewer, view);
    } else if (!installSplit(type, extension, presentation)) {
        // An editor page that is not loaded, "unavailable", and a presentation without a text viewer: the window
        // still opens and shows that nothing presents the file.
        installUnavailable(type, presentation);
    }

    m->installedPresentation = presentation;
    restoreBookmarksIfPossible();
    if (WebPreview *preview = webPreview(); preview && m->restorationHasFinished) {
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
    if (!m->content || m->contentWasShown || !m->restorationHasFinished || m->viewController) {
        return false;
    }
    return !m->content->isShown();
}

bool DocumentWindowController::installSplit(const std::string &type, const std::optional<std::string> &extension,
                                            const AppConfiguration::Viewer &presentation)
{
    using Kind = AppConfiguration::Viewer::Kind;
    const auto &webHooks = webViewerHooks();
    if (!m->sourceText || !m->content) {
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
            web = webHooks.makeEditor(*definition, type, previewName(), m->source, documentURL);
        }
    } else {
        return false;
    }
    auto *preview = dynamic_cast<WebPreview *>(web.get());
    if (preview) {
        const auto alive = m->liveness.token();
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
                    m->state.imagePermissions.reset();
                    if (kept) {
                        m->state.imagePermissions = ImagePermissionRestoration{kept->documentPath, kept->decisions};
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
    auto host = m->content->makeSplitView();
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
        sidebarView = m->content->loggingOnlyView(*fallback);
        web = std::move(fallback);
    }
    m->sourceText->configure(definition, false);
    auto split = std::make_shared<SplitViewCoordinatingViewController>(m->source, m->sourceText->textView(), web,
                                                                       sidebarView, std::move(host), layout);
    setViewer(split);
    m->source->setDelegate(split->mainViewerDelegate().get());
    web->setDelegate(split->sidebarViewerDelegate().get());
    split->setDelegate(this);
    auto remembered = m->rememberedSplitRestorationValues.find(presentation);
    setViewerRestorationValue(remembered == m->rememberedSplitRestorationValues.end() ? "" : remembered->second);
    viewerBegin(split->host().widget(), false);
    {
        ValueRestorer suppressing(m->isSuppressingViewerChanges, true);
        split->viewerReceiveRestorationValue(viewerRestorationValue());
    }
    split->beginViewers();
    Log::event("sourceAndPreviewInstalled", [&] {
        return LogFields{{"id", m->state.windowID}, {"presentation", presentation.description()}};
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
    Gtk::Widget *view = m->content ? m->content->loggingOnlyView(*viewer) : nullptr;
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
    if (m->content) {
        m->content->installViewerView(view);
    }
}

void DocumentWindowController::revealWindowIfNeeded(const std::string &reason)
{
    if (m->window->alphaValue() >= 1) {
        return;
    }
    const double previous = m->window->alphaValue();
    m->window->setAlphaValue(1);
    TabTrace::reveal(*m->window, reason, previous);
    // The window's folder browser is shown with it.
    if (m->state.folderBrowserVisible.value_or(false) && sidebarSynchronizer()) {
        sidebarSynchronizer()();
    }
}

void DocumentWindowController::restoreBookmarksIfPossible()
{
    if (!m->restoredBookmarksArePending || !sourceIsInWindow()) {
        return;
    }
    m->sourceText->restoreBookmarks(m->state.bookmarkedLines.value_or(std::vector<int64_t>{}));
    m->restoredBookmarksArePending = false;
}

bool DocumentWindowController::sourceIsInWindow() const
{
    if (!m->source || !m->viewerHasBegun) {
        return false;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m->viewController.get());
    return m->viewController == m->source || split;
}

void DocumentWindowController::applyEditingSettings()
{
    if (m->sourceText) {
        m->sourceText->configureIndentation();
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
    if (m->state.imagePermissions) {
        stored =
            WebPreview::ImagePermissions{m->state.imagePermissions->documentPath, m->state.imagePermissions->decisions};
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
    if (m->state.displayType) {
        return *m->state.displayType;
    }
    if (quorvel::Document *document = appDocument(); document && !document->fileType().empty()) {
        return document->fileType();
    }
    return AppConfiguration::defaultDocumentType();
}

bool DocumentWindowController::viewportViewerIsReady() const
{
    if (m->viewerIsReady) {
        return true;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m->viewController.get());
    return split && split->sourceViewportIsReady();
}

bool DocumentWindowController::selectionViewerIsReady() const
{
    if (m->viewerIsReady) {
        return true;
    }
    auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m->viewController.get());
    return split && split->sourceTextIsReady();
}

// ---- Viewer delegate ----

void DocumentWindowController::setViewer(std::shared_ptr<ViewController> viewer)
{
    if (viewer == m->viewController) {
        return;
    }
    if (m->viewController) {
        m->viewController->viewerDisconnect();
        // The old viewer's view leaves the window before the viewer (which owns it) may go.
        installViewerView(nullptr);
    }
    m->viewerHasBegun = false;
    m->viewerIsReady = false;
    m->viewerError.reset();
    m->viewController = std::move(viewer);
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
    if (!m->viewController || m->viewerHasBegun || !document) {
        return;
    }
    m->allowReentrantViewerChanges = allowReentrantViewerChanges;
    m->viewerHasBegun = true;
    m->viewerError.reset();
    m->viewerIsReady = false;
    ValueRestorer suppressing(m->isSuppressingViewerChanges, true);
    installViewerView(view);
    try {
        m->viewController->viewerReceiveSharedData(document->sharedData());
        viewerLogger().log(LogType::Default, "viewerBegan");
    } catch (const std::exception &exception) {
        const Error error = quorvel::viewerError(exception);
        viewerErrorLogger().log(LogType::Error, "viewerBeginFailed error=%{public}s", error.description());
        viewerDidBecomeReady(error);
    }
}

void DocumentWindowController::viewerDidBecomeReady(const std::optional<Error> &error)
{
    if (!m->viewerHasBegun) {
        return;
    }
    m->viewerIsReady = true;
    m->viewerError = error;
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
    if (!m->viewerHasBegun || reportsAreSuppressed() || !document || !data) {
        return;
    }
    document->acceptPendingData(data);
    if (!(m->viewController && m->viewController->usesNativeTextUndo())) {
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
    if (!m->viewerHasBegun || reportsAreSuppressed() || !document || !data) {
        return;
    }
    document->holdDataThrough(data);
}

void DocumentWindowController::viewerSetData(const std::string &data, const std::string &undoActionName,
                                             const std::string &previousRestorationValue,
                                             const std::string &restorationValue)
{
    const std::string type = displayType();
    const auto alive = m->liveness.token();
    quorvel::Document::Restoration restoration{previousRestorationValue, restorationValue,
                                               [this, alive, type](const std::string &value, bool notifyViewers) {
                                                   if (!alive || displayType() != type) {
                                                       return;
                                                   }
                                                   viewerSetRestorationValue(value);
                                                   if (notifyViewers && m->viewController) {
                                                       m->viewController->viewerReceiveRestorationValue(value);
                                                   }
                                               }};
    acceptViewerData(data, undoActionName, restoration);
}

void DocumentWindowController::acceptViewerData(const std::string &data,
                                                const std::optional<std::string> &undoActionName,
                                                const std::optional<quorvel::Document::Restoration> &restoration)
{
    quorvel::Document *document = appDocument();
    if (!m->viewerHasBegun || reportsAreSuppressed() || !document || document->hasData(data)) {
        return;
    }
    if (undoActionName) {
        document->acceptUndoableData(data, *undoActionName, false, restoration);
    } else {
        document->acceptData(data);
    }
    const bool keepsNativeUndo = m->viewController && m->viewController->usesNativeTextUndo();
    if (!undoActionName && !keepsNativeUndo) {
        document->updateChangeCount(platform::ChangeKind::Done);
    }
    consumeDisposableDocument();
    recoverLivePreviewAfterSourceChange();
    viewerLogger().log(LogType::Debug, "viewerDataChanged bytes=%ld", static_cast<long>(data.size()));
}

void DocumentWindowController::viewerSetScroll(double x, double y)
{
    if (!m->viewerHasBegun || !viewportViewerIsReady() || m->restoredScrollIsPending || reportsAreSuppressed() ||
        !std::isfinite(x) || !std::isfinite(y) || (x == m->state.scrollX && y == m->state.scrollY)) {
        return;
    }
    m->state.scrollX = x;
    m->state.scrollY = y;
    invalidateWindowState();
}

void DocumentWindowController::viewerSetSelection(int64_t location, int64_t length, bool backwards)
{
    if (!m->viewerHasBegun || !selectionViewerIsReady() || m->restoredSelectionIsPending || reportsAreSuppressed() ||
        !appDocument()) {
        return;
    }
    if (m->restoredScrollIsPending && (std::max<int64_t>(0, location) != m->state.selectionLocation ||
                                       std::max<int64_t>(0, length) != m->state.selectionLength)) {
        // The user moved the caret or typed while the page beside the source still loads: the scroll the window
        // was left with no longer comes back over what they now look at.
        m->restoredScrollIsPending = false;
        Log::event("documentWindowRestoredScrollDropped", [&] { return LogFields{{"id", m->state.windowID}}; });
    }
    m->state.selectionLocation = std::max<int64_t>(0, location);
    m->state.selectionLength = std::max<int64_t>(0, length);
    m->state.selectionBackwards = m->state.selectionLength > 0 && backwards;
    invalidateWindowState();
}

void DocumentWindowController::viewerSetRestorationValue(const std::string &value)
{
    if (!m->viewerHasBegun || !m->restorationHasFinished || reportsAreSuppressed() ||
        value == viewerRestorationValue()) {
        return;
    }
    setViewerRestorationValue(value);
    invalidateWindowState();
}

// ---- Status ----

void DocumentWindowController::showViewerStatus(const std::optional<Error> &error)
{
    (void)error; // the viewer's error is m->viewerError, which refreshStatus shows
    refreshStatus();
}

// A failed save matters more than a viewer's complaint: the user's changes are not on disk.
void DocumentWindowController::refreshStatus()
{
    if (!m->content) {
        return;
    }
    if (m->saveError) {
        m->content->showViewerStatus("Not saved: " + m->saveError->description());
    } else if (m->viewerError) {
        m->content->showViewerStatus(m->viewerError->description());
    } else {
        m->content->showViewerStatus(std::nullopt);
    }
}

// ---- Untouched untitled windows, new styles and opening placeholders ----

bool DocumentWindowController::isDisposableUnusedDocument() const
{
    if (m->openingFileURL) {
        return false;
    }
    quorvel::Document *document = appDocument();
    return document && !document->fileURL() && document->isEmpty() && !document->isDocumentEdited() &&
           !m->state.hasBeenUsed;
}

void DocumentWindowController::consumeDisposableDocument()
{
    m->state.hasBeenUsed = true;
    invalidateWindowState();
}

bool DocumentWindowController::canReuseForNewStyle() const
{
    return isDisposableUnusedDocument() && displayType() == AppConfiguration::defaultDocumentType() &&
           m->state.explicitNewStyle != true;
}

void DocumentWindowController::markNewStyleChosen()
{
    m->state.explicitNewStyle = true;
    invalidateWindowState();
}

void DocumentWindowController::beginOpeningFile(const std::filesystem::path &url)
{
    m->openingFileURL = url;
    m->window->setTitle(DisplayName::of(url));
    m->window->makeFirstResponder(nullptr);
    if (m->content) {
        m->content->showOpeningPlaceholder(true);
    }
}

void DocumentWindowController::endOpeningFile()
{
    m->openingFileURL.reset();
    if (m->content) {
        m->content->showOpeningPlaceholder(false);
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
        m->documentURLObservation.end();
        previous->removeWindowController(*this);
    }
    document->addWindowController(self);
    if (remembered) {
        if (auto *controller = dynamic_cast<DocumentController *>(remembered->documentController())) {
            controller->closeDocument(remembered);
        }
    }
    m->window->setRestorable(true);
    if (m->viewController) {
        m->viewController->viewerDisconnect();
        m->viewController.reset();
    }
    m->installedPresentation.reset();
    m->viewerHasBegun = false;
    m->state.displayType.reset();
    synchronizeWindowTitleWithDocumentName();
    attachDocument();
}

void DocumentWindowController::synchronizeWindowTitleWithDocumentName()
{
    if (platform::DocumentBase *document = this->document()) {
        m->window->setTitle(document->displayName());
        // A file that went to the Trash while open stays this window's file: the title bar says where it is now.
        const auto &url = document->fileURL();
        m->window->setSubtitle(url && Trash::contains(*url) ? DisplayName::folderOf(*url) : std::string());
    }
}

// ---- platform::WindowController and WindowDelegate ----

void DocumentWindowController::showWindow()
{
    // A window that comes on screen in front (alone, or as its group's chosen tab) gets its viewer before it shows,
    // so that what is typed as soon as it is there lands in its text; the tabs behind others wait to be chosen.
    const platform::TabGroup *group = m->window->tabGroup();
    if (m->viewerWaitsForShow && (!group || group->selectedWindow() == m->window.get())) {
        m->contentWasShown = true;
        installAppropriateViewer(m->waitingViewerInvalidatesState);
    }
    m->window->makeKeyAndOrderFront();
}

void DocumentWindowController::close()
{
    m->closing = true;
    m->window->close();
}

bool DocumentWindowController::windowShouldClose(platform::Window &)
{
    quorvel::Document *document = appDocument();
    if (!document || m->closing || (!document->isDocumentEdited() && !document->hasUnautosavedChanges())) {
        return true;
    }
    const auto alive = m->liveness.token();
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
    const auto alive = m->liveness.token();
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
    m->window->close();
}

// A cancelled panel or a failed save (which the save shows) keeps the window and its text as they are.
void DocumentWindowController::saveThenClose()
{
    quorvel::Document *document = appDocument();
    if (!document) {
        return;
    }
    const auto alive = m->liveness.token();
    document->saveDocumentAs([this, alive](bool saved) {
        if (saved && alive) {
            // Asked again, now as a document with a file: text typed meanwhile is written there before it closes.
            m->window->performClose();
        }
    });
}

void DocumentWindowController::windowWillClose(platform::Window &)
{
    m->openingFileURL.reset();
    Log::event("documentWindowWillClose", [&] {
        return LogFields{{"id", m->state.windowID}, {"title", m->window->title()}};
    });
    if (m->closing) {
        return;
    }
    m->closing = true;
    // The user closed the window: its document goes with it, on a later turn (this controller is released then).
    platform::DocumentBase *document = this->document();
    auto *controller = document ? dynamic_cast<DocumentController *>(document->documentController()) : nullptr;
    if (!controller) {
        return;
    }
    const auto alive = m->liveness.token();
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
