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
    m_restIdle.disconnect();
    m_stopsIdle.disconnect();
    m_breaksIdle.disconnect();
}

bool TextBufferAdapter::canHold(std::u16string_view text)
{
    return text.find(u'\0') == std::u16string_view::npos;
}

namespace {

// A text longer than this goes into GTK's buffer in two steps (see holdsWholeText) ...
constexpr int64_t deferredTextLength = 1024 * 1024;
// ... of which about this much goes in at once: far more than the tallest screen shows, and more than the viewers
// colour before the first frame.
constexpr int64_t leadingLength = 256 * 1024;
// The rest goes in in pieces of about this length, as many as fit in a step's time.
constexpr int64_t restPieceLength = 128 * 1024;
constexpr auto restStepTime = std::chrono::milliseconds(8);

} // namespace

void TextBufferAdapter::setText(std::u16string text)
{
    // A whole-text edit carries neither text (this adapter's text is the new one): a large file is not copied
    // twice more on its way in.
    Edit edit;
    edit.location = 0;
    edit.wholeText = true;
    m_restIdle.disconnect();
    if (willChangeText) {
        willChangeText();
    }
    m_text = std::move(text);
    m_offsets.rebuild(m_text);
    m_breaksIdle.disconnect();
    m_editedRange.reset();
    m_breaks.assign({});
    m_breaks.assign(m_breaks.missingBreaks(m_text, 0, length()));
    m_shownLength = length() > deferredTextLength ? paragraphBoundaryFrom(leadingLength) : length();
    m_settingText = true;
    m_buffer->set_text(bufferText(0, m_shownLength));
    tagBreaksFrom(0);
    m_settingText = false;
    m_stopsIdle.disconnect();
    m_pendingStopsLast = -1;
    placeStops(0, m_buffer->get_line_count() - 1);
    ++m_revision;
    if (didEdit) {
        didEdit(edit);
    }
}

