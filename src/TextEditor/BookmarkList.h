#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TextEditor/Bookmark.h"
#include "TextEditor/TextLineStarts.h"

namespace quorvel {

// The text viewer's bookmarks, each anchored to a UTF-16 offset so that it follows its line through edits. Saved
// bookmarks have pairwise different lines; temporary arrows may share lines. `lines` is the gutter's line table;
// without one (null) nothing can be placed or moved.
class BookmarkList
{
public:
    struct Anchored
    {
        Bookmark bookmark;
        int64_t offset;
    };

    // What a change did to the saved bookmarks, for the owner's callbacks.
    struct Published
    {
        bool stateChanged = false;     // the saved lines differ
        bool bookmarksChanged = false; // the saved ids or lines differ
    };

    const std::vector<Anchored> &anchored() const { return m_anchored; }

    void setAnchored(std::vector<Anchored> anchored) { m_anchored = std::move(anchored); }

    std::vector<Bookmark> bookmarks() const;
    std::vector<Bookmark> savedBookmarks() const;
    std::vector<int64_t> bookmarkedLines() const;

    // Each gives the saved bookmarks from before the change (for publish) through `previous`.
    std::optional<std::string> addBookmark(int64_t line, const TextLineStarts *lines, std::vector<Bookmark> &previous,
                                           bool &changed);
    bool removeBookmark(const std::string &id, std::vector<Bookmark> &previous);
    bool setBookmarkMark(const std::string &id, std::optional<Color> fill, std::optional<Color> frame);
    // Gives the arrow's id, or absent when it was removed or never made; `changed` tells whether the list changed.
    std::optional<std::string> setTemporaryArrow(const std::optional<std::string> &id, std::optional<int64_t> line,
                                                 std::optional<Color> fill, std::optional<Color> frame,
                                                 std::optional<Color> numberColor, const TextLineStarts *lines,
                                                 bool &changed);
    void restoreBookmarks(const std::vector<int64_t> &lines, const TextLineStarts *table,
                          std::vector<Bookmark> &previous);
    // Moves every bookmark after `removedLength` units at `location` became `location` + (removedLength +
    // changeInLength) units. `previousStarts` are the line starts of the old text, `lines` those of the new one.
    void moveBookmarks(int64_t location, int64_t removedLength, int64_t changeInLength, int64_t newTextLength,
                       const std::vector<int64_t> &previousStarts, const TextLineStarts &lines);

    Published compare(const std::vector<Bookmark> &previous) const;

private:
    std::vector<Anchored> m_anchored;
};

// The Bookmarks menu title of a line whose contents are `lineText` (absent when there is no such line).
std::string bookmarkTitle(int64_t line, const std::optional<std::u16string> &lineText);

} // namespace quorvel
