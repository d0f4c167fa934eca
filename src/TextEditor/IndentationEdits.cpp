/*
 * Turns Tab, Shift-Tab, Return and given indent levels into edits of leading whitespace, without
 * changing the text passed in. The ranges of an edit refer to the old text and are built in
 * ascending order, which remap and applied both rely on. Lines are found with lineStart and the
 * terminators of TextLineStarts, except that indentsEdit walks the text by CR, LF and CR LF alone.
 * The functions keep no state between calls.
 */
#include "TextEditor/IndentationEdits.h"

#include <algorithm>

#include "TextEditor/TextLineStarts.h"

namespace quorvel::IndentationEdits {

namespace {

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t';
}

char16_t at(std::u16string_view text, int64_t i)
{
    return text[static_cast<size_t>(i)];
}

// Signed, so that differences with offsets can go below zero instead of wrapping.
int64_t size(std::u16string_view text)
{
    return static_cast<int64_t>(text.size());
}

// Gives `to` when everything in between is blank; `to` must not exceed the text's size.
int64_t prefixEnd(std::u16string_view text, int64_t from, int64_t to)
{
    while (from < to && isBlank(at(text, from))) {
        ++from;
    }
    return from;
}

std::u16string repeated(std::u16string_view unit, int64_t count)
{
    std::u16string result;
    for (int64_t i = 0; i < count; ++i) {
        result += unit;
    }
    return result;
}

} // namespace

// Inserting one tab at 0 and at 5 sends 3 to 4, 5 to 7 and 7 to 9: `delta` sums the growth of the
// ranges wholly before `p`.
int64_t remap(int64_t p, const IndentationEdit &edit)
{
    int64_t delta = 0;
    const size_t pairs = std::min(edit.ranges.size(), edit.replacements.size());
    for (size_t i = 0; i < pairs; ++i) {
        const auto &r = edit.ranges[i];
        // Ranges ascend, so no later one can affect `p` either.
        if (p < r.location) {
            break;
        }
        const auto n = static_cast<int64_t>(edit.replacements[i].size());
        if (r.location + r.length < p) {
            delta += n - r.length;
            continue;
        }
        return r.location + delta + n;
    }
    return p + delta;
}

std::u16string applied(std::u16string_view text, const IndentationEdit &edit)
{
    std::u16string result(text);
    // Going backwards, each replacement shifts only text behind the ranges still to be done, so
    // their old offsets remain valid. Each range needs a replacement at the same index.
    for (size_t i = edit.ranges.size(); i-- > 0;) {
        const auto &r = edit.ranges[i];
        result.replace(static_cast<size_t>(r.location), static_cast<size_t>(r.length), edit.replacements[i]);
    }
    return result;
}

int64_t lineStart(std::u16string_view text, int64_t offset)
{
    int64_t i = std::clamp<int64_t>(offset, 0, size(text));
    // An LF right after a CR belongs to the CR's line.
    if (i < size(text) && i > 0 && at(text, i) == u'\n' && at(text, i - 1) == u'\r') {
        // In "ab\r\ncd", offset 3 is the LF. Without this step the CR before it would stop the
        // search at once and give 3, the middle of a terminator, instead of 0.
        --i;
    }
    while (i > 0 && !TextLineStarts::isTerminator(at(text, i - 1))) {
        --i;
    }
    return i;
}

