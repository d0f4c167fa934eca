#include "TextEditor/TextDisplayBreaks.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Platform/UTF16.h"
#include "TextEditor/TextOffsetMap.h"

using namespace quorvel;

namespace {

std::u16string repeated(std::u16string_view unit, size_t length)
{
    std::u16string text;
    while (text.size() < length) {
        text += unit;
    }
    return text;
}

// Breaks for the whole of `text`, as a viewer receiving it gets them.
TextDisplayBreaks breaksFor(std::u16string_view text)
{
    TextDisplayBreaks breaks;
    breaks.assign(breaks.missingBreaks(text, 0, static_cast<int64_t>(text.size())));
    return breaks;
}

// The longest stretch between two paragraph ends as the buffer holds them (delimiters and breaks).
int64_t longestParagraph(std::u16string_view text, const TextDisplayBreaks &breaks)
{
    int64_t longest = 0;
    int64_t start = 0;
    size_t next = 0;
    for (int64_t i = 0; i <= static_cast<int64_t>(text.size()); ++i) {
        const bool atBreak = next < breaks.positions().size() && breaks.positions()[next] == i;
        if (atBreak || i == static_cast<int64_t>(text.size()) ||
            TextDisplayBreaks::endsParagraph(text[static_cast<size_t>(i)])) {
            longest = std::max(longest, i - start);
            start = atBreak ? i : i + 1;
            next += atBreak ? 1 : 0;
        }
    }
    return longest;
}

} // namespace

TEST(TextDisplayBreaks, OnlyParagraphsLongerThanTheLongestPieceAreBroken)
{
    const auto limit = static_cast<size_t>(TextDisplayBreaks::longestPiece);

    struct Case
    {
        const char *name;
        std::u16string text;
        bool broken;
    };

    const std::u16string code = repeated(u"if(a>b){return x+y;}else{f(1,2);}", limit + 1);
    const Case cases[] = {
        {"short lines", repeated(u"var a = 1;\n", 5 * limit), false},
        {"one line of exactly the limit", code.substr(0, limit), false},
        {"the limit in CR LF lines", repeated(code.substr(0, limit) + u"\r\n", 3 * limit), false},
        {"one unit more", code, true},
        {"a long line among short ones", u"a\nb\r\n" + code + code + u"\nc", true},
        // U+2028 does not end a paragraph in the buffer.
        {"line separators", repeated(u"ab\u2028", limit + 3), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto breaks = breaksFor(c.text);
        EXPECT_EQ(!breaks.empty(), c.broken);
        EXPECT_LE(longestParagraph(c.text, breaks), TextDisplayBreaks::longestPiece);
        for (const int64_t position : breaks.positions()) {
            EXPECT_TRUE(TextDisplayBreaks::canBreakBefore(c.text, position)) << position;
        }
    }
}

TEST(TextDisplayBreaks, BreaksFallAfterSeparatorsAndBetweenCharacters)
{
    const auto length = static_cast<size_t>(3 * TextDisplayBreaks::longestPiece);

    struct Case
    {
        const char *name;
        std::u16string text;
        std::u16string_view allowedBefore; // a break follows one of these units, or anything when empty
        std::u16string_view neverAfter;    // a break never precedes one of these units
    };

    const Case cases[] = {
        {"minified code", repeated(u"function f(a,b){return a*b+g(a)}", length), u",;{}()[]", u""},
        {"prose", repeated(u"lorem ipsum dolor ", length), u" ", u" "},
        {"one letter", repeated(u"x", length), u"", u""},
        // Units per repetition that do not divide the piece length, so that a plain cut would split a character.
        {"astral characters", repeated(u"a\U0001F600", length), u"", u"\xDE00"},
        {"combining accents", repeated(u"e\u0301\u0302", length), u"", u"\u0301\u0302"},
        {"joined emoji", repeated(u"x\U0001F469\u200D\U0001F4BB", length), u"", u"\u200D\xDC69\xDCBB"},
        {"Hangul jamo", repeated(u"\u1100\u1161\u11A8", length), u"", u"\u1161\u11A8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto breaks = breaksFor(c.text);
        ASSERT_FALSE(breaks.empty());
        EXPECT_LE(longestParagraph(c.text, breaks), TextDisplayBreaks::longestPiece);
        int64_t previous = 0;
        for (const int64_t position : breaks.positions()) {
            const auto at = static_cast<size_t>(position);
            if (!c.allowedBefore.empty()) {
                EXPECT_NE(c.allowedBefore.find(c.text[at - 1]), std::u16string_view::npos) << position;
            }
            EXPECT_EQ(c.neverAfter.find(c.text[at]), std::u16string_view::npos) << position;
            EXPECT_NE(c.text[at - 1], u'\u200D') << position;
            // Pieces keep close to their intended length.
            EXPECT_GE(position - previous, TextDisplayBreaks::pieceLength / 2) << position;
            previous = position;
        }
    }
    // Nothing but combining marks: no place between characters, so the piece is cut anyway.
    const auto marks = breaksFor(repeated(u"\u0301", length));
    EXPECT_FALSE(marks.empty());
}

TEST(TextDisplayBreaks, OffsetsBetweenTextAndBuffer)
{
    // Breaks before "b" (UTF-16 offset 3) and before "d" (7): the buffer holds the characters
    // a 😀 | b c 😁 | d (| is a break).
    const std::u16string text = u"a\U0001F600bc\U0001F601d";
    TextOffsetMap offsets;
    offsets.rebuild(text);
    TextDisplayBreaks breaks;
    breaks.assign({3, 7});

    struct Case
    {
        int64_t utf16;
        int64_t buffer;
    };

    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 5}, {7, 7}, {8, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.utf16);
        // A text offset where a break stands lies after the break.
        EXPECT_EQ(breaks.bufferOffset(c.utf16, offsets), c.buffer);
        EXPECT_EQ(breaks.utf16Offset(c.buffer, offsets), c.utf16);
    }
    // The places just before the breaks are the same text offsets.
    EXPECT_TRUE(breaks.isBreakAt(2, offsets));
    EXPECT_EQ(breaks.utf16Offset(2, offsets), 3);
    EXPECT_TRUE(breaks.isBreakAt(6, offsets));
    EXPECT_EQ(breaks.utf16Offset(6, offsets), 7);
    EXPECT_FALSE(breaks.isBreakAt(3, offsets));
    EXPECT_EQ(breaks.breaksBefore(2, offsets), 0u);
    EXPECT_EQ(breaks.breaksBefore(3, offsets), 1u);
    EXPECT_EQ(breaks.breaksBefore(8, offsets), 2u);

    // Round trips over a longer text with many breaks.
    const std::u16string line = repeated(u"ab\U0001F600c,", static_cast<size_t>(5 * TextDisplayBreaks::longestPiece));
    offsets.rebuild(line);
    const auto many = breaksFor(line);
    for (int64_t utf16 = 0; utf16 <= static_cast<int64_t>(line.size()); utf16 += 7) {
        if ((line[static_cast<size_t>(std::max<int64_t>(utf16, 1) - 1)] & 0xFC00) == 0xD800) {
            continue; // inside a pair
        }
        EXPECT_EQ(many.utf16Offset(many.bufferOffset(utf16, offsets), offsets), utf16);
    }
}

