/*
 * Renders formats with marked placeholders into message texts and delivers them either to the live
 * captures or to GLib's structured log. Logger::log() calls render() and then write(), which looks
 * at the global list of captures first and reaches GLib only when that list is empty. The list has
 * one mutex and each capture has another for its messages; where both are needed, the list's is
 * taken first.
 */
#include "Platform/Logger.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <glib.h>

namespace quorvel {

namespace {

// Guards s_captures. write() holds it during the whole delivery, so a capture cannot be destroyed
// while a message is being recorded into it.
std::mutex s_captureMutex;
std::vector<LogCapture *> s_captures;

// Read again for each rendered message; only the exact value "1" counts.
bool privateValuesShown()
{
    const char *value = std::getenv("QUORVEL_LOG_PRIVATE");
    return value && std::strcmp(value, "1") == 0;
}

// Width and precision apply to real numbers only: 3.14159 with spec ".2" and conversion 'f' is
// printed through "%.2f" as "3.14". A conversion that does not fit a double, such as 'd', falls
// back to 'g', so snprintf is never given a mismatched type.
std::string renderArgument(const LogArgument &argument, std::string_view spec, char conversion)
{
    char buffer[64];
    switch (argument.kind) {
        case LogArgument::Kind::Text:
            return argument.text;
        case LogArgument::Kind::Boolean:
            return argument.boolean ? "true" : "false";
        case LogArgument::Kind::Signed:
            return std::to_string(argument.integer);
        case LogArgument::Kind::Unsigned:
            return std::to_string(argument.unsignedInteger);
        case LogArgument::Kind::Real: {
            std::string format = "%";
            format.append(spec);
            format.push_back(conversion == 'f' || conversion == 'g' || conversion == 'e' ? conversion : 'g');
            std::snprintf(buffer, sizeof buffer, format.c_str(), argument.real);
            return buffer;
        }
    }
    return {};
}

} // namespace

Logger Logger::make(std::string subsystem, std::string category)
{
    return Logger(std::move(subsystem), std::move(category), true);
}

Logger Logger::disabled()
{
    return Logger({}, {}, false);
}

// The type plays no part: a logger is on or off for all types alike.
bool Logger::isEnabled(LogType) const
{
    return m_enabled;
}

// Scans once from left to right. For "%{public}.2f" the marking is "public", the spec ".2" and the
// conversion 'f'. Arguments are consumed in order, and those left over at the end are ignored.
std::string Logger::render(std::string_view format, const std::vector<LogArgument> &arguments)
{
    std::string out;
    size_t next = 0;
    const bool showPrivate = privateValuesShown();
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        // "%%" yields one percent sign and consumes no argument.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        std::string_view marking;
        if (j < format.size() && format[j] == '{') {
            size_t close = format.find('}', j);
            // Without a closing brace the rest of the format is copied as it stands and rendering
            // ends.
            if (close == std::string_view::npos) {
                out.append(format.substr(i));
                break;
            }
            marking = format.substr(j + 1, close - j - 1);
            j = close + 1;
        }
        size_t specStart = j;
        while (j < format.size() && std::strchr("0123456789.-+ #", format[j])) {
            ++j;
        }
        std::string_view spec = format.substr(specStart, j - specStart);
        // Length modifiers are skipped because the argument carries its own kind, so "%lld" and
        // "%d" give the same text.
        while (j < format.size() && std::strchr("lhqjzt", format[j])) {
            ++j;
        }
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        char conversion = format[j];
        // Moves to the conversion character; the loop's own increment then steps past it.
        i = j;
        if (next >= arguments.size()) {
            out.append("<missing>");
            continue;
        }
        const LogArgument &argument = arguments[next++];
        // An explicit "private" hides an argument of any kind. Without a marking, a text under %s
        // or %@ is hidden, but the number 42 under %s is shown.
        bool isPrivate = marking == "private" || (marking.empty() && (conversion == 's' || conversion == '@') &&
                                                  argument.kind == LogArgument::Kind::Text);
        if (isPrivate && !showPrivate) {
            out.append("<private>");
        } else {
            out.append(renderArgument(argument, spec, conversion));
        }
    }
    return out;
}

