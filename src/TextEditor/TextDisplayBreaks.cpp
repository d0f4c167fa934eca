/*
 * Decides where long paragraphs are cut into pieces and translates offsets between the document,
 * which has no such cuts, and the buffer, where each cut takes one character. The offset methods
 * rely on m_positions being ascending, so that a binary search tells how many breaks precede a
 * place. After an edit, invalidBreaks names the breaks to drop, paragraphsAround widens the edited
 * range to paragraph boundaries, and missingBreaks scans such a range and has chooseBreak pick
 * each new cut. These three only return results; the list changes through shift, erase, insert and
 * assign.
 */
#include "TextEditor/TextDisplayBreaks.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "TextEditor/TextOffsetMap.h"

namespace quorvel {

namespace {

// The first paragraph delimiter in [from, to), or `to`: eight units at a time where the processor can.
int64_t paragraphEndBefore(std::u16string_view text, int64_t from, int64_t to)
{
    int64_t i = from;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi16(u'\n');
    const __m128i carriageReturn = _mm_set1_epi16(u'\r');
    const __m128i separator = _mm_set1_epi16(static_cast<short>(0x2029));
    // The block test only tells that one of eight units is a delimiter, not which one; the loop
    // below finds it, and also covers the end when fewer than eight units remain.
    for (; i + 8 <= to; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + i));
        const __m128i found =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, lineFeed), _mm_cmpeq_epi16(units, carriageReturn)),
                         _mm_cmpeq_epi16(units, separator));
        if (_mm_movemask_epi8(found) != 0) {
            break;
        }
    }
#endif
    while (i < to && !TextDisplayBreaks::endsParagraph(text[static_cast<size_t>(i)])) {
        ++i;
    }
    return i;
}

// The code point that ends just before `position` and the one that starts there.
std::pair<UChar32, UChar32> codePointsAround(std::u16string_view text, size_t position)
{
    UChar32 before = text[position - 1];
    if (U16_IS_TRAIL(text[position - 1]) && position >= 2 && U16_IS_LEAD(text[position - 2])) {
        before = U16_GET_SUPPLEMENTARY(text[position - 2], text[position - 1]);
    }
    UChar32 after = text[position];
    if (U16_IS_LEAD(text[position]) && position + 1 < text.size() && U16_IS_TRAIL(text[position + 1])) {
        after = U16_GET_SUPPLEMENTARY(text[position], text[position + 1]);
    }
    return {before, after};
}

// Whether `position` lies between two user-perceived characters (the grapheme cluster rules, without the
// emoji sequence rule beyond joiners).
bool splitsNoCharacter(std::u16string_view text, int64_t position)
{
    const auto [before, after] = codePointsAround(text, static_cast<size_t>(position));
    const auto kind = [](UChar32 c) { return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK); };
    const int left = kind(before);
    const int right = kind(after);
    // Marks and joiners belong to what precedes them: between "e" and U+0301 the right side is an
    // extending mark, so the position is refused.
    if (right == U_GCB_EXTEND || right == U_GCB_ZWJ || right == U_GCB_SPACING_MARK || left == U_GCB_PREPEND ||
        left == U_GCB_ZWJ) {
        return false;
    }
    if (left == U_GCB_REGIONAL_INDICATOR && right == U_GCB_REGIONAL_INDICATOR) {
        return false;
    }
    // Hangul syllable sequences.
    if (left == U_GCB_L && (right == U_GCB_L || right == U_GCB_V || right == U_GCB_LV || right == U_GCB_LVT)) {
        return false;
    }
    if ((left == U_GCB_LV || left == U_GCB_V) && (right == U_GCB_V || right == U_GCB_T)) {
        return false;
    }
    return !((left == U_GCB_LVT || left == U_GCB_T) && right == U_GCB_T);
}

// A place where a wrapped line may end anyway: after white space or a separating punctuation mark.
bool isPreferredBreak(std::u16string_view text, int64_t position)
{
    const char16_t before = text[static_cast<size_t>(position - 1)];
    const char16_t after = text[static_cast<size_t>(position)];
    if (after == u' ' || after == u'\t') {
        return false;
    }
    return std::u16string_view(u" \t,;{}()[]").find(before) != std::u16string_view::npos;
}

