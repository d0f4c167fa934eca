#include "TextEditor/TextBufferAdapter.h"

#include <algorithm>

#include <gdk/gdk.h>
#include <glibmm/main.h>
#include <gtkmm/texttagtable.h>

#include "Platform/UTF16.h"

namespace quorvel {

TextBufferAdapter::TextBufferAdapter()
    : m_buffer(Gtk::TextBuffer::create())
{
    // Undo belongs to the document's undo manager, never to the buffer.
    gtk_text_buffer_set_enable_undo(m_buffer->gobj(), FALSE);
    m_buffer->signal_insert().connect(sigc::mem_fun(*this, &TextBufferAdapter::onInsertBefore), false);
    m_buffer->signal_insert().connect(sigc::mem_fun(*this, &TextBufferAdapter::onInsertAfter), true);
    m_buffer->signal_erase().connect(sigc::mem_fun(*this, &TextBufferAdapter::onDeleteBefore), false);
    m_buffer->signal_erase().connect(sigc::mem_fun(*this, &TextBufferAdapter::onDeleteAfter), true);
    m_buffer->signal_apply_tag().connect(sigc::mem_fun(*this, &TextBufferAdapter::onApplyTag), false);
    // Connected first, so every other handler of a selection change already reads the selection as it now is.
    m_buffer->signal_mark_set().connect(sigc::mem_fun(*this, &TextBufferAdapter::onMarkSet), false);
    // GTK's own edits end with the user action; the breaks they need are placed before anything lays the edited
    // paragraph out.
    m_buffer->signal_end_user_action().connect([this] { updateDisplayBreaks(); }, true);
    // GTK's interactive delete (Backspace, Delete, typing over a selection) looks for the next toggle of any tag
    // after the deleted range, one line at a time: without a tag nearby it walks to the end of the buffer, some
    // 15 ms in the middle of a 400,000-line file. A tag without properties on one character every few hundred lines
    // bounds that walk and changes nothing on screen.
    m_stopTag = Gtk::TextTag::create();
    m_buffer->get_tag_table()->add(m_stopTag);
}

TextBufferAdapter::~TextBufferAdapter()
{
    m_stopsIdle.disconnect();
    m_breaksIdle.disconnect();
}

bool TextBufferAdapter::canHold(std::u16string_view text)
{
    return text.find(u'\0') == std::u16string_view::npos;
}

namespace {

// The window a windowed text starts with: far more than the tallest screen shows, and more than the viewers colour
// before the first frame. TextWindowScroller moves it from there.
constexpr int64_t firstWindowLength = 128 * 1024;

// Where an offset of the text lies once its [location, location + oldLength) became newLength units, as GTK moves
// the selection's marks: a mark in the replaced text, or where text is inserted, ends up after the new text.
int64_t movedThroughEdit(int64_t offset, int64_t location, int64_t oldLength, int64_t newLength)
{
    if (offset < location) {
        return offset;
    }
    if (offset <= location + oldLength) {
        return location + newLength;
    }
    return offset + newLength - oldLength;
}

} // namespace

void TextBufferAdapter::setText(std::u16string text)
{
    // A whole-text edit carries neither text (this adapter's text is the new one): a large file is not copied
    // twice more on its way in.
    Edit edit;
    edit.location = 0;
    edit.wholeText = true;
    if (willChangeText) {
        willChangeText();
    }
    m_text = std::move(text);
    m_offsets.rebuild(m_text);
    m_breaksIdle.disconnect();
    m_editedRange.reset();
    m_breaks.assign({});
    m_breaks.assign(m_breaks.missingBreaks(m_text, 0, length()));
    m_windowed = length() > windowedLength;
    m_outside.reset();
    ++m_outsideRevision;
    m_settingText = true;
    replaceWindow(0, m_windowed ? paragraphBoundaryFrom(std::min(length(), firstWindowLength)) : length());
    m_settingText = false;
    ++m_revision;
    if (didEdit) {
        didEdit(edit);
    }
}

// The buffer's text for the document's [from, to): the text with a separator at every break strictly inside it.
std::string TextBufferAdapter::bufferText(int64_t from, int64_t to) const
{
    const std::u16string_view text(m_text);
    std::string bytes;
    const auto &positions = m_breaks.positions();
    auto position = std::upper_bound(positions.begin(), positions.end(), from);
    if (position == positions.end() || *position >= to) {
        return utf8(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    }
    bytes.reserve(static_cast<size_t>(to - from) + 3 * static_cast<size_t>(positions.end() - position));
    for (; position != positions.end() && *position < to; ++position) {
        bytes += utf8(text.substr(static_cast<size_t>(from), static_cast<size_t>(*position - from)));
        bytes += utf8(std::u16string_view(&TextDisplayBreaks::breakCharacter, 1));
        from = *position;
    }
    bytes += utf8(text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    return bytes;
}

int64_t TextBufferAdapter::paragraphBoundaryFrom(int64_t from) const
{
    const auto &positions = m_breaks.positions();
    const auto nextBreak = std::lower_bound(positions.begin(), positions.end(), from);
    const int64_t limit = nextBreak == positions.end() ? length() : *nextBreak;
    for (int64_t i = std::max<int64_t>(0, from); i < limit; ++i) {
        const char16_t c = m_text[static_cast<size_t>(i)];
        if (c == u'\n' || c == TextDisplayBreaks::breakCharacter ||
            (c == u'\r' && (i + 1 == length() || m_text[static_cast<size_t>(i) + 1] != u'\n'))) {
            return i + 1;
        }
    }
    return limit;
}

bool TextBufferAdapter::isParagraphBoundary(int64_t offset) const
{
    if (offset <= 0 || offset >= length()) {
        return true;
    }
    const char16_t before = m_text[static_cast<size_t>(offset - 1)];
    if (before == u'\n' || before == TextDisplayBreaks::breakCharacter) {
        return true;
    }
    if (before == u'\r' && m_text[static_cast<size_t>(offset)] != u'\n') {
        return true;
    }
    return breakAt(offset);
}

// Paragraphs are short: a line longer than a few thousand characters is held in pieces between breaks.
int64_t TextBufferAdapter::paragraphBoundaryBefore(int64_t offset) const
{
    offset = std::clamp<int64_t>(offset, 0, length());
    const auto &positions = m_breaks.positions();
    const auto after = std::upper_bound(positions.begin(), positions.end(), offset);
    const int64_t lastBreak = after == positions.begin() ? 0 : *(after - 1);
    for (int64_t i = offset; i > lastBreak; --i) {
        if (isParagraphBoundary(i)) {
            return i;
        }
    }
    return lastBreak;
}

bool TextBufferAdapter::breakAt(int64_t position) const
{
    const auto &positions = m_breaks.positions();
    return std::binary_search(positions.begin(), positions.end(), position);
}

int64_t TextBufferAdapter::windowBase() const
{
    return m_windowStart == 0 ? 0 : m_breaks.bufferOffset(m_windowStart, m_offsets);
}

int64_t TextBufferAdapter::bufferOffsetOf(int64_t utf16Offset) const
{
    return m_breaks.bufferOffset(utf16Offset, m_offsets) - windowBase();
}

void TextBufferAdapter::tagBreaksInWindow(int64_t from, int64_t to)
{
    if (m_breaks.empty()) {
        return;
    }
    const auto &tag = breakTag();
    const auto &positions = m_breaks.positions();
    const int64_t base = windowBase();
    m_changingBreaks = true;
    for (auto position = std::lower_bound(positions.begin(), positions.end(), std::max(from, m_windowStart + 1));
         position != positions.end() && *position <= to && *position < m_windowEnd; ++position) {
        const int64_t at =
            m_offsets.characterOffset(*position) + static_cast<int64_t>(position - positions.begin()) - base;
        m_buffer->apply_tag(tag, m_buffer->get_iter_at_offset(static_cast<int>(at)),
                            m_buffer->get_iter_at_offset(static_cast<int>(at + 1)));
    }
    m_changingBreaks = false;
}

// With m_settingText set: the buffer's text is not the text's to change.
void TextBufferAdapter::replaceWindow(int64_t from, int64_t to)
{
    m_windowStart = from;
    m_windowEnd = to;
    m_buffer->set_text(bufferText(from, to));
    tagBreaksInWindow(from, to);
    m_stopsIdle.disconnect();
    m_pendingStopsLast = -1;
    placeStops(0, m_buffer->get_line_count() - 1);
}

void TextBufferAdapter::moveWindow(int64_t from, int64_t to)
{
    if (!m_windowed) {
        return;
    }
    from = paragraphBoundaryBefore(from);
    to = std::clamp<int64_t>(to, from, length());
    if (!isParagraphBoundary(to)) {
        to = paragraphBoundaryFrom(to);
    }
    const int64_t oldStart = m_windowStart;
    const int64_t oldEnd = m_windowEnd;
    if ((from == oldStart && to == oldEnd) || (from == to && length() > 0)) {
        return;
    }
    m_movingSelection = selectionEnds();
    m_movingWindow = true;
    m_settingText = true;
    const std::string separator = utf8(std::u16string_view(&TextDisplayBreaks::breakCharacter, 1));
    TextRange kept{};
    if (to <= oldStart || from >= oldEnd) {
        replaceWindow(from, to);
    } else {
        // What is added goes in before anything is taken out, so the paragraph at the top of the view, which GTK
        // keeps in place, stays in the buffer throughout.
        if (from < oldStart) {
            std::string head = bufferText(from, oldStart);
            if (breakAt(oldStart)) {
                head += separator;
            }
            m_windowStart = from;
            m_buffer->insert(m_buffer->begin(), head);
            tagBreaksInWindow(from, oldStart);
        }
        if (to > oldEnd) {
            std::string tail = breakAt(oldEnd) ? separator : std::string();
            tail += bufferText(oldEnd, to);
            m_windowEnd = to;
            m_buffer->insert(m_buffer->end(), tail);
            tagBreaksInWindow(oldEnd, to);
        }
        if (from > oldStart) {
            // Up to the start of the new first paragraph, a break before it included.
            m_buffer->erase(m_buffer->begin(), m_buffer->get_iter_at_offset(static_cast<int>(bufferOffsetOf(from))));
            m_windowStart = from;
        }
        if (to < oldEnd) {
            const int64_t at = bufferOffsetOf(to) - (breakAt(to) ? 1 : 0);
            m_buffer->erase(m_buffer->get_iter_at_offset(static_cast<int>(at)), m_buffer->end());
            m_windowEnd = to;
        }
        // The stops moved with the lines: they are placed anew (a window has a few of them).
        m_buffer->remove_tag(m_stopTag, m_buffer->begin(), m_buffer->end());
        m_stopsIdle.disconnect();
        m_pendingStopsLast = -1;
        placeStops(0, m_buffer->get_line_count() - 1);
        const int64_t keptStart = std::max(from, oldStart);
        kept = {keptStart, std::min(to, oldEnd) - keptStart};
    }
    m_settingText = false;
    ++m_outsideRevision;
    placeSelection(m_movingSelection);
    m_movingWindow = false;
    if (didMoveWindow) {
        didMoveWindow(kept);
    }
}

void TextBufferAdapter::repairWindowEnds()
{
    if (!m_windowed) {
        return;
    }
    const int64_t from = isParagraphBoundary(m_windowStart) ? m_windowStart : paragraphBoundaryBefore(m_windowStart);
    const int64_t to = isParagraphBoundary(m_windowEnd) ? m_windowEnd : paragraphBoundaryFrom(m_windowEnd);
    if (from != m_windowStart || to != m_windowEnd) {
        moveWindow(from, to);
    }
}

bool TextBufferAdapter::bufferCanMake(int64_t start, int64_t end) const
{
    // An edit at the window's end would join the paragraph after it, which the buffer does not hold.
    return start >= m_windowStart && (end < m_windowEnd || m_windowEnd >= length());
}

void TextBufferAdapter::replace(TextRange range, std::u16string_view with)
{
    const int64_t start = std::clamp<int64_t>(range.location, 0, length());
    const int64_t end = std::clamp<int64_t>(range.end(), start, length());
    if (!bufferCanMake(start, end)) {
        replaceInText(start, end, with);
        updateDisplayBreaks();
        return;
    }
    auto first = iterAt(start);
    if (end > start) {
        // A break at the end of the range stays (iterAt gives the place after it).
        auto last = iterAt(end);
        if (last.get_offset() > 0 && isDisplayBreak(m_buffer->get_iter_at_offset(last.get_offset() - 1))) {
            last.backward_char();
        }
        first = m_buffer->erase(first, last);
    }
    if (!with.empty()) {
        m_buffer->insert(first, utf8(with));
    }
    updateDisplayBreaks();
}

// An edit the buffer cannot make within the window: the text changes, and a window it touched is made again from
// the new text where the old one began.
void TextBufferAdapter::replaceInText(int64_t start, int64_t end, std::u16string_view with)
{
    if (start == end && with.empty()) {
        return;
    }
    const auto selection = selectionEnds();
    Edit edit;
    edit.location = start;
    edit.removed = m_text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    edit.inserted = std::u16string(with);
    const int64_t oldLength = edit.oldLength();
    const int64_t newLength = edit.newLength();
    if (willChangeText) {
        willChangeText();
    }
    // The breaks strictly inside the replaced text go with it, as they do from the buffer; those after it move.
    const auto &positions = m_breaks.positions();
    const auto first =
        static_cast<size_t>(std::upper_bound(positions.begin(), positions.end(), start) - positions.begin());
    const auto last = std::max(
        first, static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), end) - positions.begin()));
    m_breaks.erase(first, last);
    m_breaks.shift(first, newLength - oldLength);
    m_text.replace(static_cast<size_t>(start), static_cast<size_t>(oldLength), with);
    m_offsets.replace(start, oldLength, with);
    const bool touchesWindow = end >= m_windowStart && start < m_windowEnd;
    if (end < m_windowStart) {
        m_windowStart += newLength - oldLength;
        m_windowEnd += newLength - oldLength;
    } else if (touchesWindow) {
        const int64_t windowLength = m_windowEnd - m_windowStart;
        const int64_t from = paragraphBoundaryBefore(std::min(m_windowStart, start));
        const int64_t reach = std::min(length(), from + std::max<int64_t>(windowLength, 1));
        m_settingText = true;
        replaceWindow(from, isParagraphBoundary(reach) ? reach : paragraphBoundaryFrom(reach));
        m_settingText = false;
    }
    placeSelection({movedThroughEdit(selection.anchor, start, oldLength, newLength),
                    movedThroughEdit(selection.caret, start, oldLength, newLength)});
    ++m_outsideRevision;
    noteEdit(start, oldLength, newLength);
    ++m_revision;
    if (didEdit) {
        didEdit(edit);
    }
    if (touchesWindow && didMoveWindow) {
        didMoveWindow({});
    }
}

