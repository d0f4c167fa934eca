#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace quorvel {

// A stretch of text in UTF-16 code units. Signed, because ranges also arrive from editor pages and must be
// checked before use.
struct UTF16Range
{
    int64_t location = 0;
    int64_t length = 0;

    int64_t end() const { return location + length; }

    // The common part of two ranges; length 0 when they do not overlap.
    UTF16Range intersection(const UTF16Range &other) const
    {
        const int64_t start = std::max(location, other.location);
        const int64_t stop = std::min(end(), other.end());
        return stop > start ? UTF16Range{start, stop - start} : UTF16Range{start, 0};
    }

    bool operator==(const UTF16Range &) const = default;
};

// Whether `position` falls between the two halves of a surrogate pair, where no edit or selection may begin or end.
inline bool splitsSurrogatePair(std::u16string_view text, int64_t position)
{
    const auto at = static_cast<size_t>(position);
    return at > 0 && at < text.size() && text[at - 1] >= 0xD800 && text[at - 1] <= 0xDBFF && text[at] >= 0xDC00 &&
           text[at] <= 0xDFFF;
}

// A half-open range of indices (blocks, frames): lowerBound ..< upperBound.
struct IndexRange
{
    int64_t lowerBound = 0;
    int64_t upperBound = 0;

    int64_t count() const { return upperBound - lowerBound; }

    bool isEmpty() const { return upperBound == lowerBound; }

    bool operator==(const IndexRange &) const = default;
};

} // namespace quorvel
