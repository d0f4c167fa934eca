#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TextEditor/TextRange.h"

namespace quorvel {

// One indentation edit: ranges of the current text (ascending, not overlapping; a length of 0 inserts) and the
// texts that replace them, pair by pair.
struct IndentationEdit
{
    std::vector<TextRange> ranges;
    std::vector<std::u16string> replacements;

    bool empty() const { return ranges.empty(); }

    bool operator==(const IndentationEdit &) const = default;
};

namespace IndentationEdits {

// Where position `p` of the old text lies after the edit; a position inside or at either end of a replaced range
// lands right after its replacement.
int64_t remap(int64_t p, const IndentationEdit &edit);

// The text after applying the edit (ranges taken from the last to the first).
std::u16string applied(std::u16string_view text, const IndentationEdit &edit);

// The start of the line (by the platform's line terminators: LF, CR, CR LF, NEL, U+2028, U+2029) holding `offset`.
int64_t lineStart(std::u16string_view text, int64_t offset);

// Tab (`backtab` false) or Shift-Tab on the selected ranges. Absent with `handled` false when the command is left
// to the text view (no range holds a character); absent with `handled` true when a range lies outside the text;
// otherwise the edit, possibly empty.
std::optional<IndentationEdit> shiftLines(std::u16string_view text, const std::vector<TextRange> &selection,
                                          std::u16string_view unit, bool backtab, bool &handled);

// The plain-text indentation of the new line right after a Return at `selection`: the leading whitespace of the
// line above, one level less when that line is blank. Absent when nothing should change.
std::optional<IndentationEdit> plainTextIndent(std::u16string_view text, TextRange selection, std::u16string_view unit);

struct IndentsRequest
{
    std::vector<int64_t> indents; // target level per line (CR, LF and CR LF end a line)
    bool afterReturnOnly = false;
    std::optional<TextRange> returnSelection; // the caret the Return left, when afterReturnOnly
    std::set<int64_t> keepingPrefixes;        // line starts whose whitespace stays
    std::map<int64_t, std::u16string> returnPrefixes;
};

inline constexpr int64_t maximumIndentLevel = 40;
inline constexpr int64_t maximumIndentGrowth = 0x800000;

// The re-indentation edit of a text to the given levels, or absent when it is refused (a level out of range, a
// level count that differs from the line count, too much growth, an unusable Return caret) or nothing changes.
std::optional<IndentationEdit> indentsEdit(std::u16string_view text, const IndentsRequest &request,
                                           std::u16string_view unit);

// Backspace at `caret` inside a line of only spaces and tabs (not the first line): the range from the end of the
// line above (before its terminator; a CR LF pair counts as one) to the end of this line's contents.
std::optional<TextRange> indentedBlankLineJoin(std::u16string_view text, int64_t caret);

} // namespace IndentationEdits

} // namespace quorvel
