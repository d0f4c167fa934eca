/*
 * Checks the indentation edits on plain strings and offsets, with no text view. The edit functions
 * return an optional edit, a list of ranges with a replacement for each, which `applied` turns
 * into the new text so that a case can compare whole strings. `remap` carries an offset in the old
 * text over the same edit, and the backspace check gets only a range to delete.
 */
#include "TextEditor/IndentationEdits.h"

#include <gtest/gtest.h>

#include "Platform/UTF16.h"

using namespace quorvel;
using namespace quorvel::IndentationEdits;

namespace {

std::u16string shifted(std::u16string_view text, std::vector<TextRange> selection, std::u16string_view unit,
                       bool backtab)
{
    bool handled = false;
    const auto edit = shiftLines(text, selection, unit, backtab, handled);
    return edit ? applied(text, *edit) : std::u16string(u"<none>");
}

} // namespace

TEST(IndentationEdits, TabAndShiftTab)
{
    struct Case
    {
        const char *name;
        std::u16string text;
        // Start and length in UTF-16 units: {4, 7} runs from offset 4 to 11, so it touches l2, l3
        // and l4.
        std::vector<TextRange> selection;
        std::u16string unit;
        bool backtab;
        std::u16string expected;
    };

    // clang-format off
    const Case cases[] = {
        {"middle of 2 to middle of 4", u"l1\nl2\nl3\nl4\nl5", {{4, 7}}, u"\t", false, u"l1\n\tl2\n\tl3\n\tl4\nl5"},
        {"ends at a line start",       u"a\nb\nc", {{0, 2}}, u"\t", false, u"\ta\nb\nc"},
        {"two ranges on one line",     u"abcd\nx", {{0, 1}, {2, 1}}, u"  ", false, u"  abcd\nx"},
        {"backtab tab unit",           u"\t\ta\n  b", {{0, 6}}, u"\t", true, u"\ta\nb"},
        {"backtab four spaces",        u"  a\n\t\tb", {{0, 6}}, u"    ", true, u"a\n\tb"},
        {"backtab nothing to remove",  u"a\nb", {{0, 3}}, u"\t", true, u"a\nb"},
        {"CR LF lines",                u"a\r\nb", {{0, 4}}, u"\t", false, u"\ta\r\n\tb"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8(shifted(c.text, c.selection, c.unit, c.backtab)), utf8(c.expected));
    }

    // Starts as the opposite of what the first call must store, so the check fails if `shiftLines`
    // leaves the flag alone; the second call then has to turn it back to true.
    bool handled = true;
    EXPECT_EQ(shiftLines(u"abc", {{1, 0}}, u"\t", false, handled), std::nullopt);
    EXPECT_FALSE(handled) << "a caret is left to the text view";
    EXPECT_EQ(shiftLines(u"abc", {{2, 5}}, u"\t", false, handled), std::nullopt);
    EXPECT_TRUE(handled) << "a range outside the text is handled without a change";
}

TEST(IndentationEdits, RemapKeepsSelectionOnTheSameText)
{
    const std::u16string text = u"l1\nl2\nl3\nl4\nl5";
    bool handled = false;
    const auto edit = *shiftLines(text, {{4, 7}}, u"\t", false, handled);
    // The selection starts at "2" of l2 and ends after "l" of l4.
    EXPECT_EQ(remap(4, edit), 5);
    // Three tabs go in at or before offset 11, one each for l2, l3 and l4, hence 14.
    EXPECT_EQ(remap(11, edit), 14);
    // A caret at a line start, or inside replaced indentation, lands after the new indentation.
    const IndentationEdit replace{{{3, 2}}, {u"\t"}};
    EXPECT_EQ(remap(3, replace), 4);
    EXPECT_EQ(remap(4, replace), 4);
    // Past the replaced range an offset moves by the difference in length: 9 - 2 + 1 = 8.
    EXPECT_EQ(remap(9, replace), 8);
}