// Where to end a piece that starts at `start` in a paragraph that goes on past `start + longestPiece`.
int64_t chooseBreak(std::u16string_view text, int64_t start, int64_t end)
{
    // missingBreaks calls this only when end - start is above longestPiece, so target lies inside
    // the text. With start 0 the first loop tries 2000 down to 1501, the second any legal place
    // from 2000 down to 1, and the third goes on from 2001.
    const int64_t target = start + TextDisplayBreaks::pieceLength;
    const int64_t nearest = target - TextDisplayBreaks::pieceLength / 4;
    for (int64_t i = target; i > nearest; --i) {
        if (isPreferredBreak(text, i) && splitsNoCharacter(text, i)) {
            return i;
        }
    }
    for (int64_t i = target; i > start; --i) {
        if (TextDisplayBreaks::canBreakBefore(text, i) && splitsNoCharacter(text, i)) {
            return i;
        }
    }
    for (int64_t i = target + 1; i < end; ++i) {
        if (TextDisplayBreaks::canBreakBefore(text, i) && splitsNoCharacter(text, i)) {
            return i;
        }
    }
    // One user-perceived character thousands of units long: split it rather than lay it all out at once.
    return U16_IS_TRAIL(text[static_cast<size_t>(target)]) ? target + 1 : target;
}

} // namespace

int64_t TextDisplayBreaks::bufferOffset(int64_t utf16Offset, const TextOffsetMap &offsets) const
{
    // upper_bound counts a break at utf16Offset itself, which puts the offset after it. With a
    // break at 2000 and no surrogate pairs, 1999 stays 1999 and 2000 becomes 2001.
    const auto before = std::upper_bound(m_positions.begin(), m_positions.end(), utf16Offset) - m_positions.begin();
    return offsets.characterOffset(utf16Offset) + before;
}

