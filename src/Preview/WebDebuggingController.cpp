/*
 * Keeps the breakpoints of a source gutter and those of a web inspector front end in step, and
 * passes on where the script has stopped. Gutter changes raise m_revision and go out through
 * sendLines; state comes back as JSON through receive, which drops messages made for another
 * revision, and receiveState writes it into the gutter. connect must come before install, which
 * does nothing without a source. The execution line goes through a pending value first, so that
 * typing can hold it back. Source, front end and controller are held weakly in the callbacks,
 * which do nothing once the controller is gone.
 */
#include "Preview/WebDebuggingController.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "Configuration/AppConfiguration.h"
#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/Logger.h"
#include "Platform/UptimeClock.h"
#include "Platform/Uuid.h"

namespace quorvel {

namespace {

// Goes with an absent first colour, for breakpoints that are enabled but not known to be active in
// the inspector.
const Color plainFrame = Color::systemBlue();

std::string errorText(const ScriptResult &result)
{
    if (const auto *error = std::get_if<Error>(&result)) {
        return error->description();
    }
    return "";
}

std::string fileName(const std::string &url)
{
    const auto slash = url.find_last_of('/');
    if (url.find("://") == std::string::npos || slash == std::string::npos || slash + 1 == url.size()) {
        return "preview";
    }
    return url.substr(slash + 1);
}

std::string joinedLines(const std::vector<int64_t> &lines)
{
    std::string text = "[";
    for (size_t i = 0; i < lines.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(lines[i]);
    }
    return text + "]";
}

} // namespace

// The file is read at the first call and the text kept for the life of the process, so an edited
// script takes effect after a restart.
const std::string &WebDebuggingController::installScript()
{
    static const std::string script = [] {
        std::ifstream file(Bundle::resourcesFolder() / "Inspector" / "GutterDebugger.js");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }();
    return script;
}

// Shared ownership is required: the callbacks are built on weak_from_this, which yields an empty
// pointer for an object no shared_ptr owns.
std::shared_ptr<WebDebuggingController> WebDebuggingController::create()
{
    return std::shared_ptr<WebDebuggingController>(new WebDebuggingController());
}

// The random token is handed to the installed script, and receive ignores messages that do not
// carry it back.
WebDebuggingController::WebDebuggingController()
    : m_token(Uuid::random().uppercaseString())
{}

WebDebuggingController::~WebDebuggingController() = default;

std::vector<int64_t> WebDebuggingController::breakpointLines() const
{
    std::vector<int64_t> lines;
    if (auto source = m_source.lock()) {
        for (const auto &breakpoint : source->breakpoints()) {
            lines.push_back(breakpoint.line);
        }
    }
    return lines;
}

// Holds the lines disabled one by one; the global switch m_breakpointsGloballyEnabled does not add
// to them.
std::vector<int64_t> WebDebuggingController::disabledLines() const
{
    std::vector<int64_t> lines;
    if (auto source = m_source.lock()) {
        for (const auto &breakpoint : source->breakpoints()) {
            if (m_disabledBreakpointIDs.contains(breakpoint.id)) {
                lines.push_back(breakpoint.line);
            }
        }
    }
    return lines;
}

// Connecting the same source again keeps its disabled breakpoints; a different one makes
// detachSource clear them first. The URL and line offset reach the inspector at the next install,
// not here.
void WebDebuggingController::connect(const std::shared_ptr<BreakpointGutter> &source, const std::string &url,
                                     int64_t sourceLineOffset)
{
    if (m_source.lock() != source) {
        detachSource();
    }
    m_source = source;
    m_url = url;
    m_sourceLineOffset = sourceLineOffset;
    m_localChanges = hasMarkers();
    std::weak_ptr<WebDebuggingController> weak = weak_from_this();
    source->observeBreakpoints(
        [weak] {
            if (auto self = weak.lock()) {
                self->breakpointsDidChange();
            }
        },
        [weak] {
            if (auto self = weak.lock()) {
                // Every report pushes the earliest time for showing an execution line further out,
                // so the feedback waits until the reports have paused for the typing delay.
                self->deferExecutionFeedback(UptimeClock::now() + AppConfiguration::webPreviewTypingDelay());
            }
        });
}

// The observers go first, so resetting the looks cannot call back into this controller. The front
// end stays attached, but sendLines and receiveState do nothing until a source is connected again.
void WebDebuggingController::detachSource()
{
    if (auto source = m_source.lock()) {
        source->observeBreakpoints(nullptr, nullptr);
        for (const auto &breakpoint : source->breakpoints()) {
            source->setBreakpointLook(breakpoint.id, std::nullopt, plainFrame);
        }
    }
    m_source.reset();
    m_disabledBreakpointIDs.clear();
    m_breakpointsGloballyEnabled = true;
}

// Runs after a change in the gutter: updates the looks, then sends the lines if the script is
// installed, or else asks for an inspector.
void WebDebuggingController::breakpointsDidChange()
{
    auto source = m_source.lock();
    // While receiveState restores breakpoints, a notification must not count as a local change: it
    // would raise the revision and send the inspector's own lines back to it.
    if (!source || m_receivingInspectorSnapshot) {
        return;
    }
    // Makes messages already under way stale. With the revision going from 4 to 5, a state that
    // still carries 4 is dropped by receive instead of undoing this change.
    ++m_revision;
    m_localChanges = true;
    const auto breakpoints = source->breakpoints();
    webDebuggingLogger().log(LogType::Default, "gutterBreakpointsChanged revision=%ld count=%ld", long(m_revision),
                             long(breakpoints.size()));
    // Forgets the ids of removed breakpoints, so the set names only breakpoints that exist.
    std::erase_if(m_disabledBreakpointIDs, [&](const std::string &id) {
        return std::none_of(breakpoints.begin(), breakpoints.end(), [&](const auto &b) { return b.id == id; });
    });
    for (const auto &breakpoint : breakpoints) {
        if (!m_breakpointsGloballyEnabled || m_disabledBreakpointIDs.contains(breakpoint.id)) {
            source->setBreakpointLook(breakpoint.id, Color::systemGray(), std::nullopt);
        } else {
            source->setBreakpointLook(breakpoint.id, std::nullopt, plainFrame);
        }
    }
    if (m_installed) {
        sendLines();
    } else if (requestInspector) {
        requestInspector();
    }
}

void WebDebuggingController::sendLines()
{
    auto frontend = m_frontend.lock();
    if (!frontend || m_source.expired()) {
        return;
    }
    // Counts answers still to come. After three quick changes the count is 3, and syncDidFinish
    // runs once, when the last answer brings it to 0.
    ++m_pendingSyncs;
    std::weak_ptr<WebDebuggingController> weak = weak_from_this();
    frontend->callAsyncJavaScript(std::string(applyScript),
                                  {{"lines", nlohmann::json(breakpointLines()).dump()},
                                   {"disabledLines", nlohmann::json(disabledLines()).dump()},
                                   {"revision", m_revision}},
                                  [weak, generation = m_syncGeneration](ScriptResult result) {
                                      if (std::holds_alternative<Error>(result)) {
                                          webDebuggingErrorLogger().log(LogType::Error,
                                                                        "gutterBreakpointSyncFailed error=%{public}s",
                                                                        errorText(result).c_str());
                                      }
                                      auto self = weak.lock();
                                      // disconnect raises the generation and zeroes the count; a
                                      // late answer from before would otherwise take the count to
                                      // -1. Failed calls pass through here too, so an error does
                                      // not leave the count hanging.
                                      if (!self || self->m_syncGeneration != generation) {
                                          return;
                                      }
                                      if (--self->m_pendingSyncs == 0 && self->syncDidFinish) {
                                          self->syncDidFinish();
                                      }
                                  });
}

void WebDebuggingController::install(const std::shared_ptr<InspectorFrontend> &frontend)
{
    if (m_source.expired() || !frontend) {
        return;
    }
    // Repeated calls for the same front end are harmless while the script is being installed or is
    // in place. After a failure both flags are false, so another call tries again.
    if (m_frontend.lock() == frontend && (m_installed || m_installing)) {
        return;
    }
    m_frontend = frontend;
    m_installed = false;
    m_installing = true;
    std::weak_ptr<WebDebuggingController> weak = weak_from_this();
    // Serves for comparison only and is never dereferenced, so it may outlive the front end.
    const InspectorFrontend *identity = frontend.get();
    frontend->setScriptMessageHandler("gutterDebugger", nullptr);
    frontend->setScriptMessageHandler("gutterDebugger", [weak, identity](const std::string &body) {
        if (auto self = weak.lock()) {
            self->receive(identity, body);
        }
    });
    // Remembered to tell, when the answer comes, whether the gutter changed in the meantime.
    const int64_t revision = m_revision;
    webDebuggingLogger().log(LogType::Default, "gutterDebuggerInstalling lines=%{public}s applyInitial=%{bool}d",
                             joinedLines(breakpointLines()).c_str(), m_localChanges);
    std::weak_ptr<InspectorFrontend> weakFrontend = frontend;
    frontend->callAsyncJavaScript(installScript(),
                                  {{"url", m_url},
                                   {"offset", m_sourceLineOffset},
                                   {"token", m_token},
                                   {"revision", revision},
                                   {"lines", nlohmann::json(breakpointLines()).dump()},
                                   {"disabledLines", nlohmann::json(disabledLines()).dump()},
                                   {"applyInitial", int64_t(m_localChanges ? 1 : 0)}},
                                  [weak, weakFrontend, identity, revision](ScriptResult result) {
                                      auto self = weak.lock();
                                      auto current = self ? self->m_frontend.lock() : nullptr;
                                      // The answer counts only for the front end that is still
                                      // current; after disconnect or a switch to another one it
                                      // must not touch the flags.
                                      if (!current || current.get() != identity || weakFrontend.expired()) {
                                          return;
                                      }
                                      self->m_installing = false;
                                      if (std::holds_alternative<Error>(result)) {
                                          webDebuggingErrorLogger().log(
                                              LogType::Error, "gutterDebuggerConnectionFailed error=%{public}s",
                                              errorText(result).c_str());
                                      } else {
                                          self->m_installed = true;
                                          webDebuggingLogger().log(LogType::Default, "gutterDebuggerConnected");
                                          // Changes made during the installation were not sent, as
                                          // m_installed was still false. If the script got
                                          // revision 4 and the gutter is at 5 by now, the current
                                          // lines follow here.
                                          if (revision != self->m_revision) {
                                              self->sendLines();
                                          }
                                      }
                                  });
}

// Lets go of the front end but keeps the source, its observers and the disabled breakpoints, so a
// later install can carry on from the gutter.
void WebDebuggingController::disconnect()
{
    m_executionFeedbackWorkItem.reset();
    m_executionFeedbackNotBefore = 0;
    m_pendingExecutionLine.reset();
    m_pendingExecutionStoppedOnError = false;
    if (auto frontend = m_frontend.lock()) {
        frontend->setScriptMessageHandler("gutterDebugger", nullptr);
        frontend->evaluateJavaScript(std::string(disposeScript), [](ScriptResult) {});
    }
    m_frontend.reset();
    // Cleared before the callback, so that a listener reading the displayed execution finds none.
    m_displayedExecution.reset();
    if (executionFeedbackDidChange) {
        executionFeedbackDidChange();
    }
    m_isPaused = false;
    m_installed = false;
    m_installing = false;
    // The next install passes applyInitial as 1 together with the gutter's lines.
    m_localChanges = true;
    // Answers of the front end that goes count no more.
    ++m_syncGeneration;
    m_pendingSyncs = 0;
}

void WebDebuggingController::receive(const InspectorFrontend *frontend, const std::string &body)
{
    auto current = m_frontend.lock();
    if (!current || current.get() != frontend) {
        return;
    }
    // Parsing without exceptions turns malformed text into a discarded value, which is no object
    // and is dropped below.
    const auto message = nlohmann::json::parse(body, nullptr, false);
    if (!message.is_object()) {
        return;
    }
    const auto token = message.find("token");
    const auto revision = message.find("revision");
    // Both must match: the token ties the message to this controller, the revision to the gutter's
    // present breakpoints. The type checks come before the reads because get throws on a wrong
    // type.
    if (token == message.end() || !token->is_string() || *token != m_token || revision == message.end() ||
        !revision->is_number_integer() || revision->get<int64_t>() != m_revision) {
        return;
    }
    const auto type = message.find("type");
    const std::string kind = type != message.end() && type->is_string() ? type->get<std::string>() : "";
    // Probes are logged and carry no state to apply.
    if (kind == "sourceProbe" || kind == "editorProbe") {
        webDebuggingLogger().log(LogType::Default, "inspectorProbe file=%{public}s type=%{public}s",
                                 fileName(m_url).c_str(), kind.c_str());
        return;
    }
    receiveState(message);
}

void WebDebuggingController::receiveState(const nlohmann::json &body)
{
    auto source = m_source.lock();
    const auto list = body.find("breakpoints");
    if (!source || list == body.end() || !list->is_array()) {
        return;
    }

    struct LineState
    {
        bool disabled = false;
        bool active = true;
    };

    // One entry per line, in ascending order. Several inspector breakpoints can fall on the same
    // line, while the gutter is given each line once.
    std::map<int64_t, LineState> table;
    for (const auto &entry : *list) {
        // Gives up before the gutter has been touched; an object without a whole-number line is
        // merely skipped.
        if (!entry.is_object()) {
            return;
        }
        const auto line = entry.find("line");
        if (line == entry.end() || !line->is_number_integer()) {
            continue;
        }
        // Comparing JSON values makes a missing or non-boolean field count as false without
        // throwing.
        const bool disabled = entry.value("disabled", nlohmann::json()) == true;
        const bool active = entry.value("active", nlohmann::json()) == true;
        auto [at, inserted] = table.try_emplace(line->get<int64_t>(), LineState{disabled, active});
        if (!inserted) {
            at->second.disabled = at->second.disabled || disabled;
            at->second.active = at->second.active && active;
        }
    }
    std::vector<int64_t> lines;
    std::vector<int64_t> armed;
    for (const auto &[line, state] : table) {
        lines.push_back(line);
        if (state.active) {
            armed.push_back(line);
        }
    }
    m_receivingInspectorSnapshot = true;
    source->restoreBreakpoints(lines);
    m_receivingInspectorSnapshot = false;

    const auto enabled = body.find("breakpointsEnabled");
    // Breakpoints count as enabled unless the message plainly says false.
    m_breakpointsGloballyEnabled = enabled == body.end() || !enabled->is_boolean() || enabled->get<bool>();
    // The message knows lines, not ids, so the set is rebuilt from the breakpoints the gutter
    // holds after the restore.
    m_disabledBreakpointIDs.clear();
    for (const auto &breakpoint : source->breakpoints()) {
        const auto state = table.find(breakpoint.line);
        if (state == table.end()) {
            continue;
        }
        if (state->second.disabled) {
            m_disabledBreakpointIDs.insert(breakpoint.id);
        }
        // Gray wins over active, so a disabled line never looks armed.
        if (!m_breakpointsGloballyEnabled || state->second.disabled) {
            source->setBreakpointLook(breakpoint.id, Color::systemGray(), std::nullopt);
        } else if (state->second.active) {
            source->setBreakpointLook(breakpoint.id, Color::systemBlue(), std::nullopt);
        } else {
            source->setBreakpointLook(breakpoint.id, std::nullopt, plainFrame);
        }
    }

    // Set before updateExecutionFeedback, whose callback may want to know whether the script is
    // paused.
    m_isPaused = body.value("paused", nlohmann::json()) == true;
    m_pendingExecutionStoppedOnError = body.value("stoppedOnError", nlohmann::json()) == true;
    const auto line = body.find("line");
    m_pendingExecutionLine =
        line != body.end() && line->is_number_integer() ? std::optional(line->get<int64_t>()) : std::nullopt;
    updateExecutionFeedback();

    if (exceptionDidChange) {
        const auto message = body.find("exceptionMessage");
        const auto exceptionLine = body.find("exceptionLine");
        // Called for each state received; absent values tell the listener that there is no
        // exception now.
        exceptionDidChange(message != body.end() && message->is_string() ? std::optional(message->get<std::string>())
                                                                         : std::nullopt,
                           exceptionLine != body.end() && exceptionLine->is_number_integer()
                               ? std::optional(exceptionLine->get<int64_t>())
                               : std::nullopt);
    }

    const auto diagnostic = body.find("diagnostic");
    if (diagnostic != body.end() && diagnostic->is_object()) {
        const auto diagnosticLine = diagnostic->value("line", nlohmann::json(0));
        const auto diagnosticMessage = diagnostic->value("message", nlohmann::json(""));
        const std::string text =
            "console line=" + std::to_string(diagnosticLine.is_number_integer() ? diagnosticLine.get<int64_t>() : 0) +
            " message=" + (diagnosticMessage.is_string() ? diagnosticMessage.get<std::string>() : "");
        // A diagnostic repeated in successive states is logged once, until its text changes.
        if (text != m_lastDiagnosticSnapshot) {
            m_lastDiagnosticSnapshot = text;
            webDebuggingErrorLogger().log(LogType::Error, "gutterConsoleDiagnostic %{private}s", text.c_str());
        }
    }

    // The pending and the displayed line can differ while feedback is held back, for example
    // line=12 with displayedLine=8, so both are logged. Missing lines appear as 0.
    const std::string summary =
        joinedLines(lines) + " paused=" + (m_isPaused ? "true" : "false") +
        " line=" + std::to_string(m_pendingExecutionLine.value_or(0)) +
        " displayedLine=" + std::to_string(m_displayedExecution ? m_displayedExecution->line : 0) +
        " error=" + (m_pendingExecutionStoppedOnError ? "true" : "false") + " armed=" + joinedLines(armed);
    if (summary != m_lastSnapshot) {
        m_lastSnapshot = summary;
        webDebuggingLogger().log(LogType::Default, "gutterDebuggerState %{public}s", summary.c_str());
    }
}

// Shows the pending line, or clears the display if there is none, once the waiting time is over.
// Without an installed engine there is nothing to schedule with, so it shows it at once.
void WebDebuggingController::updateExecutionFeedback()
{
    m_executionFeedbackWorkItem.reset();
    // With the earliest time at 100.5 and the clock at 100.2 it waits 0.3 seconds. The scheduled
    // call comes through here again, so a time moved further out meanwhile leads to another wait.
    const double wait = m_executionFeedbackNotBefore - UptimeClock::now();
    if (wait > 0) {
        if (auto *engine = PreviewWebEngine::installed()) {
            std::weak_ptr<WebDebuggingController> weak = weak_from_this();
            m_executionFeedbackWorkItem = engine->schedule(wait, false, [weak] {
                if (auto self = weak.lock()) {
                    self->updateExecutionFeedback();
                }
            });
            return;
        }
    }
    m_displayedExecution = m_pendingExecutionLine
                               ? std::optional(Execution{*m_pendingExecutionLine, m_pendingExecutionStoppedOnError})
                               : std::nullopt;
    if (executionFeedbackDidChange) {
        executionFeedbackDidChange();
    }
}

// Drops the pending line but leaves the displayed one until the given time. A state received
// before then sets a new pending line, which is shown when the wait ends; otherwise the display is
// cleared.
void WebDebuggingController::deferExecutionFeedback(double until)
{
    m_executionFeedbackNotBefore = until;
    m_pendingExecutionLine.reset();
    m_pendingExecutionStoppedOnError = false;
    updateExecutionFeedback();
}

} // namespace quorvel
