#include "TextEditor/ViewportTextView.h"

#include <cmath>

#include <gdkmm/clipboard.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>

#include "Platform/UTF16.h"
#include "TextEditor/IndentationEdits.h"
#include "TextEditor/TextBufferAdapter.h"
#include "TextEditor/TextSelectionContent.h"

namespace quorvel {

namespace {

// The class's original layer painter; our override chains to it. Patched once into the gtkmm-derived class of
// this view (not into GtkTextView), so no other text view is affected.
void (*s_parentSnapshotLayer)(GtkTextView *, GtkTextViewLayer, GtkSnapshot *) = nullptr;
const char *const s_instanceKey = "quorvel-viewport-text-view";

} // namespace

ViewportTextView::ViewportTextView(TextBufferAdapter &adapter)
    : Glib::ObjectBase("QuorvelViewportTextView")
    , Gtk::TextView(adapter.buffer())
    , m_adapter(adapter)
{
    auto *klass = GTK_TEXT_VIEW_CLASS(G_OBJECT_GET_CLASS(gobj()));
    if (klass->snapshot_layer != &ViewportTextView::snapshotLayer) {
        s_parentSnapshotLayer = klass->snapshot_layer;
        klass->snapshot_layer = &ViewportTextView::snapshotLayer;
    }
    g_object_set_data(G_OBJECT(gobj()), s_instanceKey, this);

    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(sigc::mem_fun(*this, &ViewportTextView::onKeyPressed), false);
    add_controller(keys);

    auto click = Gtk::GestureClick::create();
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    click->set_button(0);
    click->signal_pressed().connect(sigc::mem_fun(*this, &ViewportTextView::onPressed));
    add_controller(click);
    m_click = click.get();

    // Display breaks: GTK's own key bindings and clipboard code see them as characters.
    m_ownSignals.emplace_back(gobj(), "backspace", G_CALLBACK(+[](GtkTextView *view, gpointer self) {
                                  if (static_cast<ViewportTextView *>(self)->deleteAcrossBreak(false)) {
                                      g_signal_stop_emission_by_name(view, "backspace");
                                  }
                              }),
                              this);
    m_ownSignals.emplace_back(gobj(), "delete-from-cursor",
                              G_CALLBACK(+[](GtkTextView *view, GtkDeleteType type, int count, gpointer self) {
                                  if (type == GTK_DELETE_CHARS && (count == 1 || count == -1) &&
                                      static_cast<ViewportTextView *>(self)->deleteAcrossBreak(count > 0)) {
                                      g_signal_stop_emission_by_name(view, "delete-from-cursor");
                                  }
                              }),
                              this);
    m_ownSignals.emplace_back(
        gobj(), "move-cursor", G_CALLBACK(+[](GtkTextView *, GtkMovementStep step, int count, gboolean, gpointer self) {
            auto *view = static_cast<ViewportTextView *>(self);
            if (view->willMoveCursor) {
                view->willMoveCursor(step, count);
            }
            view->m_caretBeforeMove = view->m_adapter.buffer()->get_insert()->get_iter().get_offset();
        }),
        this);
    m_ownSignals.emplace_back(
        gobj(), "move-cursor",
        G_CALLBACK(+[](GtkTextView *, GtkMovementStep step, int count, gboolean extend, gpointer self) {
            if (count != 0 && (step == GTK_MOVEMENT_LOGICAL_POSITIONS || step == GTK_MOVEMENT_VISUAL_POSITIONS)) {
                auto *view = static_cast<ViewportTextView *>(self);
                view->stepOverBreak(view->m_caretBeforeMove, extend);
            }
        }),
        this, G_CONNECT_AFTER);
    // GTK puts its own copy of the selection on the clipboard; when the selection holds a break or leaves a large
    // text's window, the document's text replaces it once GTK is done (a cut has deleted the selection by then, so
    // its text is taken first).
    for (const char *signal : {"copy-clipboard", "cut-clipboard"}) {
        m_ownSignals.emplace_back(gobj(), signal, G_CALLBACK(+[](GtkTextView *view, gpointer self) {
                                      auto *textView = static_cast<ViewportTextView *>(self);
                                      textView->m_copiedText = textView->selectedTextWithBreaks();
                                      const bool cut = g_signal_get_invocation_hint(view)->signal_id ==
                                                       g_signal_lookup("cut-clipboard", GTK_TYPE_TEXT_VIEW);
                                      if (cut && textView->get_editable() && textView->willReplaceSelection) {
                                          textView->willReplaceSelection();
                                      }
                                  }),
                                  this);
        m_ownSignals.emplace_back(gobj(), signal, G_CALLBACK(+[](GtkTextView *, gpointer self) {
                                      auto *view = static_cast<ViewportTextView *>(self);
                                      if (view->m_copiedText) {
                                          view->get_clipboard()->set_text(*view->m_copiedText);
                                          view->m_copiedText.reset();
                                      }
                                  }),
                                  this, G_CONNECT_AFTER);
    }
    // The primary selection: GTK's own offer reads the buffer, breaks and all; this view offers the selected text
    // of the document instead, read when a program asks for it.
    m_primaryContent.reset(TextSelectionContent::create([this] { return selectedText(); },
                                                        [this] {
                                                            // Another owner took it: the selection goes, as GTK's does.
                                                            auto buffer = m_adapter.buffer();
                                                            buffer->move_mark(buffer->get_selection_bound(),
                                                                              buffer->get_insert()->get_iter());
                                                        }));
    // An input method composes at the caret.
    m_ownSignals.emplace_back(gobj(), "preedit-changed",
                              G_CALLBACK(+[](GtkTextView *, const char *preedit, gpointer self) {
                                  auto *view = static_cast<ViewportTextView *>(self);
                                  if (preedit && *preedit && view->willEditAtCaret) {
                                      view->willEditAtCaret();
                                  }
                              }),
                              this);
    m_ownSignals.emplace_back(gobj(), "paste-clipboard", G_CALLBACK(+[](GtkTextView *, gpointer self) {
                                  auto *view = static_cast<ViewportTextView *>(self);
                                  if (view->get_editable() && view->willReplaceSelection) {
                                      view->willReplaceSelection();
                                  }
                              }),
                              this);
    signal_realize().connect(sigc::mem_fun(*this, &ViewportTextView::takeOverPrimarySelection), true);
    signal_unrealize().connect(sigc::mem_fun(*this, &ViewportTextView::giveBackPrimarySelection), false);
    m_selectionChanged = adapter.buffer()->signal_mark_set().connect(
        [this](const Gtk::TextBuffer::iterator &, const Glib::RefPtr<Gtk::TextBuffer::Mark> &mark) {
            auto buffer = m_adapter.buffer();
            if (mark == buffer->get_insert() || mark == buffer->get_selection_bound()) {
                updatePrimarySelection();
            }
        },
        true);
}

ViewportTextView::~ViewportTextView()
{
    // GTK detaches the buffer from the primary clipboard when it unrealizes the view, after this object has gone.
    giveBackPrimarySelection();
    m_selectionChanged.disconnect();
    TextSelectionContent::forget(m_primaryContent.get());
    m_primaryContent.reset();
    m_ownSignals.clear();
    g_object_set_data(G_OBJECT(gobj()), s_instanceKey, nullptr);
}

std::optional<int64_t> ViewportTextView::singleCaretLocation() const
{
    const auto range = m_adapter.selectedRange();
    if (range.length != 0) {
        return std::nullopt;
    }
    return range.location;
}

void ViewportTextView::setShowsCaretLineHighlight(bool value)
{
    if (value == m_showsCaretLineHighlight) {
        return;
    }
    m_showsCaretLineHighlight = value;
    queue_draw();
}

void ViewportTextView::measureFont() const
{
    auto context = const_cast<ViewportTextView *>(this)->get_pango_context();
    // A context's serial changes with every change of the context or of its font map.
    const guint serial = pango_context_get_serial(context->gobj());
    if (context->gobj() != m_fontContext || serial != m_fontSerial) {
        const auto metrics = context->get_metrics(context->get_font_description());
        m_lineHeight = static_cast<double>(metrics.get_height()) / PANGO_SCALE;
        m_characterWidth = static_cast<double>(metrics.get_approximate_char_width()) / PANGO_SCALE;
        m_fontContext = context->gobj();
        m_fontSerial = serial;
    }
}

double ViewportTextView::defaultLineHeight() const
{
    measureFont();
    return m_lineHeight;
}

double ViewportTextView::defaultCharacterWidth() const
{
    measureFont();
    return m_characterWidth;
}

void ViewportTextView::updateBottomMargin()
{
    set_bottom_margin(static_cast<int>(std::ceil(4 * defaultLineHeight())));
}

bool ViewportTextView::onKeyPressed(guint keyval, guint, Gdk::ModifierType state)
{
    indentationReturn.reset();
    if (willHandleKey && willHandleKey(keyval, state)) {
        return true;
    }
    const auto modifiers = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                    Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::META_MASK);
    const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
    if (modifiers != Gdk::ModifierType{}) {
        return false;
    }
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            if (!get_editable() || m_hasMarkedText) {
                return false;
            }
            insertNewline();
            return true;
        case GDK_KEY_BackSpace:
            return deleteBackward();
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            if (doCommand) {
                const bool back = keyval == GDK_KEY_ISO_Left_Tab || shift;
                return doCommand(back ? Command::insertBacktab : Command::insertTab);
            }
            return false;
        default:
            return false;
    }
}

