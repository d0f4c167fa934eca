#include "TextEditor/TextBufferAdapter.h"

#include <algorithm>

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
}

void TextBufferAdapter::onInsertAfter(const Gtk::TextBuffer::iterator &, const Glib::ustring &, int)
{
    if (m_settingText) {
        return;
    }
    apply(std::move(m_pending));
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

} // namespace quorvel
