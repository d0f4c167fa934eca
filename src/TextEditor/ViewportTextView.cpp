#include "TextEditor/ViewportTextView.h"

#include <cmath>

#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>

#include "Platform/UTF16.h"
#include "TextEditor/IndentationEdits.h"
#include "TextEditor/TextBufferAdapter.h"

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
    click->signal_pressed().connect([this](int, double, double) { indentationReturn.reset(); });
    add_controller(click);

    // Input-method composition (marked text).
    g_signal_connect(gobj(), "preedit-changed", G_CALLBACK(+[](GtkTextView *, const char *preedit, gpointer self) {
                         static_cast<ViewportTextView *>(self)->m_hasMarkedText = preedit && *preedit;
                     }),
                     this);
}

ViewportTextView::~ViewportTextView()
{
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

double ViewportTextView::defaultLineHeight() const
{
    auto context = const_cast<ViewportTextView *>(this)->get_pango_context();
    const auto metrics = context->get_metrics(context->get_font_description());
    return static_cast<double>(metrics.get_height()) / PANGO_SCALE;
}

void ViewportTextView::updateBottomMargin()
{
    set_bottom_margin(static_cast<int>(std::ceil(4 * defaultLineHeight())));
}

bool ViewportTextView::onKeyPressed(guint keyval, guint, Gdk::ModifierType state)
{
    indentationReturn.reset();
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
    // The caret's whole logical line (all of its wrapped display lines), across the full width. The layer is
    // drawn in buffer coordinates.
    const auto iter = m_adapter.iterAt(*caret);
    int y = 0;
    int height = 0;
    get_line_yrange(iter, y, height);
    Gdk::Rectangle visible;
    get_visible_rect(visible);
    const auto fill = caretLineBackgroundFill();
    const Gdk::RGBA rgba(static_cast<float>(fill.red), static_cast<float>(fill.green), static_cast<float>(fill.blue),
                         static_cast<float>(fill.alpha));
    snapshot->append_color(rgba,
                           Gdk::Rectangle(visible.get_x(), y, std::max(visible.get_width(), get_width()), height));
}

} // namespace quorvel