void ViewportTextView::insertNewline()
{
    if (willEditAtCaret) {
        willEditAtCaret();
    }
    const uint64_t before = m_adapter.revision();
    const bool recording = indentationEnabled && get_editable() && !m_hasMarkedText;
    auto buffer = m_adapter.buffer();
    m_isInsertingNewline = true;
    buffer->begin_user_action();
    buffer->erase_selection(true, get_editable());
    // The document's own line break, so a CR LF file does not end up with mixed line endings.
    buffer->insert_interactive_at_cursor(utf8(lineEnding(m_adapter.text())), get_editable());
    buffer->end_user_action();
    m_isInsertingNewline = false;
    scroll_to(buffer->get_insert());
    const bool changed = m_adapter.revision() != before;
    const auto selection = m_adapter.selectedRange();
    if (recording && changed && selection.length == 0) {
        indentationReturn = IndentationReturn{m_adapter.revision(), selection};
    }
    if (changed && didInsertNewline) {
        didInsertNewline();
    }
}

bool ViewportTextView::deleteBackward()
{
    indentationReturn.reset();
    if (!indentationEnabled || !joinsIndentedBlankLines || !get_editable() || m_hasMarkedText) {
        return false;
    }
    if (willEditAtCaret) {
        willEditAtCaret();
    }
    const auto selection = m_adapter.selectedRange();
    if (selection.length != 0 || selection.location > m_adapter.length()) {
        return false;
    }
    const auto join = IndentationEdits::indentedBlankLineJoin(m_adapter.text(), selection.location);
    if (!join) {
        return false;
    }
    // Through the interactive path, so the change is undoable typing and reaches the owner like a keystroke.
    auto buffer = m_adapter.buffer();
    auto start = m_adapter.iterAt(join->location);
    auto end = m_adapter.iterAt(join->end());
    buffer->begin_user_action();
    buffer->erase_interactive(start, end, get_editable());
    buffer->end_user_action();
    scroll_to(buffer->get_insert());
    return true;
}

