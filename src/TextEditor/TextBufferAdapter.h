#pragma once

#include <chrono>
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
    // as it comes. GTK's buffer gets only the start of a large text (see holdsWholeText).
    void setText(std::u16string text);

    // Whether GTK's buffer holds all of the text. Building GTK's buffer of a large text takes most of a second, so
    // setText gives it only the first screens' worth, enough for the first frame; the rest goes in after it, in steps
    // between frames (addRestInSteps) or at once (completeBuffer). Until then the buffer holds a start of the text
    // that ends at a paragraph end, and `text()` is still all of it. Whatever could change the buffer, or needs a
    // position beyond its end, completes it first: replace, selectRange, iterAt past the end, every edit; the viewer
    // completes it before any key, button, scroll or drop event reaches the view.
    bool holdsWholeText() const { return m_shownLength >= length(); }

    // Puts the rest of the text into GTK's buffer now.
    void completeBuffer();
    // Puts the rest of the text into GTK's buffer in steps of a few milliseconds between frames.
    void addRestInSteps();
    // Called once the buffer holds the whole text again, after setText left part of it out.
    std::function<void()> didCompleteBuffer;
    // Replaces a range through the buffer (not as user input); the range is clamped to the text.
    void replace(TextRange range, std::u16string_view with);

    Gtk::TextBuffer::iterator iterAt(int64_t utf16Offset) const;
    int64_t offsetOf(const Gtk::TextBuffer::const_iterator &iter) const;

    int64_t characterOffset(int64_t utf16Offset) const { return m_offsets.characterOffset(utf16Offset); }

    int64_t utf16Offset(int64_t characterOffset) const { return m_offsets.utf16Offset(characterOffset); }

    // The selection in UTF-16 units; `backwards` when the insertion mark lies before the selection bound.
    TextRange selectedRange(bool *backwards = nullptr) const;
    void selectRange(TextRange range, bool backwards);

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
    void onInsertBefore(const Gtk::TextBuffer::iterator &position, const Glib::ustring &text, int bytes);
    void onInsertAfter(const Gtk::TextBuffer::iterator &position, const Glib::ustring &text, int bytes);
    void onDeleteBefore(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end);
    void onDeleteAfter(const Gtk::TextBuffer::iterator &start, const Gtk::TextBuffer::iterator &end);
    void onApplyTag(const Glib::RefPtr<Gtk::TextTag> &tag, const Gtk::TextBuffer::iterator &start,
                    const Gtk::TextBuffer::iterator &end);
    void apply(Edit edit);
    void takeBackPastedBreaks(int64_t from, int64_t to);
    void noteEdit(int64_t location, int64_t oldLength, int64_t newLength);
    void updateDisplayBreaks();
    void removeDisplayBreak(size_t index);
    void addDisplayBreak(int64_t position);
    const Glib::RefPtr<Gtk::TextTag> &breakTag();
    void placeStops(int firstLine, int lastLine);
    void schedulePlacingStops(int firstLine, int lastLine);
    bool addRest(std::chrono::steady_clock::duration budget);
    void tagBreaksFrom(int bufferOffset);
    std::string bufferText(int64_t from, int64_t to) const;
    int64_t paragraphBoundaryFrom(int64_t from) const;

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
    int64_t m_shownLength = 0; // the text before this offset is in GTK's buffer, a paragraph boundary
    sigc::connection m_restIdle;
};

} // namespace quorvel