std::optional<IndentationEdit> shiftLines(std::u16string_view text, const std::vector<TextRange> &selection,
                                          std::u16string_view unit, bool backtab, bool &handled)
{
    handled = false;
    std::vector<TextRange> ranges;
    std::copy_if(selection.begin(), selection.end(), std::back_inserter(ranges),
                 [](const TextRange &r) { return r.length > 0; });
    if (ranges.empty()) {
        return std::nullopt;
    }
    handled = true;
    std::set<int64_t> starts;
    for (const auto &r : ranges) {
        // Written as a subtraction because location plus length could overflow for a huge length.
        if (r.location < 0 || r.location > size(text) || size(text) - r.location < r.length) {
            return std::nullopt;
        }
        int64_t s = lineStart(text, r.location);
        // The last selected unit decides, so a selection ending exactly at a line's start leaves
        // that line alone: 0 to 3 in "ab\ncd" shifts only the first line.
        const int64_t last = lineStart(text, r.end() - 1);
        while (true) {
            // The set shifts a line touched by several ranges just once, and yields the starts in
            // ascending order.
            starts.insert(s);
            if (s >= last) {
                break;
            }
            const int64_t next = TextLineStarts::lineEnd(text, TextLineStarts::contentsEnd(text, s));
            // A next start that does not advance means there is no further line, and going on
            // would never end.
            if (next <= s) {
                break;
            }
            s = next;
        }
    }
    IndentationEdit edit;
    for (const auto s : starts) {
        if (!backtab) {
            edit.ranges.push_back({s, 0});
            edit.replacements.emplace_back(unit);
            continue;
        }
        // Only a run of the line's first character is removed, up to one unit if the unit begins
        // with it, else one tab or two spaces. With a unit of four spaces, two spaces followed by
        // a tab lose just the spaces. Unindented lines add no range.
        int64_t count = 0;
        if (s < size(text) && at(text, s) == u'\t') {
            const int64_t limit = (!unit.empty() && unit.front() == u'\t') ? size(unit) : 1;
            while (count < limit && s + count < size(text) && at(text, s + count) == u'\t') {
                ++count;
            }
        } else {
            const int64_t limit = (!unit.empty() && unit.front() == u' ') ? size(unit) : 2;
            while (count < limit && s + count < size(text) && at(text, s + count) == u' ') {
                ++count;
            }
        }
        if (count > 0) {
            edit.ranges.push_back({s, count});
            edit.replacements.emplace_back();
        }
    }
    return edit;
}

std::optional<IndentationEdit> plainTextIndent(std::u16string_view text, TextRange selection, std::u16string_view unit)
{
    if (selection.location < 0 || selection.location > size(text)) {
        return std::nullopt;
    }
    const int64_t s = lineStart(text, selection.location);
    const int64_t c = TextLineStarts::contentsEnd(text, s);
    if (s == 0) {
        return std::nullopt;
    }
    // The offset s - 1 lies on the terminator of the line above; for CR LF it is the LF, which
    // lineStart counts to that line.
    const int64_t p = lineStart(text, s - 1);
    const int64_t pc = TextLineStarts::contentsEnd(text, p);
    const int64_t pe = prefixEnd(text, p, pc);
    const int64_t ce = prefixEnd(text, s, c);
    // Something other than whitespace stands before the caret, so it is not in the line's
    // indentation.
    if (ce < selection.location) {
        return std::nullopt;
    }
    std::u16string prefix(text.substr(static_cast<size_t>(p), static_cast<size_t>(pe - p)));
    // Below a blank line, a new line that already has contents is left as it is; only an equally
    // blank one steps back a level.
    if (pe == pc) {
        if (ce != c) {
            return std::nullopt;
        }
        if (!prefix.empty()) {
            const char16_t last = prefix.back();
            // With a unit of four spaces, eight above become four. With a tab as unit, four spaces
            // above become two. The loop also stops where the whitespace changes kind.
            const int64_t remove = (!unit.empty() && last == unit.front()) ? size(unit) : (last == u'\t' ? 1 : 2);
            for (int64_t i = 0; i < remove && !prefix.empty() && prefix.back() == last; ++i) {
                prefix.pop_back();
            }
        }
    }
    if (text.substr(static_cast<size_t>(s), static_cast<size_t>(ce - s)) == prefix) {
        return std::nullopt;
    }
    IndentationEdit edit;
    edit.ranges.push_back({s, ce - s});
    edit.replacements.push_back(std::move(prefix));
    return edit;
}

