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
    if (allows == m_allowsWebDebugging) {
        return;
    }
    m_allowsWebDebugging = allows;
    webDebuggingLogger().log(LogType::Default, "allowsWebDebugging value=%{bool}d", allows);
    if (!allows) {
        const bool pageWaited = m_inspectorStartupIsPending;
        m_inspectorStartupIsPending = false;
        m_inspectorBootstrapIsLoading = false;
        m_inspectorIsRequestedForRun = false;
        m_inspectorRestorationIsPending = false;
        disconnectInspector();
        m_gutterDebugger->detachSource();
        m_gutterSource.reset();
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
    m_gutterSource = source;
    m_gutterDebugger->connect(source, m_previewURL, 0);
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    m_gutterDebugger->executionFeedbackDidChange = [weak] {
        if (auto self = weak.lock()) {
            self->updateGutterArrows();
        }
    };
    m_gutterDebugger->exceptionDidChange = [weak](const std::optional<std::string> &message,
                                                  std::optional<int64_t> line) {
        if (auto self = weak.lock()) {
            self->receiveDebuggerException(message, line);
        }
    };
    m_gutterDebugger->requestInspector = [weak] {
        if (auto self = weak.lock()) {
            self->requestInspectorForBreakpoints();
        }
    };
    m_gutterDebugger->syncDidFinish = [weak] {
        if (auto self = weak.lock()) {
            self->loadPendingHTML();
        }
    };
}

std::string LocalHTMLViewController::inspectorMenuTitle() const
{
    return std::string(m_inspectorIsShown ? "Hide " : "Show ") + (javaScriptPreview() ? "Debugger" : "Inspector");
}

// ---- Showing, docking and closing ----

void LocalHTMLViewController::toggleInspector()
{
    if (!m_inspectorIsShown) {
        // The user asked for it: the inspector may take the keyboard.
        m_view->allowInspectorFocus();
        showInspector(InspectorTabRequest{});
    } else {
        closeInspector();
    }
}

void LocalHTMLViewController::showInspector()
{
    if (m_isDisconnected || !allowsWebDebugging()) {
        return;
    }
    prepareInspectorDocking();
    InspectorPlacement placement = m_inspectorPlacement.value_or(InspectorPlacement{});
    if (!m_inspectorSideIsChosen) {
        placement.side = m_initialInspectorDockSide.value_or(InspectorDockSide::right);
    }
    m_inspectorIsShown = m_view->showInspector(placement);
    if (m_inspectorIsShown) {
        m_inspectorPlacement = m_view->inspectorPlacement().value_or(placement);
        reportInspectorRestoration();
    }
    viewerLogger().log(LogType::Default, "internalInspectorShow success=%{bool}d", m_inspectorIsShown);
}

const Gtk::Window *LocalHTMLViewController::inspectorWindow() const
{
    return m_inspectorIsShown ? m_view->inspectorWindow() : nullptr;
}

void LocalHTMLViewController::closeInspector()
{
    m_pendingInspectorTab.reset();
    const bool closed = m_view->closeInspector();
    if (closed && m_inspectorIsShown) {
        m_inspectorIsShown = false;
        m_inspectorRestorationIsPending = false;
        reportInspectorRestoration();
    }
    viewerLogger().log(LogType::Default, "internalInspectorClose success=%{bool}d", closed);
}

// An opening makes room for the inspector; a preview taller than wide then gets it below, any other beside it,
// unless the user chose its side (also in a window that was saved with the inspector).
void LocalHTMLViewController::prepareInspectorDocking()
{
    if (m_inspectorIsShown) {
        return;
    }
    if (m_willShowInspector) {
        const auto makeRoom = m_willShowInspector; // making room may install the callback anew
        makeRoom();
    }
    const auto [width, height] = m_view->pageSize();
    m_initialInspectorDockSide = height > width ? InspectorDockSide::bottom : InspectorDockSide::right;
    viewerLogger().log(LogType::Default, "internalInspectorDefaultDock side=%{public}s width=%f height=%f",
                       m_initialInspectorDockSide == InspectorDockSide::bottom ? "bottom" : "right", width, height);
}

void LocalHTMLViewController::webViewInspectorDidAttach()
{
    m_inspectorIsShown = true;
    m_inspectorRestorationIsPending = false;
    if (const auto placement = m_view->inspectorPlacement()) {
        m_inspectorPlacement = placement;
    }
    reportInspectorRestoration();
    viewerLogger().log(LogType::Default, "internalInspectorDidAttachLocalInspector");
    // WebKit's own inspector runs no scripts of ours: it shows the tab it showed last.
    if (!InspectorServer::port() && m_pendingInspectorTab) {
        if (m_pendingInspectorTab->kind == InspectorTabRequest::Kind::usual && inspectorStartsInElements()) {
            viewerErrorLogger().log(LogType::Error, "internalInspectorElementsUnavailable");
        }
        m_pendingInspectorTab.reset();
    }
}

