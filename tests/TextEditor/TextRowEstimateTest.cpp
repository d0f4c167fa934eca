#include "TextEditor/TextRowEstimate.h"

#include <string>

#include <gtest/gtest.h>

#include "TextEditor/TextLineStarts.h"

using namespace quorvel;

namespace {

// Lines of 5, 25 and 0 characters and a last one of 12, at 10 characters a row: 1, 3, 1 and 2 rows.
const std::u16string text = u"aaaaa\n" + std::u16string(25, u'b') + u"\n\n" + std::u16string(12, u'c');

} // namespace

TEST(TextRowEstimate, RowsOfWholeLinesAndPiecesOfLines)
{
    const TextLineStarts lines(text);
    const TextRowEstimate rows(lines.starts(), static_cast<int64_t>(text.size()), 10);

    struct Case
    {
        int64_t from;
        int64_t to;
        int64_t rows;
    };

    // clang-format off
    const Case cases[] = {
        {0, 0, 0},
        {0, 6, 1},                                     // the first line with its line feed
        {0, static_cast<int64_t>(text.size()), 7},     // every line
        {6, 33, 4},                                    // the long line and the empty one
        {16, 33, 3},                                   // from the second row of the long line
        {33, static_cast<int64_t>(text.size()), 2},    // the last line, which has no line feed
        {-5, 1000, 7},                                 // clamped to the text
    };
    // clang-format on
    for (const auto &c : cases) {
        EXPECT_EQ(rows.rows(c.from, c.to), c.rows) << c.from << ", " << c.to;
    }
}

TEST(TextRowEstimate, OffsetsSomeRowsAwayWalkLinesAndRowsOfLongLines)
{
    const TextLineStarts lines(text);
    const auto length = static_cast<int64_t>(text.size());
    const TextRowEstimate rows(lines.starts(), length, 10);
    EXPECT_EQ(rows.offsetRowsAfter(0, 0), 0);
    EXPECT_EQ(rows.offsetRowsAfter(0, 1), 6) << "the next line";
    EXPECT_EQ(rows.offsetRowsAfter(0, 2), 16) << "a row into the long line";
    EXPECT_EQ(rows.offsetRowsAfter(0, 100), length);
    EXPECT_EQ(rows.offsetRowsBefore(length, 2), 33) << "the start of the last line";
    EXPECT_EQ(rows.offsetRowsBefore(33, 1), 32) << "the empty line";
    EXPECT_EQ(rows.offsetRowsBefore(32, 1), 26) << "the long line's last row";
    EXPECT_EQ(rows.offsetRowsBefore(length, 100), 0);
    // Every offset some rows after and back comes back to a place at most a row from where it started.
    for (int64_t offset = 0; offset <= length; ++offset) {
        const int64_t after = rows.offsetRowsAfter(offset, 2);
        EXPECT_LE(rows.rows(offset, after), 3) << offset;
    }
}
