// What the viewer does when its web view finishes, fails or asks about a navigation: the end of a load, the blank
// page's hand-over to the page behind it, failures and a terminated web content process, and the navigation
// policy that keeps the page where it is.

#include "Preview/LocalHTMLViewController.h"

#include "Platform/AsciiCase.h"
#include "Platform/Workspace.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

// Settles after two animation frames (the blank page has been painted) or 100 ms, whichever comes first.
constexpr const char *settleScript = R"(await new Promise((resolve) => {
    let first = 0, second = 0;
    const finish = () => {
        clearTimeout(timer);
        cancelAnimationFrame(first);
        cancelAnimationFrame(second);
        resolve();
    };
    const timer = setTimeout(finish, 100);
    first = requestAnimationFrame(() => { second = requestAnimationFrame(finish); });
});
return true;)";

// The scheme of an absolute URL, lower-cased; absent when the text has none.
std::optional<std::string> schemeOf(const std::string &url)
{
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    for (std::size_t index = 0; index < colon; ++index) {
        const char c = url[index];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (index == 0 || !other)) {
            return std::nullopt;
        }
    }
    return asciiLowercase(std::string_view(url).substr(0, colon));
}

} // namespace

// ---- The end of a load ----

void LocalHTMLViewController::webViewDidFinish(NavigationID navigation)
{
    if (navigation == 0 || navigation != m->navigation) {
        return; // a replaced load, or a navigation the viewer did not start
    }
    // Script answers arrive later, when the viewer may be gone, so the callbacks hold a weak
    // pointer and lock it before touching anything.
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    // The blank page and the inspector bootstrap return early, without setting pageIsReady. While
    // that flag is false, webViewShouldAllow can still accept a load of the page file.
    if (m->previewIsBlanking) {
        m->view->callAsyncJavaScript(settleScript, ScriptWorld::client, [weak, navigation](ScriptResult result) {
            auto self = weak.lock();
            // If another load began while the script ran, the blanking flag and the pending page
            // belong to that load and must be left alone.
            if (!self || self->m->navigation != navigation) {
                return;
            }
            self->m->previewIsBlanking = false;
            // A failed settle script costs only the wait for the paint: both outcomes go on to
            // loadPendingHTML, so the page behind is not held up.
            if (const auto *error = std::get_if<Error>(&result)) {
                viewerLogger().log(LogType::Default, "localHTMLPreviewBlankingSkipped error=%{public}s",
                                   error->description());
            } else {
                viewerLogger().log(LogType::Default, "localHTMLPreviewBlankingFinished");
            }
            self->loadPendingHTML();
        });
        return;
    }
    if (m->inspectorBootstrapIsLoading) {
        finishDebuggerBootstrap();
        return;
    }
    // From here webViewShouldAllow refuses every navigation, while printing and the page's scroll
    // reports, which test this flag, are accepted.
    m->pageIsReady = true;
    viewerLogger().log(LogType::Default, "localHTMLNavigationFinished file=%{public}s responder=%{public}s",
                       m->previewFile.filename().string(), m->loggedResponder);
    if (bridgeEnabled()) {
        deliverInitialBridgeValuesOrDefer();
        return;
    }
    m->previewLoadCompleted = true;
    updateResponsivenessIndicator();
    // The delegate hears that the page is ready only after the scroll script has answered. When a
    // newer load has replaced this one by then, applyPreviewScroll drops the callback and the old
    // page is not reported.
    applyPreviewScroll([weak](const std::optional<Error> &error) {
        auto self = weak.lock();
        if (self && self->m_delegate) {
            self->m_delegate->viewerDidBecomeReady(error);
            if (!error) {
                self->restoreInspectorIfReady();
            }
        }
    });
}