std::optional<IndentationEdit> indentsEdit(std::u16string_view text, const IndentsRequest &request,
                                           std::u16string_view unit)
{
    const auto &indents = request.indents;
    // Levels are checked before any prefix is built from them, which bounds the repetition below.
    if (std::any_of(indents.begin(), indents.end(),
                    [](int64_t level) { return level < 0 || level > maximumIndentLevel; })) {
        return std::nullopt;
    }
    int64_t caretLine = -1;
    std::optional<int64_t> previousLine;
    if (request.afterReturnOnly) {
        if (!request.returnSelection) {
            return std::nullopt;
        }
        const int64_t location = request.returnSelection->location;
        if (location < 0 || location > size(text)) {
            return std::nullopt;
        }
        caretLine = lineStart(text, location);
        // After a Return only whitespace may stand between the line's start and the caret,
        // otherwise the whole request is refused.
        for (int64_t i = caretLine; i < location; ++i) {
            if (!isBlank(at(text, i))) {
                return std::nullopt;
            }
        }
        if (caretLine > 0) {
            previousLine = lineStart(text, caretLine - 1);
        }
    }
    IndentationEdit edit;
    int64_t growth = 0;
    int64_t index = 0;
    int64_t offset = 0;
    while (true) {
        // More lines than levels ends the walk here, fewer is caught after it. A final terminator
        // opens one more empty line, so "a\n" needs two levels and an empty text needs one.
        if (index >= static_cast<int64_t>(indents.size())) {
            return std::nullopt;
        }
        int64_t contentsEnd = offset;
        while (contentsEnd < size(text) && at(text, contentsEnd) != u'\r' && at(text, contentsEnd) != u'\n') {
            ++contentsEnd;
        }
        const int64_t whitespaceEnd = prefixEnd(text, offset, contentsEnd);
        std::u16string target = repeated(unit, indents[static_cast<size_t>(index)]);
        const auto returnPrefix = request.returnPrefixes.find(offset);
        if (request.afterReturnOnly && returnPrefix != request.returnPrefixes.end()) {
            target = returnPrefix->second;
        }
        bool candidate = !request.afterReturnOnly;
        if (request.afterReturnOnly) {
            // After a Return the caret's line may change, and the line above it only if the
            // request gives a prefix for it. Other lines are still walked to check the count.
            candidate = offset == caretLine ||
                        (previousLine && offset == *previousLine && returnPrefix != request.returnPrefixes.end());
        }
        const std::u16string_view current =
            text.substr(static_cast<size_t>(offset), static_cast<size_t>(whitespaceEnd - offset));
        if (!request.keepingPrefixes.contains(offset) && candidate && current != target) {
            edit.ranges.push_back({offset, whitespaceEnd - offset});
            // Shrinking lines do not offset growing ones, so the limit applies to the sum of all
            // additions.
            growth += std::max<int64_t>(0, size(target) - size(current));
            edit.replacements.push_back(std::move(target));
        }
        ++index;
        if (contentsEnd >= size(text)) {
            break;
        }
        offset = contentsEnd + 1;
        if (at(text, contentsEnd) == u'\r' && offset < size(text) && at(text, offset) == u'\n') {
            ++offset;
        }
    }
    if (index != static_cast<int64_t>(indents.size()) || growth > maximumIndentGrowth || edit.empty()) {
        return std::nullopt;
    }
    return edit;
}

// In "ab\r\n  \ncd" with the caret at 5, the blanks span 4 to 6 and the pair above starts at 2, so
// the range is 2 to 6 and removing it leaves "ab\ncd".
std::optional<TextRange> indentedBlankLineJoin(std::u16string_view text, int64_t caret)
{
    if (caret < 0 || caret > size(text)) {
        return std::nullopt;
    }
    // Outwards from the caret over spaces and tabs only, so that Backspace in a long line stops at once.
    int64_t from = caret;
    if (from < size(text) && from > 0 && at(text, from) == u'\n' && at(text, from - 1) == u'\r') {
        --from; // an LF right after a CR belongs to the CR's line
    }
    int64_t s = from;
    while (s > 0 && isBlank(at(text, s - 1))) {
        --s;
    }
    const int64_t e = prefixEnd(text, from, size(text));
    // The test for 0 comes first because the next one reads the unit before `s`. Both sides must
    // then meet a terminator, or the text's end on the right, so a line with other contents is
    // refused.
    if (s == 0 || !TextLineStarts::isTerminator(at(text, s - 1)) ||
        (e < size(text) && !TextLineStarts::isTerminator(at(text, e)))) {
        return std::nullopt;
    }
    int64_t p = s - 1;
    if (at(text, s - 1) == u'\n' && s - 1 > 0 && at(text, s - 2) == u'\r') {
        p = s - 2;
    }
    return TextRange{p, e - p};
}

} // namespace quorvel::IndentationEdits
