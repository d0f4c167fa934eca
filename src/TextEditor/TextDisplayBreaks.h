#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "TextEditor/TextRange.h"

namespace quorvel {

class TextOffsetMap;

// GTK lays out every paragraph of a text buffer as one Pango layout, whose time and memory grow faster than its
// length: one line of a few megabytes takes seconds on every change and hundreds of bytes per character. So the
// text view's buffer holds a line longer than `longestPiece` in pieces of about `pieceLength` characters, each
// ended by a paragraph separator (a display break) that the document does not have; GTK draws nothing for it. This
// class keeps where those breaks are, as UTF-16 offsets of the document (a break lies before the character at its
// offset), converts between document offsets and the buffer's character offsets, and decides where breaks belong. It
// never touches a buffer; TextBufferAdapter applies what it decides.
class TextDisplayBreaks
{
public:
    static constexpr int64_t pieceLength = 2000;
    static constexpr int64_t longestPiece = 2 * pieceLength;
    static constexpr char16_t breakCharacter = 0x2029;

    // The characters that end a paragraph in a GTK text buffer (CR LF is one delimiter).
    static bool endsParagraph(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2029; }

    bool empty() const { return m_positions.empty(); }

    const std::vector<int64_t> &positions() const { return m_positions; }

    void assign(std::vector<int64_t> positions) { m_positions = std::move(positions); }

    // ---- Offsets (`offsets` converts the document's UTF-16 offsets to its character offsets) ----

    // The buffer's character offset of a document offset; an offset where a break is lies after the break.
    int64_t bufferOffset(int64_t utf16Offset, const TextOffsetMap &offsets) const;
    // The number of breaks before a character offset of the buffer.
    size_t breaksBefore(int64_t bufferOffset, const TextOffsetMap &offsets) const;
    // The document offset of a character offset of the buffer; the offset of a break gives the break's position.
    int64_t utf16Offset(int64_t bufferOffset, const TextOffsetMap &offsets) const;
    // Whether the buffer's character at `bufferOffset` is a break.
    bool isBreakAt(int64_t bufferOffset, const TextOffsetMap &offsets) const;

    // ---- Keeping step with edits ----

    // Moves the breaks from index `first` on by `delta` units.
    void shift(size_t first, int64_t delta);
    // Drops the breaks with indices [first, last).
    void erase(size_t first, size_t last);
    // Adds a break at a document offset.
    void insert(int64_t position);

    // ---- Where breaks belong in the document's text ----

    // Whether a break may stand before `position`: inside the text, not next to a paragraph delimiter and not
    // between the halves of a surrogate pair.
    static bool canBreakBefore(std::u16string_view text, int64_t position);
    // The indices of the breaks within [from, to] (both ends included) that may no longer stand: the edges of an
    // edit give a break new neighbours. A second break at one offset is never kept.
    std::vector<size_t> invalidBreaks(std::u16string_view text, int64_t from, int64_t to) const;
    // The stretch of paragraphs (as the buffer holds them) that holds [from, to]: from the paragraph delimiter or
    // break before it to the one after it.
    TextRange paragraphsAround(std::u16string_view text, int64_t from, int64_t to) const;
    // The new breaks that the paragraphs in [from, to) need so that none is longer than `longestPiece`, ascending.
    // `from` and `to` must be paragraph boundaries (see paragraphsAround). A break goes after a space or a
    // punctuation mark near `pieceLength` characters into the piece where there is one, and never splits a
    // user-perceived character where it can help it.
    std::vector<int64_t> missingBreaks(std::u16string_view text, int64_t from, int64_t to) const;

private:
    // The index of the first break at or after `position`.
    size_t indexAtOrAfter(int64_t position) const;

    std::vector<int64_t> m_positions; // ascending
};

} // namespace quorvel