Gtk::TextBuffer::iterator TextBufferAdapter::iterAt(int64_t utf16Offset) const
{
    const int64_t clamped = std::clamp<int64_t>(utf16Offset, m_windowStart, std::min(m_windowEnd, length()));
    if (clamped == m_windowEnd) {
        // A break at the window's end belongs to the paragraph after it, which the buffer does not hold.
        return m_buffer->end();
    }
    return m_buffer->get_iter_at_offset(static_cast<int>(bufferOffsetOf(clamped)));
}

int64_t TextBufferAdapter::offsetOf(const Gtk::TextBuffer::const_iterator &iter) const
{
    return m_breaks.utf16Offset(iter.get_offset() + windowBase(), m_offsets);
}

bool TextBufferAdapter::isDisplayBreak(const Gtk::TextBuffer::const_iterator &iter) const
{
    return !m_breaks.empty() && m_breaks.isBreakAt(iter.get_offset() + windowBase(), m_offsets);
}

bool TextBufferAdapter::hasDisplayBreak(const Gtk::TextBuffer::const_iterator &start,
                                        const Gtk::TextBuffer::const_iterator &end) const
{
    if (m_breaks.empty()) {
        return false;
    }
    const int64_t base = windowBase();
    return m_breaks.breaksBefore(start.get_offset() + base, m_offsets) !=
           m_breaks.breaksBefore(end.get_offset() + base, m_offsets);
}