// ---- Display breaks ----

// Backspace just after a break, or Delete just before one, deletes the character on the far side of the break, as
// it would if the break were not there (the break goes with it; the adapter places the breaks again).
bool ViewportTextView::deleteAcrossBreak(bool forward)
{
    auto buffer = m_adapter.buffer();
    Gtk::TextBuffer::iterator start;
    Gtk::TextBuffer::iterator end;
    if (!get_editable() || m_hasMarkedText || buffer->get_selection_bounds(start, end)) {
        return false;
    }
    const auto caret = buffer->get_insert()->get_iter();
    if (forward) {
        if (!m_adapter.isDisplayBreak(caret)) {
            return false;
        }
        start = caret;
        end = caret;
        end.forward_char();
        if (!end.forward_cursor_position()) {
            return false;
        }
    } else {
        start = caret;
        if (!start.backward_char() || !m_adapter.isDisplayBreak(start) || !start.backward_cursor_position()) {
            return false;
        }
        end = caret;
    }
    indentationReturn.reset();
    buffer->begin_user_action();
    buffer->erase_interactive(start, end, true);
    buffer->end_user_action();
    scroll_to(buffer->get_insert());
    return true;
}

// After the caret moved by characters: the places before and after a break are one place of the text, shown after
// the break; a move only over a break goes on over the character beyond it.
void ViewportTextView::stepOverBreak(int previousOffset, bool extending)
{
    if (m_adapter.displayBreaks().empty()) {
        return;
    }
    auto buffer = m_adapter.buffer();
    auto caret = buffer->get_insert()->get_iter();
    const bool forward = caret.get_offset() > previousOffset;
    auto target = caret;
    if (forward) {
        if (m_adapter.offsetOf(target) == m_adapter.offsetOf(buffer->get_iter_at_offset(previousOffset))) {
            target.forward_cursor_position();
        }
        if (m_adapter.isDisplayBreak(target)) {
            target.forward_char();
        }
    } else if (m_adapter.isDisplayBreak(target)) {
        target.backward_cursor_position();
    }
    if (target == caret) {
        return;
    }
    if (extending) {
        buffer->move_mark(buffer->get_insert(), target);
    } else {
        buffer->place_cursor(target);
    }
    scroll_to(buffer->get_insert());
}

