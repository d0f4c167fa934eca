/*
 * Checks how a text is divided into lines and how UTF-16 offsets convert to character offsets,
 * both from scratch and after edits. Line starts are compared as lists in which 0 is present even
 * for an empty text, and a terminator adds the offset just behind it. Fixed tables come first;
 * then random edits compare an incrementally updated object with one built from the same text. The
 * offset map is tested likewise: after an edit it must answer like a map rebuilt from the new
 * text.
 */
#include "TextEditor/TextLineStarts.h"

#include <random>

#include <gtest/gtest.h>

#include "Platform/UTF16.h"
#include "TextEditor/TextOffsetMap.h"

using namespace quorvel;

TEST(TextLineStarts, TerminatorsAndLookups)
{
    struct Case
    {
        std::u16string text;
        std::vector<int64_t> starts;
    };

    // clang-format off
    const Case cases[] = {
        {u"", {0}},
        {u"abc\n", {0, 4}},
        {u"a\r\nb", {0, 3}},
        {u"a\rb\nc", {0, 2, 4}},
        {u"a\u0085b\u2028c\u2029", {0, 2, 4, 6}},
        {u"\r\n\r\n", {0, 2, 4}},
        {u"no terminator", {0}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        EXPECT_EQ(TextLineStarts(c.text).starts(), c.starts);
    }

    const std::u16string text = u"abc\n";
    const TextLineStarts lines(text);
    EXPECT_EQ(lines.lineNumber(4), 2);
    EXPECT_EQ(lines.lineNumber(-5), 1);
    // Lines count from 1 and this text has two, so 0 and 3 both lie outside.
    EXPECT_EQ(lines.lineStart(0), std::nullopt);
    EXPECT_EQ(lines.lineStart(3), std::nullopt);
    EXPECT_EQ(lines.contentsRangeOfLine(text, 2), (TextRange{4, 0}));
    EXPECT_EQ(lines.contentsRangeOfLine(text, 1), (TextRange{0, 3}));
    EXPECT_EQ(lines.contentsRangeOfLine(text, 0), std::nullopt);
}

// Lines are found several units at a time: every terminator ends its line wherever it sits in a long run, behind
// units that only look like terminators (tabs, form feeds, U+0084, U+2027) or not; those never end a line.
TEST(TextLineStarts, TerminatorsAtEveryAlignment)
{
    const char16_t terminators[] = {u'\n', u'\r', 0x85, 0x2028, 0x2029};
    const char16_t others[] = {u'\t', 0x0B, 0x0C, 0x0E, 0x84, 0x86, 0xE9, 0x2027, 0x202A};
    for (const bool nearMissBefore : {false, true}) {
        for (size_t at = 0; at < 26; ++at) {
            // Built anew for each position, because the loops below overwrite only text[at]; one
            // unit under test stands there at a time.
            std::u16string text(26, u'x');
            if (nearMissBefore && at > 0) {
                text[at - 1] = u'\t';
            }
            for (const char16_t unit : terminators) {
                text[at] = unit;
                SCOPED_TRACE(testing::Message() << at << " U+" << std::hex << static_cast<int>(unit));
                // With the terminator as the last unit (at = 25) the starts are {0, 26}: an empty
                // line follows at the end of the text.
                EXPECT_EQ(TextLineStarts(text).starts(), (std::vector<int64_t>{0, static_cast<int64_t>(at) + 1}));
                EXPECT_EQ(TextLineStarts::contentsEnd(text, 0), static_cast<int64_t>(at));
            }
            for (const char16_t unit : others) {
                text[at] = unit;
                SCOPED_TRACE(testing::Message() << at << " U+" << std::hex << static_cast<int>(unit));
                EXPECT_EQ(TextLineStarts(text).starts(), std::vector<int64_t>{0});
                EXPECT_EQ(TextLineStarts::contentsEnd(text, 0), 26);
            }
        }
    }
}

// The incremental update must always agree with a full rebuild, CR LF pairs made and split by edits included.
TEST(TextLineStarts, UpdateMatchesRebuild)
{
    std::mt19937 random(7);
    // Half of the eight units are CR or LF, so edits often join or split a pair.
    const std::u16string alphabet = u"ab\r\n\r\n \u2028";
    std::u16string text;
    TextLineStarts lines(text);
    for (int step = 0; step < 4000; ++step) {
        const auto size = static_cast<int64_t>(text.size());
        const int64_t location = size == 0 ? 0 : random() % (size + 1);
        // Removes 0 to 3 units but never past the end: with size 10 and location 8 the modulus is
        // min(3, 4) = 3, giving 0 to 2.
        const int64_t oldLength = (size - location) == 0 ? 0 : random() % std::min<int64_t>(size - location + 1, 4);
        std::u16string inserted;
        for (int64_t n = random() % 4; n > 0; --n) {
            inserted.push_back(alphabet[random() % alphabet.size()]);
        }
        text.replace(static_cast<size_t>(location), static_cast<size_t>(oldLength), inserted);
        // The update reads the text as it stands after the edit, so the string has to change
        // first; `lines` carries over from step to step.
        lines.update(text, location, oldLength, static_cast<int64_t>(inserted.size()));
        ASSERT_EQ(lines.starts(), TextLineStarts(text).starts()) << "step " << step;
    }
}

TEST(TextOffsetMap, AstralCharactersAndEdits)
{
    std::u16string text = u"a\U0001F600b\U0001F601c";
    TextOffsetMap map;
    map.rebuild(text);
    EXPECT_EQ(map.characterOffset(1), 1);
    EXPECT_EQ(map.characterOffset(3), 2); // after the first pair
    // The seven units hold five characters, the pairs at units 1-2 and 4-5.
    EXPECT_EQ(map.characterOffset(2), 1); // between its halves: the pair's start
    EXPECT_EQ(map.characterOffset(7), 5);
    EXPECT_EQ(map.utf16Offset(2), 3);
    EXPECT_EQ(map.utf16Offset(4), 6);
    EXPECT_EQ(map.utf16Offset(5), 7);

    text.replace(0, 3, u"xyz\U0001F602");
    map.replace(0, 3, u"xyz\U0001F602");
    TextOffsetMap fresh;
    fresh.rebuild(text);
    for (int64_t i = 0; i <= static_cast<int64_t>(text.size()); ++i) {
        EXPECT_EQ(map.characterOffset(i), fresh.characterOffset(i)) << i;
    }

    TextOffsetMap plain;
    plain.rebuild(u"plain");
    EXPECT_TRUE(plain.isIdentity());
    EXPECT_EQ(plain.utf16Offset(3), 3);
}
