#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Preview/LocalHTMLWebView.h"

namespace quorvel {

// What a JavaScript preview writes into its page with document.write and document.writeln, captured run by run
// for the preview's diagnostics: each load starts a run whose script forwards the page's writes, and the text of
// the last run that wrote something is kept, at most 262144 characters of it. Only its size is logged, once per
// burst of writes; nothing shows or sends the text itself. Main thread only.
class PreviewDiagnostics final : public std::enable_shared_from_this<PreviewDiagnostics>
{
public:
    static constexpr std::int64_t characterBudget = 262144;

    static std::shared_ptr<PreviewDiagnostics> create();

    // Starts a run: a new identifier and budget; the capture script of the run (to be injected after every other
    // script of the page) replaces the previous run's. The text of the previous run stays until the new run's
    // first message.
    void beginRun();

    const std::optional<UserScript> &captureScript() const { return m_captureScript; }

    // A "previewOutput" message of the page (`body` as the script posted it); messages of another run, or of
    // another shape, are dropped.
    void receiveOutput(const nlohmann::json &body);
    // Takes over another object's captured text (a replacement viewer's).
    void copyOutput(const PreviewDiagnostics &other);

    const std::string &output() const { return m_output; }

    bool truncated() const { return m_truncated; }

    const std::string &runID() const { return m_runID; }

    std::int64_t remainingCharacters() const { return m_remainingCharacters; }

    // The capture script of the run `run`.
    static std::string captureScriptSource(const std::string &run);

    PreviewDiagnostics(const PreviewDiagnostics &) = delete;
    PreviewDiagnostics &operator=(const PreviewDiagnostics &) = delete;

private:
    PreviewDiagnostics() = default;

    void deliver();

    std::optional<UserScript> m_captureScript;
    std::string m_runID;
    bool m_receivedOutput = false;
    std::string m_output;
    bool m_truncated = false;
    std::int64_t m_remainingCharacters = characterBudget;
    std::unique_ptr<PreviewTimer> m_delivery;
};

} // namespace quorvel
