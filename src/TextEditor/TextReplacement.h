#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TextEditor/TextRange.h"

namespace quorvel {

// Replacing many matches at once. Every edit of the text costs the viewer a pass over all of it (its copy of the
// text, the line starts, the colouring), so a text with hundreds of thousands of matches cannot change match by
// match. Neighbouring matches share one edit instead, which also rewrites the text between them unchanged.
namespace TextReplacement {

// Ranges of a text (ascending, not overlapping) and the texts that replace them, pair by pair.
struct Edits
{
    std::vector<TextRange> ranges;
    std::vector<std::u16string> replacements;

    bool operator==(const Edits &) const = default;
};

// Every match (ascending, not overlapping, inside `text`) replaced by `replacement`, in at most `maximumEdits`
// edits plus two for each of `separations`: the matches are split into runs at the widest gaps between them. No
// run spans the line that begins at a separation (a bookmarked line, which an edit over all of it would remove),
// unless a single match does.
Edits batched(std::u16string_view text, const std::vector<TextRange> &matches, std::u16string_view replacement,
              size_t maximumEdits, const std::vector<int64_t> &separations = {});

// Where position `p` lies once every match is replaced by text of `replacementLength` units: a position inside a
// match moves to the end of its replacement, one at its start stays at the start.
int64_t remap(int64_t p, const std::vector<TextRange> &matches, int64_t replacementLength);

} // namespace TextReplacement

} // namespace quorvel
