/*
 * Checks that many matches can be replaced through a few larger edits, and that old positions map
 * to the right new ones. `occurrences` finds the matches, `batched` turns them into parallel lists
 * of ranges and replacement strings, and `applied` carries those out. The outcome is compared with
 * the text that plain replacement gives, so batching may change the number of edits but not the
 * result.
 */
#include "TextEditor/TextReplacement.h"

#include <gtest/gtest.h>

#include "Platform/UTF16.h"

using namespace quorvel;
using namespace quorvel::TextReplacement;

namespace {

std::u16string applied(std::u16string text, const Edits &edits)
{
    // Runs from the last edit to the first, since the ranges are offsets in the unedited text:
    // putting two units in place of {0, 1} first would move a match at 4 to 5.
    for (size_t i = edits.ranges.size(); i-- > 0;) {
        text.replace(static_cast<size_t>(edits.ranges[i].location), static_cast<size_t>(edits.ranges[i].length),
                     edits.replacements[i]);
    }
    return text;
}

// Every occurrence of `needle`, left to right, not overlapping.
std::vector<TextRange> occurrences(std::u16string_view text, std::u16string_view needle)
{
    std::vector<TextRange> found;
    // The needle must not be empty: the search resumes at + needle.size(), which would then find
    // the same place forever.
    for (size_t at = text.find(needle); at != std::u16string_view::npos; at = text.find(needle, at + needle.size())) {
        found.push_back({static_cast<int64_t>(at), static_cast<int64_t>(needle.size())});
    }
    return found;
}

} // namespace

TEST(TextReplacement, MatchesAreBatchedIntoRunsSplitAtTheWidestGapsAndAroundBookmarkedLines)
{
    struct Case
    {
        const char *name;
        std::u16string text;
        std::u16string needle;
        std::u16string replacement;
        // Not a cap on the total once there are separations: the first bookmark case allows 1 and
        // still expects three edits.
        size_t maximumEdits;
        // Start offsets of lines whose matches stay out of the edits around them.
        std::vector<int64_t> separations;
        // In "aXaXXXXaXXa" the matches at 0, 2, 7 and 10 leave gaps of 1, 4 and 2; three edits
        // split at 4 and 2, so the first two matches share {0, 3}.
        std::vector<TextRange> expectedRanges;
    };

    // clang-format off
    const Case cases[] = {
        {"one edit per match when allowed", u"a-b-a-b", u"a", u"xy", 16, {}, {{0, 1}, {4, 1}}},
        {"one edit for all",                u"a-b-a-b", u"a", u"xy", 1, {}, {{0, 5}}},
        {"split at the two widest gaps",    u"aXaXXXXaXXa", u"a", u"", 3, {}, {{0, 3}, {7, 1}, {10, 1}}},
        {"a match at the very end",         u"xxab", u"ab", u"c", 2, {}, {{2, 2}}},
        {"bookmarked line with a match",    u"a\na\na\n", u"a", u"b", 1, {2}, {{0, 1}, {2, 1}, {4, 1}}},
        {"bookmarked line without a match", u"a\nzz\na", u"a", u"bb", 1, {2}, {{0, 1}, {5, 1}}},
        {"bookmark after the last match",   u"a a\nzz", u"a", u"b", 1, {4}, {{0, 3}}},
        {"replacement holds the needle",    u"aa", u"a", u"aa", 1, {}, {{0, 2}}},
        {"no match",                        u"abc", u"z", u"y", 4, {}, {}},
    };
    // clang-format on

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Searched once, in the original text, so a replacement holding the needle is not replaced
        // again: "aa" becomes "aaaa".
        const auto matches = occurrences(c.text, c.needle);
        const auto edits = batched(c.text, matches, c.replacement, c.maximumEdits, c.separations);
        EXPECT_EQ(edits.ranges, c.expectedRanges);
        // `applied` indexes the replacements by range, so a mismatch has to stop the test here.
        ASSERT_EQ(edits.replacements.size(), edits.ranges.size());
        // Whatever the batching, the text is the one replacing match by match gives.
        std::u16string expected = c.text;
        for (size_t i = matches.size(); i-- > 0;) {
            expected.replace(static_cast<size_t>(matches[i].location), static_cast<size_t>(matches[i].length),
                             c.replacement);
        }
        EXPECT_EQ(utf8(applied(c.text, edits)), utf8(expected));
    }
}

TEST(TextReplacement, ALargeTextWithManyMatchesChangesInAFewEdits)
{
    std::u16string text;
    for (int i = 0; i < 20'000; ++i) {
        text += u"function f" + utf16(std::to_string(i)) + u"() {}\n";
    }
    const auto matches = occurrences(text, u"function");
    const auto edits = batched(text, matches, u"fn", 16);
    EXPECT_LE(edits.ranges.size(), 16u);
    std::u16string expected;
    for (int i = 0; i < 20'000; ++i) {
        expected += u"fn f" + utf16(std::to_string(i)) + u"() {}\n";
    }
    // Compared inside EXPECT_TRUE, so a failure does not print both long texts.
    EXPECT_TRUE(applied(text, edits) == expected);
}

TEST(TextReplacement, PositionsFollowTheReplacements)
{
    // Matches [2, 5) and [10, 13) of a 20-unit text, each replaced by one unit.
    const std::vector<TextRange> matches{{2, 3}, {10, 3}};
    // Each replacement drops two units: 6 moves to 4 and 20, behind both, to 16. A match's start
    // maps to the start of its replacement, and a place inside it to the replacement's end, so 11
    // gives 10 - 2 + 1 = 9.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0}, {2, 2}, {3, 3}, {5, 3}, {6, 4}, {10, 8}, {11, 9}, {13, 9}, {20, 16},
    };
    for (const auto &[before, after] : cases) {
        EXPECT_EQ(remap(before, matches, 1), after) << before;
    }
    EXPECT_EQ(remap(7, {}, 1), 7);
}
