/*
 * Checks how bookmarks are added, restored, moved by edits, titled and compared. Most tests go
 * through Fixture, which keeps a text, its line table and a BookmarkList in step. Calls that
 * change the list fill `previous` or `changed`, and compare(previous) then tells what differs from
 * the earlier state. Lines count from 1, while edit locations count UTF-16 units from 0.
 */
#include "TextEditor/BookmarkList.h"

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// A text with its line table and bookmarks, edited the way the viewer edits: replace, then move the bookmarks.
struct Fixture
{
    std::u16string text;
    TextLineStarts lines;
    BookmarkList list;

    explicit Fixture(std::u16string initial)
        : text(std::move(initial))
        , lines(text)
    {}

    // The result is dereferenced unchecked, so the line must exist in the current text.
    std::string add(int64_t line)
    {
        std::vector<Bookmark> previous;
        bool changed = false;
        return *list.addBookmark(line, &lines, previous, changed);
    }

    void replace(int64_t location, int64_t length, std::u16string_view with)
    {
        // The old line starts must be taken before rebuild() replaces them, because
        // moveBookmarks() needs the tables from both sides of the edit. The length difference it
        // gets is negative for a deletion: removing 3 units and inserting none gives -3.
        const auto previous = lines.starts();
        text.replace(static_cast<size_t>(location), static_cast<size_t>(length), with);
        lines.rebuild(text);
        list.moveBookmarks(location, length, static_cast<int64_t>(with.size()) - length,
                           static_cast<int64_t>(text.size()), previous, lines);
    }
};

} // namespace

TEST(BookmarkList, AddRemoveAndPublish)
{
    Fixture f(u"one\ntwo\nthree");
    std::vector<Bookmark> previous;
    bool changed = false;
    const auto id = f.list.addBookmark(2, &f.lines, previous, changed);
    ASSERT_TRUE(id);
    EXPECT_TRUE(changed);
    EXPECT_EQ(f.list.compare(previous).stateChanged, true);
    // Adding to a line that already has a saved bookmark returns the existing id and reports no
    // change.
    EXPECT_EQ(f.list.addBookmark(2, &f.lines, previous, changed), id);
    EXPECT_FALSE(changed);
    EXPECT_EQ(f.list.addBookmark(4, &f.lines, previous, changed), std::nullopt);
    EXPECT_EQ(f.list.addBookmark(1, nullptr, previous, changed), std::nullopt);
    EXPECT_EQ(f.list.savedBookmarks().front().markFrame, Color::systemBlue());

    // A temporary arrow on the same line does not count as the line's bookmark.
    const auto arrow = f.list.setTemporaryArrow(std::nullopt, 2, Color::systemGreen(), {}, {}, &f.lines, changed);
    ASSERT_TRUE(arrow);
    EXPECT_EQ(f.list.bookmarks().size(), 2u);
    // Passing an id without a line removes the arrow with that id. A saved bookmark's id removes
    // nothing, so the count stays at 2 until the arrow's own id is given.
    EXPECT_EQ(f.list.setTemporaryArrow(*id, std::nullopt, {}, {}, {}, &f.lines, changed), std::nullopt);
    EXPECT_EQ(f.list.bookmarks().size(), 2u) << "a saved bookmark's id never matches an arrow";
    EXPECT_EQ(f.list.setTemporaryArrow(arrow, std::nullopt, {}, {}, {}, &f.lines, changed), std::nullopt);
    EXPECT_EQ(f.list.bookmarks().size(), 1u);

    EXPECT_TRUE(f.list.removeBookmark(*id, previous));
    EXPECT_TRUE(f.list.bookmarks().empty());

    // The repeated 3 is folded into one bookmark, 9 is dropped because the text has three lines,
    // and the result comes out in line order.
    f.list.restoreBookmarks({3, 1, 3, 9}, &f.lines, previous);
    EXPECT_EQ(f.list.bookmarkedLines(), (std::vector<int64_t>{1, 3}));
    f.list.restoreBookmarks({1, 3}, &f.lines, previous);
    const auto published = f.list.compare(previous);
    EXPECT_FALSE(published.stateChanged);
    EXPECT_FALSE(published.bookmarksChanged);
}

