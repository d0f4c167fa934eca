#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The code units a match can start with: a table of the ASCII units and one flag for every other unit.
struct StartCharacters
{
    std::array<uint64_t, 2> ascii{};
    bool other = false;

    static StartCharacters all();

    bool contains(char16_t unit) const
    {
        return unit < 128 ? (ascii[unit >> 6] >> (unit & 63)) & 1 : other;
    }

    void add(char16_t unit)
    {
        if (unit < 128) {
            ascii[unit >> 6] |= uint64_t{1} << (unit & 63);
        } else {
            other = true;
        }
    }

    void add(const StartCharacters &more);

    bool operator==(const StartCharacters &) const = default;
};

// One top-level alternative of an expression: where it lies in the source and what its matches can start with.
// `empty` says it may match the empty text (it is then tried at every position, and at the end).
struct ExpressionAlternative
{
    size_t location = 0;
    size_t length = 0;
    StartCharacters start;
    bool empty = false;
};

// The top-level alternatives of an ICU expression, for a search that skips positions no alternative can start
// at and tries only the alternatives that can start at a position. Where the analysis cannot prove what an
// alternative starts with (back-references, unknown escapes), the alternative may start anywhere.
struct ExpressionOutline
{
    // The inline flag settings before the first alternative, which each alternative compiled alone needs.
    std::u16string prefix;
    std::vector<ExpressionAlternative> alternatives;
    // Each alternative can be compiled and tried alone, in order, with the same result as the whole expression
    // at one position: no numbered back-references, no flag settings between alternatives.
    bool separable = true;
};

// The outline of `pattern` compiled with the ICU `flags` (URegexpFlag bits); none when the expression uses
// something that rules out skipping positions (\G, a construct the analysis does not know).
std::optional<ExpressionOutline> outlineExpression(std::u16string_view pattern, uint32_t flags);

} // namespace quorvel
