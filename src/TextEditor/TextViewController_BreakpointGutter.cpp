/*
 * Presents the saved bookmarks as breakpoints. It keeps no state of its own: the list is built
 * afresh on each call, and an observer takes over the bookmark callbacks.
 */
#include "TextEditor/TextViewController.h"

#include <algorithm>

#include "TextEditor/TextLineNumberRuler.h"
#include "TextEditor/TextViewControllerPrivate.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

std::vector<BreakpointGutter::Breakpoint> TextViewController::breakpoints() const
{
    std::vector<Breakpoint> result;
    for (const auto &bookmark : savedBookmarks()) {
        result.push_back({bookmark.id, bookmark.line});
    }
    // The stable sort keeps entries on the same line in their saved order.
    std::stable_sort(result.begin(), result.end(), [](const auto &a, const auto &b) { return a.line < b.line; });
    return result;
}

bool TextViewController::revealBreakpointLine(int64_t line)
{
    const auto start = gutter() ? gutter()->lineStart(line) : std::nullopt;
    if (!start || !m->textView->is_visible() || !m->textView->get_mapped()) {
        return false;
    }
    revealTextOffset(*start);
    return true;
}

void TextViewController::observeBreakpoints(std::function<void()> changed, std::function<void()> edited)
{
    // There is one slot for each callback, so a second observer replaces the first.
    bookmarksDidChange = std::move(changed);
    bookmarkTextDidEdit = std::move(edited);
}

} // namespace quorvel
