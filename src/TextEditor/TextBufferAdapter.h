#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtkmm/textbuffer.h>

#include "TextEditor/TextDisplayBreaks.h"
#include "TextEditor/TextOffsetMap.h"
#include "TextEditor/TextRange.h"

namespace quorvel {

// The one place where UTF-16 text and offsets meet GtkTextBuffer's UTF-8 text and character offsets. It keeps a
// UTF-16 copy of the buffer's text that every buffer change updates, so reading the text never asks GTK for it.
// The buffer also holds the display breaks of very long lines (see TextDisplayBreaks), which are never part of the
// text: the adapter places them, keeps them out of every edit and offset it reports, and turns a copy of one that
// GTK pastes back into a break (ViewportTextView keeps them out of what leaves the view). Main thread only.
class TextBufferAdapter
{
public:
    // One change of the text: `removed` (the old text of the range) at `location` became `inserted`.
    struct Edit
    {
        int64_t location = 0;
        std::u16string removed;
        std::u16string inserted;
        bool wholeText = false; // a programmatic replacement of all the text: `removed` and `inserted` stay empty

        int64_t oldLength() const { return static_cast<int64_t>(removed.size()); }

        int64_t newLength() const { return static_cast<int64_t>(inserted.size()); }
    };

    TextBufferAdapter();
    ~TextBufferAdapter();
    TextBufferAdapter(const TextBufferAdapter &) = delete;
    TextBufferAdapter &operator=(const TextBufferAdapter &) = delete;

    const Glib::RefPtr<Gtk::TextBuffer> &buffer() const { return m_buffer; }

    const std::u16string &text() const { return m_text; }

    int64_t length() const { return static_cast<int64_t>(m_text.size()); }

    // Counts every change of the text; equal revisions mean equal text.
    uint64_t revision() const { return m_revision; }

    // Whether GTK can hold the text (it refuses U+0000).
    static bool canHold(std::u16string_view text);
    // Replaces the whole text as one edit. The text must pass canHold. A large text is best moved in: it is kept
    // as it comes. A text longer than `windowedLength` is windowed (see isWindowed).
    void setText(std::u16string text);

    // ---- The window of a large text ----
    // GTK lays out every paragraph its buffer holds, some 20 to 25 µs each, however far from the screen: a large
    // text would keep the main loop busy for seconds. So the buffer of a text longer than `windowedLength` (as
    // setText found it) holds only a window of it, the paragraphs [windowStart, windowEnd), which TextWindowScroller
    // keeps around what the view shows. Both ends of the window are paragraph boundaries (see paragraphBoundaryFrom).
    // Every offset the adapter takes and gives is one of the whole text: iterAt clamps one outside the window to its
    // nearest end, and `text()` is always all of it. An edit that the buffer cannot make within the window (one
    // outside it, or at or across its end) is made on the text, and the buffer is brought in line with it.
    static constexpr int64_t windowedLength = 1024 * 1024;

    bool isWindowed() const { return m_windowed; }

    int64_t windowStart() const { return m_windowStart; }

    int64_t windowEnd() const { return m_windowEnd; }

    // Whether the buffer has a place for the offset (the window's ends included).
    bool windowHolds(int64_t offset) const { return offset >= m_windowStart && offset <= m_windowEnd; }

    // Moves the window to about [from, to): `from` goes back and `to` on to a paragraph boundary. A window that
    // overlaps the old one is made by inserting and deleting paragraphs at its ends, which keeps GTK's layout of the
    // rest, and GTK keeps the paragraph at the top of the view where it is on screen; one that does not replaces
    // the buffer's text. The selection stays where it is in the text. Nothing for a text that is not windowed.
    void moveWindow(int64_t from, int64_t to);
    // Called after the window moved, with the part of the text whose buffer text (and tags) stayed as they were; an
    // empty range when the buffer's text was replaced.
    std::function<void(TextRange kept)> didMoveWindow;

    // Counts the changes of what lies outside the window: its moves and the edits of text outside it.
    uint64_t outsideRevision() const { return m_outsideRevision; }

    // The first place at or after `from` where the text can be cut in two without changing the buffer's paragraphs:
    // just after a line feed, a carriage return that no line feed follows, or a paragraph separator, or at a break.
    // The end of the text when there is none.
    int64_t paragraphBoundaryFrom(int64_t from) const;
    // The last such place at or before `offset`; the text's start when there is none.
    int64_t paragraphBoundaryBefore(int64_t offset) const;
    bool isParagraphBoundary(int64_t offset) const;

    // Replaces a range (not as user input); the range is clamped to the text.
    void replace(TextRange range, std::u16string_view with);

    Gtk::TextBuffer::iterator iterAt(int64_t utf16Offset) const;
    int64_t offsetOf(const Gtk::TextBuffer::const_iterator &iter) const;

    int64_t characterOffset(int64_t utf16Offset) const { return m_offsets.characterOffset(utf16Offset); }

    int64_t utf16Offset(int64_t characterOffset) const { return m_offsets.utf16Offset(characterOffset); }

    // The selection in UTF-16 units; `backwards` when the insertion mark lies before the selection bound. An end of
    // it may lie outside the window: the buffer's selection is then its part inside the window, with that end at
    // the window's nearest end, and this still gives all of it until GTK moves that end itself (a click, a key that
    // moves the caret).
    TextRange selectedRange(bool *backwards = nullptr) const;
    void selectRange(TextRange range, bool backwards);