std::string ViewportTextView::selectedText() const
{
    const auto range = m_adapter.selectedRange();
    return utf8(std::u16string_view(m_adapter.text())
                    .substr(static_cast<size_t>(range.location), static_cast<size_t>(range.length)));
}

// The document's text of the selection when the selection holds a break or leaves the window, else nothing (GTK's
// own copy is right).
std::optional<std::string> ViewportTextView::selectedTextWithBreaks() const
{
    if (m_adapter.selectionLeavesWindow()) {
        return selectedText();
    }
    auto buffer = m_adapter.buffer();
    Gtk::TextBuffer::iterator start;
    Gtk::TextBuffer::iterator end;
    if (!buffer->get_selection_bounds(start, end) || !m_adapter.hasDisplayBreak(start, end)) {
        return std::nullopt;
    }
    return selectedText();
}

// GTK attaches the buffer to the primary clipboard when the view is realized and detaches it when the view is
// unrealized; in between the view stands in for it.
void ViewportTextView::takeOverPrimarySelection()
{
    gtk_text_buffer_remove_selection_clipboard(m_adapter.buffer()->gobj(), get_primary_clipboard()->gobj());
    m_ownsPrimary = true;
    updatePrimarySelection();
}

void ViewportTextView::giveBackPrimarySelection()
{
    if (!m_ownsPrimary) {
        return;
    }
    m_ownsPrimary = false;
    auto *primary = get_primary_clipboard()->gobj();
    if (gdk_clipboard_get_content(primary) == m_primaryContent.get()) {
        gdk_clipboard_set_content(primary, nullptr);
    }
    gtk_text_buffer_add_selection_clipboard(m_adapter.buffer()->gobj(), primary);
}

void ViewportTextView::updatePrimarySelection()
{
    if (!m_ownsPrimary) {
        return;
    }
    auto *primary = get_primary_clipboard()->gobj();
    const bool ours = gdk_clipboard_get_content(primary) == m_primaryContent.get();
    if (m_adapter.selectedRange().length > 0) {
        if (!ours) {
            gdk_clipboard_set_content(primary, m_primaryContent.get());
        }
    } else if (ours) {
        gdk_clipboard_set_content(primary, nullptr);
    }
}

