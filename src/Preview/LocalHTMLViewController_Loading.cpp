// The load pipeline (a page's way from text to a navigation of the web view) and the document data that feeds it,
// with the reload while the user types.

#include "Preview/LocalHTMLViewController.h"

#include <new>

#include "Configuration/AppConfiguration.h"
#include "Platform/AsciiCase.h"
#include "Platform/FileError.h"
#include "Platform/LargeStorage.h"
#include "Platform/Paths.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"
#include "Preview/ScriptSource.h"

namespace quorvel {

namespace {

// A script document becomes a page that runs it: its text up to the first closing script tag (any letter case),
// which would end the element early anyway, in a classic script element, or in a module's when the text is one
// (its imports are then loaded as the page's other files are). Put together once, in its final size.
// Above this many bytes a script's page is made on the engine's background queue.
constexpr std::size_t scriptPageInBackgroundLength = 1 << 20;

std::string scriptPage(std::string_view text)
{
    constexpr std::string_view closing = "</script>";
    std::size_t end = text.size();
    for (auto at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 1)) {
        if (asciiLowercase(text.substr(at, closing.size())) == closing) {
            end = at;
            break;
        }
    }
    const std::string_view script = text.substr(0, end);
    const std::string_view opening = isModuleScript(script) ? "<script type=\"module\">" : "<script>";
    constexpr std::string_view ending = "\n</script>";
    std::string page;
    reserveForFilling(page, opening.size() + script.size() + ending.size());
    page.append(opening);
    page.append(script);
    page.append(ending);
    return page;
}

} // namespace

// ---- Requesting a page ----

void LocalHTMLViewController::loadHTML(const std::string &html, bool quietIfHealthy)
{
    loadHTML(std::make_shared<const std::string>(html), quietIfHealthy);
}

void LocalHTMLViewController::loadHTML(PageText html, bool quietIfHealthy)
{
    // From here on, reports of the page on screen carry an old run and are ignored.
    m->pageErrorRun = Uuid::random().uppercaseString();
    m->requestedInternetOrigins.clear();
    m->debuggerExceptionMessage.reset();
    m->debuggerExceptionLine.reset();
    enqueueHTML(std::move(html), quietIfHealthy && m->lastPreviewWasHealthy);
}

void LocalHTMLViewController::enqueueHTML(PageText html, bool suppressCompletion)
{
    m->loadedHTML = html;
    m->pageIsReady = false;
    m->previewLoadCompleted = false;
    m->suppressCompletionBadge = suppressCompletion;
    m->didShowCompletionBadge = false;
    cancelCompletionPresentation();
    m->hasReportedReady = false;
    m->mediaDeliveryIsDeferred = false;
    m->receiveBase64 = false;
    m->pageCanCutMedia = false;
    m->pageCanPasteMedia = false;
    m->pageCanCopySoundtrack = false;
    m->view->pageCanCopy.reset();
    cancelMediaWork();
    m->pendingHTML = std::move(html);
    loadPendingHTML();
}

// ---- The gates ----

void LocalHTMLViewController::loadPendingHTML()
{
    if (m->isDisconnected || !m->pendingHTML) {
        return;
    }
    if (m->resourceRulesError) {
        // Without its rules no page may show: every request is dropped.
        const Error error = *m->resourceRulesError;
        m->pendingHTML.reset();
        setViewerStatusError(error);
        if (m_delegate) {
            m_delegate->viewerDidBecomeReady(error);
        }
        return;
    }
    if (!m->cookiePolicyIsReady || !m->offlineResourceRules || m->previewIsBlanking) {
        return;
    }
    // A page for an untitled document's editor page has nothing to restore and does not wait.
    if (!m->initialRestorationHasFinished && !(bridgeEnabled() && !m->previewDocumentURL)) {
        return;
    }
    if (holdsPageUntilShown()) {
        return;
    }
    if (m->installedInternetOrigins != m->approvedInternetOrigins && !m->isPreparingInternetRules) {
        refreshInternetRules();
    }
    if (!m->resourceRulesAreReady || debuggerStartupHoldsLoad()) {
        return;
    }
    loadLatestPendingHTML();
}

