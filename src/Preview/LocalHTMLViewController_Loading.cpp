// The load pipeline (a page's way from text to a navigation of the web view) and the document data that feeds it,
// with the reload while the user types.

#include "Preview/LocalHTMLViewController.h"

#include "Configuration/AppConfiguration.h"
#include "Platform/AsciiCase.h"
#include "Platform/FileError.h"
#include "Platform/Paths.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"
#include "Viewers/TextCodecs.h"

namespace quorvel {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// A script document becomes a page that runs it: its text up to the first closing script tag (any letter case),
// which would end the element early anyway.
std::string scriptPage(const std::string &text)
{
    const std::string lowered = asciiLowercase(text);
    const auto end = lowered.find("</script>");
    return "<script>" + text.substr(0, end) + "\n</script>";
}

} // namespace

// ---- Requesting a page ----

void LocalHTMLViewController::loadHTML(const std::string &html, bool quietIfHealthy)
{
    // From here on, reports of the page on screen carry an old run and are ignored.
    m_pageErrorRun = Uuid::random().uppercaseString();
    m_requestedInternetOrigins.clear();
    m_debuggerExceptionMessage.reset();
    m_debuggerExceptionLine.reset();
    enqueueHTML(html, quietIfHealthy && m_lastPreviewWasHealthy);
}

void LocalHTMLViewController::enqueueHTML(const std::string &html, bool suppressCompletion)
{
    m_loadedHTML = html;
    m_pageIsReady = false;
    m_previewLoadCompleted = false;
    m_suppressCompletionBadge = suppressCompletion;
    m_didShowCompletionBadge = false;
    cancelCompletionPresentation();
    m_hasReportedReady = false;
    m_mediaDeliveryIsDeferred = false;
    m_receiveBase64 = false;
    m_pageCanCutMedia = false;
    m_pageCanPasteMedia = false;
    m_pageCanCopySoundtrack = false;
    m_view->pageCanCopy.reset();
    cancelMediaWork();
    m_pendingHTML = html;
    loadPendingHTML();
}

// ---- The gates ----

void LocalHTMLViewController::loadPendingHTML()
{
    if (m_isDisconnected || !m_pendingHTML) {
        return;
    }
    if (m_resourceRulesError) {
        // Without its rules no page may show: every request is dropped.
        const Error error = *m_resourceRulesError;
        m_pendingHTML.reset();
        setViewerStatusError(error);
        if (m_delegate) {
            m_delegate->viewerDidBecomeReady(error);
        }
        return;
    }
    if (!m_cookiePolicyIsReady || !m_offlineResourceRules || m_previewIsBlanking) {
        return;
    }
    // A page for an untitled document's editor page has nothing to restore and does not wait.
    if (!m_initialRestorationHasFinished && !(bridgeEnabled() && !m_previewDocumentURL)) {
        return;
    }
    if (m_installedInternetOrigins != m_approvedInternetOrigins && !m_isPreparingInternetRules) {
        refreshInternetRules();
    }
    if (!m_resourceRulesAreReady || holdsLoadForInspector()) {
        return;
    }
    loadLatestPendingHTML();
}

void LocalHTMLViewController::loadLatestPendingHTML()
{
    if (!m_resourceRulesAreReady || m_installedInternetOrigins != m_approvedInternetOrigins || !m_pendingHTML) {
        return;
    }
    if (m_previewNeedsBlanking) {
        // The page on screen goes first; the pending page waits until the blank page has been painted.
        m_previewNeedsBlanking = false;
        m_previewIsBlanking = true;
        viewerLogger().log(LogType::Default, "localHTMLPreviewBlankingStarted");
        loadPreviewHTML(std::string(blankPage));
        return;
    }
    const std::string html = std::move(*m_pendingHTML);
    m_pendingHTML.reset();
    loadPreviewHTML(html);
}

// ---- Writing and loading ----

