// The web inspector beside the preview and the script debugger in the source's gutter: showing, docking and
// closing the inspector, the diagnostics in its front end, the Script menu's debugger commands, the execution
// arrows, and the start-up that arms the gutter's breakpoints before a page runs.

#include "Preview/LocalHTMLViewController.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include "Platform/Bundle.h"
#include "Platform/Logger.h"
#include "Platform/ScopeExit.h"
#include "Preview/InspectorServer.h"
#include "Preview/LocalHTMLViewControllerPrivate.h"

namespace quorvel {

namespace {

const std::string &inspectorResource(const char *name)
{
    static std::map<std::string, std::string> texts;
    auto [at, inserted] = texts.try_emplace(name);
    if (inserted) {
        std::ifstream file(Bundle::resourcesFolder() / "Inspector" / name);
        std::stringstream text;
        text << file.rdbuf();
        at->second = text.str();
    }
    return at->second;
}

} // namespace

void LocalHTMLViewController::setAllowsWebDebugging(bool allows)
{
    if (allows == m->allowsWebDebugging) {
        return;
    }
    m->allowsWebDebugging = allows;
    webDebuggingLogger().log(LogType::Default, "allowsWebDebugging value=%{bool}d", allows);
    if (!allows) {
        const bool pageWaited = m->inspectorStartupIsPending;
        m->inspectorStartupIsPending = false;
        m->inspectorBootstrapIsLoading = false;
        m->inspectorIsRequestedForRun = false;
        m->inspectorRestorationIsPending = false;
        disconnectInspector();
        m->gutterDebugger->detachSource();
        m->gutterSource.reset();
        if (pageWaited) {
            loadPendingHTML();
        }
    }
}

void LocalHTMLViewController::connectGutterDebugger(const std::shared_ptr<BreakpointGutter> &source)
{
    if (bridgeEnabled() || !source || !source->hasGutter()) {
        return;
    }
    m->gutterSource = source;
    m->gutterDebugger->connect(source, m->previewURL, 0);
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m->gutterDebugger->executionFeedbackDidChange = [weak] {
        if (auto self = weak.lock()) {
            self->updateGutterArrows();
        }
    };
    m->gutterDebugger->exceptionDidChange = [weak](const std::optional<std::string> &message,
                                                   std::optional<int64_t> line) {
        if (auto self = weak.lock()) {
            self->receiveDebuggerException(message, line);
        }
    };
    m->gutterDebugger->requestInspector = [weak] {
        if (auto self = weak.lock()) {
            self->requestInspectorForBreakpoints();
        }
    };
    m->gutterDebugger->syncDidFinish = [weak] {
        if (auto self = weak.lock()) {
            self->loadPendingHTML();
        }
    };
}

std::string LocalHTMLViewController::inspectorMenuTitle() const
{
    return std::string(m->inspectorIsShown ? "Hide " : "Show ") + (javaScriptPreview() ? "Debugger" : "Inspector");
}

// ---- Showing, docking and closing ----

void LocalHTMLViewController::toggleInspector()
{
    if (!m->inspectorIsShown) {
        // The user asked for it: the inspector may take the keyboard.
        m->view->allowInspectorFocus();
        showInspector(InspectorTabRequest{});
    } else {
        closeInspector();
    }
}

void LocalHTMLViewController::showInspector()
{
    if (m->isDisconnected || !allowsWebDebugging()) {
        return;
    }
    prepareInspectorDocking();
    InspectorPlacement placement = m->inspectorPlacement.value_or(InspectorPlacement{});
    if (!m->inspectorSideIsChosen) {
        placement.side = m->initialInspectorDockSide.value_or(InspectorDockSide::right);
    }
    m->inspectorIsShown = m->view->showInspector(placement);
    if (m->inspectorIsShown) {
        m->inspectorPlacement = m->view->inspectorPlacement().value_or(placement);
        reportInspectorRestoration();
    }
    viewerLogger().log(LogType::Default, "internalInspectorShow success=%{bool}d", m->inspectorIsShown);
}

const Gtk::Window *LocalHTMLViewController::inspectorWindow() const
{
    return m->inspectorIsShown ? m->view->inspectorWindow() : nullptr;
}

void LocalHTMLViewController::closeInspector()
{
    m->pendingInspectorTab.reset();
    const bool closed = m->view->closeInspector();
    if (closed && m->inspectorIsShown) {
        m->inspectorIsShown = false;
        m->inspectorRestorationIsPending = false;
        reportInspectorRestoration();
    }
    viewerLogger().log(LogType::Default, "internalInspectorClose success=%{bool}d", closed);
}

// An opening makes room for the inspector; a preview taller than wide then gets it below, any other beside it,
// unless the user chose its side (also in a window that was saved with the inspector).
void LocalHTMLViewController::prepareInspectorDocking()
{
    if (m->inspectorIsShown) {
        return;
    }
    if (m->willShowInspector) {
        const auto makeRoom = m->willShowInspector; // making room may install the callback anew
        makeRoom();
    }
    const auto [width, height] = m->view->pageSize();
    m->initialInspectorDockSide = height > width ? InspectorDockSide::bottom : InspectorDockSide::right;
    viewerLogger().log(LogType::Default, "internalInspectorDefaultDock side=%{public}s width=%f height=%f",
                       m->initialInspectorDockSide == InspectorDockSide::bottom ? "bottom" : "right", width, height);
}

void LocalHTMLViewController::webViewInspectorDidAttach()
{
    m->inspectorIsShown = true;
    m->inspectorRestorationIsPending = false;
    if (const auto placement = m->view->inspectorPlacement()) {
        m->inspectorPlacement = placement;
    }
    reportInspectorRestoration();
    viewerLogger().log(LogType::Default, "internalInspectorDidAttachLocalInspector");
    // WebKit's own inspector runs no scripts of ours: it shows the tab it showed last.
    if (!InspectorServer::port() && m->pendingInspectorTab) {
        if (m->pendingInspectorTab->kind == InspectorTabRequest::Kind::usual && inspectorStartsInElements()) {
            viewerErrorLogger().log(LogType::Error, "internalInspectorElementsUnavailable");
        }
        m->pendingInspectorTab.reset();
    }
}

void LocalHTMLViewController::webViewInspectorPlacementDidChange()
{
    const auto placement = m->view->inspectorPlacement();
    if (!placement || placement == m->inspectorPlacement) {
        return;
    }
    m->inspectorPlacement = placement;
    m->inspectorSideIsChosen = true;
    webDebuggingLogger().log(LogType::Default,
                             "inspectorPlacementChanged side=%{public}s extent=%d detached=%{bool}d windowWidth=%d "
                             "windowHeight=%d",
                             placement->side == InspectorDockSide::bottom ? "bottom" : "right", placement->extent,
                             placement->detached, placement->windowWidth, placement->windowHeight);
    reportInspectorRestoration();
}

void LocalHTMLViewController::webViewInspectorWillClose()
{
    m->gutterDebugger->disconnect();
    m->inspectorIsShown = false;
    const bool wasPaused = m->debuggerState.paused;
    m->debuggerState.paused = false;
    m->debuggerState.pausedOnError = false;
    m->debuggerState.line.reset();
    m->debuggerState.sourceURL.reset();
    m->inspectorRestorationIsPending = false;
    reportInspectorRestoration();
    m->inspectorFrontendIsReady = false;
    dropInspectorTabRequest();
    viewerLogger().log(LogType::Default, "internalInspectorWillCloseLocalInspector");
    if (wasPaused) {
        publishDebuggerPause();
    }
    if (m->inspectorStartupIsPending) {
        // The page that waited for the debugger runs without it, and the start-up is not tried again for it.
        m->inspectorStartupIsPending = false;
        m->inspectorStartupIsComplete = true;
    }
    loadPendingHTML(); // also a page held for a change of the breakpoints
}

// The front end has loaded and answers scripts: the diagnostics first, then the gutter's breakpoints, then the tab
// the opening asked for.
void LocalHTMLViewController::webViewInspectorFrontendDidLoad()
{
    auto frontend = m->view->inspectorFrontend();
    if (!frontend || m->isDisconnected) {
        return;
    }
    m->inspectorFrontendIsReady = true;
    m->inspectorIsShown = true;
    m->inspectorRestorationIsPending = false;
    reportInspectorRestoration();
    webDebuggingLogger().log(LogType::Default, "inspectorFrontendReady");
    installDiagnostics(frontend);
    // The breakpoints go with the install; a page waiting for them runs once they are in place.
    m->gutterDebugger->install(frontend);
    if (!m->pendingInspectorTab) {
        hideInspectorDetailsSidebar(frontend);
    }
    selectInspectorTabWhenReady();
    if (m->inspectorStartupIsPending) {
        waitForInspectorDebugger(frontend);
    }
}

// ---- Restoration ----

void LocalHTMLViewController::reportInspectorRestoration()
{
    if (!m->inspectorRestorationIsQuiet) {
        reportRestorationValue();
    }
}

void LocalHTMLViewController::restoreInspectorIfReady()
{
    if (!allowsWebDebugging() || !m->inspectorRestorationIsPending || !m->pageIsReady || !m->view->isInMainWindow()) {
        return;
    }
    m->inspectorRestorationIsPending = false;
    // The keyboard stays where the user was typing: it goes back there after the opening and once more after
    // the front end has shown its tab.
    m->inspectorFocusIsRecorded = m->view->recordKeyboardFocus();
    showInspector(InspectorTabRequest{});
    if (m->inspectorFocusIsRecorded) {
        std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
        m->inspectorFocusCheck = engine().schedule(0, false, [weak] {
            if (auto self = weak.lock(); self && self->m->inspectorIsShown) {
                self->m->view->restoreRecordedFocus(false);
            }
        });
    }
    viewerLogger().log(LogType::Default, "localHTMLInspectorRestorationApplied");
}

// The record keeps the inspector open while a restored open inspector still waits to show.
void LocalHTMLViewController::addInspectorRestoration(nlohmann::json &record) const
{
    record["inspectorIsShown"] = m->inspectorRestorationIsPending ? m->restoredInspectorIsShown : m->inspectorIsShown;
    if (m->inspectorPlacement) {
        const auto &placement = *m->inspectorPlacement;
        record["inspector"] = {{"side", placement.side == InspectorDockSide::bottom ? "bottom" : "right"},
                               {"extent", placement.extent},
                               {"detached", placement.detached},
                               {"windowWidth", placement.windowWidth},
                               {"windowHeight", placement.windowHeight}};
    }
}

// A placement that does not read back is left out; the shown flag still counts.
void LocalHTMLViewController::receiveInspectorRestoration(const std::string &value, bool decoded)
{
    m->inspectorRestorationIsPending = m->restoredInspectorIsShown && !m->inspectorIsShown;
    const auto record = decoded ? nlohmann::json::parse(value, nullptr, false) : nlohmann::json();
    const auto stored = record.is_object() ? record.find("inspector") : record.end();
    if (!m->inspectorIsShown && decoded && stored != record.end() && stored->is_object()) {
        constexpr int largest = 100000;
        const auto size = [&](const char *key) -> std::optional<int> {
            const auto found = stored->find(key);
            if (found == stored->end() || !found->is_number_integer()) {
                return std::nullopt;
            }
            const auto number = found->get<int64_t>();
            return number >= 0 && number <= largest ? std::optional<int>(int(number)) : std::nullopt;
        };
        const auto side = stored->value("side", nlohmann::json());
        const auto detached = stored->value("detached", nlohmann::json());
        const auto extent = size("extent");
        const auto width = size("windowWidth");
        const auto height = size("windowHeight");
        if ((side == "right" || side == "bottom") && detached.is_boolean() && extent && width && height) {
            m->inspectorSideIsChosen = true;
            m->inspectorPlacement =
                InspectorPlacement{side == "bottom" ? InspectorDockSide::bottom : InspectorDockSide::right, *extent,
                                   detached.get<bool>(), *width, *height};
        }
    }
    restoreInspectorIfReady();
}

void LocalHTMLViewController::installDiagnostics(const std::shared_ptr<InspectorFrontend> &frontend)
{
    m->debuggerState.commands.clear();
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    const InspectorFrontend *identity = frontend.get();
    frontend->setScriptMessageHandler("inspectorDebuggerState", [weak, identity](const std::string &body) {
        auto self = weak.lock();
        auto current = self ? self->m->view->inspectorFrontend() : nullptr;
        if (current && current.get() == identity) {
            self->receiveDebuggerState(body);
        }
    });
    frontend->setScriptMessageHandler("inspectorFocusBlocked", [weak, identity](const std::string &body) {
        auto self = weak.lock();
        auto current = self ? self->m->view->inspectorFrontend() : nullptr;
        const auto message = nlohmann::json::parse(body, nullptr, false);
        if (!current || current.get() != identity || !message.is_object()) {
            return;
        }
        const auto tag = message.find("tag");
        const bool allStrings =
            std::all_of(message.begin(), message.end(), [](const nlohmann::json &value) { return value.is_string(); });
        if (allStrings && tag != message.end()) {
            webDebuggingLogger().log(LogType::Default, "inspectorBackgroundFocusBlocked element=%{public}s",
                                     tag->get_ref<const std::string &>().c_str());
        }
    });
    frontend->evaluateJavaScript(inspectorResource("PreviewDiagnostics.js"), [](ScriptResult result) {
        webDebuggingLogger().log(LogType::Default, "inspectorDiagnosticsInstalled success=%{bool}d",
                                 webviewer::answeredTrue(result));
    });
}

void LocalHTMLViewController::receiveDebuggerState(const std::string &body)
{
    const auto message = nlohmann::json::parse(body, nullptr, false);
    if (!message.is_object()) {
        return;
    }
    const auto flag = [&](const char *key) { return message.value(key, nlohmann::json()) == true; };
    const bool wasPaused = debuggerIsPaused();
    const auto wasLine = debuggerPausedLine();
    State::DebuggerState state;
    state.paused = flag("paused");
    state.hasCallFrame = flag("hasCallFrame");
    state.breakpointsEnabled = flag("breakpointsEnabled");
    if (state.paused) {
        state.pausedOnError = flag("stoppedOnError");
        const auto line = message.find("line");
        if (line != message.end() && line->is_number_integer()) {
            state.line = line->get<int64_t>();
        }
        const auto url = message.find("sourceURL");
        if (url != message.end() && url->is_string()) {
            state.sourceURL = url->get<std::string>();
        }
    }
    const auto commands = message.find("commands");
    if (commands != message.end() && commands->is_array()) {
        for (const auto &command : *commands) {
            if (!command.is_string()) {
                state.commands.clear();
                break;
            }
            state.commands.insert(command.get<std::string>());
        }
    }
    m->debuggerState = std::move(state);
    webDebuggingLogger().log(LogType::Debug, "scriptMenuState paused=%{bool}d callFrame=%{bool}d breakpoints=%{bool}d",
                             m->debuggerState.paused, m->debuggerState.hasCallFrame,
                             m->debuggerState.breakpointsEnabled);
    if (debuggerIsPaused() != wasPaused || debuggerPausedLine() != wasLine) {
        webDebuggingLogger().log(LogType::Default, "debuggerPauseDidChange paused=%{bool}d line=%ld",
                                 debuggerIsPaused(), long(debuggerPausedLine().value_or(0)));
        publishDebuggerPause();
    }
}

// The status bubble shows the pause ("Line N: Paused") while the inspector is shown and the page stands.
void LocalHTMLViewController::publishDebuggerPause()
{
    if (debuggerIsPaused()) {
        setDebuggerPauseStatus(
            DebuggerPauseStatus{m->debuggerState.line, m->debuggerState.sourceURL, m->debuggerState.pausedOnError});
    } else {
        setDebuggerPauseStatus(std::nullopt);
    }
    if (debuggerPauseDidChange) {
        debuggerPauseDidChange();
    }
}

// Debugging stops (the split hides a pane, or the viewer goes): no page waits for the debugger any more.
// The window's record keeps the inspector as it was: a window that closes (or quits) with it open gets it back.
void LocalHTMLViewController::disconnectInspector()
{
    m->inspectorStartupIsPending = false;
    dropInspectorTabRequest();
    m->inspectorFocusCheck.reset();
    if (std::exchange(m->inspectorFocusIsRecorded, false)) {
        m->view->restoreRecordedFocus(true);
    }
    if (m->inspectorIsShown) {
        ValueRestorer quiet(m->inspectorRestorationIsQuiet, true);
        m->view->closeInspector();
        if (m->inspectorIsShown) {
            webViewInspectorWillClose();
        }
    }
}

// ---- The Script menu ----

bool LocalHTMLViewController::debuggerIsPaused() const
{
    return m->inspectorIsShown && m->debuggerState.paused;
}

std::optional<int64_t> LocalHTMLViewController::debuggerPausedLine() const
{
    if (!debuggerIsPaused()) {
        return std::nullopt;
    }
    // The page runs the preview's file itself; a pause in another script has no line of the source.
    if (m->debuggerState.sourceURL && *m->debuggerState.sourceURL != m->previewURL) {
        return std::nullopt;
    }
    return m->debuggerState.line;
}

std::string LocalHTMLViewController::scriptStatusTitle() const
{
    if (debuggerIsPaused()) {
        const auto line = debuggerPausedLine();
        return line ? "Line " + std::to_string(*line) + ": Paused" : "Paused";
    }
    if (m->debuggerExceptionMessage || m->pageExceptionMessage || m->viewerStatusError) {
        const auto line =
            m->debuggerExceptionMessage && m->debuggerExceptionLine ? m->debuggerExceptionLine : m->pageExceptionLine;
        return line ? "Line " + std::to_string(*line) + ": Aborted" : "Script: Aborted";
    }
    if (m->pageIsReady) {
        return javaScriptPreview() ? "Script: Completed" : "Page: Completed";
    }
    return "Processing";
}

bool LocalHTMLViewController::canPerformDebuggerCommand(DebuggerCommand command) const
{
    if (!m->inspectorIsShown || !m->debuggerState.commands.contains(std::string(rawValue(command)))) {
        return false;
    }
    if (command == DebuggerCommand::pauseResume || command == DebuggerCommand::toggleBreakpoints) {
        return true;
    }
    return debuggerIsPaused() && m->debuggerState.hasCallFrame;
}

void LocalHTMLViewController::performDebuggerCommand(DebuggerCommand command)
{
    if (!canPerformDebuggerCommand(command)) {
        return;
    }
    auto frontend = m->view->inspectorFrontend();
    if (!frontend) {
        return;
    }
    const std::string name(rawValue(command));
    viewerLogger().log(LogType::Default, "scriptMenuCommand command=%{public}s", name.c_str());
    frontend->callAsyncJavaScript(inspectorResource("DebuggerCommand.js"), {{"command", name}},
                                  [name](ScriptResult result) {
                                      if (const auto *error = std::get_if<Error>(&result)) {
                                          viewerErrorLogger().log(LogType::Error,
                                                                  "scriptMenuCommandFailed command=%{public}s "
                                                                  "error=%{public}s",
                                                                  name.c_str(), error->description().c_str());
                                          return;
                                      }
                                      viewerLogger().log(LogType::Default,
                                                         "scriptMenuCommandCompleted command=%{public}s "
                                                         "success=%{bool}d",
                                                         name.c_str(), webviewer::answeredTrue(result));
                                  });
}

// ---- The gutter ----

void LocalHTMLViewController::updateGutterArrows()
{
    auto source = m->gutterSource.lock();
    if (!source) {
        return;
    }
    const auto &execution = m->gutterDebugger->displayedExecution();
    // The line waiting for a file permission; on the execution arrow's line that arrow wins.
    std::optional<int64_t> waiting = m->permissionStatusLine;
    if (!execution) {
        m->executionMarkerID = source->setArrow(m->executionMarkerID, std::nullopt, std::nullopt, std::nullopt);
    } else {
        if (waiting == execution->line) {
            waiting.reset();
        }
        const Color fill =
            execution->isError ? Color::systemRed().withAlpha(0.45) : Color::systemGreen().withAlpha(0.55);
        const Color number = execution->isError ? Color{1.0, 0.23, 0.23, 1.0} : Color::label();
        m->executionMarkerID = source->setArrow(m->executionMarkerID, execution->line, fill, number);
    }
    m->permissionMarkerID =
        source->setArrow(m->permissionMarkerID, waiting,
                         waiting ? std::optional(Color::systemBlue().withAlpha(0.22)) : std::nullopt, std::nullopt);
}

void LocalHTMLViewController::receiveDebuggerException(const std::optional<std::string> &message,
                                                       std::optional<int64_t> line)
{
    const auto shownLine = message && line && *line > 0 ? line : std::nullopt;
    if (!message) {
        setDebuggerException(std::nullopt, std::nullopt);
        return;
    }
    const std::string prefix = shownLine ? "Line " + std::to_string(*shownLine) + ":" : "Script:";
    setDebuggerException(prefix + " " + *message, shownLine);
}

void LocalHTMLViewController::requestInspectorForBreakpoints()
{
    if (!m->inspectorIsShown) {
        viewerLogger().log(LogType::Default, "gutterBreakpointDeferredUntilRun");
        return;
    }
    if (auto frontend = m->view->inspectorFrontend()) {
        m->gutterDebugger->install(frontend);
    }
}

// ---- The start-up before a run ----

void LocalHTMLViewController::prepareDebuggerForRun()
{
    // The window's reload asks before the viewer's own reload asks again.
    if (!allowsWebDebugging() || m->inspectorIsShown || !m->gutterDebugger->hasMarkers() ||
        m->inspectorIsRequestedForRun) {
        return;
    }
    m->inspectorIsRequestedForRun = true;
    m->inspectorStartupIsComplete = false;
    viewerLogger().log(LogType::Default, "gutterDebuggerRequestedForRun");
}

// The inspector is expected (a run asked for it, or the window was saved with it open) and its debugger has not yet
// been found ready: a blank page loads first, the user's page waits. Only the scriptable front end (web debugging
// turned on) can say that it is ready; without it the page runs at once. A change of the breakpoints on its way
// holds the page until the inspector's page has answered it.
bool LocalHTMLViewController::debuggerStartupHoldsLoad()
{
    if (m->inspectorStartupIsPending) {
        return true; // also a page typed or reloaded meanwhile, and after a failed start-up
    }
    if (m->inspectorIsShown && m->gutterDebugger->isSyncing()) {
        webDebuggingLogger().log(LogType::Default, "gutterBreakpointSyncBeforeRun");
        return true;
    }
    const bool expected = m->restoredInspectorIsShown || m->inspectorIsRequestedForRun;
    if (!InspectorServer::port() || !allowsWebDebugging() || !expected || m->inspectorStartupIsComplete) {
        return false;
    }
    m->inspectorStartupIsPending = true;
    m->inspectorBootstrapIsLoading = true;
    m->previewNeedsBlanking = false; // the blank page is this one
    viewerLogger().log(LogType::Default, "localHTMLDebuggerBootstrapStarted");
    loadPreviewHTML(std::make_shared<const std::string>(blankPage));
    return true;
}

void LocalHTMLViewController::finishDebuggerBootstrap()
{
    m->inspectorBootstrapIsLoading = false;
    m->pageIsReady = true;
    const bool wasShown = m->inspectorIsShown;
    if (m->inspectorIsRequestedForRun) {
        m->inspectorIsRequestedForRun = false;
        // Opened for the run, not by the user: the keyboard stays where the user types.
        m->inspectorFocusIsRecorded = m->view->recordKeyboardFocus();
        showInspector(InspectorTabRequest{});
    } else {
        restoreInspectorIfReady();
    }
    viewerLogger().log(LogType::Default, "localHTMLDebuggerBootstrapFinished");
    if (wasShown && m->inspectorIsShown) {
        if (auto frontend = m->view->inspectorFrontend()) {
            viewerLogger().log(LogType::Default, "localHTMLDebuggerBootstrapCheckingExistingFrontend");
            waitForInspectorDebugger(frontend);
        }
    }
    // The window may show now; a restored inspector that waited for it opens then.
    if (m_delegate) {
        m_delegate->viewerDidBecomeReady(std::nullopt);
    }
    restoreInspectorIfReady();
}

void LocalHTMLViewController::endDebuggerBootstrapAfterFailure()
{
    if (std::exchange(m->inspectorBootstrapIsLoading, false)) {
        m->inspectorStartupIsPending = false;
    }
}

// The readiness script waits in the front end for the page's debugger target and, with breakpoints, for the
// gutter's; only then does the user's page load. A failure keeps the page back and is shown: the user can close
// the inspector to run it without its breakpoints.
void LocalHTMLViewController::waitForInspectorDebugger(const std::shared_ptr<InspectorFrontend> &frontend)
{
    if (!m->inspectorStartupIsPending || m->debuggerReadinessIsPending || !frontend) {
        return;
    }
    m->debuggerReadinessIsPending = true;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    frontend->callAsyncJavaScript(
        inspectorResource("DebuggerReadiness.js"), {{"needsGutter", int64_t(m->gutterDebugger->hasMarkers() ? 1 : 0)}},
        [weak, frontend](ScriptResult result) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->m->debuggerReadinessIsPending = false;
            if (self->m->view->inspectorFrontend() != frontend || !self->m->inspectorStartupIsPending) {
                return; // the inspector closed or was replaced meanwhile
            }
            if (const auto *error = std::get_if<Error>(&result)) {
                viewerErrorLogger().log(LogType::Error, "localHTMLDebuggerStartupFailed error=%{public}s",
                                        error->description());
                if (self->m_delegate) {
                    // The script's own message, without the engine's "Error: " before it.
                    std::string reason = error->description();
                    if (reason.starts_with("Error: ")) {
                        reason.erase(0, 7);
                    }
                    self->m_delegate->viewerDidBecomeReady(
                        Error("QuorvelApp.Preview", 2,
                              "The debugger did not start: " + reason +
                                  ". Close the inspector to run the page without its breakpoints."));
                }
                return;
            }
            self->m->inspectorStartupIsComplete = true;
            self->m->inspectorStartupIsPending = false;
            viewerLogger().log(LogType::Default, "localHTMLDebuggerReadyBeforeRun");
            self->loadPendingHTML();
        });
}

} // namespace quorvel
