#pragma once

#include <cstdint>
#include <optional>

#include <gtkmm/scrolledwindow.h>

namespace quorvel {

class TextBufferAdapter;
class ViewportTextView;

// The text viewer's scroll view. When its width changes (a window resize rewraps the text) the display line that
// was at the top of the visible area stays there, at the same distance from the edge, for the whole run of resize
// steps; when only the height changes the same text position stays at the top.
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

    const std::optional<ResizePin> &resizePin() const { return m_resizePin; }

protected:
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void restoreViewport(bool widthChanged, double visibleY);

    ViewportTextView &m_textView;
    TextBufferAdapter &m_adapter;
    bool m_isPreservingViewport = false;
    // GTK sets the new allocation before the allocate handler runs, so the previous size is kept here.
    int m_width = 0;
    int m_height = 0;
    sigc::connection m_restoreIdle;
    std::optional<ResizePin> m_resizePin;
};

} // namespace quorvel
