/*
 * Logs where mouse events land in the text view, together with the geometry needed to explain the
 * hit. Gestures turn the pointer position into buffer coordinates, drop points outside the visible
 * area and remember the last one. A press or release is logged once before the text view handles
 * it and once from an idle callback; a drag just updates the remembered point. Each report is two
 * log lines that share a phase and a view identity.
 */
#include "TextEditor/TextViewController.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include <glibmm/main.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>

#include "TextEditor/TextLineNumberRuler.h"
#include "TextEditor/TextViewControllerPrivate.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

namespace {

std::string point(double x, double y)
{
    // %g writes at most 13 characters for a finite double, as in -1.23457e+308, so two numbers and
    // the punctuation fit easily.
    char text[96];
    std::snprintf(text, sizeof text, "{%g, %g}", x, y);
    return text;
}

std::string size(double width, double height)
{
    return point(width, height);
}

std::string rect(double x, double y, double width, double height)
{
    return "{" + point(x, y) + ", " + size(width, height) + "}";
}

std::string rect(const Gdk::Rectangle &r)
{
    return rect(r.get_x(), r.get_y(), r.get_width(), r.get_height());
}

} // namespace

// Capture-phase gestures that never claim their events stand in for an application-wide mouse monitor: they see
// the left button in this text view before it does.
void TextViewController::installMouseMonitor()
{
    // The handlers test this flag on each event, so clearing it silences them while the gestures
    // stay attached.
    m->hitGeometryMonitor = true;
    const auto alive = m->liveness.token();
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // Events arrive in widget coordinates, while the visible rectangle and the iterator lookup use
    // buffer coordinates. Margins aside, a press 20 down in a view scrolled by 300 becomes 320.
    // The casts drop fractions of a pixel.
    const auto toText = [this](double x, double y) {
        int bx = 0;
        int by = 0;
        m->textView->window_to_buffer_coords(Gtk::TextWindowType::WIDGET, static_cast<int>(x), static_cast<int>(y), bx,
                                             by);
        return std::make_pair(static_cast<double>(bx), static_cast<double>(by));
    };
    const auto inside = [this](std::pair<double, double> p) {
        Gdk::Rectangle visible;
        m->textView->get_visible_rect(visible);
        // The left and top edges count as inside, the right and bottom ones do not: a visible area
        // from 0 with width 100 takes 0 to 99.
        return p.first >= visible.get_x() && p.first < visible.get_x() + visible.get_width() &&
               p.second >= visible.get_y() && p.second < visible.get_y() + visible.get_height();
    };
    const auto handle = [this, alive, toText, inside](double x, double y, const char *phase, bool release) {
        if (!m->hitGeometryMonitor) {
            return;
        }
        const auto p = toText(x, y);
        if (!inside(p)) {
            return;
        }
        m->diagnosticMousePoint = p;
        logHitGeometry(phase, p);
        // By the time the idle callback runs, the text view has normally dealt with the event, so
        // the pair of entries shows the selection before and after. The point is captured by value
        // because a release clears the stored one straight away, and the token stops the callback
        // from using a viewer that is gone.
        Glib::signal_idle().connect_once([this, alive, p] {
            if (alive) {
                logHitGeometry("mouse-after", p);
            }
        });
        if (release) {
            m->diagnosticMousePoint.reset();
        }
    };
    click->signal_pressed().connect([handle](int, double x, double y) { handle(x, y, "mouseDown-before", false); });
    click->signal_released().connect([handle](int, double x, double y) { handle(x, y, "mouseUp-before", true); });
    m->textView->add_controller(click);

    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    drag->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The gesture is captured as a plain pointer: a counted reference held by its own handler
    // would be a cycle that keeps it alive for good. The text view owns it once it is added.
    drag->signal_drag_update().connect([this, drag = drag.get(), toText, inside](double dx, double dy) {
        double sx = 0;
        double sy = 0;
        if (!m->hitGeometryMonitor || !drag->get_start_point(sx, sy)) {
            return;
        }
        // Drag offsets are relative to the starting point, so a drag begun at (40, 10) with offset
        // (5, -2) is now at (45, 8).
        const auto p = toText(sx + dx, sy + dy);
        if (inside(p)) {
            m->diagnosticMousePoint = p;
        }
    });
    m->textView->add_controller(drag);
}

