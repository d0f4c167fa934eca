#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "TextEditor/TextRange.h"

namespace quorvel {

// The offsets at which the lines of a UTF-16 text start, as the gutter and the bookmarks count lines: a line ends
// after LF, CR, CR LF (one terminator), NEL, LINE SEPARATOR or PARAGRAPH SEPARATOR, and a final terminator is
// followed by an empty last line. Never empty; element 0 is always 0.
class TextLineStarts
{
public:
    TextLineStarts() = default;

    explicit TextLineStarts(std::u16string_view text) { rebuild(text); }

    void rebuild(std::u16string_view text);
    // Brings the table up to date after `oldLength` units at `location` were replaced by `newLength` units;
    // `text` is the new text. Gives the same table as rebuild(text), rescanning only around the edit.
    void update(std::u16string_view text, int64_t location, int64_t oldLength, int64_t newLength);

    const std::vector<int64_t> &starts() const { return m_starts; }

    int64_t count() const { return static_cast<int64_t>(m_starts.size()); }

    // 0-based index of the last line start not greater than `offset`; never below 0.
    int64_t lineIndex(int64_t offset) const;

    // 1-based line number of the line holding `offset`.
    int64_t lineNumber(int64_t offset) const { return lineIndex(offset) + 1; }

    // The start of a 1-based line; absent below 1 or past the line count.
    std::optional<int64_t> lineStart(int64_t line) const;
    // The line's start up to the end of its contents (terminator excluded); absent when out of range.
    std::optional<TextRange> contentsRangeOfLine(std::u16string_view text, int64_t line) const;

    // The end of the contents of the line starting at `start` (the offset of its terminator, or the text's end).
    static int64_t contentsEnd(std::u16string_view text, int64_t start);
    // The offset after the terminator at `contentsEnd` (equal to it at the text's end).
    static int64_t lineEnd(std::u16string_view text, int64_t contentsEnd);

    static bool isTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

private:
    std::vector<int64_t> m_starts{0};
};

} // namespace quorvel
