/*
 * Keeps the bookmark list, the gutter that shows it and the owner's callbacks in step. A change
 * goes to the list first, with the gutter's line table if there is a gutter, and the state before
 * it is kept aside. publishBookmarks then updates the gutter and compares old with new to choose
 * the callbacks to run. Changes to a mark's colours or to the temporary arrow stop at the gutter
 * and reach no callback.
 */
#include "TextEditor/TextViewController.h"

#include "TextEditor/TextLineNumberRuler.h"
#include "TextEditor/TextViewControllerPrivate.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

std::optional<std::string> TextViewController::addBookmark(int64_t line)
{
    std::vector<Bookmark> previous;
    bool changed = false;
    const auto id = m->bookmarks.addBookmark(line, gutter() ? &gutter()->lines() : nullptr, previous, changed);
    if (changed) {
        publishBookmarks(previous);
    }
    return id;
}

void TextViewController::removeBookmark(const std::string &id)
{
    std::vector<Bookmark> previous;
    if (m->bookmarks.removeBookmark(id, previous)) {
        publishBookmarks(previous);
    }
}

void TextViewController::toggleBookmark(int64_t line)
{
    // Returning right after the removal ends the walk over a list that has just changed, and keeps
    // addBookmark below from putting the line straight back.
    for (const auto &bookmark : m->bookmarks.savedBookmarks()) {
        if (bookmark.line == line) {
            removeBookmark(bookmark.id);
            return;
        }
    }
    addBookmark(line);
}

void TextViewController::setBookmarkMark(const std::string &id, std::optional<Color> fill, std::optional<Color> frame)
{
    if (m->bookmarks.setBookmarkMark(id, fill, frame) && gutter()) {
        gutter()->setBookmarks(m->bookmarks.bookmarks());
    }
}

std::optional<std::string> TextViewController::setTemporaryArrow(const std::optional<std::string> &id,
                                                                 std::optional<int64_t> line, std::optional<Color> fill,
                                                                 std::optional<Color> frame,
                                                                 std::optional<Color> numberColor)
{
    bool changed = false;
    auto result = m->bookmarks.setTemporaryArrow(id, line, fill, frame, numberColor,
                                                 gutter() ? &gutter()->lines() : nullptr, changed);
    if (changed && gutter()) {
        gutter()->setBookmarks(m->bookmarks.bookmarks());
    }
    return result;
}

void TextViewController::restoreBookmarks(const std::vector<int64_t> &lines)
{
    std::vector<Bookmark> previous;
    m->bookmarks.restoreBookmarks(lines, gutter() ? &gutter()->lines() : nullptr, previous);
    publishBookmarks(previous);
}

void TextViewController::publishBookmarks(const std::vector<Bookmark> &previous)
{
    // The gutter is updated before the callbacks run, so an owner that looks at it from a callback
    // finds it in agreement with the list.
    if (gutter()) {
        gutter()->setBookmarks(m->bookmarks.bookmarks());
    }
    const auto published = m->bookmarks.compare(previous);
    if (published.stateChanged && bookmarkStateDidChange) {
        bookmarkStateDidChange();
    }
    if (published.bookmarksChanged && bookmarksDidChange) {
        bookmarksDidChange();
    }
}

void TextViewController::moveBookmarks(const TextBufferAdapter::Edit &edit, const std::vector<int64_t> &previousStarts)
{
    if (!gutter()) {
        return;
    }
    // A copy, because the list is about to change in place and publishBookmarks needs the earlier
    // state to compare with.
    const auto previous = m->bookmarks.savedBookmarks();
    // The list gets the old length and the growth: replacing 3 units by 5 passes 3 and +2, and a
    // pure deletion of 3 passes 3 and -3.
    m->bookmarks.moveBookmarks(edit.location, edit.oldLength(), edit.newLength() - edit.oldLength(),
                               m->adapter.length(), previousStarts, gutter()->lines());
    // Runs for each edit that gets this far, even if no bookmark moved, and ahead of the callbacks
    // in publishBookmarks.
    if (bookmarkTextDidEdit) {
        bookmarkTextDidEdit();
    }
    publishBookmarks(previous);
}

void TextViewController::selectBookmark(int64_t line)
{
    // Looked up before anything else, so a line without a range leaves focus, selection and
    // scrolling alone.
    const auto range = gutter() ? gutter()->contentsRangeOfLine(line) : std::nullopt;
    if (!range) {
        return;
    }
    viewerReceiveFocus(true);
    m->adapter.selectRange(*range, false);
    revealTextOffset(range->location);
}

std::string TextViewController::bookmarkTitle(int64_t line) const
{
    return quorvel::bookmarkTitle(line, gutter() ? gutter()->textAtLine(line) : std::nullopt);
}

} // namespace quorvel
