#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::BoundedJSON {

// The JSON the program reads back from its own files (settings, the recent-documents list, restoration records)
// is outside input all the same: a file of any size or nesting can be put in its place. Reading it through here
// keeps the time, the memory and the stack that a value costs bounded, here and in every later writer of it.
struct Limits
{
    std::size_t maximumBytes = std::size_t(1) << 20;
    // Arrays and objects inside one another; the program's own values nest a few levels.
    std::size_t maximumDepth = 64;
};

enum class Refusal : std::uint8_t
{
    tooLarge,
    tooDeep,
    notJSON,
    wrongType,
};

const char *name(Refusal refusal);

// The deepest nesting of arrays and objects in `text`, counting no further than `stopAbove` + 1.
std::size_t depth(std::string_view text, std::size_t stopAbove);

// The value `text` holds when it is within the limits and is JSON; otherwise why not.
struct Parsed
{
    std::optional<nlohmann::json> value;
    Refusal refusal = Refusal::notJSON; // when there is no value
};

Parsed parseText(std::string_view text, const Limits &limits);

// The value, or nothing when `text` is over a limit or no JSON.
std::optional<nlohmann::json> parse(std::string_view text, const Limits &limits);

// Reads one of the program's own JSON files. Absent when the file does not exist or cannot be read. A file over
// a limit, with no JSON in it or whose value is not of type `expected` is moved aside as "<name>.corrupt-<time>"
// (and `logName` is logged), so it is never overwritten silently, and reads as absent. Never reads more than
// maximumBytes + 1 bytes.
std::optional<nlohmann::json> readFile(const std::filesystem::path &file, const Limits &limits,
                                       nlohmann::json::value_t expected, std::string_view logName);

} // namespace quorvel::BoundedJSON
