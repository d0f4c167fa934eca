// Keeping the window's web viewer useful: the Reload command, the replacement of a viewer whose page no longer
// answers, and the check after each source change.

#include "Documents/DocumentWindowController.h"

#include "Platform/Log.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {

WebPreview *DocumentWindowController::webPreview() const
{
    return dynamic_cast<WebPreview *>(webPreviewViewer().get());
}

std::shared_ptr<ViewController> DocumentWindowController::webPreviewViewer() const
{
    if (auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m_viewController.get())) {
        return split->webPreview() ? split->sidebarViewer() : nullptr;
    }
    return dynamic_cast<WebPreview *>(m_viewController.get()) ? m_viewController : nullptr;
}

void DocumentWindowController::reloadWebPreview()
{
    if (m_previewReloadIsPending) {
        return;
    }
    WebPreview *preview = webPreview();
    if (!preview) {
        return;
    }
    m_previewReloadIsPending = true;
    const auto alive = m_liveness.token();
    std::weak_ptr<ViewController> viewer = webPreviewViewer();
    preview->checkResponsiveness([this, alive, viewer](bool responsive) {
        if (!alive) {
            return;
        }
        const auto current = viewer.lock();
        if (!current || current != webPreviewViewer()) {
            m_previewReloadIsPending = false;
            return;
        }
        continueWebPreviewReload(viewer, responsive);
    });
}

void DocumentWindowController::continueWebPreviewReload(const std::weak_ptr<ViewController> &viewer, bool responsive)
{
    m_previewReloadIsPending = false;
    const auto current = viewer.lock();
    if (!current || current != webPreviewViewer()) {
        return;
    }
    if (m_installedPresentation && m_installedPresentation->kind == AppConfiguration::Viewer::Kind::htmlPreview) {
        m_typingRecoveryWorkItem.cancel();
    }
    webPreview()->prepareDebuggerForRun();
    if (responsive) {
        webPreview()->reloadPreview();
        return;
    }
    try {
        replaceWebPreview();
    } catch (const Error &failure) {
        viewerDidBecomeReady(failure);
    }
}

void DocumentWindowController::replaceWebPreview()
{
    if (auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m_viewController.get())) {
        split->replaceWebPreview();
    } else if (auto *preview = dynamic_cast<WebPreview *>(m_viewController.get())) {
        std::shared_ptr<ViewController> replacement = preview->makeReplacement();
        auto *replacementPreview = dynamic_cast<WebPreview *>(replacement.get());
        setViewer(replacement);
        replacement->setDelegate(this);
        replacement->viewerReceiveRestorationValue(viewerRestorationValue());
        replacement->viewerReceiveScroll(m_state.scrollX, m_state.scrollY);
        replacement->viewerReceiveSelection(m_state.selectionLocation, m_state.selectionLength,
                                            m_state.selectionBackwards);
        viewerBegin(replacementPreview ? replacementPreview->webView() : nullptr, false);
        replacement->viewerReceiveFocus(true);
    } else {
        return;
    }
    if (WebPreview *current = webPreview()) {
        current->finishInitialRestoration();
    }
}

void DocumentWindowController::recoverLivePreviewAfterSourceChange()
{
    m_typingRecoveryWorkItem.cancel();
    const int64_t revision = ++m_typingRecoveryRevision;
    if (!AppConfiguration::reloadWebPreviewOnTyping()) {
        return;
    }
    WebPreview *preview = webPreview();
    if (!preview || preview->bridgeEnabled()) {
        return;
    }
    const auto alive = m_liveness.token();
    std::weak_ptr<ViewController> viewer = webPreviewViewer();
    const auto stillCurrent = [this, viewer, revision] {
        const auto current = viewer.lock();
        return revision == m_typingRecoveryRevision && AppConfiguration::reloadWebPreviewOnTyping() && current &&
               current == webPreviewViewer();
    };
    const auto delay = static_cast<unsigned>(AppConfiguration::webPreviewTypingDelay() * 1000);
    m_typingRecoveryWorkItem = DelayedCall(delay, [this, alive, stillCurrent] {
        if (!alive || m_previewReloadIsPending || !stillCurrent()) {
            return;
        }
        m_previewReloadIsPending = true;
        webPreview()->checkResponsiveness([this, alive, stillCurrent](bool responsive) {
            if (!alive) {
                return;
            }
            if (!responsive && stillCurrent()) {
                Log::event("livePreviewRecoveredAfterSourceChange", [&] {
                    return LogFields{{"id", m_state.windowID}};
                });
                try {
                    replaceWebPreview();
                } catch (const Error &failure) {
                    viewerDidBecomeReady(failure);
                }
            }
            m_previewReloadIsPending = false;
        });
    });
}

} // namespace quorvel