void TextViewController::logHitGeometry(const std::string &phase, std::optional<std::pair<double, double>> at)
{
    auto &view = *m->textView;
    // The largest value stands for no index, as when no point was given.
    int64_t insertionIndex = std::numeric_limits<int64_t>::max();
    if (at) {
        Gtk::TextBuffer::iterator iter;
        // GTK returns false for a point that is not over a character but still sets the iterator
        // to the nearest position. The buffer test accepts that case.
        if (view.get_iter_at_location(iter, static_cast<int>(at->first), static_cast<int>(at->second)) ||
            iter.get_buffer()) {
            insertionIndex = m->adapter.offsetOf(iter);
        }
    }
    const auto selection = m->adapter.selectedRange();
    char identity[32];
    // The address serves to tell views apart in the log and is never read back; with 64-bit
    // pointers it fits well within 32 characters.
    std::snprintf(identity, sizeof identity, "%p", static_cast<void *>(&view));
    Gdk::Rectangle visible;
    view.get_visible_rect(visible);
    // GTK's text view has no text container: the laid-out area is the visible width by the buffer's height, and
    // the last line stands in for the extra line fragment.
    Gdk::Rectangle last;
    view.get_iter_location(m->adapter.buffer()->end(), last);
    const auto lineHeight = view.defaultLineHeight();
    // Not all of these fields are measured: the container height, the two tracks values and the
    // last match value are constants and say nothing about the view's state.
    viewerLogger().log(LogType::Default,
                       "textHitGeometry phase=%{public}s view=%{public}s point=%{public}s insertionIndex=%ld "
                       "selection=%{public}s utf16Length=%ld containerSize=%{public}s tracksWidth=%{bool}d "
                       "tracksHeight=%{bool}d origin=%{public}s extra=%{public}s extraUsed=%{public}s "
                       "extraContainerMatches=%{bool}d",
                       phase, std::string(identity), at ? point(at->first, at->second) : std::string("none"),
                       insertionIndex,
                       "{" + std::to_string(selection.location) + ", " + std::to_string(selection.length) + "}",
                       m->adapter.length(), size(visible.get_width(), static_cast<double>(1e7)), true, false,
                       point(view.get_left_margin(), view.get_top_margin()), rect(last),
                       rect(last.get_x(), last.get_y(), 0, lineHeight), true);
    auto *ruler = gutter();
    // A missing or hidden gutter is logged as an empty rectangle, whatever size the widget may
    // still report.
    const Gdk::Rectangle rulerFrame =
        ruler && m->showsLineNumbers ? Gdk::Rectangle(0, 0, ruler->get_width(), ruler->get_height()) : Gdk::Rectangle();
    auto vertical = m->scrollView->textAdjustment();
    auto horizontal = m->scrollView->get_hadjustment();
    char fontSize[32];
    const auto font = view.get_pango_context()->get_font_description();
    // Pango keeps font sizes in units of 1/1024, so 10240 is logged as 10.
    std::snprintf(fontSize, sizeof fontSize, "%g", static_cast<double>(font.get_size()) / PANGO_SCALE);
    // The frames start at 0, 0 with the widget's size, while the bounds start at the scroll
    // position. In a view scrolled down by 300 the two therefore differ in origin by 300. The clip
    // insets and the padding are constants.
    viewerLogger().log(
        LogType::Default,
        "textHitBounds phase=%{public}s view=%{public}s textFrame=%{public}s textBounds=%{public}s "
        "visible=%{public}s clipFrame=%{public}s clipBounds=%{public}s clipInsets=%{public}s "
        "rulerFrame=%{public}s rulerClientMatches=%{bool}d inset=%{public}s padding=%f fontSize=%s",
        phase, std::string(identity), rect(0, 0, view.get_width(), view.get_height()),
        rect(horizontal->get_value(), vertical->get_value(), view.get_width(), view.get_height()), rect(visible),
        rect(0, 0, m->scrollView->get_width(), m->scrollView->get_height()),
        rect(horizontal->get_value(), vertical->get_value(), horizontal->get_page_size(), vertical->get_page_size()),
        std::string("NSEdgeInsets(top: 0.0, left: 0.0, bottom: 0.0, right: 0.0)"), rect(rulerFrame),
        ruler != nullptr && m->showsLineNumbers, size(view.get_left_margin(), view.get_top_margin()), 0.0,
        std::string(fontSize));
}

} // namespace quorvel