// Public and callable without log(), so it checks the enabled flag itself.
void Logger::write(LogType type, const std::string &message) const
{
    if (!m_enabled) {
        return;
    }
    {
        std::lock_guard lock(s_captureMutex);
        if (!s_captures.empty()) {
            for (LogCapture *capture : s_captures) {
                capture->record({m_subsystem, m_category, type, message});
            }
            return;
        }
    }
    // Errors go out as warnings (GLib's error level aborts the process); regular events at the info level, which a
    // terminal shows only with G_MESSAGES_DEBUG and the journal always keeps.
    GLogLevelFlags level = type == LogType::Error   ? G_LOG_LEVEL_WARNING
                           : type == LogType::Debug ? G_LOG_LEVEL_DEBUG
                                                    : G_LOG_LEVEL_INFO;
    // The length -1 tells GLib that the value is a null-terminated string. The fields only borrow
    // their pointers, which stay valid through the call below.
    const GLogField fields[] = {
        {"GLIB_DOMAIN", m_subsystem.c_str(), -1},
        {"CATEGORY", m_category.c_str(), -1},
        {"MESSAGE", message.c_str(), -1},
    };
    g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

void Logger::installWriter()
{
    // Diagnostics go to standard error whatever their level (GLib's default sends info and debug to standard
    // output).
    g_log_writer_default_set_use_stderr(TRUE);
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField *fields, gsize count, gpointer) -> GLogWriterOutput {
            // GLib's default writer drops info messages unless G_MESSAGES_DEBUG asks for them, also when it writes
            // to the journal; the journal is where a desktop program's diagnostics belong, so they go there.
            if ((level & G_LOG_LEVEL_DEBUG) == 0 && g_log_writer_is_journald(fileno(stderr)) &&
                g_log_writer_journald(level, fields, count, nullptr) == G_LOG_WRITER_HANDLED) {
                return G_LOG_WRITER_HANDLED;
            }
            // Reached by debug messages, by messages when standard error is not the journal, and
            // by those the journal did not accept.
            return g_log_writer_default(level, fields, count, nullptr);
        },
        nullptr, nullptr);
}

struct LogCapture::State
{
    mutable std::mutex mutex;
    std::vector<CapturedLogMessage> messages;
};

// The state exists before the capture is listed, because another thread may record into it as soon
// as the list lock is released.
LogCapture::LogCapture()
    : m_state(new State)
{
    std::lock_guard lock(s_captureMutex);
    s_captures.push_back(this);
}

LogCapture::~LogCapture()
{
    {
        std::lock_guard lock(s_captureMutex);
        // Leaves the list before the state is deleted; taking the lock waits for a delivery in
        // progress to finish.
        std::erase(s_captures, this);
    }
    delete m_state;
}

void LogCapture::record(const CapturedLogMessage &message)
{
    std::lock_guard lock(m_state->mutex);
    m_state->messages.push_back(message);
}

// Returns a copy, so the caller can go through it while other threads keep recording.
std::vector<CapturedLogMessage> LogCapture::messages() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->messages;
}

std::vector<CapturedLogMessage> LogCapture::events(std::string_view name) const
{
    std::vector<CapturedLogMessage> result;
    for (auto &message : messages()) {
        std::string_view text = message.message;
        // "zoomed scale=2" is compared as "zoomed"; a message without a blank is compared whole.
        if (text.substr(0, text.find(' ')) == name) {
            result.push_back(message);
        }
    }
    return result;
}

// A case-sensitive search through name and fields alike. An empty part is found as soon as one
// message has been recorded.
bool LogCapture::contains(std::string_view messagePart) const
{
    auto all = messages();
    return std::any_of(all.begin(), all.end(),
                       [&](const auto &m) { return m.message.find(messagePart) != std::string::npos; });
}

void LogCapture::clear()
{
    std::lock_guard lock(m_state->mutex);
    m_state->messages.clear();
}

} // namespace quorvel
