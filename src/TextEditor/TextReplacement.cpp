#include "TextEditor/TextReplacement.h"

#include <algorithm>
#include <numeric>

namespace quorvel::TextReplacement {

Edits batched(std::u16string_view text, const std::vector<TextRange> &matches, std::u16string_view replacement,
              size_t maximumEdits, const std::vector<int64_t> &separations)
{
    Edits edits;
    if (matches.empty()) {
        return edits;
    }
    // cut[i]: matches i and i + 1 go to different edits.
    const size_t gaps = matches.size() - 1;
    std::vector<bool> cut(gaps, false);
    const size_t widest = std::min(gaps, std::max<size_t>(maximumEdits, 1) - 1);
    if (widest > 0) {
        std::vector<size_t> order(gaps);
        std::iota(order.begin(), order.end(), 0);
        const auto width = [&](size_t gap) { return matches[gap + 1].location - matches[gap].end(); };
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(widest - 1), order.end(),
                         [&](size_t a, size_t b) { return width(a) > width(b); });
        for (size_t i = 0; i < widest; ++i) {
            cut[order[i]] = true;
        }
    }
    // The first match that ends after a separated line's start gets an edit of its own: any run that spans the
    // line's start then begins after it, and only that match can cover the line.
    for (const int64_t start : separations) {
        const auto first = std::upper_bound(matches.begin(), matches.end(), start,
                                            [](int64_t at, const TextRange &match) { return at < match.end(); });
        if (first == matches.end()) {
            continue;
        }
        const auto index = static_cast<size_t>(first - matches.begin());
        if (index > 0) {
            cut[index - 1] = true;
        }
        if (index < gaps) {
            cut[index] = true;
        }
    }
    size_t runStart = 0;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (i < gaps && !cut[i]) {
            continue;
        }
        const TextRange range{matches[runStart].location, matches[i].end() - matches[runStart].location};
        std::u16string with;
        with.reserve(static_cast<size_t>(range.length) + (i - runStart + 1) * replacement.size());
        for (size_t j = runStart; j <= i; ++j) {
            with += replacement;
            if (j < i) {
                const auto gapStart = static_cast<size_t>(matches[j].end());
                with += text.substr(gapStart, static_cast<size_t>(matches[j + 1].location) - gapStart);
            }
        }
        edits.ranges.push_back(range);
        edits.replacements.push_back(std::move(with));
        runStart = i + 1;
    }
    return edits;
}

int64_t remap(int64_t p, const std::vector<TextRange> &matches, int64_t replacementLength)
{
    // The matches that begin before p: all but the last of them end at or before it.
    const auto after = std::lower_bound(matches.begin(), matches.end(), p,
                                        [](const TextRange &match, int64_t at) { return match.location < at; });
    if (after == matches.begin()) {
        return p;
    }
    const auto last = after - 1;
    int64_t shift = 0;
    for (auto match = matches.begin(); match != last; ++match) {
        shift += replacementLength - match->length;
    }
    if (p < last->end()) {
        return last->location + shift + replacementLength;
    }
    return p + shift + replacementLength - last->length;
}

} // namespace quorvel::TextReplacement
