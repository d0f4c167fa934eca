// Keeping the window's web viewer useful: the Reload command, the replacement of a viewer whose page no longer
// answers, and the check after each source change.

#include "Documents/DocumentWindowController.h"

#include "Documents/DocumentWindowControllerPrivate.h"
#include "Platform/Log.h"
#include "Viewers/SplitViewCoordinatingViewController.h"

namespace quorvel {

// The pointer is borrowed from the viewer's owner, so fetch it again after anything that may
// replace the viewer.
WebPreview *DocumentWindowController::webPreview() const
{
    return dynamic_cast<WebPreview *>(webPreviewViewer().get());
}

// In a split the preview lives in the sidebar viewer; otherwise the installed viewer counts only
// if it is a preview itself. Callers keep the result weakly and compare it later to learn whether
// the preview was swapped during a wait.
std::shared_ptr<ViewController> DocumentWindowController::webPreviewViewer() const
{
    if (auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m->viewController.get())) {
        return split->webPreview() ? split->sidebarViewer() : nullptr;
    }
    return dynamic_cast<WebPreview *>(m->viewController.get()) ? m->viewController : nullptr;
}

// Asks the page whether it still answers, then leaves the choice between reloading and replacing
// to `continueWebPreviewReload`.
void DocumentWindowController::reloadWebPreview()
{
    if (m->previewReloadIsPending) {
        return;
    }
    WebPreview *preview = webPreview();
    if (!preview) {
        return;
    }
    m->previewReloadIsPending = true;
    const auto alive = m->liveness.token();
    std::weak_ptr<ViewController> viewer = webPreviewViewer();
    preview->checkResponsiveness([this, alive, viewer](bool responsive) {
        // Must come first: once the controller is gone, even `m` may not be read.
        if (!alive) {
            return;
        }
        const auto current = viewer.lock();
        if (!current || current != webPreviewViewer()) {
            // Cleared on this path too, or each later reload would stop at the first test of
            // `reloadWebPreview`.
            m->previewReloadIsPending = false;
            return;
        }
        continueWebPreviewReload(viewer, responsive);
    });
}

void DocumentWindowController::continueWebPreviewReload(const std::weak_ptr<ViewController> &viewer, bool responsive)
{
    m->previewReloadIsPending = false;
    const auto current = viewer.lock();
    if (!current || current != webPreviewViewer()) {
        return;
    }
    if (m->installedPresentation && m->installedPresentation->kind == AppConfiguration::Viewer::Kind::htmlPreview) {
        // A typing check still waiting is dropped, since this reload already deals with the page.
        m->typingRecoveryWorkItem.cancel();
    }
    webPreview()->prepareDebuggerForRun();
    if (responsive) {
        webPreview()->reloadPreview();
        return;
    }
    try {
        // The failure is reported as the viewer's outcome, because the callback has no caller to
        // pass it to.
        replaceWebPreview();
    } catch (const Error &failure) {
        viewerDidBecomeReady(failure);
    }
}

// A split swaps its own preview. A lone preview is swapped here, and the new one takes over the
// restoration value, scroll and selection from the window's state, not from the old page, which
// may no longer answer.
void DocumentWindowController::replaceWebPreview()
{
    if (auto *split = dynamic_cast<SplitViewCoordinatingViewController *>(m->viewController.get())) {
        split->replaceWebPreview();
    } else if (auto *preview = dynamic_cast<WebPreview *>(m->viewController.get())) {
        // Made while `m->viewController` still holds the old preview; do not use `preview` after
        // `setViewer`.
        std::shared_ptr<ViewController> replacement = preview->makeReplacement();
        auto *replacementPreview = dynamic_cast<WebPreview *>(replacement.get());
        setViewer(replacement);
        // The delegate and the saved values go in before `viewerBegin`, so they are in place when
        // the viewer starts.
        replacement->setDelegate(this);
        replacement->viewerReceiveRestorationValue(viewerRestorationValue());
        replacement->viewerReceiveScroll(m->state.scrollX, m->state.scrollY);
        replacement->viewerReceiveSelection(m->state.selectionLocation, m->state.selectionLength,
                                            m->state.selectionBackwards);
        viewerBegin(replacementPreview ? replacementPreview->webView() : nullptr, false);
        replacement->viewerReceiveFocus(true);
    } else {
        return;
    }
    // Looked up again because the swap changed the answer. A new preview would otherwise go on
    // holding its page back as if windows were still being restored.
    if (WebPreview *current = webPreview()) {
        current->finishInitialRestoration();
    }
}

// Each change cancels the waiting check and starts the delay anew, so a burst of typing leads to
// one check after its last change. A preview that answers is left alone.
void DocumentWindowController::recoverLivePreviewAfterSourceChange()
{
    m->typingRecoveryWorkItem.cancel();
    // Raised before the setting is read, so a change made with the setting off still outdates a
    // check already under way.
    const int64_t revision = ++m->typingRecoveryRevision;
    if (!AppConfiguration::reloadWebPreviewOnTyping()) {
        return;
    }
    WebPreview *preview = webPreview();
    if (!preview || preview->bridgeEnabled()) {
        return;
    }
    const auto alive = m->liveness.token();
    std::weak_ptr<ViewController> viewer = webPreviewViewer();
    const auto stillCurrent = [this, viewer, revision] {
        const auto current = viewer.lock();
        return revision == m->typingRecoveryRevision && AppConfiguration::reloadWebPreviewOnTyping() && current &&
               current == webPreviewViewer();
    };
    // A setting of 0.5 gives 500; the cast drops any fraction left.
    const auto delay = static_cast<unsigned>(AppConfiguration::webPreviewTypingDelay() * 1000);
    m->typingRecoveryWorkItem = DelayedCall(delay, [this, alive, stillCurrent] {
        // `alive` is tested before `stillCurrent`, which reads `m`.
        if (!alive || m->previewReloadIsPending || !stillCurrent()) {
            return;
        }
        m->previewReloadIsPending = true;
        webPreview()->checkResponsiveness([this, alive, stillCurrent](bool responsive) {
            if (!alive) {
                return;
            }
            // Tested a second time, because the text, the setting or the viewer may have changed
            // while the page was being asked.
            if (!responsive && stillCurrent()) {
                Log::event("livePreviewRecoveredAfterSourceChange", [&] {
                    return LogFields{{"id", m->state.windowID}};
                });
                try {
                    replaceWebPreview();
                } catch (const Error &failure) {
                    viewerDidBecomeReady(failure);
                }
            }
            // Reached whether the page answered, was replaced or could not be replaced.
            m->previewReloadIsPending = false;
        });
    });
}

} // namespace quorvel
