/*
 * Estimates wrapped rows by arithmetic on the table of line starts, without reading a character of
 * the text. Each public call clamps its offsets to the text, finds the line there by binary
 * search, treats the part of that line beside the offset as a piece, then walks neighbouring lines
 * one by one. A piece may take no rows, while a whole line takes at least one.
 */
#include "TextEditor/TextRowEstimate.h"

#include <algorithm>

namespace quorvel {

// At least one character per row keeps the division in rowsOfPiece defined when the caller passes
// zero.
TextRowEstimate::TextRowEstimate(const std::vector<int64_t> &lineStarts, int64_t textLength, int64_t charactersPerRow)
    : m_starts(lineStarts)
    , m_length(textLength)
    , m_perRow(std::max<int64_t>(1, charactersPerRow))
{}

size_t TextRowEstimate::lineIndex(int64_t offset) const
{
    // An offset exactly on a start belongs to the line that begins there. With an empty table the
    // result is 0 all the same, so callers check for that before indexing.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
    return after == m_starts.begin() ? 0 : static_cast<size_t>(after - m_starts.begin()) - 1;
}

int64_t TextRowEstimate::lineEnd(size_t line) const
{
    return line + 1 < m_starts.size() ? m_starts[line + 1] : m_length;
}

int64_t TextRowEstimate::rowsOfPiece(int64_t length) const
{
    // Rounds up: at 80 per row, 80 characters take one row, 81 take two and none take zero.
    return (std::max<int64_t>(0, length) + m_perRow - 1) / m_perRow;
}

// Without its terminator (one unit; CR LF takes the row of its line either way).
int64_t TextRowEstimate::rowsOfLine(size_t line) const
{
    const int64_t characters = lineEnd(line) - m_starts[line] - (line + 1 < m_starts.size() ? 1 : 0);
    return std::max<int64_t>(1, rowsOfPiece(characters));
}

int64_t TextRowEstimate::rows(int64_t from, int64_t to) const
{
    from = std::clamp<int64_t>(from, 0, m_length);
    to = std::clamp<int64_t>(to, from, m_length);
    if (from == to || m_starts.empty()) {
        return 0;
    }
    int64_t total = 0;
    for (size_t line = lineIndex(from); line < m_starts.size() && m_starts[line] < to; ++line) {
        const int64_t start = m_starts[line];
        const int64_t end = lineEnd(line);
        // Only a line covered whole gets the minimum of one row. At 10 per row with starts 0 and
        // 25 and length 30, rows(5, 30) adds 2 for the piece of 20 and 1 for the last line.
        if (start >= from && end <= to) {
            total += rowsOfLine(line);
        } else {
            total += rowsOfPiece(std::min(end, to) - std::max(start, from));
        }
    }
    return total;
}

int64_t TextRowEstimate::offsetRowsBefore(int64_t offset, int64_t count) const
{
    offset = std::clamp<int64_t>(offset, 0, m_length);
    if (count <= 0 || m_starts.empty()) {
        return offset;
    }
    size_t line = lineIndex(offset);
    int64_t counted = rowsOfPiece(offset - m_starts[line]);
    if (counted >= count) {
        return std::max(m_starts[line], offset - count * m_perRow);
    }
    while (line-- > 0) {
        const int64_t rows = rowsOfLine(line);
        if (counted + rows >= count) {
            // The part of this line after the offset returned takes the rows still wanted.
            const int64_t skipped = rows - (count - counted);
            return std::min(lineEnd(line) - 1, m_starts[line] + skipped * m_perRow);
        }
        counted += rows;
    }
    return 0;
}

int64_t TextRowEstimate::offsetRowsAfter(int64_t offset, int64_t count) const
{
    offset = std::clamp<int64_t>(offset, 0, m_length);
    if (count <= 0 || m_starts.empty()) {
        return offset;
    }
    size_t line = lineIndex(offset);
    int64_t counted = rowsOfPiece(lineEnd(line) - offset);
    if (counted >= count) {
        // A last row that is only partly filled must not carry the result past the next line's
        // start.
        return std::min(lineEnd(line), offset + count * m_perRow);
    }
    for (++line; line < m_starts.size(); ++line) {
        const int64_t rows = rowsOfLine(line);
        if (counted + rows >= count) {
            return std::min(lineEnd(line), m_starts[line] + (count - counted) * m_perRow);
        }
        counted += rows;
    }
    return m_length;
}

} // namespace quorvel