void LocalHTMLViewController::applyPreviewScroll(std::function<void(const std::optional<Error> &)> completion)
{
    double x = 0;
    double y = 0;
    if (const auto stored = m->values.find("Scroll"); stored != m->values.end()) {
        const auto &scroll = stored->second;
        // Each coordinate falls back to 0 by itself: a stored x of 5 beside a y that is text
        // scrolls to 5, 0.
        x = scroll.contains("x") && scroll["x"].is_number() ? scroll["x"].get<double>() : 0;
        y = scroll.contains("y") && scroll["y"].is_number() ? scroll["y"].get<double>() : 0;
    }
    const NavigationID navigation = m->navigation;
    // The optional call makes this a harmless no-op where the function is not defined. The
    // function also remembers the position it reached, so the scroll event it causes finds nothing
    // changed and is not posted back as the user's scrolling.
    const std::string script =
        "window.sthvPreviewScroll?.(" + webviewer::scrollCoordinate(x) + ", " + webviewer::scrollCoordinate(y) + ");";
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->view->evaluateJavaScript(
        script, ScriptWorld::client, [weak, navigation, completion = std::move(completion)](ScriptResult result) {
            auto self = weak.lock();
            // For a retired load the completion is not called at all, so a caller must not depend
            // on getting an answer.
            if (!self || navigation == 0 || self->m->navigation != navigation) {
                return;
            }
            std::optional<Error> failure;
            if (const auto *error = std::get_if<Error>(&result)) {
                viewerErrorLogger().log(LogType::Error, "previewScrollRestoreFailed error=%{public}s",
                                        error->description());
                // Here failure stays empty, so the completion sees success although the position
                // has not been applied yet.
                if (webviewer::isCannotRunScriptsError(*error)) {
                    // Not yet able to run scripts: tried again later, the load counts.
                    self->m->previewScrollNeedsRetry = true;
                } else {
                    failure = *error;
                }
            } else {
                self->m->previewScrollNeedsRetry = false;
            }
            if (completion) {
                completion(failure);
            }
        });
}

// ---- Failures ----

void LocalHTMLViewController::endPageAfterFailure()
{
    // Shared by failed loads and a terminated process. Both callers run it before telling the
    // delegate, so a print request made from within that call already finds the page not ready.
    m->pageIsReady = false;
    m->lastPreviewWasHealthy = false;
    m->previewLoadCompleted = false;
    m->previewIsBlanking = false;
    endDebuggerBootstrapAfterFailure();
    m->filePermissions->reset(true);
}

void LocalHTMLViewController::webViewDidFail(NavigationID navigation, const Error &error, bool)
{
    // A load that was replaced or stopped can report its failure late, and acting on it would end
    // the page that took its place. reloadForRestoredPermissions counts on this when it sets the
    // number to 0 before stopping a load.
    if (navigation == 0 || navigation != m->navigation) {
        viewerLogger().log(LogType::Default, "localHTMLRetiredNavigationFailureIgnored domain=%{public}s code=%ld",
                           error.domain(), static_cast<long>(error.code()));
        return;
    }
    endPageAfterFailure();
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(error);
    }
}

void LocalHTMLViewController::webViewWebContentProcessDidTerminate()
{
    // A termination comes without a navigation number, so there is nothing to compare and the
    // current page is ended in any case.
    endPageAfterFailure();
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(webviewer::webContentProcessTerminatedError());
    }
}

// ---- Navigation policy ----

bool LocalHTMLViewController::webViewShouldAllow(const NavigationAction &action)
{
    // A clicked link never navigates the view: if it is not opened outside, the type test below
    // still refuses it.
    if (action.type == NavigationAction::Type::linkActivated && openExternalLink(action.url)) {
        return false;
    }
    // Only the viewer's own load of its page file, while that page is loading, in the main frame.
    return !m->pageIsReady && action.type == NavigationAction::Type::other && action.url &&
           *action.url == m->previewURL && action.targetFrame == NavigationAction::Frame::main;
}

void LocalHTMLViewController::webViewDidRequestNewWindow(const NavigationAction &action)
{
    openExternalLink(action.url);
}

bool LocalHTMLViewController::openExternalLink(const std::optional<std::string> &url)
{
    // False means that nothing was handed over, because the behavior is a different one, the
    // action has no address or the scheme is not http or https.
    if (externalLinkBehavior() != ExternalLinkBehavior::defaultBrowser || !url) {
        return false;
    }
    const auto scheme = schemeOf(*url);
    if (!scheme || (*scheme != "http" && *scheme != "https")) {
        return false;
    }
    const bool success = platform::Workspace::open(*url);
    viewerLogger().log(LogType::Default, "localHTMLExternalLinkOpened scheme=%{public}s success=%{bool}d", *scheme,
                       success);
    // The link counts as handled even if the workspace could not open it; the failure shows only
    // in the log, which names the scheme and not the address.
    return true;
}

void LocalHTMLViewController::webViewWindowFocusDidChange(const std::string &previous, const std::string &next)
{
    // Kept because webViewDidFinish writes it to the log when a later load ends.
    m->loggedResponder = next;
    viewerLogger().log(LogType::Default, "previewResponderChanged file=%{public}s previous=%{public}s next=%{public}s",
                       m->previewFile.filename().string(), previous, next);
    restoreInspectorIfReady();
}

} // namespace quorvel
