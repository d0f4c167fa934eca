#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// How many rows parts of a text take in a view that wraps it at `charactersPerRow` characters, for the parts the
// view has not laid out (the text outside a large text's window): a line of n characters takes
// max(1, ceil(n / charactersPerRow)) rows, and a piece of a line as many as its characters fill. Offsets are UTF-16
// units, the lines those of TextLineStarts. The estimate holds references: it lives only as long as the call that
// makes it.
class TextRowEstimate
{
public:
    TextRowEstimate(const std::vector<int64_t> &lineStarts, int64_t textLength, int64_t charactersPerRow);

    // The rows of the text's [from, to).
    int64_t rows(int64_t from, int64_t to) const;
    // About `count` rows back from `offset`: the text's start when it has fewer.
    int64_t offsetRowsBefore(int64_t offset, int64_t count) const;
    // About `count` rows on from `offset`: the text's end when it has fewer.
    int64_t offsetRowsAfter(int64_t offset, int64_t count) const;

private:
    size_t lineIndex(int64_t offset) const;
    int64_t lineEnd(size_t line) const;
    int64_t rowsOfLine(size_t line) const;
    int64_t rowsOfPiece(int64_t length) const;

    const std::vector<int64_t> &m_starts;
    int64_t m_length;
    int64_t m_perRow;
};

} // namespace quorvel
