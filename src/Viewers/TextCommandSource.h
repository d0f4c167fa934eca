#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// What the application's Bookmarks and Indentation commands ask of a window's own text viewer. The text viewer
// implements it; menu tests use fakes. Main thread only.
class TextCommandSource
{
public:
    struct SavedBookmark
    {
        std::string id; // the bookmark's identifier, carried by its menu item
        int64_t line;   // 1-based

        bool operator==(const SavedBookmark &) const = default;
    };

    virtual ~TextCommandSource() = default;

    // The saved bookmarks in ascending line order.
    virtual std::vector<SavedBookmark> savedBookmarkEntries() const = 0;
    // The line number, ": " and the line's trimmed text (": (blank)" for an empty one), cut at 255 bytes.
    virtual std::string bookmarkTitle(int64_t line) const = 0;
    // Selects the line's text and scrolls it into view; nothing for a line that does not exist.
    virtual void selectBookmark(int64_t line) = 0;

    virtual bool supportsIndentation() const = 0;
    virtual bool isEditable() const = 0;
    virtual void formatEntireFile() = 0;
    virtual void formatSelection() = 0;

    // The viewer's view is in a window and neither it nor an ancestor is hidden.
    virtual bool isShownInWindow() const = 0;
};

} // namespace quorvel
