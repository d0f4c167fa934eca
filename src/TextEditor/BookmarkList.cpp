/*
 * Holds saved bookmarks and temporary arrows in one list, each with a text offset beside its line
 * number. Placing an entry takes the offset from the gutter's line table; after an edit,
 * moveBookmarks shifts the offsets first and derives the line numbers from them. The saved list
 * from before a change goes to compare, which tells the owner what to announce. moveBookmarks does
 * not hand that list back, so its caller must take savedBookmarks beforehand.
 */
#include "TextEditor/BookmarkList.h"

#include <algorithm>
#include <set>

#include "Platform/UTF16.h"

namespace quorvel {

std::vector<Bookmark> BookmarkList::bookmarks() const
{
    std::vector<Bookmark> result;
    result.reserve(m_anchored.size());
    for (const auto &entry : m_anchored) {
        result.push_back(entry.bookmark);
    }
    return result;
}

std::vector<Bookmark> BookmarkList::savedBookmarks() const
{
    std::vector<Bookmark> result;
    for (const auto &entry : m_anchored) {
        if (entry.bookmark.isSaved) {
            result.push_back(entry.bookmark);
        }
    }
    // compare walks two of these lists index by index, so both must be in line order, whatever
    // order the entries were added in.
    std::stable_sort(result.begin(), result.end(),
                     [](const Bookmark &a, const Bookmark &b) { return a.line < b.line; });
    return result;
}

std::vector<int64_t> BookmarkList::bookmarkedLines() const
{
    std::vector<int64_t> result;
    for (const auto &bookmark : savedBookmarks()) {
        result.push_back(bookmark.line);
    }
    return result;
}

// A line that already has a saved bookmark gives back the existing id with `changed` false, which
// keeps saved lines distinct; a temporary arrow there does not count. For a line the table does
// not know, `previous` is left untouched.
std::optional<std::string> BookmarkList::addBookmark(int64_t line, const TextLineStarts *lines,
                                                     std::vector<Bookmark> &previous, bool &changed)
{
    changed = false;
    const auto start = lines ? lines->lineStart(line) : std::nullopt;
    if (!start) {
        return std::nullopt;
    }
    previous = savedBookmarks();
    for (const auto &bookmark : previous) {
        if (bookmark.line == line) {
            return bookmark.id;
        }
    }
    Bookmark bookmark(line, true, {}, {}, {}, Color::systemBlue());
    // Copied before the move below, after which the bookmark's own string can no longer be relied
    // on.
    const auto id = bookmark.id;
    m_anchored.push_back({std::move(bookmark), *start});
    changed = true;
    return id;
}

// The id may also belong to a temporary arrow: it is erased too, and compare then finds no
// difference in the saved bookmarks.
bool BookmarkList::removeBookmark(const std::string &id, std::vector<Bookmark> &previous)
{
    const auto it =
        std::find_if(m_anchored.begin(), m_anchored.end(), [&](const Anchored &a) { return a.bookmark.id == id; });
    if (it == m_anchored.end()) {
        return false;
    }
    previous = savedBookmarks();
    m_anchored.erase(it);
    return true;
}

// Both colours are overwritten, so an absent one clears what was there. The result tells only
// whether the id was found, and compare does not look at colours.
bool BookmarkList::setBookmarkMark(const std::string &id, std::optional<Color> fill, std::optional<Color> frame)
{
    for (auto &entry : m_anchored) {
        if (entry.bookmark.id == id) {
            entry.bookmark.markFill = fill;
            entry.bookmark.markFrame = frame;
            return true;
        }
    }
    return false;
}

// An absent or unknown line removes the arrow. A known line moves and recolours the arrow `id`
// names, or makes a new one when there is none; the new arrow has its own id, not the one passed
// in, so callers must keep the returned value.
std::optional<std::string> BookmarkList::setTemporaryArrow(const std::optional<std::string> &id,
                                                           std::optional<int64_t> line, std::optional<Color> fill,
                                                           std::optional<Color> frame, std::optional<Color> numberColor,
                                                           const TextLineStarts *lines, bool &changed)
{
    changed = false;
    auto found = m_anchored.end();
    if (id) {
        // Saved bookmarks are passed over, so a saved bookmark's id can neither turn it into an
        // arrow nor remove it.
        found = std::find_if(m_anchored.begin(), m_anchored.end(),
                             [&](const Anchored &a) { return a.bookmark.id == *id && !a.bookmark.isSaved; });
    }
    const auto start = (line && lines) ? lines->lineStart(*line) : std::nullopt;
    if (start) {
        changed = true;
        if (found == m_anchored.end()) {
            Bookmark arrow(*line, false, fill, frame, {}, {}, numberColor);
            const auto newId = arrow.id;
            m_anchored.push_back({std::move(arrow), *start});
            return newId;
        }
        // On the same line the offset stays, as edits may have moved it off the line start: typing
        // two units at a start of 10 leaves it at 12.
        if (found->bookmark.line != *line) {
            found->offset = *start;
        }
        found->bookmark.line = *line;
        found->bookmark.arrowFill = fill;
        found->bookmark.arrowFrame = frame;
        found->bookmark.numberColor = numberColor;
        return id;
    }
    if (found != m_anchored.end()) {
        m_anchored.erase(found);
        changed = true;
    }
    return std::nullopt;
}

// Bookmarks on wanted lines survive with their ids and colours, other saved ones go, and temporary
// arrows are untouched. Without a table the removals still happen but nothing is added.
void BookmarkList::restoreBookmarks(const std::vector<int64_t> &lines, const TextLineStarts *table,
                                    std::vector<Bookmark> &previous)
{
    previous = savedBookmarks();
    // The set drops repeated lines, which would otherwise give one line two saved bookmarks.
    const std::set<int64_t> wanted(lines.begin(), lines.end());
    std::erase_if(m_anchored,
                  [&](const Anchored &a) { return a.bookmark.isSaved && !wanted.contains(a.bookmark.line); });
    std::set<int64_t> had;
    for (const auto &bookmark : previous) {
        had.insert(bookmark.line);
    }
    for (const auto line : wanted) {
        if (had.contains(line)) {
            continue;
        }
        const auto start = table ? table->lineStart(line) : std::nullopt;
        if (start) {
            m_anchored.push_back({Bookmark(line, true, {}, {}, {}, Color::systemBlue()), *start});
        }
    }
}

void BookmarkList::moveBookmarks(int64_t location, int64_t removedLength, int64_t changeInLength, int64_t newTextLength,
                                 const std::vector<int64_t> &previousStarts, const TextLineStarts &lines)
{
    const int64_t oldEnd = location + removedLength;
    const int64_t oldTextLength = newTextLength - changeInLength;
    const auto count = static_cast<int64_t>(previousStarts.size());
    std::set<int64_t> seen;
    std::vector<Anchored> kept;
    kept.reserve(m_anchored.size());
    for (auto &entry : m_anchored) {
        const int64_t line = entry.bookmark.line;
        // Every placement and move keeps a line inside the table, but an entry outside it must not read past the
        // table: it is dropped.
        if (line < 1 || line > count) {
            continue;
        }
        const int64_t oldStart = previousStarts[static_cast<size_t>(line - 1)];
        if (removedLength > 0) {
            if (line < count) {
                if (oldStart >= location && oldEnd >= previousStarts[static_cast<size_t>(line)]) {
                    continue; // the line and its terminator lay inside the replaced text
                }
            } else if (location < oldStart && oldEnd >= oldTextLength) {
                // The last line has no following start to test against. It goes only when the
                // removal begins before it, taking the terminator above; a removal from its own
                // start leaves an empty line that keeps its bookmark.
                continue;
            }
        }
        // Offsets before the change stay, those inside collapse to its start, and those at or
        // after its end shift. Replacing 10 to 15 with two units keeps 7, turns 12 into 10 and 15
        // into 12.
        const int64_t offset = entry.offset < oldEnd ? std::min(entry.offset, location) : entry.offset + changeInLength;
        entry.bookmark.line = lines.lineNumber(offset);
        if (entry.bookmark.isSaved) {
            // Joined lines can bring two saved bookmarks together; the first in list order stays.
            // Arrows skip this test because they may share a line.
            if (seen.contains(entry.bookmark.line)) {
                continue;
            }
            seen.insert(entry.bookmark.line);
        }
        entry.offset = offset;
        kept.push_back(std::move(entry));
    }
    m_anchored = std::move(kept);
}

BookmarkList::Published BookmarkList::compare(const std::vector<Bookmark> &previous) const
{
    const auto current = savedBookmarks();
    Published result;
    bool linesDiffer = previous.size() != current.size();
    // Different sizes set both flags at once, so neither loop runs and no index passes the end of
    // the shorter list.
    bool idsDiffer = linesDiffer;
    for (size_t i = 0; !linesDiffer && i < current.size(); ++i) {
        linesDiffer = previous[i].line != current[i].line;
        idsDiffer = idsDiffer || previous[i].id != current[i].id;
    }
    for (size_t i = 0; !idsDiffer && i < current.size(); ++i) {
        idsDiffer = previous[i].id != current[i].id;
    }
    result.stateChanged = linesDiffer;
    result.bookmarksChanged = linesDiffer || idsDiffer;
    return result;
}

// The 255-byte limit covers the line's trimmed text with its ellipsis, not the number in front.
std::string bookmarkTitle(int64_t line, const std::optional<std::u16string> &lineText)
{
    std::u16string_view text = lineText ? std::u16string_view(*lineText) : std::u16string_view();
    const auto isSpace = [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 ||
               c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
               c == 0x205F || c == 0x3000;
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    const std::string number = std::to_string(line);
    if (text.empty()) {
        return number + ": (blank)";
    }
    const std::string whole = utf8(text);
    if (whole.size() <= 255) {
        return number + ": " + whole;
    }
    // Keep whole characters while they and the ellipsis fit in 255 bytes.
    size_t kept = 0;
    size_t i = 0;
    while (i < whole.size()) {
        const auto lead = static_cast<unsigned char>(whole[i]);
        // The lead byte gives the length of the UTF-8 sequence, so none is cut in half. With 3
        // bytes set aside for the ellipsis, 100 three-byte characters are cut to 84, which is 252
        // bytes.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (3 + kept + length > 255) {
            break;
        }
        kept += length;
        i += length;
    }
    return number + ": " + whole.substr(0, kept) + "…";
}

} // namespace quorvel
