#include "TextEditor/TextWindowScroller.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollerlegacy.h>

#include "TextEditor/TextBufferAdapter.h"
#include "TextEditor/TextLineStarts.h"
#include "TextEditor/TextViewportScrollView.h"
#include "TextEditor/ViewportTextView.h"

namespace quorvel {

namespace {

// The window follows the view with about `aheadRows` rows on each side of what is shown: it grows when fewer than
// `leadRows` are left on a side, and gives back what lies more than `farRows` away. GTK lays out what is added in
// about 25 µs a row, so a step of a few hundred rows fits in a frame.
constexpr int64_t leadRows = 300;
constexpr int64_t aheadRows = 600;
constexpr int64_t farRows = 1500;

// Rows per line before the view has a width.
constexpr int64_t unknownCharactersPerRow = 80;

// Where a place the view jumps to goes on screen, as a fraction of the view's height from its top.
constexpr double jumpPlacement = 0.3;

// Tracks a button held over a widget from the events themselves (a gesture gives up on a drag), in the capture
// phase, before the widget acts on them.
void trackButton(Gtk::Widget &widget, bool &held, std::function<void()> pressed, std::function<void()> released)
{
    auto controller = Gtk::EventControllerLegacy::create();
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    controller->signal_event().connect(
        [&held, pressed = std::move(pressed),
         released = std::move(released)](const Glib::RefPtr<const Gdk::Event> &event) {
            const auto type = event->get_event_type();
            if (type == Gdk::Event::Type::BUTTON_PRESS || type == Gdk::Event::Type::TOUCH_BEGIN) {
                held = true;
                pressed();
            } else if (type == Gdk::Event::Type::BUTTON_RELEASE || type == Gdk::Event::Type::TOUCH_END ||
                       type == Gdk::Event::Type::TOUCH_CANCEL || type == Gdk::Event::Type::GRAB_BROKEN) {
                if (held) {
                    held = false;
                    released();
                }
            }
            return false;
        },
        false);
    widget.add_controller(controller);
}

} // namespace

TextWindowScroller::TextWindowScroller(TextBufferAdapter &adapter, ViewportTextView &view,
                                       TextViewportScrollView &scrollView, const TextLineStarts &lines)
    : m_adapter(adapter)
    , m_view(view)
    , m_scrollView(scrollView)
    , m_lines(lines)
    , m_barAdjustment(Gtk::Adjustment::create(0, 0, 1))
    , m_bar(m_barAdjustment, Gtk::Orientation::VERTICAL)
{
    m_bar.set_visible(false);
    m_connections.push_back(m_barAdjustment->signal_value_changed().connect([this] { onBarValueChanged(); }));
    const auto &adjustment = m_scrollView.textAdjustment();
    m_connections.push_back(adjustment->signal_value_changed().connect([this] {
        syncScrollBar();
        scheduleFollowing();
    }));
    // GTK changes the range as it lays the buffer out (and the page as the view's size changes).
    m_connections.push_back(adjustment->signal_changed().connect([this] {
        holdView();
        if (m_pendingY && m_view.get_width() > 0) {
            scrollToDocumentY(*m_pendingY);
        }
        syncScrollBar();
        scheduleFollowing();
    }));
    m_connections.push_back(view.signal_map().connect([this] { scheduleFollowing(); }));
    trackButton(
        m_scrollView, m_pointerHeld, [this] { stopHolding(); }, [this] { scheduleFollowing(); });
    trackButton(
        m_bar, m_barHeld, [] {}, [this] { syncScrollBar(); });
    view.willMoveCursor = [this](GtkMovementStep step, int count) { onMoveCursor(step, count); };
    // While the view is held on its text, the wheel moves where it is held.
    scrollView.willScroll = [this](double pixels) {
        if (!m_hold) {
            return false;
        }
        m_hold->within += static_cast<int>(std::lround(pixels));
        holdView();
        return true;
    };
}

TextWindowScroller::~TextWindowScroller()
{
    m_view.willMoveCursor = nullptr;
    m_scrollView.willScroll = nullptr;
    m_followIdle.disconnect();
    m_settled.disconnect();
    m_connections.clear();
}

void TextWindowScroller::textWasSet()
{
    m_pendingY.reset();
    m_hold.reset();
    m_estimatedPerRow = 0;
    const bool windowed = m_adapter.isWindowed();
    // A flick's momentum is GTK's to play out in positions of its own, which a move of the window would shift.
    m_scrollView.set_kinetic_scrolling(!windowed);
    m_scrollView.set_policy(m_scrollView.property_hscrollbar_policy().get_value(),
                            windowed ? Gtk::PolicyType::EXTERNAL : Gtk::PolicyType::AUTOMATIC);
    m_scrollView.setWindowed(windowed);
    syncScrollBar();
}

double TextWindowScroller::rowHeight() const
{
    return std::max(1.0, m_view.defaultLineHeight());
}

int64_t TextWindowScroller::screenRows() const
{
    return static_cast<int64_t>(m_scrollView.textAdjustment()->get_page_size() / rowHeight()) + 1;
}

int64_t TextWindowScroller::charactersPerRow() const
{
    Gdk::Rectangle visible;
    m_view.get_visible_rect(visible);
    const int width = visible.get_width() - m_view.get_left_margin() - m_view.get_right_margin();
    if (width <= 0) {
        return unknownCharactersPerRow;
    }
    return std::max<int64_t>(1, static_cast<int64_t>(width / std::max(1.0, m_view.defaultCharacterWidth())));
}

TextRowEstimate TextWindowScroller::estimate() const
{
    return TextRowEstimate(m_lines.starts(), m_adapter.length(), charactersPerRow());
}

double TextWindowScroller::documentY() const
{
    if (!m_adapter.isWindowed()) {
        return m_scrollView.textAdjustment()->get_value();
    }
    if (m_pendingY) {
        return *m_pendingY;
    }
    return m_barAdjustment->get_value();
}

// ---- The whole text's scroll bar ----

void TextWindowScroller::syncScrollBar()
{
    const bool windowed = m_adapter.isWindowed();
    if (m_bar.get_visible() != windowed) {
        m_bar.set_visible(windowed);
    }
    if (!windowed || m_barHeld || m_settling) {
        return;
    }
    const int64_t perRow = charactersPerRow();
    if (m_estimatedRevision != m_adapter.outsideRevision() || m_estimatedPerRow != perRow) {
        const TextRowEstimate rows(m_lines.starts(), m_adapter.length(), perRow);
        m_rowsAbove = rows.rows(0, m_adapter.windowStart());
        m_rowsBelow = rows.rows(m_adapter.windowEnd(), m_adapter.length());
        m_estimatedRevision = m_adapter.outsideRevision();
        m_estimatedPerRow = perRow;
    }
    const auto &inner = m_scrollView.textAdjustment();
    const double above = static_cast<double>(m_rowsAbove) * rowHeight();
    const double below = static_cast<double>(m_rowsBelow) * rowHeight();
    m_syncing = true;
    m_barAdjustment->configure(above + inner->get_value(), 0, above + inner->get_upper() + below,
                               inner->get_step_increment(), inner->get_page_increment(), inner->get_page_size());
    m_syncing = false;
}

void TextWindowScroller::onBarValueChanged()
{
    if (!m_syncing) {
        scrollToDocumentY(m_barAdjustment->get_value());
    }
}

void TextWindowScroller::scrollToDocumentY(double y)
{
    const auto &inner = m_scrollView.textAdjustment();
    if (!m_adapter.isWindowed()) {
        inner->set_value(y);
        return;
    }
    stopHolding();
    if (m_view.get_width() <= 0) {
        m_pendingY = y;
        return;
    }
    m_pendingY.reset();
    syncScrollBar();
    const double inside = y - static_cast<double>(m_rowsAbove) * rowHeight();
    const bool atEnd = m_adapter.windowEnd() >= m_adapter.length();
    if (inside >= 0 && (inside <= inner->get_upper() - inner->get_page_size() || atEnd)) {
        inner->set_value(inside);
        return;
    }
    const auto row = static_cast<int64_t>(std::max(0.0, y) / rowHeight());
    const int64_t target = m_adapter.paragraphBoundaryBefore(estimate().offsetRowsAfter(0, row));
    jumpWindowTo(target, target);
    hold({target, 0});
}

// ---- Holding the view on its text ----

std::optional<TextWindowScroller::Anchor> TextWindowScroller::viewAnchor() const
{
    if (!m_view.get_mapped()) {
        return std::nullopt;
    }
    Gdk::Rectangle visible;
    m_view.get_visible_rect(visible);
    Gtk::TextBuffer::iterator top;
    int y = 0;
    m_view.get_line_at_y(top, visible.get_y(), y);
    return Anchor{m_adapter.offsetOf(top), visible.get_y() - y};
}

void TextWindowScroller::hold(Anchor anchor)
{
    m_hold = anchor;
    holdView();
    settle();
}

void TextWindowScroller::stopHolding()
{
    m_hold.reset();
}

// GTK takes lines it has not laid out yet for lines of no height, lays out a large buffer in pieces over several
// turns, and keeps the paragraph at the top of the view in place as it goes, but not always: not the buffer's first
// paragraph (its mark stays before text inserted at it), and not near the end of the view's range (it moves the
// view before it lengthens the range, which holds the view at the end). And a position worked out before a piece
// is laid out is off by that piece afterwards. So after a move of the window, and wherever the view jumps to, the
// view is put on its text each time GTK has laid out more, until the user moves it (the wheel moves the place it
// is held at) or something scrolls it elsewhere.
void TextWindowScroller::holdView()
{
    if (!m_hold) {
        return;
    }
    if (!m_adapter.windowHolds(m_hold->offset) || !m_view.get_mapped()) {
        m_hold.reset();
        return;
    }
    Gdk::Rectangle location;
    m_view.get_iter_location(m_adapter.iterAt(m_hold->offset), location);
    const auto &adjustment = m_scrollView.textAdjustment();
    // Visible rectangles sit the top margin away from the scroll position.
    Gdk::Rectangle visible;
    m_view.get_visible_rect(visible);
    const double target = location.get_y() + m_hold->within + (adjustment->get_value() - visible.get_y());
    const double highest = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
    if (std::abs(adjustment->get_value() - std::clamp(target, adjustment->get_lower(), highest)) >= 0.5) {
        adjustment->set_value(target);
    }
}

// Until the next frame GTK has not laid out what a move of the window or a jump brought: the window does not follow
// the view, nor the bar.
void TextWindowScroller::settle()
{
    const auto clock = m_view.get_frame_clock();
    if (!clock || !m_view.get_mapped()) {
        return;
    }
    m_settling = true;
    m_settled = clock->signal_paint().connect([this] {
        m_settled.disconnect();
        m_settling = false;
        syncScrollBar();
        scheduleFollowing();
    });
    m_view.queue_draw();
}

// ---- Moving the window ----

void TextWindowScroller::moveWindow(int64_t from, int64_t to, bool keepView)
{
    const int64_t start = m_adapter.windowStart();
    const int64_t end = m_adapter.windowEnd();
    const auto anchor = keepView ? viewAnchor() : std::nullopt;
    m_adapter.moveWindow(from, to);
    if (m_adapter.windowStart() == start && m_adapter.windowEnd() == end) {
        return;
    }
    if (anchor && from < end && to > start) {
        hold(*anchor);
    } else {
        settle();
    }
}

// A window that replaces the buffer's text starts half a screen above the place the view goes to, which GTK then
// lays out with the first screen; it grows upwards once the view is there.
void TextWindowScroller::jumpWindowTo(int64_t from, int64_t to)
{
    const auto rows = estimate();
    moveWindow(rows.offsetRowsBefore(from, screenRows() / 2), rows.offsetRowsAfter(to, aheadRows + screenRows()));
}

void TextWindowScroller::bringIntoWindow(int64_t from, int64_t to)
{
    if (!m_adapter.isWindowed()) {
        return;
    }
    const int64_t start = m_adapter.windowStart();
    const int64_t end = m_adapter.windowEnd();
    if (from < start || to > end) {
        jumpWindowTo(from, to);
        return;
    }
    const auto rows = estimate();
    const int64_t room = leadRows + screenRows();
    moveWindow(
        start > 0 && rows.rows(start, from) < room ? rows.offsetRowsBefore(from, aheadRows + screenRows()) : start,
        end < m_adapter.length() && rows.rows(to, end) < room ? rows.offsetRowsAfter(to, aheadRows + screenRows())
                                                              : end);
}

void TextWindowScroller::reveal(int64_t offset, double withinMargin)
{
    if (!m_adapter.isWindowed()) {
        // Through a mark: GTK scrolls to it once the lines before it are laid out, which a text that has just
        // been shown may not be yet.
        auto buffer = m_adapter.buffer();
        if (!m_revealMark) {
            m_revealMark = buffer->create_mark(m_adapter.iterAt(offset));
        } else {
            buffer->move_mark(m_revealMark, m_adapter.iterAt(offset));
        }
        m_view.scroll_to(m_revealMark, withinMargin);
        return;
    }
    stopHolding();
    const double page = m_scrollView.textAdjustment()->get_page_size();
    if (!m_adapter.windowHolds(offset)) {
        bringIntoWindow(offset, offset);
        hold({offset, -static_cast<int>(page * jumpPlacement)});
        return;
    }
    bringIntoWindow(offset, offset);
    Gdk::Rectangle visible;
    m_view.get_visible_rect(visible);
    Gdk::Rectangle location;
    m_view.get_iter_location(m_adapter.iterAt(offset), location);
    const int margin = static_cast<int>(visible.get_height() * withinMargin);
    if (location.get_y() < visible.get_y() + margin) {
        hold({offset, -margin});
    } else if (location.get_y() + location.get_height() > visible.get_y() + visible.get_height() - margin) {
        hold({offset, location.get_height() + margin - visible.get_height()});
    }
}

void TextWindowScroller::keepCaretInWindow()
{
    if (!m_adapter.isWindowed()) {
        return;
    }
    stopHolding();
    const int64_t caret = m_adapter.caretOffset();
    if (!m_adapter.windowHolds(caret)) {
        reveal(caret);
    } else {
        bringIntoWindow(caret, caret);
    }
}

void TextWindowScroller::onMoveCursor(GtkMovementStep step, int count)
{
    if (!m_adapter.isWindowed()) {
        return;
    }
    if (step != GTK_MOVEMENT_BUFFER_ENDS) {
        keepCaretInWindow();
        return;
    }
    // The ends of the buffer become the ends of the text.
    stopHolding();
    if (count < 0) {
        moveWindow(0, estimate().offsetRowsAfter(0, aheadRows + screenRows()));
        hold({0, 0});
    } else {
        const int64_t end = m_adapter.length();
        jumpWindowTo(end, end);
        const double page = m_scrollView.textAdjustment()->get_page_size();
        hold({end, static_cast<int>(rowHeight() * 2 - page)});
    }
}

// ---- Following the view ----

void TextWindowScroller::scheduleFollowing()
{
    if (!m_adapter.isWindowed() || m_followIdle.connected()) {
        return;
    }
    // Before GTK lays out and draws the next frame.
    m_followIdle = Glib::signal_idle().connect(
        [this] {
            followView();
            return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
}

void TextWindowScroller::followView()
{
    m_followIdle.disconnect();
    if (!m_adapter.isWindowed() || !m_view.get_mapped() || m_settling) {
        return;
    }
    Gdk::Rectangle visible;
    m_view.get_visible_rect(visible);
    if (visible.get_height() <= 0) {
        return;
    }
    Gtk::TextBuffer::iterator top;
    Gtk::TextBuffer::iterator bottom;
    int y = 0;
    m_view.get_line_at_y(top, visible.get_y(), y);
    m_view.get_line_at_y(bottom, visible.get_y() + visible.get_height(), y);
    if (!bottom.ends_line()) {
        bottom.forward_to_line_end();
    }
    const int64_t first = m_adapter.offsetOf(top);
    const int64_t last = m_adapter.offsetOf(bottom);
    const auto rows = estimate();
    const int64_t start = m_adapter.windowStart();
    const int64_t end = m_adapter.windowEnd();
    const int64_t rowsBefore = rows.rows(start, first);
    const int64_t rowsAfter = rows.rows(last, end);
    int64_t from = start;
    int64_t to = end;
    if ((start > 0 && rowsBefore < leadRows) || (!m_pointerHeld && rowsBefore > farRows)) {
        from = rows.offsetRowsBefore(first, aheadRows);
    }
    if ((end < m_adapter.length() && rowsAfter < leadRows) || (!m_pointerHeld && rowsAfter > farRows)) {
        to = rows.offsetRowsAfter(last, aheadRows);
    }
    // A caret not far from what is shown keeps room around it, so that typing never meets an end of the window.
    const int64_t caret = m_adapter.caretOffset();
    if (m_adapter.windowHolds(caret) && caret >= rows.offsetRowsBefore(first, farRows) &&
        caret <= rows.offsetRowsAfter(last, farRows)) {
        from = std::min(from, rows.offsetRowsBefore(caret, leadRows));
        to = std::max(to, rows.offsetRowsAfter(caret, leadRows));
    }
    moveWindow(from, to, true);
    syncScrollBar();
}

} // namespace quorvel