void LocalHTMLViewController::webViewInspectorPlacementDidChange()
{
    const auto placement = m_view->inspectorPlacement();
    if (!placement || placement == m_inspectorPlacement) {
        return;
    }
    m_inspectorPlacement = placement;
    m_inspectorSideIsChosen = true;
    webDebuggingLogger().log(LogType::Default,
                             "inspectorPlacementChanged side=%{public}s extent=%d detached=%{bool}d windowWidth=%d "
                             "windowHeight=%d",
                             placement->side == InspectorDockSide::bottom ? "bottom" : "right", placement->extent,
                             placement->detached, placement->windowWidth, placement->windowHeight);
    reportInspectorRestoration();
}

void LocalHTMLViewController::webViewInspectorWillClose()
{
    m_gutterDebugger->disconnect();
    m_inspectorIsShown = false;
    const bool wasPaused = m_debuggerState.paused;
    m_debuggerState.paused = false;
    m_debuggerState.pausedOnError = false;
    m_debuggerState.line.reset();
    m_debuggerState.sourceURL.reset();
    m_inspectorRestorationIsPending = false;
    reportInspectorRestoration();
    m_inspectorFrontendIsReady = false;
    dropInspectorTabRequest();
    viewerLogger().log(LogType::Default, "internalInspectorWillCloseLocalInspector");
    if (wasPaused) {
        publishDebuggerPause();
    }
    if (m_inspectorStartupIsPending) {
        // The page that waited for the debugger runs without it, and the start-up is not tried again for it.
        m_inspectorStartupIsPending = false;
        m_inspectorStartupIsComplete = true;
    }
    loadPendingHTML(); // also a page held for a change of the breakpoints
}

// The front end has loaded and answers scripts: the diagnostics first, then the gutter's breakpoints, then the tab
// the opening asked for.
void LocalHTMLViewController::webViewInspectorFrontendDidLoad()
{
    auto frontend = m_view->inspectorFrontend();
    if (!frontend || m_isDisconnected) {
        return;
    }
    m_inspectorFrontendIsReady = true;
    m_inspectorIsShown = true;
    m_inspectorRestorationIsPending = false;
    reportInspectorRestoration();
    webDebuggingLogger().log(LogType::Default, "inspectorFrontendReady");
    installDiagnostics(frontend);
    // The breakpoints go with the install; a page waiting for them runs once they are in place.
    m_gutterDebugger->install(frontend);
    if (!m_pendingInspectorTab) {
        hideInspectorDetailsSidebar(frontend);
    }
    selectInspectorTabWhenReady();
    if (m_inspectorStartupIsPending) {
        waitForInspectorDebugger(frontend);
    }
}

// ---- Restoration ----

void LocalHTMLViewController::reportInspectorRestoration()
{
    if (!m_inspectorRestorationIsQuiet) {
        reportRestorationValue();
    }
}

void LocalHTMLViewController::restoreInspectorIfReady()
{
    if (!allowsWebDebugging() || !m_inspectorRestorationIsPending || !m_pageIsReady || !m_view->isInMainWindow()) {
        return;
    }
    m_inspectorRestorationIsPending = false;
    // The keyboard stays where the user was typing: it goes back there after the opening and once more after
    // the front end has shown its tab.
    m_inspectorFocusIsRecorded = m_view->recordKeyboardFocus();
    showInspector(InspectorTabRequest{});
    if (m_inspectorFocusIsRecorded) {
        std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
        m_inspectorFocusCheck = engine().schedule(0, false, [weak] {
            if (auto self = weak.lock(); self && self->m_inspectorIsShown) {
                self->m_view->restoreRecordedFocus(false);
            }
        });
    }
    viewerLogger().log(LogType::Default, "localHTMLInspectorRestorationApplied");
}

// The record keeps the inspector open while a restored open inspector still waits to show.
void LocalHTMLViewController::addInspectorRestoration(nlohmann::json &record) const
{
    record["inspectorIsShown"] = m_inspectorRestorationIsPending ? m_restoredInspectorIsShown : m_inspectorIsShown;
    if (m_inspectorPlacement) {
        const auto &placement = *m_inspectorPlacement;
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
    m_inspectorRestorationIsPending = m_restoredInspectorIsShown && !m_inspectorIsShown;
    const auto record = decoded ? nlohmann::json::parse(value, nullptr, false) : nlohmann::json();
    const auto stored = record.is_object() ? record.find("inspector") : record.end();
    if (!m_inspectorIsShown && decoded && stored != record.end() && stored->is_object()) {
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
            m_inspectorSideIsChosen = true;
            m_inspectorPlacement =
                InspectorPlacement{side == "bottom" ? InspectorDockSide::bottom : InspectorDockSide::right, *extent,
                                   detached.get<bool>(), *width, *height};
        }
    }
    restoreInspectorIfReady();
}