// ---- The selection ----

TextBufferAdapter::SelectionEnds TextBufferAdapter::selectionEnds() const
{
    if (m_movingWindow) {
        return m_movingSelection;
    }
    SelectionEnds ends{offsetOf(m_buffer->get_selection_bound()->get_iter()),
                       offsetOf(m_buffer->get_insert()->get_iter())};
    if (m_outside) {
        if (m_outside->anchorOutside) {
            ends.anchor = m_outside->ends.anchor;
        }
        if (m_outside->caretOutside) {
            ends.caret = m_outside->ends.caret;
        }
    }
    return ends;
}

// An end outside the window waits at the window's nearest end.
void TextBufferAdapter::placeSelection(SelectionEnds ends)
{
    const bool anchorOutside = !windowHolds(ends.anchor);
    const bool caretOutside = !windowHolds(ends.caret);
    if (anchorOutside || caretOutside) {
        m_outside = OutsideEnds{ends, anchorOutside, caretOutside};
    } else {
        m_outside.reset();
    }
    m_placingSelection = true;
    m_buffer->select_range(iterAt(ends.caret), iterAt(ends.anchor));
    m_placingSelection = false;
}

// An edit inside the window moves an end of the selection outside it that lies after it.
void TextBufferAdapter::moveOutsideEnds(int64_t location, int64_t oldLength, int64_t newLength)
{
    if (m_outside) {
        auto &ends = m_outside->ends;
        ends.anchor = movedThroughEdit(ends.anchor, location, oldLength, newLength);
        ends.caret = movedThroughEdit(ends.caret, location, oldLength, newLength);
    }
}

