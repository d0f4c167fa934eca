/*
 * Searches UTF-16 text for a needle, either in slices that the caller repeats until an outcome
 * arrives or as a list of hits from one call. start records the needle and resets the state; step
 * then tries a limited run of start positions per call and keeps its place in m_position, so the
 * same text has to be passed each time. When case is ignored, both ways fold the needle once
 * beforehand, and the helpers fold just the text.
 */
#include "Platform/TextFinder.h"

#include <algorithm>

#include <unicode/uchar.h>

namespace quorvel::platform {

namespace {

// Maps one unit to exactly one unit, so offsets and lengths in folded text equal those in the
// original. 'A' (65) becomes 97.
char16_t folded(char16_t unit)
{
    if (unit < 0x80) {
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return unit; // surrogates compare as they are
    }
    const UChar32 fold = u_foldCase(unit, U_FOLD_CASE_DEFAULT);
    // A fold above 0xFFFF would need two units, so such a unit stays as it is.
    return fold <= 0xFFFF ? static_cast<char16_t>(fold) : unit;
}

// Without matchCase the needle must already be folded, because only the text side is folded here.
bool matchesAt(std::u16string_view text, std::u16string_view needle, size_t at, bool matchCase)
{
    if (at + needle.size() > text.size()) {
        return false;
    }
    if (matchCase) {
        return text.compare(at, needle.size(), needle) == 0;
    }
    for (size_t index = 0; index < needle.size(); ++index) {
        if (folded(text[at + index]) != needle[index]) {
            return false;
        }
    }
    return true;
}

// The first match starting in [begin, end) (end exclusive, start positions), or npos.
size_t findForward(std::u16string_view text, std::u16string_view needle, bool matchCase, size_t begin, size_t end)
{
    // Clamps to the last start where the needle still fits: 10 units and a needle of 3 give end 8,
    // so 7 is the last start. A needle longer than the text gives 0.
    end = std::min(end, text.size() >= needle.size() ? text.size() - needle.size() + 1 : 0);
    if (matchCase) {
        // Cuts the text right after the last allowed match so that find does not scan the rest:
        // end 4 and a needle of 3 keep 6 units.
        const size_t last = end == 0 ? 0 : end - 1 + needle.size();
        if (begin >= end) {
            return std::u16string_view::npos;
        }
        const auto found = text.substr(0, std::min(last, text.size())).find(needle, begin);
        return found != std::u16string_view::npos && found < end ? found : std::u16string_view::npos;
    }
    for (size_t at = begin; at < end; ++at) {
        if (folded(text[at]) == needle[0] && matchesAt(text, needle, at, false)) {
            return at;
        }
    }
    return std::u16string_view::npos;
}

// The last match starting in [begin, end), or npos.
size_t findBackward(std::u16string_view text, std::u16string_view needle, bool matchCase, size_t begin, size_t end)
{
    end = std::min(end, text.size() >= needle.size() ? text.size() - needle.size() + 1 : 0);
    for (size_t at = end; at > begin; --at) {
        if (matchesAt(text, needle, at - 1, matchCase)) {
            return at - 1;
        }
    }
    return std::u16string_view::npos;
}

} // namespace

void TextFinder::start(std::u16string needle, FindOptions options, int64_t from, Direction direction)
{
    if (!options.matchCase) {
        for (auto &unit : needle) {
            unit = folded(unit);
        }
    }
    m_needle = std::move(needle);
    m_options = options;
    m_from = std::max<int64_t>(0, from);
    m_direction = direction;
    m_position = m_from;
    m_wrapped = false;
    m_begun = false;
    m_searching = true;
}

// An empty optional means the search goes on and step must be called again; an Outcome without a
// match means it is over.
std::optional<TextFinder::Outcome> TextFinder::step(std::u16string_view text, int64_t budget)
{
    if (!m_searching) {
        return Outcome{};
    }
    const auto finish = [this](std::optional<FindRange> match) {
        m_searching = false;
        return Outcome{match, match && m_wrapped};
    };
    const int64_t length = static_cast<int64_t>(text.size());
    const int64_t needle = static_cast<int64_t>(m_needle.size());
    if (needle == 0 || needle > length) {
        return finish(std::nullopt);
    }
    const int64_t from = std::min(m_from, length);
    // A budget of zero or less would never advance m_position, so at least the needle's length is
    // used.
    budget = std::max<int64_t>(budget, needle);
    if (m_direction == Direction::forward) {
        // Before wrapping: starts in [from, length); after: starts in [0, from).
        const int64_t limit = m_wrapped ? from : length;
        // The budget limits start positions, not the units a match covers, so a match across a
        // slice border is still found. With length 100, from 40 and budget 25 the slices start at
        // 40, 65, 90, then 0 and 25.
        const int64_t stepEnd = std::min(limit, m_position + budget);
        const size_t found = findForward(text, m_needle, m_options.matchCase, static_cast<size_t>(m_position),
                                         static_cast<size_t>(stepEnd));
        if (found != std::u16string_view::npos) {
            return finish(FindRange{static_cast<int64_t>(found), needle});
        }
        m_position = stepEnd;
        if (m_position >= limit) {
            if (m_wrapped || !m_options.wrapAround || from == 0) {
                return finish(std::nullopt);
            }
            m_wrapped = true;
            m_position = 0;
        }
        return std::nullopt;
    }
    // Backward: match starts in [0, from - needle] first, then, wrapped, in (from - needle, length - needle].
    const int64_t firstLimit = std::max<int64_t>(0, from - needle + 1); // exclusive end of start positions
    // The first backward position depends on the needle's length and the clamped origin, so it is
    // set here on the first step.
    if (!m_begun) {
        m_position = firstLimit;
    }
    m_begun = true;
    const int64_t low = m_wrapped ? firstLimit : 0;
    const int64_t stepBegin = std::max(low, m_position - budget);
    const size_t found = findBackward(text, m_needle, m_options.matchCase, static_cast<size_t>(stepBegin),
                                      static_cast<size_t>(m_position));
    if (found != std::u16string_view::npos) {
        return finish(FindRange{static_cast<int64_t>(found), needle});
    }
    m_position = stepBegin;
    if (m_position <= low) {
        // Wrapping is pointless when the first pass already covered every possible start. With
        // length 10, needle 3 and from 6, firstLimit is 4: starts 3 to 0 come first, then 7 to 4.
        if (m_wrapped || !m_options.wrapAround || firstLimit >= length - needle + 1) {
            return finish(std::nullopt);
        }
        m_wrapped = true;
        m_position = length - needle + 1;
    }
    return std::nullopt;
}

std::vector<FindRange> TextFinder::matches(std::u16string_view text, std::u16string_view needle, bool matchCase,
                                           int64_t begin, int64_t end, size_t limit)
{
    std::vector<FindRange> found;
    if (needle.empty()) {
        return found;
    }
    std::u16string key(needle);
    if (!matchCase) {
        for (auto &unit : key) {
            unit = folded(unit);
        }
    }
    begin = std::clamp<int64_t>(begin, 0, static_cast<int64_t>(text.size()));
    end = std::clamp<int64_t>(end, begin, static_cast<int64_t>(text.size()));
    // A hit must lie wholly inside [begin, end). This is negative when the needle is longer than
    // end, hence the signed comparison below.
    const int64_t lastStart = end - static_cast<int64_t>(key.size());
    size_t at = static_cast<size_t>(begin);
    while (found.size() < limit && static_cast<int64_t>(at) <= lastStart) {
        const size_t hit = findForward(text, key, matchCase, at, static_cast<size_t>(lastStart + 1));
        if (hit == std::u16string_view::npos) {
            break;
        }
        found.push_back({static_cast<int64_t>(hit), static_cast<int64_t>(key.size())});
        // Continues after the hit, so hits never overlap: "aa" in "aaaa" gives 0 and 2, not 1.
        at = hit + key.size();
    }
    return found;
}

} // namespace quorvel::platform
