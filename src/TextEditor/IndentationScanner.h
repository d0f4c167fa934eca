#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TextEditor/TextRange.h"

namespace quorvel {

// One line of an indentation scan: offsets in UTF-16 units, the level in units of indentation.
struct IndentationLine
{
    int64_t start = 0;
    int64_t contentsEnd = 0;
    int64_t end = 0;
    int64_t level = 0;
    bool preservesPrefix = false;
    std::optional<int64_t> anchorLine;
    bool alignsPrefix = false;

    bool operator==(const IndentationLine &) const = default;
};

using IndentationLines = std::vector<IndentationLine>;

// The Return edit for an editor page: replace `length` units at `location` by `replacement`.
struct IndentationReturnEdit
{
    int64_t location = 0;
    int64_t length = 0;
    std::u16string replacement;

    bool operator==(const IndentationReturnEdit &) const = default;
};

// What the text viewer needs of the syntax engine's indentation: the rules of one syntax and the scan, prefix
// and Return functions over them. The syntax engine supplies the implementation; the viewer only holds it.
class IndentationScanner
{
public:
    virtual ~IndentationScanner() = default;

    // True when the syntax has no indentation rules.
    virtual bool empty() const = 0;
    // One line per line of the text (CR, LF and CR LF end a line; a final terminator is followed by an empty line).
    virtual IndentationLines scan(std::u16string_view text) const = 0;
    virtual std::optional<std::u16string> completedPrefix(int64_t line, std::u16string_view text,
                                                          const IndentationLines &lines,
                                                          std::u16string_view unit) const = 0;
    virtual std::u16string guidedPrefix(int64_t line, std::u16string_view text, const IndentationLines &lines,
                                        std::u16string_view unit) const = 0;
    virtual std::optional<IndentationReturnEdit>
    returnEdit(std::u16string_view text, TextRange selection, bool zero, std::u16string_view unit,
               const std::function<IndentationLines(std::u16string_view)> &lines) const = 0;
};

} // namespace quorvel
