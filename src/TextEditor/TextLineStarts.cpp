#include "TextEditor/TextLineStarts.h"

#include <algorithm>

namespace quorvel {

int64_t TextLineStarts::contentsEnd(std::u16string_view text, int64_t start)
{
    const auto size = static_cast<int64_t>(text.size());
    int64_t i = std::clamp<int64_t>(start, 0, size);
    // Eight units at a time while none of them can be a terminator (every terminator is at most U+000D or at
    // least U+0085), then unit by unit.
    const char16_t *units = text.data();
    while (true) {
        while (i + 8 <= size) {
            bool candidate = false;
            for (int k = 0; k < 8; ++k) {
                const char16_t c = units[i + k];
                candidate |= c <= u'\r' || c >= 0x85;
            }
            if (candidate) {
                break;
            }
            i += 8;
        }
        const int64_t stop = std::min(size, i + 8);
        while (i < stop && !isTerminator(units[i])) {
            ++i;
        }
        if (i < stop || i >= size) {
            return i;
        }
    }
}

int64_t TextLineStarts::lineEnd(std::u16string_view text, int64_t contentsEnd)
{
    const auto size = static_cast<int64_t>(text.size());
    if (contentsEnd >= size) {
        return size;
    }
    if (text[static_cast<size_t>(contentsEnd)] == u'\r' && contentsEnd + 1 < size &&
        text[static_cast<size_t>(contentsEnd) + 1] == u'\n') {
        return contentsEnd + 2;
    }
    return contentsEnd + 1;
}

void TextLineStarts::rebuild(std::u16string_view text)
{
    m_starts.assign(1, 0);
    const auto size = static_cast<int64_t>(text.size());
    int64_t offset = 0;
    while (offset < size) {
        const int64_t contents = contentsEnd(text, offset);
        if (contents >= size) {
            break;
        }
        offset = lineEnd(text, contents);
        m_starts.push_back(offset);
    }
}

void TextLineStarts::update(std::u16string_view text, int64_t location, int64_t oldLength, int64_t newLength)
{
    const int64_t delta = newLength - oldLength;
    const int64_t oldEnd = location + oldLength;
    const int64_t newEnd = location + newLength;
    const auto size = static_cast<int64_t>(text.size());
    // Only terminators among the new units and their two neighbours can have changed (a CR just before the edit or
    // an LF just after it may pair with what the edit inserts or removes); every other start only moves. The scan
    // covers just those units, never the rest of a long line around them.
    const int64_t first = lineIndex(std::max<int64_t>(0, location - 1));
    const auto spliceBegin = static_cast<size_t>(first) + 1;
    std::vector<int64_t> fresh;
    int64_t offset = std::max(m_starts[static_cast<size_t>(first)], location - 1);
    const int64_t scanEnd = std::min(size, newEnd + 1);
    while (offset < scanEnd) {
        if (!isTerminator(text[static_cast<size_t>(offset)])) {
            ++offset;
            continue;
        }
        offset = lineEnd(text, offset);
        fresh.push_back(offset);
    }
    // Old starts after the edited stretch (plus one unit, for a CR LF pair across its end) stay valid once shifted,
    // except one that a rescanned terminator reached already. They are shifted in place: only the few rescanned
    // starts around the edit are spliced in.
    auto spliceEnd =
        static_cast<size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), oldEnd + 1) - m_starts.begin());
    while (!fresh.empty() && spliceEnd < m_starts.size() && m_starts[spliceEnd] + delta <= fresh.back()) {
        ++spliceEnd;
    }

    const size_t tailBegin = spliceBegin + fresh.size();
    const auto replaced = static_cast<std::ptrdiff_t>(spliceEnd - spliceBegin);
    const auto inserted = static_cast<std::ptrdiff_t>(fresh.size());
    const auto at = m_starts.begin() + static_cast<std::ptrdiff_t>(spliceBegin);
    if (inserted <= replaced) {
        std::copy(fresh.begin(), fresh.end(), at);
        m_starts.erase(at + inserted, at + replaced);
    } else {
        std::copy(fresh.begin(), fresh.begin() + replaced, at);
        m_starts.insert(at + replaced, fresh.begin() + replaced, fresh.end());
    }
    if (delta != 0) {
        for (size_t i = tailBegin; i < m_starts.size(); ++i) {
            m_starts[i] += delta;
        }
    }
}

int64_t TextLineStarts::lineIndex(int64_t offset) const
{
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    return std::max<int64_t>(0, (it - m_starts.begin()) - 1);
}

std::optional<int64_t> TextLineStarts::lineStart(int64_t line) const
{
    if (line < 1 || line > count()) {
        return std::nullopt;
    }
    return m_starts[static_cast<size_t>(line - 1)];
}

std::optional<TextRange> TextLineStarts::contentsRangeOfLine(std::u16string_view text, int64_t line) const
{
    const auto start = lineStart(line);
    if (!start || *start > static_cast<int64_t>(text.size())) {
        return std::nullopt;
    }
    return TextRange{*start, contentsEnd(text, *start) - *start};
}

} // namespace quorvel
