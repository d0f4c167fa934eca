/*
 * Turns named events with key-value fields into one-line messages and hands them to one of two
 * loggers, regular or error. Both public entry points end in the local write(), which runs the
 * field producer, renders the result with format() and then asks the logger whether to record it.
 * The number helpers stand apart from this path: they make text for use as field values.
 */
#include "Platform/Log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "Platform/Bundle.h"
#include "Platform/LogDuration.h"

namespace quorvel {

namespace {

Logger makeLogger(std::string_view category, bool enabled)
{
    if (!enabled) {
        return Logger::disabled();
    }
    return Logger::make(Bundle::identifier().value_or("QuorvelApp"), std::string(category));
}

// Built on the first call and kept for the life of the process, so the bundle identifier is looked
// up once for this logger.
const Logger &regularLogger()
{
    static const Logger logger = AppLogging::regular("Lifecycle");
    return logger;
}

const Logger &errorLogger()
{
    static const Logger logger = AppLogging::errors("Lifecycle");
    return logger;
}

// Used only as a sort key. When ICU reports a failure the text itself comes back, so sorting still
// has something to compare.
std::string nfc(const std::string &text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    icu::UnicodeString normalized = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

void write(const Logger &logger, LogType type, std::string_view name, const std::function<LogFields()> &fields)
{
    // The producer runs on every call, whether or not the channel records anything.
    const LogFields table = fields ? fields() : LogFields{};
    const std::string rendered = Log::format(table);
    if (logger.isEnabled(type)) {
        // Name and fields go in as arguments, not as part of the format, so a percent sign in them
        // stays literal. Both need the public marking, since an unmarked text would be rendered as
        // "<private>".
        logger.log(type, "%{public}s %{public}s", name, rendered);
    }
}

} // namespace

Logger AppLogging::regular(std::string_view category)
{
    return makeLogger(category, regularEnabled);
}

Logger AppLogging::errors(std::string_view category)
{
    return makeLogger(category, errorsEnabled);
}

void Log::event(std::string_view name, const std::function<LogFields()> &fields)
{
    write(regularLogger(), LogType::Default, name, fields);
}

void Log::error(std::string_view name, const std::function<LogFields()> &fields)
{
    write(errorLogger(), LogType::Error, name, fields);
}

void Log::syntaxEvent(std::string_view name, const LogFields &fields)
{
    if (name == "syntaxDefinitionIssue") {
        error(name, fields);
    } else {
        event(name, fields);
    }
}

std::string Log::format(const LogFields &fields)
{
    struct Pair
    {
        std::string text;
        std::string key; // NFC form; UTF-8 byte order is code point order
    };

    std::vector<Pair> pairs;
    pairs.reserve(fields.size());
    for (const auto &[key, value] : fields) {
        // The key covers the whole "key=value" text, so the equals sign takes part in the order:
        // "a1=x" comes before "a=x" because '1' (0x31) is below '=' (0x3D).
        std::string text = key + "=" + value;
        std::string sortKey = nfc(text);
        pairs.push_back({std::move(text), std::move(sortKey)});
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.key < b.key; });
    std::string out;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i) {
            out += ", ";
        }
        out += pairs[i].text;
    }
    return out;
}

std::string Log::decimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // 40 is written as "40" and becomes "40.0", while 0.5 and 1e+30 already show a point or an
    // exponent. The finite check keeps infinity from turning into "inf.0".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string Log::milliseconds(double seconds)
{
    char buffer[64];
    // 0.0123456 seconds gives "12.346".
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds * 1000);
    return buffer;
}

} // namespace quorvel
