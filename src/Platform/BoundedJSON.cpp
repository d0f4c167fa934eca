/*
 * Parses JSON text under a size and a nesting limit, and reads files through the same checks.
 * parseText goes from cheap to costly: the byte count, then a linear scan of the brackets, and
 * only then the real parser. readFile passes the file's bytes through it, adds a check of the
 * top-level type, and has a refused file renamed before it reports no value.
 */
#include "Platform/BoundedJSON.h"

#include <chrono>

#include "Platform/DisplayName.h"
#include "Platform/Error.h"
#include "Platform/FileReading.h"
#include "Platform/Log.h"

namespace quorvel::BoundedJSON {

namespace {

void moveAside(const std::filesystem::path &file, Refusal refusal, std::string_view logName)
{
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto aside = file;
    // Appends to the file name itself, where /= would name a child: state.json becomes
    // state.json.corrupt-1700000000.
    aside += ".corrupt-" + std::to_string(stamp);
    std::error_code error;
    // With an error code the rename does not throw; on failure the file stays in place and the log
    // shows "-" as its new name.
    std::filesystem::rename(file, aside, error);
    Log::error(logName, [&] {
        return LogFields{{"file", DisplayName::of(file)},
                         {"movedTo", error ? std::string("-") : DisplayName::of(aside)},
                         {"reason", name(refusal)}};
    });
}

} // namespace

const char *name(Refusal refusal)
{
    switch (refusal) {
        case Refusal::tooLarge:
            return "tooLarge";
        case Refusal::tooDeep:
            return "tooDeep";
        case Refusal::wrongType:
            return "wrongType";
        case Refusal::notJSON:
            break;
    }
    return "notJSON";
}

std::size_t depth(std::string_view text, std::size_t stopAbove)
{
    // Brackets inside strings do not count; the parser rejects whatever else is malformed.
    std::size_t current = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                deepest = std::max(deepest, ++current);
                // With stopAbove 2, the text [[[[ returns 3 at its third bracket; the rest is not
                // scanned.
                if (deepest > stopAbove) {
                    return deepest;
                }
                break;
            case ']':
            case '}':
                // The counter is unsigned: without this test, "]][" would wrap it around and count
                // as immensely deep, instead of being left to the parser.
                if (current > 0) {
                    --current;
                }
                break;
            default:
                break;
        }
    }
    return deepest;
}

Parsed parseText(std::string_view text, const Limits &limits)
{
    if (text.size() > limits.maximumBytes) {
        return {std::nullopt, Refusal::tooLarge};
    }
    // nlohmann's parser keeps its own stack, but its writer and every walk of the value recurse once per level.
    if (depth(text, limits.maximumDepth) > limits.maximumDepth) {
        return {std::nullopt, Refusal::tooDeep};
    }
    // The false turns exceptions off: a syntax error comes back as a discarded value.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return {std::nullopt, Refusal::notJSON};
    }
    return {std::move(value), Refusal::notJSON};
}

std::optional<nlohmann::json> parse(std::string_view text, const Limits &limits)
{
    return parseText(text, limits).value;
}

std::optional<nlohmann::json> readFile(const std::filesystem::path &file, const Limits &limits,
                                       nlohmann::json::value_t expected, std::string_view logName)
{
    FileReading::RegularFileContents contents;
    try {
        // The one extra byte tells a file that is too large from one that just fits: at a limit of
        // 100, a result of 101 bytes is refused as tooLarge.
        contents = FileReading::readRegularFile(file, limits.maximumBytes + 1);
    } catch (const Error &) {
        return std::nullopt; // no file yet, or one we cannot open: nothing to keep aside
    }
    auto parsed = parseText(contents.bytes, limits);
    // The match is exact: nlohmann gives 5 the type number_unsigned, which is not number_integer.
    if (parsed.value && parsed.value->type() != expected) {
        parsed = {std::nullopt, Refusal::wrongType};
    }
    // An empty file is no JSON either, so it is moved aside too.
    if (!parsed.value) {
        moveAside(file, parsed.refusal, logName);
    }
    return std::move(parsed.value);
}

} // namespace quorvel::BoundedJSON