// GTK sets both marks for a click or a move of the caret, and for a selection that it extends (Shift and a click
// or an arrow) it sets the end that stays where it was: an end outside the window gives way only to a mark that
// leaves the place where that end waits.
void TextBufferAdapter::onMarkSet(const Gtk::TextBuffer::iterator &where,
                                  const Glib::RefPtr<Gtk::TextBuffer::Mark> &mark)
{
    if (!m_outside || m_placingSelection || m_movingWindow) {
        return;
    }
    const auto leaves = [&](int64_t end) { return where.get_offset() != iterAt(end).get_offset(); };
    if (mark == m_buffer->get_insert()) {
        if (m_outside->caretOutside && leaves(m_outside->ends.caret)) {
            m_outside->caretOutside = false;
        }
    } else if (mark == m_buffer->get_selection_bound()) {
        if (m_outside->anchorOutside && leaves(m_outside->ends.anchor)) {
            m_outside->anchorOutside = false;
        }
    }
    if (!m_outside->anchorOutside && !m_outside->caretOutside) {
        m_outside.reset();
    }
}

TextRange TextBufferAdapter::selectedRange(bool *backwards) const
{
    const auto ends = selectionEnds();
    if (backwards) {
        *backwards = ends.caret < ends.anchor;
    }
    return {std::min(ends.caret, ends.anchor), std::abs(ends.caret - ends.anchor)};
}