void LocalHTMLViewController::installDiagnostics(const std::shared_ptr<InspectorFrontend> &frontend)
{
    m_debuggerState.commands.clear();
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    const InspectorFrontend *identity = frontend.get();
    frontend->setScriptMessageHandler("inspectorDebuggerState", [weak, identity](const std::string &body) {
        auto self = weak.lock();
        auto current = self ? self->m_view->inspectorFrontend() : nullptr;
        if (current && current.get() == identity) {
            self->receiveDebuggerState(body);
        }
    });
    frontend->setScriptMessageHandler("inspectorFocusBlocked", [weak, identity](const std::string &body) {
        auto self = weak.lock();
        auto current = self ? self->m_view->inspectorFrontend() : nullptr;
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
    DebuggerState state;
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
    m_debuggerState = std::move(state);
    webDebuggingLogger().log(LogType::Debug, "scriptMenuState paused=%{bool}d callFrame=%{bool}d breakpoints=%{bool}d",
                             m_debuggerState.paused, m_debuggerState.hasCallFrame, m_debuggerState.breakpointsEnabled);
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
            DebuggerPauseStatus{m_debuggerState.line, m_debuggerState.sourceURL, m_debuggerState.pausedOnError});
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
    m_inspectorStartupIsPending = false;
    dropInspectorTabRequest();
    m_inspectorFocusCheck.reset();
    if (std::exchange(m_inspectorFocusIsRecorded, false)) {
        m_view->restoreRecordedFocus(true);
    }
    if (m_inspectorIsShown) {
        ValueRestorer quiet(m_inspectorRestorationIsQuiet, true);
        m_view->closeInspector();
        if (m_inspectorIsShown) {
            webViewInspectorWillClose();
        }
    }
}

// ---- The Script menu ----

bool LocalHTMLViewController::debuggerIsPaused() const
{
    return m_inspectorIsShown && m_debuggerState.paused;
}

std::optional<int64_t> LocalHTMLViewController::debuggerPausedLine() const
{
    if (!debuggerIsPaused()) {
        return std::nullopt;
    }
    // The page runs the preview's file itself; a pause in another script has no line of the source.
    if (m_debuggerState.sourceURL && *m_debuggerState.sourceURL != m_previewURL) {
        return std::nullopt;
    }
    return m_debuggerState.line;
}

std::string LocalHTMLViewController::scriptStatusTitle() const
{
    if (debuggerIsPaused()) {
        const auto line = debuggerPausedLine();
        return line ? "Line " + std::to_string(*line) + ": Paused" : "Paused";
    }
    if (m_debuggerExceptionMessage || m_pageExceptionMessage || m_viewerStatusError) {
        const auto line =
            m_debuggerExceptionMessage && m_debuggerExceptionLine ? m_debuggerExceptionLine : m_pageExceptionLine;
        return line ? "Line " + std::to_string(*line) + ": Aborted" : "Script: Aborted";
    }
    if (m_pageIsReady) {
        return javaScriptPreview() ? "Script: Completed" : "Page: Completed";
    }
    return "Processing";
}

bool LocalHTMLViewController::canPerformDebuggerCommand(DebuggerCommand command) const
{
    if (!m_inspectorIsShown || !m_debuggerState.commands.contains(std::string(rawValue(command)))) {
        return false;
    }
    if (command == DebuggerCommand::pauseResume || command == DebuggerCommand::toggleBreakpoints) {
        return true;
    }
    return debuggerIsPaused() && m_debuggerState.hasCallFrame;
}

void LocalHTMLViewController::performDebuggerCommand(DebuggerCommand command)
{
    if (!canPerformDebuggerCommand(command)) {
        return;
    }
    auto frontend = m_view->inspectorFrontend();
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
    auto source = m_gutterSource.lock();
    if (!source) {
        return;
    }
    const auto &execution = m_gutterDebugger->displayedExecution();
    // The line waiting for a file permission; on the execution arrow's line that arrow wins.
    std::optional<int64_t> waiting = m_permissionStatusLine;
    if (!execution) {
        m_executionMarkerID = source->setArrow(m_executionMarkerID, std::nullopt, std::nullopt, std::nullopt);
    } else {
        if (waiting == execution->line) {
            waiting.reset();
        }
        const Color fill =
            execution->isError ? Color::systemRed().withAlpha(0.45) : Color::systemGreen().withAlpha(0.55);
        const Color number = execution->isError ? Color{1.0, 0.23, 0.23, 1.0} : Color::label();
        m_executionMarkerID = source->setArrow(m_executionMarkerID, execution->line, fill, number);
    }
    m_permissionMarkerID =
        source->setArrow(m_permissionMarkerID, waiting,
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
    if (!m_inspectorIsShown) {
        viewerLogger().log(LogType::Default, "gutterBreakpointDeferredUntilRun");
        return;
    }
    if (auto frontend = m_view->inspectorFrontend()) {
        m_gutterDebugger->install(frontend);
    }
}

// ---- The start-up before a run ----

void LocalHTMLViewController::prepareDebuggerForRun()
{
    // The window's reload asks before the viewer's own reload asks again.
    if (!allowsWebDebugging() || m_inspectorIsShown || !m_gutterDebugger->hasMarkers() ||
        m_inspectorIsRequestedForRun) {
        return;
    }
    m_inspectorIsRequestedForRun = true;
    m_inspectorStartupIsComplete = false;
    viewerLogger().log(LogType::Default, "gutterDebuggerRequestedForRun");
}

// The inspector is expected (a run asked for it, or the window was saved with it open) and its debugger has not yet
// been found ready: a blank page loads first, the user's page waits. Only the scriptable front end (web debugging
// turned on) can say that it is ready; without it the page runs at once. A change of the breakpoints on its way
// holds the page until the inspector's page has answered it.
bool LocalHTMLViewController::debuggerStartupHoldsLoad()
{
    if (m_inspectorStartupIsPending) {
        return true; // also a page typed or reloaded meanwhile, and after a failed start-up
    }
    if (m_inspectorIsShown && m_gutterDebugger->isSyncing()) {
        webDebuggingLogger().log(LogType::Default, "gutterBreakpointSyncBeforeRun");
        return true;
    }
    const bool expected = m_restoredInspectorIsShown || m_inspectorIsRequestedForRun;
    if (!InspectorServer::port() || !allowsWebDebugging() || !expected || m_inspectorStartupIsComplete) {
        return false;
    }
    m_inspectorStartupIsPending = true;
    m_inspectorBootstrapIsLoading = true;
    m_previewNeedsBlanking = false; // the blank page is this one
    viewerLogger().log(LogType::Default, "localHTMLDebuggerBootstrapStarted");
    loadPreviewHTML(std::make_shared<const std::string>(blankPage));
    return true;
}

void LocalHTMLViewController::finishDebuggerBootstrap()
{
    m_inspectorBootstrapIsLoading = false;
    m_pageIsReady = true;
    const bool wasShown = m_inspectorIsShown;
    if (m_inspectorIsRequestedForRun) {
        m_inspectorIsRequestedForRun = false;
        // Opened for the run, not by the user: the keyboard stays where the user types.
        m_inspectorFocusIsRecorded = m_view->recordKeyboardFocus();
        showInspector(InspectorTabRequest{});
    } else {
        restoreInspectorIfReady();
    }
    viewerLogger().log(LogType::Default, "localHTMLDebuggerBootstrapFinished");
    if (wasShown && m_inspectorIsShown) {
        if (auto frontend = m_view->inspectorFrontend()) {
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
    if (std::exchange(m_inspectorBootstrapIsLoading, false)) {
        m_inspectorStartupIsPending = false;
    }
}

// The readiness script waits in the front end for the page's debugger target and, with breakpoints, for the
// gutter's; only then does the user's page load. A failure keeps the page back and is shown: the user can close
// the inspector to run it without its breakpoints.
void LocalHTMLViewController::waitForInspectorDebugger(const std::shared_ptr<InspectorFrontend> &frontend)
{
    if (!m_inspectorStartupIsPending || m_debuggerReadinessIsPending || !frontend) {
        return;
    }
    m_debuggerReadinessIsPending = true;
    std::weak_ptr<LocalHTMLViewController> weak = weakSelf();
    frontend->callAsyncJavaScript(
        inspectorResource("DebuggerReadiness.js"), {{"needsGutter", int64_t(m_gutterDebugger->hasMarkers() ? 1 : 0)}},
        [weak, frontend](ScriptResult result) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->m_debuggerReadinessIsPending = false;
            if (self->m_view->inspectorFrontend() != frontend || !self->m_inspectorStartupIsPending) {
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
            self->m_inspectorStartupIsComplete = true;
            self->m_inspectorStartupIsPending = false;
            viewerLogger().log(LogType::Default, "localHTMLDebuggerReadyBeforeRun");
            self->loadPendingHTML();
        });
}

} // namespace quorvel