TEST(BookmarkList, FollowsEdits)
{
    struct Case
    {
        const char *name;
        std::u16string text;
        int64_t line;
        int64_t location, length;
        std::u16string with;
        std::vector<int64_t> expected;
    };

    // clang-format off
    const Case cases[] = {
        {"break at the start of the line",   u"a\nbc\nd", 2, 2, 0, u"\n",  {3}},
        {"typing inside the line",           u"a\nbc\nd", 2, 3, 0, u"x",   {2}},
        {"line with its break deleted",      u"a\nbc\nd", 2, 2, 3, u"",    {}},
        {"line below moves up",              u"a\nbc\nd", 3, 2, 3, u"",    {2}},
        {"break before the line deleted",    u"a\nbc\nd", 2, 1, 1, u"",    {1}},
        {"whole text of several lines",      u"a\nbc\nd", 1, 0, 6, u"x\ny", {}},
        {"whole text of one line",           u"abc",      1, 0, 3, u"x\ny", {1}},
        {"insert into empty text",           u"",         1, 0, 0, u"x\ny", {2}},
        {"last line kept: deletion inside",  u"a\nbc",    2, 3, 1, u"",    {2}},
        {"last line removed",                u"a\nbc",    2, 1, 3, u"",    {}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.text);
        f.add(c.line);
        f.replace(c.location, c.length, c.with);
        EXPECT_EQ(f.list.bookmarkedLines(), c.expected);
    }
}

TEST(BookmarkList, JoinedLinesKeepOneSavedBookmark)
{
    Fixture f(u"a\nb\nc");
    const auto first = f.add(1);
    f.add(2);
    bool changed = false;
    f.list.setTemporaryArrow(std::nullopt, 2, Color::systemGreen(), {}, {}, &f.lines, changed);
    f.replace(1, 1, u""); // join lines 1 and 2
    ASSERT_EQ(f.list.savedBookmarks().size(), 1u);
    EXPECT_EQ(f.list.savedBookmarks().front().id, first);
    EXPECT_EQ(f.list.bookmarks().size(), 2u) << "the arrow may share the line";
}

// A bookmark whose line lies outside the previous line table is dropped instead of reading past the table.
TEST(BookmarkList, LineOutsideThePreviousTableIsDropped)
{
    Fixture f(u"a\nb");
    f.add(2);
    auto anchored = f.list.anchored();
    // addBookmark() refuses a line outside the text, so the stale line is written straight into
    // the anchored entries.
    anchored.front().bookmark.line = 7;
    f.list.setAnchored(anchored);
    f.replace(0, 0, u"x");
    EXPECT_TRUE(f.list.bookmarks().empty());
}

TEST(BookmarkList, Titles)
{
    const std::u16string exact(255, u'x');
    std::u16string longer(250, u'x');
    longer += u"\u00e9\u00e9\u00e9"; // 256 bytes: the cut must not split a two-byte character
    EXPECT_EQ(bookmarkTitle(3, std::u16string(u"  \t")), "3: (blank)");
    EXPECT_EQ(bookmarkTitle(3, std::nullopt), "3: (blank)");
    EXPECT_EQ(bookmarkTitle(4, std::u16string(u"  let x  ")), "4: let x");
    EXPECT_EQ(bookmarkTitle(5, exact), "5: " + std::string(255, 'x'));
    // The limit of 255 bytes covers the text and the ellipsis but not the "6: " prefix: 250 + 2
    // for one é + 3 for the ellipsis is exactly 255, and a second é would make 257.
    const auto cut = bookmarkTitle(6, longer);
    EXPECT_EQ(cut, "6: " + std::string(250, 'x') + "\xC3\xA9" + "…");
}

TEST(Bookmark, IdentityAndEquality)
{
    const Bookmark a(1, true);
    const Bookmark b(1, true);
    // Equal arguments do not make equal bookmarks: each construction has its own identity, which a
    // copy shares. Equality also covers the look, so changing the fill of the copy makes it
    // differ.
    EXPECT_NE(a, b);
    Bookmark copy = a;
    EXPECT_EQ(copy, a);
    copy.markFill = Color::systemGray();
    EXPECT_NE(copy, a);
}