void TextBufferAdapter::selectRange(TextRange range, bool backwards)
{
    const int64_t start = std::clamp<int64_t>(range.location, 0, length());
    const int64_t end = std::clamp<int64_t>(range.end(), start, length());
    placeSelection(backwards ? SelectionEnds{end, start} : SelectionEnds{start, end});
}

void TextBufferAdapter::onInsertBefore(const Gtk::TextBuffer::iterator &position, const Glib::ustring &text, int)
{
    if (m_settingText || m_changingBreaks) {
        return;
    }
    m_pending = Edit{};
    m_pending.location = offsetOf(position);
    m_pending.inserted = utf16(std::string_view(text.data(), text.bytes()));
    // Breaks at or after the insertion point follow the inserted text.
    m_pendingBreaksFrom = m_pendingBreaksTo = m_breaks.breaksBefore(position.get_offset() + windowBase(), m_offsets);
    m_lineCountBeforeInsert = m_buffer->get_line_count();
}

void TextBufferAdapter::onInsertAfter(const Gtk::TextBuffer::iterator &end, const Glib::ustring &, int)
{
    if (m_settingText || m_changingBreaks) {
        return;
    }
    // GTK's own count, so that every line end it knows (CR, CR LF, U+2029 as well as LF) counts.
    const int lines = m_buffer->get_line_count() - m_lineCountBeforeInsert;
    apply(std::move(m_pending));
    if (lines >= linesPerStop) {
        const int last = end.get_line();
        schedulePlacingStops(last - lines, last);
    }
}