void LocalHTMLViewController::loadLatestPendingHTML()
{
    if (!m->resourceRulesAreReady || m->installedInternetOrigins != m->approvedInternetOrigins || !m->pendingHTML) {
        return;
    }
    if (m->previewNeedsBlanking) {
        // The page on screen goes first; the pending page waits until the blank page has been painted.
        m->previewNeedsBlanking = false;
        m->previewIsBlanking = true;
        viewerLogger().log(LogType::Default, "localHTMLPreviewBlankingStarted");
        loadPreviewHTML(std::make_shared<const std::string>(blankPage));
        return;
    }
    auto html = std::move(m->pendingHTML);
    m->pendingHTML.reset();
    loadPreviewHTML(std::move(html));
}

// A page that nobody has seen yet (its tab is behind another, its pane is hidden) waits until its web view is
// first shown. Its owner learns at once that the viewer holds the document, so that the window does not wait for a
// page it does not show; the page then gets the document's state of the moment it loads.
bool LocalHTMLViewController::holdsPageUntilShown()
{
    if (m->pageWasShown || m->view->isShown()) {
        m->pageWasShown = true;
        return false;
    }
    if (!m->pageIsHeldBack) {
        m->pageIsHeldBack = true;
        viewerLogger().log(LogType::Default, "localHTMLPageHeldBack file=%{public}s",
                           m->previewFile.filename().string());
    }
    noteHeldBackMedia();
    reportReadyWhileHeldBack();
    return true;
}

// A sound or movie behind its tab is not read into its page (nor played) until the tab is chosen.
void LocalHTMLViewController::noteHeldBackMedia()
{
    if (m->pageIsHeldBack && !m->mediaWasHeldBack && handlesMediaClipboard() && m->documentData &&
        !m->documentData->empty()) {
        m->mediaWasHeldBack = true;
        viewerLogger().log(LogType::Default, "localHTMLMediaDeliveryDeferred");
    }
}

void LocalHTMLViewController::reportReadyWhileHeldBack()
{
    if (!m->pageIsHeldBack || m->hasReportedReady || !m_delegate || (bridgeEnabled() && !m->documentData)) {
        return;
    }
    m->hasReportedReady = true;
    m_delegate->viewerDidBecomeReady(std::nullopt);
}

void LocalHTMLViewController::webViewDidShow()
{
    if (m->pageWasShown) {
        return;
    }
    // Tabs shown in passing (each tab of a group of new windows is chosen in turn while they are put on screen)
    // do not count: the web view counts as shown if it is still on screen on the main loop's next turn.
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->heldPageCheck = engine().schedule(0, false, [weak] {
        auto self = weak.lock();
        if (self && !self->m->isDisconnected && self->m->view->isShown()) {
            self->releaseHeldPage();
        }
    });
}

void LocalHTMLViewController::releaseHeldPage()
{
    m->heldPageCheck.reset();
    m->pageWasShown = true;
    if (!m->pageIsHeldBack) {
        return;
    }
    m->pageIsHeldBack = false;
    m->hasReportedReady = false; // the page reports again once it has the document
    viewerLogger().log(LogType::Default, "localHTMLPageReleased file=%{public}s", m->previewFile.filename().string());
    loadPendingHTML();
}

// ---- Writing and loading ----

void LocalHTMLViewController::loadPreviewHTML(PageText html)
{
    if (m->isDisconnected || !m->resourceRulesAreReady) {
        return;
    }
    m->pageIsReady = false;
    m->pageExceptionMessage.reset();
    m->pageExceptionLine.reset();
    m->viewerStatusError.reset();
    m->previewScrollNeedsRetry = false;
    installPageErrorReporting();
    // The page on screen is being replaced: the ends of its loads and its late answers no longer count.
    m->navigation = 0;

    // The page is put together and written on the engine's background queue (a large document's page takes
    // seconds); the load starts when it is on disk, unless a newer page was asked for meanwhile.
    // A blank page (before a reload, or the debugger's start-up) asks for no files.
    const bool blank = m->previewIsBlanking || m->inspectorBootstrapIsLoading;
    const std::optional<std::filesystem::path> documentURL = blank ? std::nullopt : m->previewDocumentURL;
    auto plan = std::make_shared<const PreviewFilePermissions::RunPlan>(m->filePermissions->planRun(documentURL));
    const std::uint64_t request = m->pageFile->request();
    auto outcome = std::make_shared<PreviewPageFile::Outcome>();
    engine().perform([file = m->pageFile, request, html, plan, outcome,
                      addsMark = !bridgeEnabled()] { *outcome = file->write(request, *html, *plan, addsMark); },
                     [weak = weakSelf(), request, html, plan, outcome] {
                         if (auto self = weak.lock()) {
                             self->pageFileWritten(request, *html, *plan, *outcome);
                         }
                     });
}

