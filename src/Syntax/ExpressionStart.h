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

    bool contains(char16_t unit) const { return unit < 128 ? (ascii[unit >> 6] >> (unit & 63)) & 1 : other; }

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

struct LeadingBranch;

// A group tried once where its alternative starts (no repetition, nothing consumed before it): a branch that
// cannot start with the unit at that position can be left out of the attempt there.
struct LeadingGroup
{
    size_t contentStart = 0;
    size_t contentEnd = 0;
    std::vector<LeadingBranch> branches;
};

struct LeadingBranch
{
    size_t location = 0;
    size_t length = 0;
    StartCharacters start;
    bool removable = false; // consumes text and holds no capture group
    std::vector<LeadingGroup> groups;
};

// One top-level alternative of an expression: where it lies in the source and what its matches can start with.
// `empty` says it may match the empty text (it is then tried at every position, and at the end); `lineStart`
// that a match begins at "^" (it is then tried only at the start of a line).
struct ExpressionAlternative
{
    size_t location = 0;
    size_t length = 0;
    size_t groupsBefore = 0; // capture groups of the expression before this alternative
    StartCharacters start;
    bool empty = false;
    bool lineStart = false;
    std::vector<LeadingGroup> groups;
};

// The top-level alternatives of an ICU expression, for a search that skips positions no alternative can start
// at and tries only the alternatives that can start at a position. Where the analysis cannot prove what an
// alternative starts with (back-references, unknown escapes), the alternative may start anywhere.
struct ExpressionOutline
{
    // The inline flag settings before the first alternative, which each alternative compiled alone needs.
    std::u16string prefix;
    std::vector<ExpressionAlternative> alternatives;

    // A numbered back-reference (a backslash and digits) in the source, with the group it refers to.
    struct Reference
    {
        size_t location = 0;
        size_t length = 0;
        size_t group = 0;
    };

    std::vector<Reference> references;
    // Each alternative can be compiled and tried alone (its text from alternativeText), in order, with the same
    // result as the whole expression at one position: no flag settings between alternatives.
    bool separable = true;
};

// The outline of `pattern` compiled with the ICU `flags` (URegexpFlag bits); none when the expression uses
// something that rules out skipping positions (\G, a construct the analysis does not know).
std::optional<ExpressionOutline> outlineExpression(std::u16string_view pattern, uint32_t flags);

// The text of `alternative` of `pattern` to compile alone: its numbered back-references count its own groups
// from one, and one to a group of another alternative (never set while this one matches) never matches.
std::u16string alternativeText(std::u16string_view pattern, const ExpressionOutline &outline,
                               const ExpressionAlternative &alternative);

// The text of `alternative` to compile alone for an attempt at a position holding `unit`: the branches of its
// leading groups that cannot start with the unit are left out (a group left without a branch cannot match).
std::u16string narrowedAlternative(std::u16string_view pattern, const ExpressionOutline &outline,
                                   const ExpressionAlternative &alternative, char16_t unit);

} // namespace quorvel