void TextBufferAdapter::onDeleteBefore(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end)
{
    if (m_settingText || m_changingBreaks) {
        return;
    }
    m_pending = Edit{};
    const int64_t base = windowBase();
    const int64_t first = std::min(start.get_offset(), end.get_offset()) + base;
    const int64_t last = std::max(start.get_offset(), end.get_offset()) + base;
    const int64_t from = m_breaks.utf16Offset(first, m_offsets);
    const int64_t to = m_breaks.utf16Offset(last, m_offsets);
    m_pending.location = from;
    m_pending.removed = m_text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    // The breaks inside the deleted range go with it.
    m_pendingBreaksFrom = m_breaks.breaksBefore(first, m_offsets);
    m_pendingBreaksTo = m_breaks.breaksBefore(last, m_offsets);
}

void TextBufferAdapter::onDeleteAfter(const Gtk::TextBuffer::iterator &, const Gtk::TextBuffer::iterator &)
{
    if (m_settingText || m_changingBreaks) {
        return;
    }
    if (m_pending.removed.empty()) {
        // Only breaks were deleted (Backspace just after one, say): the text is unchanged, two pieces joined.
        m_breaks.erase(m_pendingBreaksFrom, m_pendingBreaksTo);
        noteEdit(m_pending.location, 0, 0);
        return;
    }
    apply(std::move(m_pending));
}

// GTK pastes text copied from this buffer (the clipboard and drags hold a buffer with this tag table) with its
// tags: the break tag comes back on the separators that were breaks, right after their text was inserted as text.
// They are breaks again: the text loses them. The tag on anything else is refused.
void TextBufferAdapter::onApplyTag(const Glib::RefPtr<Gtk::TextTag> &tag, const Gtk::TextBuffer::iterator &start,
                                   const Gtk::TextBuffer::iterator &end)
{
    if (m_changingBreaks || !m_breakTag || tag != m_breakTag) {
        return;
    }
    const int64_t base = windowBase();
    const int64_t first = std::min(start.get_offset(), end.get_offset()) + base;
    const int64_t last = std::max(start.get_offset(), end.get_offset()) + base;
    const int64_t from = m_breaks.utf16Offset(first, m_offsets);
    const int64_t to = m_breaks.utf16Offset(last, m_offsets);
    const auto pasted = std::u16string_view(m_text).substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
    if (pasted.empty() || pasted.find_first_not_of(TextDisplayBreaks::breakCharacter) != std::u16string_view::npos ||
        m_breaks.breaksBefore(last, m_offsets) != m_breaks.breaksBefore(first, m_offsets)) {
        g_signal_stop_emission_by_name(m_buffer->gobj(), "apply-tag");
        return;
    }
    takeBackPastedBreaks(from, to);
}

