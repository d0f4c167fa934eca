#pragma once

#include <cstdint>

namespace quorvel {

// A range of a text in UTF-16 code units.
struct TextRange
{
    int64_t location = 0;
    int64_t length = 0;

    int64_t end() const { return location + length; }

    bool operator==(const TextRange &) const = default;
};

} // namespace quorvel