// A press inside a selection that holds a break or leaves the window would start GTK's drag of the selection,
// whose data GTK makes from the buffer: the press places the caret instead (as a click there does), so a drag
// selects.
void ViewportTextView::onPressed(int count, double x, double y)
{
    indentationReturn.reset();
    auto buffer = m_adapter.buffer();
    Gtk::TextBuffer::iterator start;
    Gtk::TextBuffer::iterator end;
    const bool extends = (m_click->get_current_event_state() & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType{};
    if (count != 1 || m_click->get_current_button() != GDK_BUTTON_PRIMARY || extends ||
        !buffer->get_selection_bounds(start, end) ||
        !(m_adapter.selectionLeavesWindow() || m_adapter.hasDisplayBreak(start, end))) {
        return;
    }
    int bufferX = 0;
    int bufferY = 0;
    window_to_buffer_coords(Gtk::TextWindowType::WIDGET, static_cast<int>(x), static_cast<int>(y), bufferX, bufferY);
    Gtk::TextBuffer::iterator at;
    get_iter_at_location(at, bufferX, bufferY);
    if (at.in_range(start, end)) {
        buffer->place_cursor(at);
    }
}

void ViewportTextView::snapshotLayer(GtkTextView *view, GtkTextViewLayer layer, GtkSnapshot *snapshot)
{
    if (s_parentSnapshotLayer) {
        s_parentSnapshotLayer(view, layer, snapshot);
    }
    auto *self = static_cast<ViewportTextView *>(g_object_get_data(G_OBJECT(view), s_instanceKey));
    if (self && layer == GTK_TEXT_VIEW_LAYER_BELOW_TEXT) {
        auto wrapped = std::dynamic_pointer_cast<Gtk::Snapshot>(Glib::wrap(snapshot, true));
        if (wrapped) {
            self->snapshotBelowText(wrapped);
        }
    }
}

void ViewportTextView::snapshotBelowText(const Glib::RefPtr<Gtk::Snapshot> &snapshot)
{
    if (!m_showsCaretLineHighlight) {
        return;
    }
    const auto caret = singleCaretLocation();
    if (!caret) {
        return;
    }
    // The caret's whole logical line (all of its wrapped display lines, and every visible piece of a line with
    // display breaks), across the full width. The layer is drawn in buffer coordinates.
    Gdk::Rectangle visible;
    get_visible_rect(visible);
    int top = 0;
    int bottom = 0;
    int y = 0;
    int height = 0;
    if (!lineNumberAt) {
        get_line_yrange(m_adapter.iterAt(*caret), top, height);
        bottom = top + height;
    } else {
        // The visible paragraphs that belong to the caret's line: never more than a screenful to look at, however
        // far away the caret is.
        const int64_t line = lineNumberAt(*caret);
        Gtk::TextBuffer::iterator paragraph;
        get_line_at_y(paragraph, visible.get_y(), y);
        bool found = false;
        while (true) {
            get_line_yrange(paragraph, y, height);
            if (y > visible.get_y() + visible.get_height()) {
                break;
            }
            auto end = paragraph;
            if (!end.ends_line()) {
                end.forward_to_line_end();
            }
            // A paragraph may hold several lines (GTK does not end one at a line separator).
            if (lineNumberAt(m_adapter.offsetOf(paragraph)) <= line && lineNumberAt(m_adapter.offsetOf(end)) >= line) {
                top = found ? top : y;
                bottom = y + height;
                found = true;
            } else if (found) {
                break;
            }
            if (!paragraph.forward_line()) {
                break;
            }
        }
        if (!found) {
            return;
        }
    }
    const auto fill = caretLineBackgroundFill();
    const Gdk::RGBA rgba(static_cast<float>(fill.red), static_cast<float>(fill.green), static_cast<float>(fill.blue),
                         static_cast<float>(fill.alpha));
    snapshot->append_color(
        rgba, Gdk::Rectangle(visible.get_x(), top, std::max(visible.get_width(), get_width()), bottom - top));
}

} // namespace quorvel
