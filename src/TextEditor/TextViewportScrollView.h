#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/scrolledwindow.h>

namespace quorvel {

class TextBufferAdapter;
class ViewportTextView;

// The text viewer's scroll view. When its width changes (a window resize rewraps the text) the display line that
// was at the top of the visible area stays there, at the same distance from the edge, for the whole run of resize
// steps; when only the height changes the same text position stays at the top.
//
// The text view's vertical adjustment is its own (textAdjustment), which the scroll view shares while the text is
// whole. The view of a windowed text (see TextBufferAdapter::isWindowed) keeps it to itself: GTK animates every
// scroll of an adjustment that a scroll view holds, over several frames, toward a place it worked out before, and
// a window that moves in the meantime moves the text under it; a windowed view's scrolls land at once, and the
// scroll view's wheel and touchpad scrolling move the view's adjustment directly.
class TextViewportScrollView : public Gtk::ScrolledWindow
{
public:
    struct ResizePin
    {
        int64_t character; // UTF-16 offset of the first character of the top display line
        double offset;     // how far the top of the visible area lay below the top of that line
        double restoredY;  // the vertical scroll position the last restore left
    };

    TextViewportScrollView(ViewportTextView &textView, TextBufferAdapter &adapter);

    ~TextViewportScrollView() override { m_restoreIdle.disconnect(); }

    void resetResizePin() { m_resizePin.reset(); }

    // A scroll position the owner asked for was reached: a resize before it no longer puts its old top line back.
    void cancelViewportRestore() { m_restoreIdle.disconnect(); }

    const Glib::RefPtr<Gtk::Adjustment> &textAdjustment() const { return m_textAdjustment; }

    void setWindowed(bool windowed);
    // The wheel or the touchpad scrolls a windowed view by `pixels`: true when the owner moved the view itself.
    std::function<bool(double pixels)> willScroll;

protected:
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void restoreViewport(bool widthChanged, double visibleY);
    bool onScroll(double dx, double dy);

    ViewportTextView &m_textView;
    TextBufferAdapter &m_adapter;
    bool m_isPreservingViewport = false;
    // GTK sets the new allocation before the allocate handler runs, so the previous size is kept here.
    int m_width = 0;
    int m_height = 0;
    sigc::connection m_restoreIdle;
    std::optional<ResizePin> m_resizePin;
    Glib::RefPtr<Gtk::Adjustment> m_textAdjustment;
    Gtk::EventControllerScroll *m_scroll = nullptr; // owned by this view
    Glib::RefPtr<Gtk::Adjustment> m_ownAdjustment;  // the scroll view's while the text view keeps its own
    bool m_windowed = false;
};

} // namespace quorvel