void TextBufferAdapter::takeBackPastedBreaks(int64_t from, int64_t to)
{
    for (int64_t position = to - 1; position >= from; --position) {
        Edit edit;
        edit.location = position;
        edit.removed = std::u16string(1, TextDisplayBreaks::breakCharacter);
        const size_t after = m_breaks.breaksBefore(m_breaks.bufferOffset(position, m_offsets) + 1, m_offsets);
        if (willChangeText) {
            willChangeText();
        }
        m_text.erase(static_cast<size_t>(position), 1);
        m_windowEnd -= 1; // the separator was pasted into the buffer
        moveOutsideEnds(position, 1, 0);
        m_offsets.replace(position, 1, {});
        m_breaks.shift(after, -1);
        m_breaks.insert(position);
        noteEdit(position, 1, 0);
        ++m_revision;
        if (didEdit) {
            didEdit(edit);
        }
    }
}

void TextBufferAdapter::apply(Edit edit)
{
    // GTK edits nothing but the window.
    m_windowEnd += edit.newLength() - edit.oldLength();
    moveOutsideEnds(edit.location, edit.oldLength(), edit.newLength());
    if (willChangeText) {
        willChangeText();
    }
    m_text.replace(static_cast<size_t>(edit.location), edit.removed.size(), edit.inserted);
    m_offsets.replace(edit.location, edit.oldLength(), edit.inserted);
    m_breaks.erase(m_pendingBreaksFrom, m_pendingBreaksTo);
    m_breaks.shift(m_pendingBreaksFrom, edit.newLength() - edit.oldLength());
    noteEdit(edit.location, edit.oldLength(), edit.newLength());
    ++m_revision;
    if (didEdit) {
        didEdit(edit);
    }
}

// ---- Display breaks ----

void TextBufferAdapter::noteEdit(int64_t location, int64_t oldLength, int64_t newLength)
{
    TextRange edited{location, newLength};
    if (m_editedRange) {
        // The stretch of earlier edits, moved by this one, joined with it.
        const int64_t oldEnd = location + oldLength;
        const auto moved = [&](int64_t offset) {
            return offset <= location ? offset : offset >= oldEnd ? offset + newLength - oldLength : location;
        };
        const int64_t start = std::min(moved(m_editedRange->location), location);
        const int64_t end = std::max(moved(m_editedRange->end()), location + newLength);
        edited = {start, end - start};
    }
    m_editedRange = edited;
    if (!m_breaksIdle.connected()) {
        // Edits outside a user action and outside replace (none are known today) still get their breaks before the
        // next frame lays them out.
        m_breaksIdle = Glib::signal_idle().connect(
            [this] {
                updateDisplayBreaks();
                return false;
            },
            Glib::PRIORITY_HIGH_IDLE);
    }
}

void TextBufferAdapter::updateDisplayBreaks()
{
    m_breaksIdle.disconnect();
    if (!m_editedRange) {
        return;
    }
    const int64_t from = std::min(m_editedRange->location, length());
    const int64_t to = std::clamp<int64_t>(m_editedRange->end(), from, length());
    m_editedRange.reset();
    const auto invalid = m_breaks.invalidBreaks(m_text, from, to);
    for (auto index = invalid.rbegin(); index != invalid.rend(); ++index) {
        removeDisplayBreak(*index);
    }
    const auto around = m_breaks.paragraphsAround(m_text, from, to);
    for (const int64_t position : m_breaks.missingBreaks(m_text, around.location, around.end())) {
        addDisplayBreak(position);
    }
    repairWindowEnds();
}