void LocalHTMLViewController::pageFileWritten(std::uint64_t request, const std::string &html,
                                              const PreviewFilePermissions::RunPlan &plan,
                                              const PreviewPageFile::Outcome &outcome)
{
    if (m->isDisconnected || outcome.superseded || !m->pageFile->isLatest(request)) {
        return; // a newer page is on its way
    }
    if (outcome.error) {
        const Error error = *outcome.error;
        m->previewIsBlanking = false;
        endDebuggerBootstrapAfterFailure();
        setViewerStatusError(error);
        viewerErrorLogger().log(LogType::Error, "localHTMLTemporaryFileFailed error=%{public}s", error.description());
        if (m_delegate) {
            m_delegate->viewerDidBecomeReady(error);
        }
        return;
    }
    m->filePermissions->commitRun(plan, outcome.inserted, html);
    // The base element of the run is for what the page loads; its history stays on its own address.
    std::optional<UserScript> history;
    if (const std::string base = m->filePermissions->baseURL();
        !bridgeEnabled() && !base.empty() && m->previewDocumentURL) {
        history =
            UserScript{sameDocumentHistoryScript(base, m->previewDocumentURL->filename().string()), ScriptWorld::page};
    }
    if (history != m->historyScript) {
        m->historyScript = std::move(history);
        installUserScripts();
    }
    m->navigation = m->view->loadFileURL(m->previewURL);
    const std::string file = m->previewFile.filename().string();
    viewerLogger().log(LogType::Default,
                       "localHTMLTemporaryFileLoaded file=%{public}s bytes=%ld bridge=%{bool}d utf8BOM=%{bool}d", file,
                       static_cast<long>(outcome.bytes), bridgeEnabled(), outcome.startsWithMark);
    viewerLogger().log(LogType::Default, "localHTMLLoadStarted file=%{public}s responder=%{public}s", file,
                       m->loggedResponder);
}

void LocalHTMLViewController::reloadPreview()
{
    takePendingPeerEdit(false);
    m->typingReloadWorkItem.reset();
    m->typingReloadHTML.reset();
    if (!m->loadedHTML) {
        return;
    }
    prepareDebuggerForRun();
    m->navigation = 0;
    m->previewIsBlanking = false;
    m->pageIsReady = false;
    m->view->stopLoading();
    m->previewNeedsBlanking = true;
    loadHTML(m->loadedHTML, false);
    viewerLogger().log(LogType::Default, "localHTMLPreviewReloaded");
}

void LocalHTMLViewController::finishInitialRestoration()
{
    m->initialRestorationHasFinished = true;
    loadPendingHTML();
}

// ---- Document data ----

void LocalHTMLViewController::viewerReceiveData(const std::string &data)
{
    m->pendingPeerEdit.reset();
    receiveDocumentData(data, nullptr, false);
}

// The document's bytes are immutable once shared: the viewer keeps them instead of a copy of its own.
void LocalHTMLViewController::viewerReceiveSharedData(const std::shared_ptr<const std::string> &data)
{
    m->pendingPeerEdit.reset();
    receiveDocumentData(*data, data, false);
}

void LocalHTMLViewController::viewerReceivePeerEdit(const std::string &data)
{
    m->pendingPeerEdit.reset();
    receiveDocumentData(data, nullptr, true);
}