// A line above with text passes on its whole prefix, but one of only blanks passes on a level
// less: two tabs leave one, and four spaces leave none with a four-space unit but two with a tab
// unit.
TEST(IndentationEdits, PlainTextReturn)
{
    struct Case
    {
        const char *name;
        std::u16string text; // after the Return, caret at `caret`
        int64_t caret;
        std::u16string unit;
        std::u16string expected;
    };

    // clang-format off
    const Case cases[] = {
        {"copies the prefix",            u"    word\n", 9, u"\t", u"    word\n    "},
        {"blank line, four-space unit",  u"    \n", 5, u"    ", u"<none>"},
        {"blank line, tab unit",         u"    \n", 5, u"\t", u"    \n  "},
        {"blank tab line",               u"\t\t\n", 3, u"\t", u"\t\t\n\t"},
        {"moved space is replaced",      u"    one\n two", 8, u"\t", u"    one\n    two"},
        {"caret before text on new line", u"\nabc", 1, u"\t", u"<none>"},
        {"first line",                   u"abc", 0, u"\t", u"<none>"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto edit = plainTextIndent(c.text, {c.caret, 0}, c.unit);
        EXPECT_EQ(utf8(edit ? applied(c.text, *edit) : u"<none>"), utf8(c.expected));
    }
    // Return at the start of a line of only blanks: the blanks leave the new line.
    const std::u16string text = u"x\n\n   ";
    // The line above is empty, so the three blanks from offset 3 are replaced by nothing, which
    // still counts as an edit.
    const auto edit = plainTextIndent(text, {3, 0}, u"\t");
    ASSERT_TRUE(edit);
    EXPECT_EQ(utf8(applied(text, *edit)), utf8(u"x\n\n"));
}

TEST(IndentationEdits, IndentsToLevels)
{
    IndentsRequest request;
    request.indents = {0, 1, 1, 0};
    const std::u16string text = u"a {\n\tb\r\n  c\n}";
    const auto edit = indentsEdit(text, request, u"\t");
    ASSERT_TRUE(edit);
    EXPECT_EQ(utf8(applied(text, *edit)), utf8(u"a {\n\tb\r\n\tc\n}"));
    // The second line already has its tab, so only the two spaces before "c" are replaced.
    EXPECT_EQ(edit->ranges.size(), 1u);

    request.indents = {0, 1, 1, 0, 0};
    EXPECT_EQ(indentsEdit(text, request, u"\t"), std::nullopt) << "more levels than lines";
    request.indents = {0, 41, 1, 0};
    EXPECT_EQ(indentsEdit(text, request, u"\t"), std::nullopt) << "a level over 40 changes nothing anywhere";
    request.indents = {0, 1, 2, 0};
    // Offset 8 is the start of the "  c" line, the only one whose prefix differs from its level.
    request.keepingPrefixes = {8};
    EXPECT_EQ(indentsEdit(text, request, u"\t"), std::nullopt) << "kept line, nothing else to change";

    // After a Return only the caret's line (and the line above, with a return prefix) may change.
    IndentsRequest afterReturn;
    // The second line asks for level 1 too but must stay as it is, since the caret at 6 is on the
    // third.
    afterReturn.indents = {0, 1, 1};
    afterReturn.afterReturnOnly = true;
    const std::u16string typed = u"x\ny {\n";
    afterReturn.returnSelection = TextRange{6, 0};
    const auto returnEdit = indentsEdit(typed, afterReturn, u"  ");
    ASSERT_TRUE(returnEdit);
    EXPECT_EQ(utf8(applied(typed, *returnEdit)), utf8(u"x\ny {\n  "));
    afterReturn.returnSelection = TextRange{3, 0}; // caret after "y": not in leading whitespace
    EXPECT_EQ(indentsEdit(typed, afterReturn, u"  "), std::nullopt);
}

// The expected range takes in the line end before the blank line and all its blanks, wherever the
// caret stands among them; CR LF counts as two units, so {1, 3} covers it and one tab. A line end
// after the blanks stays, and a first line has nothing above to join.
TEST(IndentationEdits, BackspaceJoinsIndentedBlankLine)
{
    struct Case
    {
        std::u16string text;
        int64_t caret;
        std::optional<TextRange> expected;
    };

    // clang-format off
    const Case cases[] = {
        {u"a\n    ", 6, TextRange{1, 5}},
        {u"a\n    ", 2, TextRange{1, 5}},
        {u"a\r\n\t", 4, TextRange{1, 3}},
        {u"a\n  b", 4, std::nullopt},
        {u"    ", 2, std::nullopt},
        {u"a\n\nb", 2, TextRange{1, 1}},
        {u"a\n  \nb", 3, TextRange{1, 3}},
        // Spaces between words of a line are not a line of indentation.
        {u"x\nab  cd", 5, std::nullopt},
        {u"x\n  ab", 2, std::nullopt},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        EXPECT_EQ(indentedBlankLineJoin(c.text, c.caret), c.expected);
    }
}
