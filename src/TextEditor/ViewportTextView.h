#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/gestureclick.h>
#include <gtkmm/textview.h>

#include "Platform/Color.h"
#include "Platform/GLibPtr.h"
#include "Platform/SignalHandler.h"
#include "TextEditor/TextRange.h"

namespace quorvel {

class TextBufferAdapter;

// The text viewer's text view: paints the caret line, leaves room of four lines below the text, records the caret
// after a Return for the re-indentation, and joins lines of pure indentation on Backspace. Around the display
// breaks of very long lines (see TextBufferAdapter) the caret keys, Backspace and Delete act on the characters
// beside a break, and copies, the primary selection and drags carry the document's text without them.
class ViewportTextView : public Gtk::TextView
{
public:
    // The caret and text a Return left; `revision` identifies the text (see TextBufferAdapter::revision).
    struct IndentationReturn
    {
        uint64_t revision = 0;
        TextRange selection;
    };

    enum class Command : uint8_t
    {
        insertTab,
        insertBacktab,
    };

    explicit ViewportTextView(TextBufferAdapter &adapter);
    ~ViewportTextView() override;

    static Color caretLineBackgroundFill() { return Color::label().withAlpha(0.05); }

    // The caret's UTF-16 offset when the selection is empty; absent for a selection of one or more characters.
    std::optional<int64_t> singleCaretLocation() const;

    bool showsCaretLineHighlight() const { return m_showsCaretLineHighlight; }

    void setShowsCaretLineHighlight(bool value);
    bool indentationEnabled = false;
    bool joinsIndentedBlankLines = false;
    std::optional<IndentationReturn> indentationReturn;
    std::function<void()> didInsertNewline;
    // The 1-based line number of a text offset (the gutter's count); the caret line's highlight uses it.
    std::function<int64_t(int64_t)> lineNumberAt;

    bool isInsertingNewline() const { return m_isInsertingNewline; }

    // Tab and Shift-Tab: the owner gives true when it handled the command.
    std::function<bool(Command)> doCommand;
    // Before the view handles a key press, and before any handling of its own; true when the owner handled it.
    std::function<bool(guint keyval, Gdk::ModifierType state)> willHandleKey;
    // Before the view moves the caret (a key binding's "move-cursor").
    std::function<void(GtkMovementStep step, int count)> willMoveCursor;
    // Before the view edits the text at the caret by itself (Return, Backspace, an input method's composition): a
    // large text's window then holds the caret (see TextBufferAdapter::caretOffset).
    std::function<void()> willEditAtCaret;
    // Before a cut or a paste replaces the selection: the owner takes a selection that leaves a large text's window
    // (see TextBufferAdapter::selectionLeavesWindow), which GTK's buffer does not hold all of, out of the text.
    std::function<void()> willReplaceSelection;

    // Inserts a line break at the caret as the Return key does.
    void insertNewline();
    // Backspace as the key does; gives false when the text view's own Backspace should run.
    bool deleteBackward();

    // Whether an input method is composing text.
    bool hasMarkedText() const { return m_hasMarkedText; }

    // Line height and average character width of the current font in pixels (for the room below the text and the
    // estimates of a large text's rows). Measured again only when the view's Pango context changed (its font, its
    // font map), since measuring shapes a sample text.
    double defaultLineHeight() const;
    double defaultCharacterWidth() const;
    void updateBottomMargin();

private:
    bool onKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
    void onPressed(int count, double x, double y);
    bool deleteAcrossBreak(bool forward);
    void stepOverBreak(int previousOffset, bool extending);
    std::string selectedText() const;
    std::optional<std::string> selectedTextWithBreaks() const;
    void takeOverPrimarySelection();
    void giveBackPrimarySelection();
    void updatePrimarySelection();
    void snapshotBelowText(const Glib::RefPtr<Gtk::Snapshot> &snapshot);
    void measureFont() const;
    static void snapshotLayer(GtkTextView *view, GtkTextViewLayer layer, GtkSnapshot *snapshot);

    TextBufferAdapter &m_adapter;
    bool m_showsCaretLineHighlight = false;
    bool m_isInsertingNewline = false;
    bool m_hasMarkedText = false;
    Gtk::GestureClick *m_click = nullptr; // owned by this view
    int m_caretBeforeMove = 0;
    std::optional<std::string> m_copiedText; // a copy or cut in progress whose selection holds a break
    GObjectPtr<GdkContentProvider> m_primaryContent;
    bool m_ownsPrimary = false;
    sigc::connection m_selectionChanged;
    // The Pango context and its serial the font was measured with (none: never measured).
    mutable PangoContext *m_fontContext = nullptr;
    mutable guint m_fontSerial = 0;
    mutable double m_lineHeight = 0;
    mutable double m_characterWidth = 0;
    // This view's own GTK signals, disconnected before the view goes.
    std::vector<SignalHandler> m_ownSignals;
};

} // namespace quorvel