TEST(TextDisplayBreaks, EditsLeaveBreaksToCheckAndParagraphsToBreak)
{
    const auto piece = TextDisplayBreaks::pieceLength;
    std::u16string text = repeated(u"abcd,", static_cast<size_t>(3 * TextDisplayBreaks::longestPiece));
    auto breaks = breaksFor(text);
    ASSERT_GE(breaks.positions().size(), 3u);
    const int64_t first = breaks.positions()[0];
    const int64_t second = breaks.positions()[1];

    // A line end typed just before a break leaves it beside a paragraph end; a second break at one place, or
    // one at the end of the text, never stands.
    text.insert(static_cast<size_t>(first), u"\n");
    breaks.shift(0, 1);
    EXPECT_EQ(breaks.invalidBreaks(text, first, first + 1), std::vector<size_t>{0});
    EXPECT_TRUE(breaks.invalidBreaks(text, second + 1, second + 1).empty());
    breaks.insert(second + 1);
    EXPECT_EQ(breaks.invalidBreaks(text, second + 1, second + 1), std::vector<size_t>{2});
    breaks.erase(2, 3);
    breaks.erase(0, 1);

    // The paragraph around an edit reaches from the delimiter or break before it to the one after it.
    EXPECT_EQ(breaks.paragraphsAround(text, first + 5, first + 5), (TextRange{first + 1, second + 1 - first - 1}));

    // A paragraph that grew past the limit needs one more break, and only that one.
    const std::u16string inserted = repeated(u"xyz;", static_cast<size_t>(piece * 2));
    text.insert(static_cast<size_t>(first + 10), inserted);
    breaks.shift(0, static_cast<int64_t>(inserted.size()));
    const auto around = breaks.paragraphsAround(text, first + 10, first + 10 + static_cast<int64_t>(inserted.size()));
    const auto added = breaks.missingBreaks(text, around.location, around.end());
    ASSERT_FALSE(added.empty());
    for (const int64_t position : added) {
        EXPECT_GT(position, around.location);
        EXPECT_LT(position, around.end());
        breaks.insert(position);
    }
    EXPECT_LE(longestParagraph(text, breaks), TextDisplayBreaks::longestPiece);
    EXPECT_TRUE(breaks.missingBreaks(text, 0, static_cast<int64_t>(text.size())).empty());
}
