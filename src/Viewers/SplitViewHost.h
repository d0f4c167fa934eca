#pragma once

#include <functional>
#include <vector>

#include "Platform/Window.h"

namespace Gtk {
class Widget;
}

namespace quorvel {

// What the split coordinator needs of the split view that shows its two panes: arranged subviews with frames,
// an axis, a divider that can be hidden, divider-drag tracking and the focus of its window. The GTK widget
// (SplitView) implements it; tests use a fake. Frames are in the split view's own flipped coordinates (origin
// at the top left). Views are only compared, never dereferenced, by the coordinator.
class SplitViewHost
{
public:
    static constexpr double visibleDividerThickness = 8;

    virtual ~SplitViewHost() = default;

    // The split view's own widget, to install in a window (null without widgets).
    virtual Gtk::Widget *widget() = 0;

    virtual platform::Rect bounds() const = 0;
    virtual bool isVertical() const = 0; // panes side by side
    virtual void setVertical(bool vertical) = 0;
    virtual bool dividerIsHidden() const = 0;
    virtual void setDividerHidden(bool hidden) = 0;

    double dividerThickness() const { return dividerIsHidden() ? 0 : visibleDividerThickness; }

    // True while the user drags the divider.
    virtual bool isDraggingDivider() const = 0;

    virtual std::vector<Gtk::Widget *> arrangedSubviews() const = 0;
    virtual void addArrangedSubview(Gtk::Widget *view) = 0;
    virtual void insertArrangedSubview(Gtk::Widget *view, size_t index) = 0;
    // Removes the view from the arranged subviews and from the split view.
    virtual void removeArrangedSubview(Gtk::Widget *view) = 0;
    virtual bool isHidden(Gtk::Widget *view) const = 0;
    virtual void setHidden(Gtk::Widget *view, bool hidden) = 0;
    virtual platform::Rect frame(Gtk::Widget *view) const = 0;
    virtual void setFrame(Gtk::Widget *view, const platform::Rect &frame) = 0;
    virtual void setNeedsDisplay() = 0;

    // Makes the split view's window this much wider and higher (nothing without a window).
    virtual void growWindow(double width, double height)
    {
        (void)width;
        (void)height;
    }

    // A plain container that fills with `view`: the sidebar pane.
    virtual Gtk::Widget *makeSidebarContainer(Gtk::Widget *view) = 0;

    // Calls `action` once `view` is on screen: after its first frame, on the next turn of the main loop. At once
    // when it is already on screen, and without widgets.
    virtual void afterFirstFrame(Gtk::Widget *view, std::function<void()> action)
    {
        (void)view;
        action();
    }

    // The main pane: `view` in a container that can show a status in its corner (the view itself by default).
    virtual Gtk::Widget *makeMainContainer(Gtk::Widget *view) { return view; }

    // The widget with the keyboard focus in the split view's window; null without a window or a focus widget.
    virtual Gtk::Widget *responderView() const = 0;
    // Whether `view` is `ancestor` or lies inside it.
    virtual bool isDescendant(Gtk::Widget *view, Gtk::Widget *ancestor) const = 0;
    // Gives the keyboard focus to the window itself (no widget), as when focus is taken from both panes.
    virtual void setResizeHandler(std::function<void()> handler) = 0;
    // Called after the panes were resized (by a layout pass or by the user's divider drag).
    virtual void setDidResizeSubviewsHandler(std::function<void()> handler) = 0;
    // Called when something in the split view's window may have moved the focus.
    virtual void setWindowDidUpdateHandler(std::function<void()> handler) = 0;
};

} // namespace quorvel