size_t TextDisplayBreaks::breaksBefore(int64_t bufferOffset, const TextOffsetMap &offsets) const
{
    // Break i sits at buffer offset characterOffset(position i) + i, which ascends with i.
    size_t lo = 0;
    // Finds the first break whose buffer offset is not below bufferOffset. Without surrogate
    // pairs, breaks at 2000 and 4000 sit at 2000 and 4001, so 2000 gives 0, while 2001 and 4001
    // give 1.
    size_t hi = m_positions.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (offsets.characterOffset(m_positions[mid]) + static_cast<int64_t>(mid) < bufferOffset) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

int64_t TextDisplayBreaks::utf16Offset(int64_t bufferOffset, const TextOffsetMap &offsets) const
{
    return offsets.utf16Offset(bufferOffset - static_cast<int64_t>(breaksBefore(bufferOffset, offsets)));
}

bool TextDisplayBreaks::isBreakAt(int64_t bufferOffset, const TextOffsetMap &offsets) const
{
    // breaksBefore stops at the first break not below bufferOffset, so this one alone can match.
    const size_t index = breaksBefore(bufferOffset, offsets);
    return index < m_positions.size() &&
           offsets.characterOffset(m_positions[index]) + static_cast<int64_t>(index) == bufferOffset;
}

void TextDisplayBreaks::shift(size_t first, int64_t delta)
{
    // The order of the list is not restored here: with a negative delta, the first moved break
    // must not fall below the one before it, or the binary searches go wrong.
    for (size_t i = first; i < m_positions.size(); ++i) {
        m_positions[i] += delta;
    }
}

void TextDisplayBreaks::erase(size_t first, size_t last)
{
    m_positions.erase(m_positions.begin() + static_cast<std::ptrdiff_t>(first),
                      m_positions.begin() + static_cast<std::ptrdiff_t>(last));
}

void TextDisplayBreaks::insert(int64_t position)
{
    // An equal position is not refused; the new one goes after it, and invalidBreaks reports the
    // later of the two.
    m_positions.insert(std::upper_bound(m_positions.begin(), m_positions.end(), position), position);
}

size_t TextDisplayBreaks::indexAtOrAfter(int64_t position) const
{
    return static_cast<size_t>(std::lower_bound(m_positions.begin(), m_positions.end(), position) -
                               m_positions.begin());
}

bool TextDisplayBreaks::canBreakBefore(std::u16string_view text, int64_t position)
{
    if (position <= 0 || position >= static_cast<int64_t>(text.size())) {
        return false;
    }
    const char16_t before = text[static_cast<size_t>(position - 1)];
    const char16_t after = text[static_cast<size_t>(position)];
    return !endsParagraph(before) && !endsParagraph(after) && !(U16_IS_LEAD(before) && U16_IS_TRAIL(after));
}

std::vector<size_t> TextDisplayBreaks::invalidBreaks(std::u16string_view text, int64_t from, int64_t to) const
{
    std::vector<size_t> invalid;
    for (size_t i = indexAtOrAfter(from); i < m_positions.size() && m_positions[i] <= to; ++i) {
        // Of several breaks at one offset the first may stay and the rest are listed. The indices
        // come out ascending, so erasing them one by one has to go from the back to keep the
        // remaining ones right.
        if (!canBreakBefore(text, m_positions[i]) || (i > 0 && m_positions[i - 1] == m_positions[i])) {
            invalid.push_back(i);
        }
    }
    return invalid;
}

TextRange TextDisplayBreaks::paragraphsAround(std::u16string_view text, int64_t from, int64_t to) const
{
    const auto size = static_cast<int64_t>(text.size());
    from = std::clamp<int64_t>(from, 0, size);
    to = std::clamp<int64_t>(to, from, size);
    // The nearest breaks bound the search: no paragraph in the buffer is much longer than a piece.
    const size_t after = indexAtOrAfter(to);
    const int64_t end = after < m_positions.size() ? m_positions[after] : size;
    // upper_bound here and lower_bound above make a break exactly at from or to a boundary itself.
    // With breaks at 2000 and 4000 and no delimiter between them, 2500 to 2600 gives start 2000
    // and length 2000.
    const size_t atOrBefore =
        static_cast<size_t>(std::upper_bound(m_positions.begin(), m_positions.end(), from) - m_positions.begin());
    const int64_t limit = atOrBefore > 0 ? m_positions[atOrBefore - 1] : 0;
    int64_t start = from;
    while (start > limit && !endsParagraph(text[static_cast<size_t>(start - 1)])) {
        --start;
    }
    int64_t stop = to;
    while (stop < end && !endsParagraph(text[static_cast<size_t>(stop)])) {
        ++stop;
    }
    return {start, stop - start};
}

std::vector<int64_t> TextDisplayBreaks::missingBreaks(std::u16string_view text, int64_t from, int64_t to) const
{
    std::vector<int64_t> added;
    const auto split = [&](int64_t start, int64_t end) {
        // A piece of up to 4000 units stays whole. If each break lands on its target, 9000 units
        // get breaks at 2000, 4000 and 6000, and the last 3000 stay together. chooseBreak returns
        // a place after start, so the loop ends.
        while (end - start > longestPiece) {
            start = chooseBreak(text, start, end);
            added.push_back(start);
        }
    };
    size_t next = indexAtOrAfter(from + 1);
    int64_t start = from;
    int64_t i = from;
    while (i < to) {
        // Up to the next break there is nothing to look at but the characters.
        const int64_t stop = next < m_positions.size() ? std::min(m_positions[next], to) : to;
        i = paragraphEndBefore(text, i, stop);
        if (i == stop) {
            if (stop == to) {
                break;
            }
            // An existing break closes a piece as a delimiter does, but takes up no unit of the
            // text: the next piece starts at i, not at i + 1.
            split(start, i);
            start = i;
            while (next < m_positions.size() && m_positions[next] == i) {
                ++next;
            }
        }
        if (endsParagraph(text[static_cast<size_t>(i)])) {
            split(start, i);
            start = i + 1;
        }
        ++i;
    }
    // The last paragraph may have no delimiter before to; when one stands at to - 1, start equals
    // to and nothing is added.
    split(start, to);
    return added;
}

} // namespace quorvel