// The buffer's text for the document's [from, to): the text with a separator at every break.
std::string TextBufferAdapter::bufferText(int64_t from, int64_t to) const
{
    const std::u16string_view text(m_text);
    std::string bytes;
    const auto &positions = m_breaks.positions();
    auto position = std::lower_bound(positions.begin(), positions.end(), from);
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

// The first place at or after `from` where the text can be cut in two without changing the buffer's paragraphs:
// just after a line feed, a carriage return that no line feed follows, or a paragraph separator, or at a break. The
// end of the text when there is none.
int64_t TextBufferAdapter::paragraphBoundaryFrom(int64_t from) const
{
    const auto &positions = m_breaks.positions();
    const auto nextBreak = std::lower_bound(positions.begin(), positions.end(), from);
    const int64_t limit = nextBreak == positions.end() ? length() : *nextBreak;
    for (int64_t i = from; i < limit; ++i) {
        const char16_t c = m_text[static_cast<size_t>(i)];
        if (c == u'\n' || c == TextDisplayBreaks::breakCharacter ||
            (c == u'\r' && (i + 1 == length() || m_text[static_cast<size_t>(i) + 1] != u'\n'))) {
            return i + 1;
        }
    }
    return limit;
}

// Tags the breaks the buffer holds from `bufferOffset` on.
void TextBufferAdapter::tagBreaksFrom(int bufferOffset)
{
    if (m_breaks.empty()) {
        return;
    }
    const auto &tag = breakTag();
    const auto &positions = m_breaks.positions();
    m_changingBreaks = true;
    for (size_t i = m_breaks.breaksBefore(bufferOffset, m_offsets); i < positions.size(); ++i) {
        if (positions[i] >= m_shownLength) {
            break;
        }
        const int64_t at = m_offsets.characterOffset(positions[i]) + static_cast<int64_t>(i);
        m_buffer->apply_tag(tag, m_buffer->get_iter_at_offset(static_cast<int>(at)),
                            m_buffer->get_iter_at_offset(static_cast<int>(at + 1)));
    }
    m_changingBreaks = false;
}

void TextBufferAdapter::completeBuffer()
{
    // Never from inside one of its own insertions.
    if (holdsWholeText() || m_settingText) {
        return;
    }
    m_restIdle.disconnect();
    addRest(std::chrono::steady_clock::duration::max());
}

void TextBufferAdapter::addRestInSteps()
{
    if (holdsWholeText() || m_restIdle.connected()) {
        return;
    }
    // Frames come first; GTK's layout of what is already in the buffer waits for the rest.
    m_restIdle = Glib::signal_idle().connect([this] { return addRest(restStepTime); }, GDK_PRIORITY_REDRAW + 1);
}

// Adds pieces of the rest until it is all in or `budget` is spent; gives whether some is left.
bool TextBufferAdapter::addRest(std::chrono::steady_clock::duration budget)
{
    if (holdsWholeText()) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    while (!holdsWholeText()) {
        const int64_t end = paragraphBoundaryFrom(std::min(length(), m_shownLength + restPieceLength));
        const int firstOffset = m_buffer->get_char_count();
        const int firstLine = m_buffer->get_line_count() - 1;
        m_settingText = true;
        m_buffer->insert(m_buffer->end(), bufferText(m_shownLength, end));
        m_shownLength = end;
        tagBreaksFrom(firstOffset);
        m_settingText = false;
        placeStops(firstLine, m_buffer->get_line_count() - 1);
        if (std::chrono::steady_clock::now() - start >= budget) {
            break;
        }
    }
    if (!holdsWholeText()) {
        return true;
    }
    if (didCompleteBuffer) {
        didCompleteBuffer();
    }
    return false;
}

void TextBufferAdapter::replace(TextRange range, std::u16string_view with)
{
    completeBuffer();
    const int64_t start = std::clamp<int64_t>(range.location, 0, length());
    const int64_t end = std::clamp<int64_t>(range.end(), start, length());
    auto first = iterAt(start);
    if (end > start) {
        // A break at the end of the range stays (iterAt gives the place after it).
        auto last = iterAt(end);
        if (isDisplayBreak(m_buffer->get_iter_at_offset(last.get_offset() - 1))) {
            last.backward_char();
        }
        first = m_buffer->erase(first, last);
    }
    if (!with.empty()) {
        m_buffer->insert(first, utf8(with));
    }
    updateDisplayBreaks();
}

Gtk::TextBuffer::iterator TextBufferAdapter::iterAt(int64_t utf16Offset) const
{
    const int64_t clamped = std::clamp<int64_t>(utf16Offset, 0, length());
    const int64_t offset = m_breaks.bufferOffset(clamped, m_offsets);
    // The end of a buffer that holds part of the text is no place in the text: whatever is put there would end up
    // before the rest.
    if (!holdsWholeText() && offset >= m_buffer->get_char_count()) {
        const_cast<TextBufferAdapter *>(this)->completeBuffer();
    }
    return m_buffer->get_iter_at_offset(static_cast<int>(offset));
}

int64_t TextBufferAdapter::offsetOf(const Gtk::TextBuffer::const_iterator &iter) const
{
    return m_breaks.utf16Offset(iter.get_offset(), m_offsets);
}

bool TextBufferAdapter::isDisplayBreak(const Gtk::TextBuffer::const_iterator &iter) const
{
    return !m_breaks.empty() && m_breaks.isBreakAt(iter.get_offset(), m_offsets);
}

bool TextBufferAdapter::hasDisplayBreak(const Gtk::TextBuffer::const_iterator &start,
                                        const Gtk::TextBuffer::const_iterator &end) const
{
    return !m_breaks.empty() &&
           m_breaks.breaksBefore(start.get_offset(), m_offsets) != m_breaks.breaksBefore(end.get_offset(), m_offsets);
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
    if (m_settingText || m_changingBreaks) {
        return;
    }
    m_pending = Edit{};
    m_pending.location = offsetOf(position);
    m_pending.inserted = utf16(std::string_view(text.data(), text.bytes()));
    // Breaks at or after the insertion point follow the inserted text.
    m_pendingBreaksFrom = m_pendingBreaksTo = m_breaks.breaksBefore(position.get_offset(), m_offsets);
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
    const int first = std::min(start.get_offset(), end.get_offset());
    const int last = std::max(start.get_offset(), end.get_offset());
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
    const int first = std::min(start.get_offset(), end.get_offset());
    const int last = std::max(start.get_offset(), end.get_offset());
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
        m_shownLength -= position < m_shownLength ? 1 : 0;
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
    if (edit.location <= m_shownLength) {
        m_shownLength += edit.newLength() - edit.oldLength();
    }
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
    // Edits reach a buffer that holds part of the text only if something edited it without completing it first;
    // the breaks of the edited paragraphs may lie in the rest.
    completeBuffer();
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
}

void TextBufferAdapter::removeDisplayBreak(size_t index)
{
    const int64_t at = m_offsets.characterOffset(m_breaks.positions()[index]) + static_cast<int64_t>(index);
    m_changingBreaks = true;
    m_buffer->erase(m_buffer->get_iter_at_offset(static_cast<int>(at)),
                    m_buffer->get_iter_at_offset(static_cast<int>(at + 1)));
    m_changingBreaks = false;
    m_breaks.erase(index, index + 1);
}

void TextBufferAdapter::addDisplayBreak(int64_t position)
{
    const auto &tag = breakTag();
    const auto at = static_cast<int>(m_breaks.bufferOffset(position, m_offsets));
    m_changingBreaks = true;
    m_buffer->insert(m_buffer->get_iter_at_offset(at),
                     utf8(std::u16string_view(&TextDisplayBreaks::breakCharacter, 1)));
    m_buffer->apply_tag(tag, m_buffer->get_iter_at_offset(at), m_buffer->get_iter_at_offset(at + 1));
    m_changingBreaks = false;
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
