#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

// Converts between UTF-16 offsets and character (code point) offsets of one text, the only conversion between the
// two counts in the text editor. Texts without characters outside the Basic Multilingual Plane take a fast path:
// both offsets are the same number.
class TextOffsetMap
{
public:
    void rebuild(std::u16string_view text);
    // `oldLength` UTF-16 units at `location` were replaced by `inserted`.
    void replace(int64_t location, int64_t oldLength, std::u16string_view inserted);

    bool isIdentity() const { return m_pairs.empty(); }

    // A UTF-16 offset inside a surrogate pair counts as the start of that pair.
    int64_t characterOffset(int64_t utf16Offset) const;
    int64_t utf16Offset(int64_t characterOffset) const;

private:
    std::vector<int64_t> m_pairs; // UTF-16 offsets of the high surrogates of well-formed pairs, ascending
};

} // namespace quorvel
