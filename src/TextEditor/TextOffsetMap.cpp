#include "TextEditor/TextOffsetMap.h"

#include <algorithm>

namespace quorvel {

namespace {

bool isHigh(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLow(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

void collectPairs(std::u16string_view text, int64_t base, std::vector<int64_t> &out)
{
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (isHigh(text[i]) && isLow(text[i + 1])) {
            out.push_back(base + static_cast<int64_t>(i));
            ++i;
        }
    }
}

} // namespace

void TextOffsetMap::rebuild(std::u16string_view text)
{
    m_pairs.clear();
    collectPairs(text, 0, m_pairs);
}

void TextOffsetMap::replace(int64_t location, int64_t oldLength, std::u16string_view inserted)
{
    const int64_t delta = static_cast<int64_t>(inserted.size()) - oldLength;
    std::vector<int64_t> added;
    collectPairs(inserted, location, added);
    if (m_pairs.empty() && added.empty()) {
        return;
    }
    const auto first = std::lower_bound(m_pairs.begin(), m_pairs.end(), location);
    const auto last = std::lower_bound(first, m_pairs.end(), location + oldLength);
    for (auto it = last; it != m_pairs.end(); ++it) {
        *it += delta;
    }
    const auto at = m_pairs.erase(first, last);
    m_pairs.insert(at, added.begin(), added.end());
}

int64_t TextOffsetMap::characterOffset(int64_t utf16Offset) const
{
    if (m_pairs.empty()) {
        return utf16Offset;
    }
    // Every pair starting before the offset counts one unit less; an offset between the halves of a pair then lands
    // on the pair's start.
    const auto before = std::lower_bound(m_pairs.begin(), m_pairs.end(), utf16Offset);
    const int64_t count = before - m_pairs.begin();
    return utf16Offset - count;
}

int64_t TextOffsetMap::utf16Offset(int64_t characterOffset) const
{
    if (m_pairs.empty()) {
        return characterOffset;
    }
    // The character offset of pair i is m_pairs[i] - i, which ascends; count the pairs before the character.
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(m_pairs.size());
    while (lo < hi) {
        const int64_t mid = (lo + hi) / 2;
        if (m_pairs[static_cast<size_t>(mid)] - mid < characterOffset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return characterOffset + lo;
}

} // namespace quorvel
