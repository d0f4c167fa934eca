/*
 * Collects the text that a page's capture script posts back and logs a short summary of it. A run
 * starts by making an identifier and building it into the script; messages count only while they
 * carry that identifier. Accepted pieces add up under a character budget, and one pending timer
 * reports a burst of them together.
 */
#include "Preview/PreviewDiagnostics.h"

#include <fstream>
#include <sstream>

#include "Platform/Bundle.h"
#include "Platform/Logger.h"
#include "Platform/UTF16.h"
#include "Platform/Uuid.h"
#include "Preview/WebDebuggingController.h"

namespace quorvel {

namespace {

// Writes within this time of the first one are reported together.
constexpr double deliveryDelay = 0.05;

const std::string &captureTemplate()
{
    // Read once, on the first call; a file that cannot be opened leaves the text empty from then
    // on.
    static const std::string text = [] {
        std::ifstream file(Bundle::resourcesFolder() / "Inspector" / "PageOutputCapture.js");
        std::stringstream read;
        read << file.rdbuf();
        return read.str();
    }();
    return text;
}

} // namespace

std::shared_ptr<PreviewDiagnostics> PreviewDiagnostics::create()
{
    // Shared ownership is required: the delivery timer reaches the object through
    // weak_from_this().
    return std::shared_ptr<PreviewDiagnostics>(new PreviewDiagnostics());
}

std::string PreviewDiagnostics::captureScriptSource(const std::string &run)
{
    std::string script = captureTemplate();
    static constexpr std::string_view placeholder = "%RUN%";
    if (const auto at = script.find(placeholder); at != std::string::npos) {
        script.replace(at, placeholder.size(), run); // hexadecimal digits and hyphens only
    }
    return script;
}

void PreviewDiagnostics::beginRun()
{
    m_runID = Uuid::random().uppercaseString();
    // The previous run's text stays readable until the new run's first accepted piece clears it.
    m_receivedOutput = false;
    m_remainingCharacters = characterBudget;
    m_captureScript = UserScript{captureScriptSource(m_runID), ScriptWorld::page};
}

void PreviewDiagnostics::receiveOutput(const nlohmann::json &body)
{
    if (!body.is_object()) {
        return;
    }
    const auto run = body.find("run");
    const auto text = body.find("text");
    // Drops late messages of an earlier run; before the first run the identifier is empty and
    // nothing matches.
    if (run == body.end() || !run->is_string() || m_runID.empty() || run->get_ref<const std::string &>() != m_runID ||
        text == body.end() || !text->is_string()) {
        return;
    }
    if (!m_receivedOutput) {
        m_output.clear();
        m_truncated = false;
        m_receivedOutput = true;
    }
    const auto whole = utf16(text->get_ref<const std::string &>());
    // With 10 characters left, a piece of 12 keeps 10, leaves 0 and marks the output truncated.
    const auto piece = leadingCharacters(whole, static_cast<size_t>(m_remainingCharacters));
    const auto pieceCharacters = static_cast<std::int64_t>(characterCount(piece));
    m_remainingCharacters -= pieceCharacters;
    m_output += utf8(piece);
    m_truncated = m_truncated || body.value("truncated", nlohmann::json()) == true || piece.size() < whole.size();
    if (m_delivery) {
        return; // the scheduled delivery reports this piece too
    }
    auto *engine = PreviewWebEngine::installed();
    if (!engine) {
        return;
    }
    // This object owns the timer, so a strong capture would keep both alive while it is pending.
    std::weak_ptr<PreviewDiagnostics> weak = weak_from_this();
    m_delivery = engine->schedule(deliveryDelay, false, [weak] {
        if (auto self = weak.lock()) {
            self->deliver();
        }
    });
}

void PreviewDiagnostics::deliver()
{
    // Lets the next piece schedule a new delivery.
    m_delivery.reset();
    webDebuggingLogger().log(LogType::Debug, "previewOutputCaptured characters=%ld truncated=%{bool}d",
                             long(characterCount(utf16(m_output))), m_truncated);
}

void PreviewDiagnostics::copyOutput(const PreviewDiagnostics &other)
{
    // Run identifier and budget stay this object's own.
    m_output = other.m_output;
    m_truncated = other.m_truncated;
}

} // namespace quorvel
