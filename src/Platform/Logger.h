#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvel {

enum class LogType : uint8_t
{
    Default,
    Error,
    Debug,
};

// One argument of a logger message. Placeholders in the format say whether it is public or private.
struct LogArgument
{
    enum class Kind : uint8_t
    {
        Text,
        Signed,
        Unsigned,
        Real,
        Boolean,
    };

    Kind kind = Kind::Text;
    std::string text;
    int64_t integer = 0;
    uint64_t unsignedInteger = 0;
    double real = 0;
    bool boolean = false;

    LogArgument(std::string_view value)
        : text(value)
    {}

    LogArgument(const std::string &value)
        : text(value)
    {}

    LogArgument(const char *value)
        : text(value ? value : "(null)")
    {}

    LogArgument(bool value)
        : kind(Kind::Boolean)
        , boolean(value)
    {}

    LogArgument(double value)
        : kind(Kind::Real)
        , real(value)
    {}

    LogArgument(float value)
        : LogArgument(static_cast<double>(value))
    {}

    template <typename T>

    requires(std::is_integral_v<T> &&std::is_signed_v<T> && !std::is_same_v<T, bool>) LogArgument(T value)
        : kind(Kind::Signed)
        , integer(value)
    {}

    template <typename T>

    requires(std::is_integral_v<T> &&std::is_unsigned_v<T> && !std::is_same_v<T, bool>) LogArgument(T value)
        : kind(Kind::Unsigned)
        , unsignedInteger(value)
    {}
};

// A logger bound to a subsystem and a category, written through GLib's structured log (GLIB_DOMAIN = the
// subsystem, CATEGORY = the category). Formats use the placeholders "%{public}s", "%{private}s", "%{public}d",
// "%{public}f", "%{public}.2f", "%{public}@" and so on; a placeholder without a marking is public for numbers
// and private for texts. Private values read "<private>" unless QUORVEL_LOG_PRIVATE=1.
// Safe to use from any thread.
class Logger
{
public:
    static Logger make(std::string subsystem, std::string category);
    static Logger disabled();

    bool isEnabled(LogType type) const;

    const std::string &subsystem() const { return m_subsystem; }

    const std::string &category() const { return m_category; }

    template <typename... Args>
    void log(LogType type, std::string_view format, const Args &...args) const
    {
        if (!isEnabled(type)) {
            return;
        }
        const std::vector<LogArgument> arguments{LogArgument(args)...};
        write(type, render(format, arguments));
    }

    // Renders a format with its arguments as the message text (exposed for tests).
    static std::string render(std::string_view format, const std::vector<LogArgument> &arguments);

    void write(LogType type, const std::string &message) const;

    // Sends regular events to the journal when standard error is the journal, and otherwise to GLib's default
    // writer (which shows info and debug messages only with G_MESSAGES_DEBUG). Called once, by the program.
    static void installWriter();

private:
    Logger(std::string subsystem, std::string category, bool enabled)
        : m_subsystem(std::move(subsystem))
        , m_category(std::move(category))
        , m_enabled(enabled)
    {}

    std::string m_subsystem;
    std::string m_category;
    bool m_enabled = false;
};

// What a test sees of the log: every message written while a LogCapture is alive is recorded by it, and
// messages are then not passed on to GLib (so test output stays readable).
struct CapturedLogMessage
{
    std::string subsystem;
    std::string category;
    LogType type = LogType::Default;
    std::string message;
};

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<CapturedLogMessage> messages() const;
    // Messages whose first word (the event name) is `name`.
    std::vector<CapturedLogMessage> events(std::string_view name) const;
    bool contains(std::string_view messagePart) const;
    void clear();

    void record(const CapturedLogMessage &message);

private:
    struct State;
    State *m_state;
};

} // namespace quorvel