    // Whether an end of the selection lies outside the window.
    bool selectionLeavesWindow() const { return m_outside.has_value(); }

    // The end of the selection that moves with the caret keys, wherever it is.
    int64_t caretOffset() const { return selectionEnds().caret; }

    // Called after every change of the text, once the copy is up to date. The edit is the handler's: it may move
    // the texts out of it.
    std::function<void(Edit &)> didEdit;
    // Called before `text()` changes in any way (an edit, or a new text), while it still holds what it held.
    std::function<void()> willChangeText;

    // Whether the buffer's character at `iter` is a display break.
    bool isDisplayBreak(const Gtk::TextBuffer::const_iterator &iter) const;
    // Whether the buffer's characters between two iterators include a display break.
    bool hasDisplayBreak(const Gtk::TextBuffer::const_iterator &start,
                         const Gtk::TextBuffer::const_iterator &end) const;

    const TextDisplayBreaks &displayBreaks() const { return m_breaks; }

    // Lines between two toggles of the stop tag (see placeStops).
    static constexpr int linesPerStop = 1024;

    const Glib::RefPtr<Gtk::TextTag> &stopTag() const { return m_stopTag; }

private:
    // The ends of the selection in the text: where GTK's marks are, or stand for outside the window.
    struct SelectionEnds
    {
        int64_t anchor = 0;
        int64_t caret = 0;
    };

    struct OutsideEnds
    {
        SelectionEnds ends;
        bool anchorOutside = false;
        bool caretOutside = false;
    };

    void onInsertBefore(const Gtk::TextBuffer::iterator &position, const Glib::ustring &text, int bytes);
    void onInsertAfter(const Gtk::TextBuffer::iterator &position, const Glib::ustring &text, int bytes);
    void onDeleteBefore(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end);
    void onDeleteAfter(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end);
    void onApplyTag(const Glib::RefPtr<Gtk::TextTag> &tag, const Gtk::TextBuffer::iterator &start,
                    const Gtk::TextBuffer::iterator &end);
    void onMarkSet(const Gtk::TextBuffer::iterator &, const Glib::RefPtr<Gtk::TextBuffer::Mark> &mark);
    void apply(Edit edit);
    void takeBackPastedBreaks(int64_t from, int64_t to);
    void noteEdit(int64_t location, int64_t oldLength, int64_t newLength);
    void updateDisplayBreaks();
    void removeDisplayBreak(size_t index);
    void addDisplayBreak(int64_t position);
    const Glib::RefPtr<Gtk::TextTag> &breakTag();
    void placeStops(int firstLine, int lastLine);
    void schedulePlacingStops(int firstLine, int lastLine);

    SelectionEnds selectionEnds() const;
    void placeSelection(SelectionEnds ends);
    void moveOutsideEnds(int64_t location, int64_t oldLength, int64_t newLength);
    // The window's start as a character offset of the text with its breaks (see TextDisplayBreaks::bufferOffset): a
    // buffer offset plus this is such an offset.
    int64_t windowBase() const;
    // The buffer's character offset of an offset of the text inside the window (after a break there).
    int64_t bufferOffsetOf(int64_t utf16Offset) const;
    bool breakAt(int64_t position) const;
    // Tags the breaks at positions in [from, to] that the buffer holds.
    void tagBreaksInWindow(int64_t from, int64_t to);
    // The buffer's text for the document's [from, to): the text with a separator at every break strictly inside.
    std::string bufferText(int64_t from, int64_t to) const;
    // Whether an edit of [start, end) can go through the buffer and leave both ends of the window where they are.
    bool bufferCanMake(int64_t start, int64_t end) const;
    void replaceInText(int64_t start, int64_t end, std::u16string_view with);
    void replaceWindow(int64_t from, int64_t to);
    // Moves an end of the window that an edit left off a paragraph boundary to the nearest one outside.
    void repairWindowEnds();

    Glib::RefPtr<Gtk::TextBuffer> m_buffer;
    std::u16string m_text;
    TextOffsetMap m_offsets;
    uint64_t m_revision = 0;
    Edit m_pending;
    size_t m_pendingBreaksFrom = 0; // the breaks from this index on follow the pending edit
    size_t m_pendingBreaksTo = 0;   // the breaks before this index and from m_pendingBreaksFrom on go with it
    int m_lineCountBeforeInsert = 0;
    bool m_settingText = false;
    Glib::RefPtr<Gtk::TextTag> m_stopTag;
    int m_pendingStopsFirst = 0;
    int m_pendingStopsLast = -1;
    sigc::connection m_stopsIdle;
    TextDisplayBreaks m_breaks;
    Glib::RefPtr<Gtk::TextTag> m_breakTag; // on every break; created with the first one
    bool m_changingBreaks = false;
    std::optional<TextRange> m_editedRange; // where the breaks may need updating
    sigc::connection m_breaksIdle;
    bool m_windowed = false;
    int64_t m_windowStart = 0; // the buffer holds the text's [m_windowStart, m_windowEnd)
    int64_t m_windowEnd = 0;
    uint64_t m_outsideRevision = 0;
    std::optional<OutsideEnds> m_outside; // the selection while an end of it lies outside the window
    bool m_placingSelection = false;
    bool m_movingWindow = false;
    SelectionEnds m_movingSelection; // the selection while the window moves
};

} // namespace quorvel
