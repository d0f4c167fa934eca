// What the viewer tells its user and its owner about the page: the page's exception or the viewer's error in the
// corner of the web view, the one-shot responsiveness probe, and a moved document.

#include "Preview/LocalHTMLViewController.h"

#include <memory>

#include "Platform/UptimeClock.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

constexpr double responsivenessProbeTimeout = 0.2;

} // namespace

// Chooses what the corner shows, on every status tick and after every change that may alter it: the page's
// exception (held back while the user types, unless one is shown already), else the viewer's error, else nothing.
void LocalHTMLViewController::updateResponsivenessIndicator()
{
    if (m_isDisconnected) {
        return;
    }
    const bool hasProblem = m_pageExceptionMessage || m_viewerStatusError ||
                            m_filePermissions->nextPrompt().has_value() || blockedInternetRequestCount() > 0;
    if (hasProblem) {
        m_lastPreviewWasHealthy = false;
        m_suppressCompletionBadge = false;
    }
    std::optional<LocalHTMLWebView::Status> status;
    const bool deferred = UptimeClock::now() < m_exceptionDisplayNotBefore;
    if (m_pageExceptionMessage && (!deferred || m_shownStatus)) {
        status = LocalHTMLWebView::Status{*m_pageExceptionMessage, m_pageExceptionLine};
    } else if (m_viewerStatusError) {
        const bool scriptError = m_viewerStatusError->domain() == webviewer::javaScriptErrorDomain &&
                                 m_viewerStatusError->code() == webviewer::javaScriptErrorScriptFailed;
        status = LocalHTMLWebView::Status{scriptError ? std::string("Script: JavaScript exception")
                                                      : m_viewerStatusError->description(),
                                          std::nullopt};
    } else if (m_pageExceptionMessage) {
        return; // a new exception waits until the user pauses
    } else if (m_previewLoadCompleted && !hasProblem) {
        m_lastPreviewWasHealthy = true;
    }
    if (status != m_shownStatus) {
        m_shownStatus = status;
        m_view->showStatus(status);
    }
}

void LocalHTMLViewController::setViewerStatusError(const std::optional<Error> &error)
{
    m_viewerStatusError = error;
    updateResponsivenessIndicator();
}

// The decisions belong in the viewer's restoration value, which the window stores; that record is written with
// the preview's restoration.
void LocalHTMLViewController::reportPermissionDecisions() {}

void LocalHTMLViewController::checkResponsiveness(std::function<void(bool responsive)> completion)
{
    // A page that stands at a breakpoint answers no script, and is not hung.
    if (m_gutterDebugger->isPaused() || debuggerIsPaused()) {
        viewerLogger().log(LogType::Default, "localHTMLResponsiveness responsive=true paused=true");
        completion(true);
        return;
    }
    // The answer and the time-out race; whichever comes first answers, once. Neither holds the viewer, so the
    // probe answers even when the viewer goes meanwhile. The time-out holds the probe until one of them finishes it.
    struct Probe
    {
        double start = 0;
        bool finished = false;
        std::unique_ptr<PreviewTimer> timeout;
        std::function<void(bool)> completion;

        void finish(bool responsive)
        {
            if (finished) {
                return;
            }
            finished = true;
            timeout.reset();
            viewerLogger().log(LogType::Default, "localHTMLResponsiveness responsive=%{bool}d milliseconds=%f",
                               responsive, (UptimeClock::now() - start) * 1000);
            if (completion) {
                completion(responsive);
            }
        }
    };

    auto probe = std::make_shared<Probe>();
    probe->start = UptimeClock::now();
    probe->completion = std::move(completion);
    probe->timeout = engine().schedule(responsivenessProbeTimeout, false, [probe] { probe->finish(false); });
    m_view->evaluateJavaScript("0", ScriptWorld::client,
                               [probe](ScriptResult result) { probe->finish(!std::holds_alternative<Error>(result)); });
}

void LocalHTMLViewController::updatePreviewDocumentURL(const std::optional<std::filesystem::path> &url)
{
    const auto normal = [](const std::optional<std::filesystem::path> &path) {
        return path ? std::optional<std::filesystem::path>(path->lexically_normal()) : std::nullopt;
    };
    if (normal(url) == normal(m_previewDocumentURL)) {
        return;
    }
    m_previewDocumentURL = url;
    // Decisions and approvals were made for the old file; the moved document starts afresh.
    m_filePermissions->reset(false);
    m_requestedInternetOrigins.clear();
    m_approvedInternetOrigins.clear();
    m_deniedInternetOrigins.clear();
    refreshInternetRules();
    reportPermissionDecisions();
    if (m_loadedHTML) {
        loadHTML(*m_loadedHTML, false);
    }
}

} // namespace quorvel
