// What an opening of the inspector asks its front end to show, and the reveal of a failing line of the page in
// the inspector's Sources: the status bubble's link opens the inspector on the line it names. And the context
// menu's inspect-element item, which drops such requests.

#include "Preview/LocalHTMLViewController.h"

#include <utility>

#include "Platform/Logger.h"
#include "Preview/InspectorServer.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

// How often the reveal asks while the front end has no source for the page yet, and how long it waits between.
constexpr int errorSourceAttempts = 6;
constexpr double errorSourceRetryDelay = 0.15;

// Answers "shown", "tabNotSelected", "sourceMissing" or "unavailable"; its arguments are `url` and `line`.
constexpr const char *revealScript = R"(const wi = window.WI;
if (!wi?.showSourceCode || !wi.SourceCodePosition) return 'unavailable';
const main = wi.networkManager?.mainFrame?.mainResource;
const source = main?.url === url ? main : wi.sourceCodeForURL?.(url);
if (!source) return 'sourceMissing';
wi.hideSplitConsole?.();
wi.showSourceCode(source, {positionToReveal: new wi.SourceCodePosition(line - 1, 0)});
return wi.isShowingSourcesTab?.() === true ? 'shown' : 'tabNotSelected';)";

constexpr const char *consoleScript = "(() => { if (typeof window.WI?.showConsoleTab !== 'function') return false; "
                                      "WI.showConsoleTab(); return WI.isShowingConsoleTab(); })()";

constexpr const char *elementsScript =
    "(() => { if (typeof WI?.showElementsTab !== 'function') return false; "
    "WI.hideSplitConsole(); WI.showElementsTab(); return WI.isShowingElementsTab(); })()";

constexpr const char *detailsSidebarScript =
    "(() => { const sidebar = window.WI?.tabBrowser?.detailsSidebar; if (!sidebar) return false; "
    "sidebar.collapsed = true; return sidebar.collapsed; })()";

// The reveal's outcome: the script's string answer, else "frontendError".
std::string revealOutcome(const ScriptResult &result)
{
    const auto *value = std::get_if<std::optional<std::string>>(&result);
    if (!value || !*value) {
        return "frontendError";
    }
    const auto answer = nlohmann::json::parse(**value, nullptr, false);
    return answer.is_string() ? answer.get<std::string>() : "frontendError";
}

} // namespace

void LocalHTMLViewController::showInspector(const InspectorTabRequest &opening)
{
    if (m->isDisconnected || !allowsWebDebugging()) {
        return;
    }
    m->pendingInspectorTab = opening;
    m->inspectorTabRequestID = Uuid::random();
    if (!m->inspectorIsShown) {
        showInspector();
    }
    selectInspectorTabWhenReady();
}

void LocalHTMLViewController::dropInspectorTabRequest()
{
    m->pendingInspectorTab.reset();
    m->inspectorTabRequestID = Uuid::random();
    m->inspectorTabSelection.reset();
    m->errorSourceRetry.reset();
}

void LocalHTMLViewController::debugPreviewStatus()
{
    const auto line = m->statusSourceLine;
    if (m->statusShowsPause && m->inspectorIsShown && m->view->focusInspector()) {
        // The inspector shows the pause already: it comes forward with the keyboard, wherever it is.
        viewerLogger().log(LogType::Default, "internalInspectorBroughtForward detached=%{bool}d",
                           m->inspectorPlacement && m->inspectorPlacement->detached);
    } else if (m->statusShowsPause) {
        m->view->allowInspectorFocus();
        showInspector(InspectorTabRequest{InspectorTabRequest::Kind::console, 0, {}});
    } else if (line) {
        showInspector(InspectorTabRequest{InspectorTabRequest::Kind::errorSource, *line, m->pageErrorRun});
    } else {
        showInspector(InspectorTabRequest{InspectorTabRequest::Kind::console, 0, {}});
    }
    auto source = m->gutterSource.lock();
    const bool revealed = line && source && source->revealBreakpointLine(*line);
    viewerLogger().log(LogType::Default, "debugPreviewStatus line=%ld sourceRevealed=%{bool}d", long(line.value_or(0)),
                       revealed);
}

// Once the front end answers scripts, the pending request is taken and carried out one main-loop turn later,
// unless a newer request, a close or another front end came in between.
void LocalHTMLViewController::selectInspectorTabWhenReady()
{
    auto frontend = m->view->inspectorFrontend();
    if (!m->inspectorFrontendIsReady || !m->pendingInspectorTab || !frontend) {
        return;
    }
    const InspectorTabRequest request = *m->pendingInspectorTab;
    m->pendingInspectorTab.reset();
    const Uuid requestID = m->inspectorTabRequestID;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->inspectorTabSelection = engine().schedule(0, false, [weak, request, requestID, frontend] {
        auto self = weak.lock();
        if (!self || self->m->inspectorTabRequestID != requestID || self->m->view->inspectorFrontend() != frontend ||
            !self->m->inspectorIsShown) {
            return;
        }
        if (request.kind == InspectorTabRequest::Kind::errorSource && request.run == self->m->pageErrorRun) {
            self->revealInspectorErrorSource(request.line, request.run, requestID, frontend, errorSourceAttempts);
        } else if (request.kind == InspectorTabRequest::Kind::usual && self->inspectorStartsInElements()) {
            self->showInspectorElements(frontend);
        } else {
            self->selectInspectorConsole(frontend);
        }
    });
}