void LocalHTMLViewController::loadPreviewHTML(const std::string &html)
{
    if (m_isDisconnected || !m_resourceRulesAreReady) {
        return;
    }
    m_pageIsReady = false;
    m_pageExceptionMessage.reset();
    m_pageExceptionLine.reset();
    m_viewerStatusError.reset();
    m_previewScrollNeedsRetry = false;
    installPageErrorReporting();

    std::size_t bytesWritten = 0;
    bool startsWithMark = false;
    try {
        Paths::createOwnedPrivateFolder(m_previewDirectory);
        const std::optional<std::filesystem::path> documentURL =
            m_previewIsBlanking ? std::nullopt : m_previewDocumentURL;
        std::string bytes = fromUTF8(m_filePermissions->beginRun(documentURL, utf16(html)));
        if (!bridgeEnabled() && !bytes.starts_with(byteOrderMark)) {
            bytes.insert(0, byteOrderMark);
        }
        // Atomically, so that WebKit never reads half a page; the folder is the user's own.
        Paths::writeFileAtomically(m_previewFile, bytes, 0600, Paths::Durability::unsynced);
        bytesWritten = bytes.size();
        startsWithMark = bytes.starts_with(byteOrderMark);
    } catch (const Error &error) {
        m_previewIsBlanking = false;
        setViewerStatusError(error);
        viewerErrorLogger().log(LogType::Error, "localHTMLTemporaryFileFailed error=%{public}s", error.description());
        if (m_delegate) {
            m_delegate->viewerDidBecomeReady(error);
        }
        return;
    }
    m_navigation = m_view->loadFileURL(m_previewURL);
    const std::string file = m_previewFile.filename().string();
    viewerLogger().log(LogType::Default,
                       "localHTMLTemporaryFileLoaded file=%{public}s bytes=%ld bridge=%{bool}d utf8BOM=%{bool}d", file,
                       static_cast<long>(bytesWritten), bridgeEnabled(), startsWithMark);
    viewerLogger().log(LogType::Default, "localHTMLLoadStarted file=%{public}s responder=%{public}s", file,
                       m_loggedResponder);
}

void LocalHTMLViewController::reloadPreview()
{
    takePendingPeerEdit(false);
    m_typingReloadWorkItem.reset();
    m_typingReloadHTML.reset();
    if (!m_loadedHTML) {
        return;
    }
    m_navigation = 0;
    m_previewIsBlanking = false;
    m_pageIsReady = false;
    m_view->stopLoading();
    m_previewNeedsBlanking = true;
    loadHTML(*m_loadedHTML, false);
    viewerLogger().log(LogType::Default, "localHTMLPreviewReloaded");
}

void LocalHTMLViewController::finishInitialRestoration()
{
    m_initialRestorationHasFinished = true;
    loadPendingHTML();
}

// ---- Document data ----

void LocalHTMLViewController::viewerReceiveData(const std::string &data)
{
    m_pendingPeerEdit.reset();
    receiveDocumentData(data, false);
}

void LocalHTMLViewController::viewerReceivePeerEdit(const std::string &data)
{
    m_pendingPeerEdit.reset();
    receiveDocumentData(data, true);
}

// While the user types, a page that reloads after the typing delay keeps only the newest edit, unencoded; its
// bytes are made when the delay has passed, so each keystroke costs no copy of the whole text.
void LocalHTMLViewController::viewerReceivePendingPeerEdit(const std::shared_ptr<PendingViewerData> &data)
{
    const double delay = AppConfiguration::webPreviewTypingDelay();
    if (bridgeEnabled() || !m_loadedHTML || !AppConfiguration::reloadWebPreviewOnTyping() || delay == 0) {
        viewerReceivePeerEdit(data->bytes());
        return;
    }
    m_pendingPeerEdit = data;
    m_typingReloadHTML.reset();
    deferCornerExceptionWhileEditing();
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m_typingReloadWorkItem = engine().schedule(delay, false, [weak] {
        if (auto self = weak.lock()) {
            self->takePendingPeerEdit(true);
        }
    });
}

void LocalHTMLViewController::takePendingPeerEdit(bool waited)
{
    const auto data = std::move(m_pendingPeerEdit);
    m_pendingPeerEdit.reset();
    if (!data || m_isDisconnected) {
        return;
    }
    m_typingReloadWorkItem.reset();
    try {
        receiveDocumentData(data->bytes(), true, waited);
    } catch (const std::exception &exception) {
        // Reported as a delivery that failed would be: the owner shows it.
        const Error error = viewerError(exception);
        viewerErrorLogger().log(LogType::Error, "localHTMLPeerEditFailed error=%{public}s", error.description());
        if (m_delegate) {
            m_delegate->viewerDidBecomeReady(error);
        }
    }
}