// While the user types, a page that reloads after the typing delay keeps only the newest edit, unencoded; its
// bytes are made when the delay has passed, so each keystroke costs no copy of the whole text.
void LocalHTMLViewController::viewerReceivePendingPeerEdit(const std::shared_ptr<PendingViewerData> &data)
{
    const double delay = AppConfiguration::webPreviewTypingDelay();
    if (bridgeEnabled() || !m->loadedHTML || !AppConfiguration::reloadWebPreviewOnTyping() || delay == 0) {
        viewerReceivePeerEdit(data->bytes());
        return;
    }
    m->pendingPeerEdit = data;
    m->typingReloadHTML.reset();
    deferCornerExceptionWhileEditing();
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->typingReloadWorkItem = engine().schedule(delay, false, [weak] {
        if (auto self = weak.lock()) {
            self->takePendingPeerEdit(true);
        }
    });
}

void LocalHTMLViewController::takePendingPeerEdit(bool waited)
{
    const auto data = std::move(m->pendingPeerEdit);
    m->pendingPeerEdit.reset();
    if (!data || m->isDisconnected) {
        return;
    }
    m->typingReloadWorkItem.reset();
    try {
        receiveDocumentData(data->bytes(), nullptr, true, waited);
    } catch (const std::exception &exception) {
        // Reported as a delivery that failed would be: the owner shows it.
        const Error error = viewerError(exception);
        viewerErrorLogger().log(LogType::Error, "localHTMLPeerEditFailed error=%{public}s", error.description());
        if (m_delegate) {
            m_delegate->viewerDidBecomeReady(error);
        }
    }
}

void LocalHTMLViewController::receiveDocumentData(const std::string &data, const PageText &shared, bool fromPeerEdit,
                                                  bool waited)
{
    const bool changed = !m->documentData || (m->documentData != shared && *m->documentData != data);
    if (defersBridgedPeerEdits && changed) {
        ++m->sourceRevision;
    }
    if (m->documentData && changed) {
        deferCornerExceptionWhileEditing();
    }
    if (changed) {
        cancelMediaWork();
        // The one copy of the text this viewer keeps (the sender's, when it shares it); an HTML page shares it.
        m->documentData = shared ? shared : std::make_shared<const std::string>(data);
    }

    if (bridgeEnabled()) {
        // A ready page gets the bytes now; a loading one with its first delivery, a held one when it loads.
        m->hasReportedReady = false;
        if (m->pageIsReady) {
            deliver({"Data"}, fromPeerEdit);
        } else if (m->pageIsHeldBack) {
            noteHeldBackMedia();
            reportReadyWhileHeldBack();
        }
        return;
    }

    if (!isUTF8(data)) {
        throw FileError::make(FileError::readInapplicableStringEncoding, {});
    }
    if (m->pageIsHeldBack) {
        // The page shows this text when it loads; the viewer holds it now.
        m->hasReportedReady = false;
        reportReadyWhileHeldBack();
    }
    if (m->pageSource && (m->pageSource == m->documentData || *m->pageSource == data)) {
        if (m->pageIsReady && m_delegate) {
            m_delegate->viewerDidBecomeReady(std::nullopt);
        }
        return;
    }
    m->pageSource = m->documentData;

    // A page made before this one arrives too late and is dropped.
    const std::uint64_t request = ++m->scriptPageRequest;
    if (javaScriptPreview() && data.size() > scriptPageInBackgroundLength) {
        // The page holds a copy of the script: a large one is made away from the main thread.
        auto made = std::make_shared<PageText>();
        engine().perform(
            [source = m->documentData, made] {
                try {
                    *made = std::make_shared<const std::string>(scriptPage(*source));
                } catch (const std::bad_alloc &) {
                    // Reported on the main thread: no page is made.
                }
            },
            [weak = weakSelf(), request, made, fromPeerEdit, waited] {
                auto self = weak.lock();
                if (!self || self->m->isDisconnected || request != self->m->scriptPageRequest) {
                    return;
                }
                if (!*made) {
                    self->setViewerStatusError(
                        Error("QuorvelApp.Preview", 1, "There is not enough memory to run the script in the preview."));
                    return;
                }
                self->showPage(std::move(*made), fromPeerEdit, waited);
            });
        return;
    }
    showPage(javaScriptPreview() ? std::make_shared<const std::string>(scriptPage(data)) : m->documentData,
             fromPeerEdit, waited);
}

