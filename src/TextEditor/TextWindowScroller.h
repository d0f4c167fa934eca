#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gdkmm/enums.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/textmark.h>

#include "Platform/ScopedConnection.h"
#include "TextEditor/TextRowEstimate.h"

namespace quorvel {

class TextBufferAdapter;
class TextLineStarts;
class TextViewportScrollView;
class ViewportTextView;

// Keeps the window of a windowed text (see TextBufferAdapter::moveWindow) around what its view shows, and gives the
// whole text a scroll bar of its own beside the view, whose own scroll bar then spans only the window. The bar's
// position is the estimated height of the text above the window (TextRowEstimate) plus the view's position in the
// window; dragging it far moves the window to the place the estimate gives. The window follows the view a few
// hundred rows ahead of it on both sides: scrolling, the caret keys (before the view moves the caret, so it never
// meets an end of the window) and a jump to a place anywhere in the text. While a button is held over the text
// (a selection being dragged) the window only grows. Main thread only.
class TextWindowScroller
{
public:
    TextWindowScroller(TextBufferAdapter &adapter, ViewportTextView &view, TextViewportScrollView &scrollView,
                       const TextLineStarts &lines);
    ~TextWindowScroller();
    TextWindowScroller(const TextWindowScroller &) = delete;
    TextWindowScroller &operator=(const TextWindowScroller &) = delete;

    // The whole text's scroll bar, shown while the text is windowed.
    Gtk::Scrollbar &scrollBar() { return m_bar; }

    // After new text: the bar shows or hides, and a windowed text's view starts at the top of its window.
    void textWasSet();

    // The vertical scroll position in the whole text, in pixels. The same text at the same width comes back to the
    // same place from it.
    double documentY() const;
    void scrollToDocumentY(double y);
    // Moves the window so that it holds [from, to] with room around it. Nothing when it already does.
    void bringIntoWindow(int64_t from, int64_t to);
    // Scrolls the view so that `offset` is shown, `withinMargin` (a fraction of the view's height) from its edges, as
    // GtkTextView::scroll_to does; the window moves there first.
    void reveal(int64_t offset, double withinMargin = 0);
    // Before the view moves the caret by a key: the window holds the caret with room around it, so the key never
    // finds an end of the window that is not an end of the text.
    void keepCaretInWindow();

private:
    // A place to keep the view at: the text at `offset` `within` pixels above the view's top (below it when negative).
    struct Anchor
    {
        int64_t offset = 0;
        int within = 0;
    };

    void followView();
    void scheduleFollowing();
    void syncScrollBar();
    void onBarValueChanged();
    void onMoveCursor(GtkMovementStep step, int count);
    // Moves the window; with `keepView`, the view stays on the text it shows.
    void moveWindow(int64_t from, int64_t to, bool keepView = false);
    void jumpWindowTo(int64_t from, int64_t to);
    std::optional<Anchor> viewAnchor() const;
    void hold(Anchor anchor);
    void holdView();
    void stopHolding();
    void settle();
    double rowHeight() const;
    int64_t screenRows() const;
    // The estimate at the view's current width.
    TextRowEstimate estimate() const;
    int64_t charactersPerRow() const;

    TextBufferAdapter &m_adapter;
    ViewportTextView &m_view;
    TextViewportScrollView &m_scrollView;
    const TextLineStarts &m_lines;
    Glib::RefPtr<Gtk::Adjustment> m_barAdjustment;
    Gtk::Scrollbar m_bar;
    bool m_syncing = false;
    bool m_barHeld = false;
    bool m_pointerHeld = false;
    bool m_settling = false; // a move of the window waits for the next frame
    ScopedConnection m_settled;
    std::optional<Anchor> m_hold;     // where the view is kept while GTK lays out the buffer
    std::optional<double> m_pendingY; // a position asked for before the view had a width to estimate with
    // Where a text that is not windowed is scrolled to.
    Glib::RefPtr<Gtk::TextMark> m_revealMark;
    // The estimated rows above and below the window, for the adapter's outside revision and a width.
    uint64_t m_estimatedRevision = 0;
    int64_t m_estimatedPerRow = 0;
    int64_t m_rowsAbove = 0;
    int64_t m_rowsBelow = 0;
    ScopedConnection m_followIdle;
    std::vector<ScopedConnection> m_connections; // declared last: dropped first
};

} // namespace quorvel