void LocalHTMLViewController::receiveDocumentData(const std::string &data, bool fromPeerEdit, bool waited)
{
    const bool changed = !m_documentData || *m_documentData != data;
    if (defersBridgedPeerEdits && changed) {
        ++m_sourceRevision;
    }
    if (m_documentData && changed) {
        deferCornerExceptionWhileEditing();
    }
    if (changed) {
        cancelMediaWork();
    }
    m_documentData = data;

    if (bridgeEnabled()) {
        // A ready page gets the bytes now; a loading one with its first delivery.
        m_hasReportedReady = false;
        if (m_pageIsReady) {
            deliver({"Data"}, fromPeerEdit);
        }
        return;
    }

    if (!toUTF8(data)) {
        throw FileError::make(FileError::readInapplicableStringEncoding, {});
    }
    const auto stored = m_values.find("Data");
    if (stored != m_values.end() && stored->second.contains("data") && stored->second["data"] == data) {
        if (m_pageIsReady && m_delegate) {
            m_delegate->viewerDidBecomeReady(std::nullopt);
        }
        return;
    }
    m_values["Data"] = nlohmann::json{{"data", data}};

    const std::string page = javaScriptPreview() ? scriptPage(data) : data;
    if (!m_loadedHTML) {
        loadHTML(page, false); // the first page loads at once, whatever the setting
    } else if (AppConfiguration::reloadWebPreviewOnTyping()) {
        scheduleTypingReload(page, fromPeerEdit && !javaScriptPreview(), waited);
    } else {
        // No reload while typing: the next Reload shows this text, and a page still held by a gate is replaced.
        m_loadedHTML = page;
        if (m_pendingHTML) {
            m_pendingHTML = page;
        }
    }
}

void LocalHTMLViewController::scheduleTypingReload(const std::string &html, bool quietIfHealthy, bool waited)
{
    m_typingReloadWorkItem.reset();
    m_loadedHTML = html;
    m_typingReloadHTML = std::make_pair(html, quietIfHealthy);
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    auto reload = [weak] {
        if (auto self = weak.lock()) {
            self->runTypingReload();
        }
    };
    const double delay = waited ? 0 : AppConfiguration::webPreviewTypingDelay();
    if (delay != 0) {
        m_typingReloadWorkItem = engine().schedule(delay, false, std::move(reload));
    } else {
        reload();
    }
}

void LocalHTMLViewController::runTypingReload()
{
    if (m_isDisconnected || !AppConfiguration::reloadWebPreviewOnTyping() || !m_typingReloadHTML) {
        return;
    }
    m_typingReloadWorkItem.reset();
    const auto [html, quietIfHealthy] = std::move(*m_typingReloadHTML);
    m_typingReloadHTML.reset();
    if (!m_previewIsBlanking) {
        m_previewNeedsBlanking = true;
    }
    loadHTML(html, quietIfHealthy);
}

void LocalHTMLViewController::reloadOnTypingSettingDidChange()
{
    takePendingPeerEdit(false); // the setting decides below when it loads
    m_typingReloadWorkItem.reset();
    auto scheduled = std::move(m_typingReloadHTML);
    m_typingReloadHTML.reset();
    if (AppConfiguration::reloadWebPreviewOnTyping() && scheduled) {
        scheduleTypingReload(scheduled->first, scheduled->second);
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
    m_exceptionDisplayNotBefore = UptimeClock::now() + AppConfiguration::webPreviewTypingDelay();
    m_gutterDebugger->deferExecutionFeedback(m_exceptionDisplayNotBefore);
}

void LocalHTMLViewController::receive(const std::string &key, nlohmann::json values)
{
    // An editor page gets the value now when it is ready; until then it waits here for the first delivery.
    storeAndDeliver(key, std::move(values));
}

void LocalHTMLViewController::viewerReceiveScroll(double x, double y)
{
    receive("Scroll", nlohmann::json{{"x", x}, {"y", y}});
    if (!bridgeEnabled() && m_pageIsReady) {
        applyPreviewScroll(nullptr);
    }
}

} // namespace quorvel