void LocalHTMLViewController::showPage(PageText page, bool fromPeerEdit, bool waited)
{
    if (!m->loadedHTML) {
        // The first page loads at once, whatever the setting; breakpoints already in the source stop it too.
        prepareDebuggerForRun();
        loadHTML(std::move(page), false);
    } else if (m->pageIsHeldBack) {
        // Nothing is on screen to follow the typing: the page that waits for its web view becomes this one.
        m->loadedHTML = page;
        m->pendingHTML = std::move(page);
    } else if (AppConfiguration::reloadWebPreviewOnTyping()) {
        scheduleTypingReload(std::move(page), fromPeerEdit && !javaScriptPreview(), waited);
    } else {
        // No reload while typing: the next Reload shows this text, and a page still held by a gate is replaced.
        m->loadedHTML = page;
        if (m->pendingHTML) {
            m->pendingHTML = std::move(page);
        }
    }
}

void LocalHTMLViewController::scheduleTypingReload(PageText html, bool quietIfHealthy, bool waited)
{
    m->typingReloadWorkItem.reset();
    m->loadedHTML = html;
    m->typingReloadHTML = std::make_pair(std::move(html), quietIfHealthy);
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    auto reload = [weak] {
        if (auto self = weak.lock()) {
            self->runTypingReload();
        }
    };
    const double delay = waited ? 0 : AppConfiguration::webPreviewTypingDelay();
    if (delay != 0) {
        m->typingReloadWorkItem = engine().schedule(delay, false, std::move(reload));
    } else {
        reload();
    }
}

void LocalHTMLViewController::runTypingReload()
{
    if (m->isDisconnected || !AppConfiguration::reloadWebPreviewOnTyping() || !m->typingReloadHTML) {
        return;
    }
    m->typingReloadWorkItem.reset();
    PageText html = std::move(m->typingReloadHTML->first);
    const bool quietIfHealthy = m->typingReloadHTML->second;
    m->typingReloadHTML.reset();
    if (!m->previewIsBlanking) {
        m->previewNeedsBlanking = true;
    }
    loadHTML(std::move(html), quietIfHealthy);
}

void LocalHTMLViewController::reloadOnTypingSettingDidChange()
{
    takePendingPeerEdit(false); // the setting decides below when it loads
    m->typingReloadWorkItem.reset();
    PageText scheduled;
    bool quietIfHealthy = false;
    if (m->typingReloadHTML) {
        scheduled = std::move(m->typingReloadHTML->first);
        quietIfHealthy = m->typingReloadHTML->second;
        m->typingReloadHTML.reset();
    }
    if (AppConfiguration::reloadWebPreviewOnTyping() && scheduled) {
        scheduleTypingReload(std::move(scheduled), quietIfHealthy);
    }
    if (defersBridgedPeerEdits) {
        const nlohmann::json delay = AppConfiguration::reloadWebPreviewOnTyping()
                                         ? nlohmann::json(AppConfiguration::webPreviewTypingDelay())
                                         : nlohmann::json(nullptr);
        receive("TypingOptions", nlohmann::json{{"typingDelay", delay}});
    }
    deferCornerExceptionWhileEditing();
}

void LocalHTMLViewController::deferCornerExceptionWhileEditing()
{
    m->exceptionDisplayNotBefore = UptimeClock::now() + AppConfiguration::webPreviewTypingDelay();
    m->gutterDebugger->deferExecutionFeedback(m->exceptionDisplayNotBefore);
}

void LocalHTMLViewController::receive(const std::string &key, nlohmann::json values)
{
    // An editor page gets the value now when it is ready; until then it waits here for the first delivery.
    storeAndDeliver(key, std::move(values));
}

void LocalHTMLViewController::viewerReceiveScroll(double x, double y)
{
    receive("Scroll", nlohmann::json{{"x", x}, {"y", y}});
    if (!bridgeEnabled() && m->pageIsReady) {
        applyPreviewScroll(nullptr);
    }
}

} // namespace quorvel
