#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Preview/LocalHTMLWebView.h"
#include "Viewers/BreakpointGutter.h"

namespace quorvel {

class Logger;

// The loggers of the web inspector and the script debugger.
const Logger &webDebuggingLogger();
const Logger &webDebuggingErrorLogger();

// The native half of the gutter debugger, one per preview: it keeps the source gutter's breakpoints (the text
// viewer's saved bookmarks) in step with the web inspector's JavaScript breakpoints of the preview page, through
// the gutter debugger script that it installs into the inspector's front end, and publishes the line where the
// page is paused or stopped on an error, held back while the user types.
//
// Main thread only. The source and the front end are held weakly; messages from another front end, or with
// another token or revision, are dropped.
class WebDebuggingController final : public std::enable_shared_from_this<WebDebuggingController>
{
public:
    struct Execution
    {
        int64_t line = 0;
        bool isError = false;

        bool operator==(const Execution &) const = default;
    };

    static std::shared_ptr<WebDebuggingController> create();

    // Binds a source gutter and the page's URL; breakpoints already in the gutter win at the next install.
    void connect(const std::shared_ptr<BreakpointGutter> &source, const std::string &url, int64_t sourceLineOffset);
    void detachSource();
    // Holds the execution display back until this moment of UptimeClock.
    void deferExecutionFeedback(double until);

    bool hasMarkers() const { return !breakpointLines().empty(); }

    void install(const std::shared_ptr<InspectorFrontend> &frontend);
    void disconnect();
    // A message the script posted to "gutterDebugger" from `frontend` (JSON text).
    void receive(const InspectorFrontend *frontend, const std::string &body);

    bool isPaused() const { return m_isPaused; }

    bool isInstalled() const { return m_installed; }

    // A change of the breakpoints is on its way to the page.
    bool isSyncing() const { return m_pendingSyncs > 0; }

    const std::optional<Execution> &displayedExecution() const { return m_displayedExecution; }

    const std::string &token() const { return m_token; }

    int64_t revision() const { return m_revision; }

    std::function<void()> executionFeedbackDidChange;
    std::function<void(const std::optional<std::string> &message, std::optional<int64_t> line)> exceptionDidChange;
    std::function<void()> requestInspector;
    // The page has answered every change sent so far.
    std::function<void()> syncDidFinish;

    // The script's text (resources/Inspector/GutterDebugger.js), read once.
    static const std::string &installScript();
    static constexpr std::string_view applyScript =
        "await window.quorvelGutterDebugger.apply(JSON.parse(lines), JSON.parse(disabledLines), revision); "
        "return true;";
    static constexpr std::string_view disposeScript =
        "window.quorvelGutterDebugger?.dispose(); delete window.quorvelGutterDebugger;";

    WebDebuggingController(const WebDebuggingController &) = delete;
    WebDebuggingController &operator=(const WebDebuggingController &) = delete;
    ~WebDebuggingController();

private:
    WebDebuggingController();

    std::vector<int64_t> breakpointLines() const;
    std::vector<int64_t> disabledLines() const;
    void breakpointsDidChange();
    void sendLines();
    void updateExecutionFeedback();
    void receiveState(const nlohmann::json &body);

    std::weak_ptr<BreakpointGutter> m_source;
    std::weak_ptr<InspectorFrontend> m_frontend;
    std::string m_url;
    int64_t m_sourceLineOffset = 0;
    const std::string m_token;
    int64_t m_revision = 0;
    bool m_localChanges = false;
    bool m_installed = false;
    bool m_installing = false;
    int m_pendingSyncs = 0;
    uint64_t m_syncGeneration = 0;
    std::string m_lastSnapshot;
    std::string m_lastDiagnosticSnapshot;
    double m_executionFeedbackNotBefore = 0;
    std::optional<int64_t> m_pendingExecutionLine;
    bool m_pendingExecutionStoppedOnError = false;
    std::unique_ptr<PreviewTimer> m_executionFeedbackWorkItem;
    bool m_isPaused = false;
    std::optional<Execution> m_displayedExecution;
    std::set<std::string> m_disabledBreakpointIDs;
    bool m_breakpointsGloballyEnabled = true;
    bool m_receivingInspectorSnapshot = false;
};

} // namespace quorvel