// A break outside the window (or at its start, where the buffer leaves it out) is only forgotten; a change of the
// breaks at or before the window's start moves the buffer offset of its start with it.
void TextBufferAdapter::removeDisplayBreak(size_t index)
{
    const int64_t position = m_breaks.positions()[index];
    if (position > m_windowStart && position < m_windowEnd) {
        const int64_t at = m_offsets.characterOffset(position) + static_cast<int64_t>(index) - windowBase();
        m_changingBreaks = true;
        m_buffer->erase(m_buffer->get_iter_at_offset(static_cast<int>(at)),
                        m_buffer->get_iter_at_offset(static_cast<int>(at + 1)));
        m_changingBreaks = false;
    }
    m_breaks.erase(index, index + 1);
}

void TextBufferAdapter::addDisplayBreak(int64_t position)
{
    if (position > m_windowStart && position < m_windowEnd) {
        const auto &tag = breakTag();
        const auto at = static_cast<int>(bufferOffsetOf(position));
        m_changingBreaks = true;
        m_buffer->insert(m_buffer->get_iter_at_offset(at),
                         utf8(std::u16string_view(&TextDisplayBreaks::breakCharacter, 1)));
        m_buffer->apply_tag(tag, m_buffer->get_iter_at_offset(at), m_buffer->get_iter_at_offset(at + 1));
        m_changingBreaks = false;
    }
    m_breaks.insert(position);
}

const Glib::RefPtr<Gtk::TextTag> &TextBufferAdapter::breakTag()
{
    if (!m_breakTag) {
        // Without properties: GTK leaves a paragraph's separator out of its layout anyway, and an invisible tag
        // would make every conversion between GTK's layout and its buffer walk the tag toggles of the lines
        // around it (with colour tags on long pieces, tens of milliseconds per row). The tag only marks the
        // breaks, so that a paste of a copy of one can be told from a typed separator.
        m_breakTag = Gtk::TextTag::create();
        m_buffer->get_tag_table()->add(m_breakTag);
    }
    return m_breakTag;
}

// Toggles the stop tag on the first character of every line in [firstLine, lastLine] whose number is a multiple of
// linesPerStop. Stops that already exist, or that later edits moved a little, only make the walk shorter.
void TextBufferAdapter::placeStops(int firstLine, int lastLine)
{
    const int count = m_buffer->get_line_count();
    lastLine = std::min(lastLine, count - 1);
    int line = std::max(0, firstLine);
    line = (line + linesPerStop - 1) / linesPerStop * linesPerStop;
    for (; line <= lastLine; line += linesPerStop) {
        auto start = m_buffer->get_iter_at_line(line);
        auto end = start;
        if (!end.forward_char()) {
            break;
        }
        m_buffer->apply_tag(m_stopTag, start, end);
    }
}

// Tagging inside the insert handler would invalidate the iterator that later handlers receive, so the stops of a
// large insertion are placed once the edit is over.
void TextBufferAdapter::schedulePlacingStops(int firstLine, int lastLine)
{
    if (m_pendingStopsLast < 0) {
        m_pendingStopsFirst = firstLine;
        m_pendingStopsLast = lastLine;
    } else {
        m_pendingStopsFirst = std::min(m_pendingStopsFirst, firstLine);
        m_pendingStopsLast = std::max(m_pendingStopsLast, lastLine);
    }
    if (m_stopsIdle.connected()) {
        return;
    }
    m_stopsIdle = Glib::signal_idle().connect(
        [this] {
            const int first = m_pendingStopsFirst;
            const int last = m_pendingStopsLast;
            m_pendingStopsLast = -1;
            placeStops(first, last);
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

} // namespace quorvel
