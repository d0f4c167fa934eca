#include "TextEditor/TextBufferAdapter.h"

#include <algorithm>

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
}

bool TextBufferAdapter::canHold(std::u16string_view text)
{
    return text.find(u'\0') == std::u16string_view::npos;
}

void TextBufferAdapter::setText(std::u16string_view text)
{
    Edit edit;
    edit.location = 0;
    edit.removed = std::move(m_text);
    edit.inserted = std::u16string(text);
    edit.wholeText = true;
    const std::string bytes = utf8(text);
    m_settingText = true;
    m_buffer->set_text(bytes);
    m_settingText = false;
    m_text = edit.inserted;
    m_offsets.rebuild(m_text);
    m_stopsIdle.disconnect();
    m_pendingStopsLast = -1;
    placeStops(0, m_buffer->get_line_count() - 1);
    ++m_revision;
    if (didEdit) {
        didEdit(edit);
    }
}

void TextBufferAdapter::replace(TextRange range, std::u16string_view with)
{
    const int64_t start = std::clamp<int64_t>(range.location, 0, length());
    const int64_t end = std::clamp<int64_t>(range.end(), start, length());
    auto first = iterAt(start);
    if (end > start) {
        auto last = iterAt(end);
        first = m_buffer->erase(first, last);
    }
    if (!with.empty()) {
        m_buffer->insert(first, utf8(with));
    }
}

Gtk::TextBuffer::iterator TextBufferAdapter::iterAt(int64_t utf16Offset) const
{
    const int64_t clamped = std::clamp<int64_t>(utf16Offset, 0, length());
    return m_buffer->get_iter_at_offset(static_cast<int>(m_offsets.characterOffset(clamped)));
}

int64_t TextBufferAdapter::offsetOf(const Gtk::TextBuffer::const_iterator &iter) const
{
    return m_offsets.utf16Offset(iter.get_offset());
}

TextRange TextBufferAdapter::selectedRange(bool *backwards) const
{
    const auto insert = offsetOf(m_buffer->get_insert()->get_iter());
    const auto bound = offsetOf(m_buffer->get_selection_bound()->get_iter());
    if (backwards) {
        *backwards = insert < bound;
    }
    return {std::min(insert, bound), std::abs(insert - bound)};
}

void TextBufferAdapter::selectRange(TextRange range, bool backwards)
{
    const auto start = iterAt(range.location);
    const auto end = iterAt(range.end());
    if (backwards) {
        m_buffer->select_range(start, end);
    } else {
        m_buffer->select_range(end, start);
    }
}

void TextBufferAdapter::onInsertBefore(const Gtk::TextBuffer::iterator &position, const Glib::ustring &text, int)
{
    if (m_settingText) {
        return;
    }
    m_pending = Edit{};
    m_pending.location = offsetOf(position);
    m_pending.inserted = utf16(std::string_view(text.data(), text.bytes()));
    m_lineCountBeforeInsert = m_buffer->get_line_count();
}

void TextBufferAdapter::onInsertAfter(const Gtk::TextBuffer::iterator &end, const Glib::ustring &, int)
{
    if (m_settingText) {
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
    if (m_settingText) {
        return;
    }
    m_pending = Edit{};
    const int64_t from = offsetOf(start);
    const int64_t to = offsetOf(end);
    m_pending.location = std::min(from, to);
    m_pending.removed =
        m_text.substr(static_cast<size_t>(m_pending.location), static_cast<size_t>(std::abs(to - from)));
}

void TextBufferAdapter::onDeleteAfter(const Gtk::TextBuffer::iterator &, const Gtk::TextBuffer::iterator &)
{
    if (m_settingText) {
        return;
    }
    apply(std::move(m_pending));
}

void TextBufferAdapter::apply(Edit edit)
{
    m_text.replace(static_cast<size_t>(edit.location), edit.removed.size(), edit.inserted);
    m_offsets.replace(edit.location, edit.oldLength(), edit.inserted);
    ++m_revision;
    if (didEdit) {
        didEdit(edit);
    }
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