// A style sheet's inspector opens on the page's elements, with their styles.
void LocalHTMLViewController::showInspectorElements(const std::shared_ptr<InspectorFrontend> &frontend)
{
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    std::weak_ptr<InspectorFrontend> weakFrontend = frontend;
    frontend->evaluateJavaScript(elementsScript, [weak, weakFrontend](ScriptResult result) {
        viewerLogger().log(LogType::Default, "internalInspectorShowElements success=%{bool}d",
                           webviewer::answeredTrue(result));
        auto self = weak.lock();
        if (auto answered = weakFrontend.lock(); self && answered) {
            self->hideInspectorDetailsSidebar(answered);
            self->restoreInspectorEditingFocus();
        }
    });
}

// The Console, then the keyboard back to where the user typed when a restored inspector opened.
void LocalHTMLViewController::selectInspectorConsole(const std::shared_ptr<InspectorFrontend> &frontend)
{
    if (!m->inspectorFocusIsRecorded) {
        showInspectorConsole(frontend);
        hideInspectorDetailsSidebar(frontend);
        return;
    }
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    std::weak_ptr<InspectorFrontend> weakFrontend = frontend;
    frontend->evaluateJavaScript(consoleScript, [weak, weakFrontend](ScriptResult result) {
        viewerLogger().log(LogType::Default, "internalInspectorRestoreConsoleTab success=%{bool}d",
                           webviewer::answeredTrue(result));
        auto self = weak.lock();
        if (auto answered = weakFrontend.lock(); self && answered) {
            self->hideInspectorDetailsSidebar(answered);
            self->restoreInspectorEditingFocus();
        }
    });
}

void LocalHTMLViewController::restoreInspectorEditingFocus()
{
    if (!std::exchange(m->inspectorFocusIsRecorded, false)) {
        return;
    }
    m->inspectorFocusCheck.reset();
    const auto restored = m->view->restoreRecordedFocus(true);
    viewerLogger().log(LogType::Default, "internalInspectorEditingFocusRestored success=%{bool}d",
                       restored.value_or(false));
}

void LocalHTMLViewController::revealInspectorErrorSource(std::int64_t line, const std::string &run,
                                                         const Uuid &requestID,
                                                         const std::shared_ptr<InspectorFrontend> &frontend,
                                                         int attempts)
{
    const auto current = [this, run, requestID, identity = frontend.get()] {
        const auto shown = m->view->inspectorFrontend();
        return run == m->pageErrorRun && requestID == m->inspectorTabRequestID && shown.get() == identity &&
               m->inspectorIsShown;
    };
    if (!current()) {
        return;
    }
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    std::weak_ptr<InspectorFrontend> weakFrontend = frontend;
    frontend->callAsyncJavaScript(
        revealScript, {{"url", m->previewURL}, {"line", line}},
        [weak, weakFrontend, current, line, run, requestID, attempts](ScriptResult result) {
            auto self = weak.lock();
            auto answered = weakFrontend.lock();
            if (!self || !answered || !current()) {
                return;
            }
            const std::string outcome = revealOutcome(result);
            if (outcome == "sourceMissing" && attempts > 1) {
                self->m->errorSourceRetry = self->engine().schedule(
                    errorSourceRetryDelay, false, [weak, weakFrontend, line, run, requestID, attempts] {
                        auto again = weak.lock();
                        if (auto retried = weakFrontend.lock(); again && retried) {
                            again->revealInspectorErrorSource(line, run, requestID, retried, attempts - 1);
                        }
                    });
                return;
            }
            viewerLogger().log(LogType::Default, "internalInspectorShowErrorSource outcome=%{public}s line=%ld",
                               outcome.c_str(), long(line));
            if (outcome != "shown") {
                self->showInspectorConsole(answered);
            }
            self->hideInspectorDetailsSidebar(answered);
        });
}

void LocalHTMLViewController::showInspectorConsole(const std::shared_ptr<InspectorFrontend> &frontend)
{
    frontend->evaluateJavaScript(consoleScript, [](ScriptResult result) {
        viewerLogger().log(LogType::Default, "internalInspectorShowConsole success=%{bool}d",
                           webviewer::answeredTrue(result));
    });
}

void LocalHTMLViewController::hideInspectorDetailsSidebar(const std::shared_ptr<InspectorFrontend> &frontend)
{
    if (!m->inspectorIsShown || m->view->inspectorFrontend() != frontend) {
        return;
    }
    frontend->evaluateJavaScript(detailsSidebarScript, [](ScriptResult result) {
        viewerLogger().log(LogType::Default, "internalInspectorHideDetailsSidebar success=%{bool}d",
                           webviewer::answeredTrue(result));
    });
}

// The context menu's inspect-element item was chosen: the inspector docks as a shown one would, and no tab request
// may pull it away from the element that WebKit is about to select.
bool LocalHTMLViewController::webViewWillInspectElement()
{
    if (m->isDisconnected || !allowsWebDebugging()) {
        return false;
    }
    m->view->allowInspectorFocus();
    dropInspectorTabRequest();
    // With web debugging on, our scriptable inspector inspects the element: it opens here, with no tab request,
    // making its room as it opens. WebKit's own opens after this returns, in the room made here.
    if (InspectorServer::port() && !m->inspectorIsShown) {
        showInspector();
    } else {
        prepareInspectorDocking();
    }
    return true;
}

} // namespace quorvel
