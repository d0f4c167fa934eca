#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtkmm/widget.h>

#include "Platform/ScopedConnection.h"
#include "Viewers/SplitViewHost.h"

namespace Gtk {
class GestureDrag;
}

namespace quorvel {

// The split view of the split coordinator: a container that places its two panes at the frames the
// coordinator gives them, draws the divider between them and lets the user drag it. While the divider is hidden
// it is 0 points thick, not drawn, and presses on the split view are ignored.
class SplitView final
    : public Gtk::Widget
    , public SplitViewHost
{
public:
    SplitView();
    ~SplitView() override;

    // ---- SplitViewHost ----
    Gtk::Widget *widget() override { return this; }

    platform::Rect bounds() const override;

    bool isVertical() const override { return m_vertical; }

    void setVertical(bool vertical) override;

    bool dividerIsHidden() const override { return m_dividerHidden; }

    void setDividerHidden(bool hidden) override;

    bool isDraggingDivider() const override { return m_dragging; }

    std::vector<Gtk::Widget *> arrangedSubviews() const override { return m_arranged; }

    void addArrangedSubview(Gtk::Widget *view) override;
    void insertArrangedSubview(Gtk::Widget *view, size_t index) override;
    void removeArrangedSubview(Gtk::Widget *view) override;
    bool isHidden(Gtk::Widget *view) const override;
    void setHidden(Gtk::Widget *view, bool hidden) override;
    platform::Rect frame(Gtk::Widget *view) const override;
    void setFrame(Gtk::Widget *view, const platform::Rect &frame) override;
    void setNeedsDisplay() override;
    Gtk::Widget *makeSidebarContainer(Gtk::Widget *view) override;
    Gtk::Widget *makeMainContainer(Gtk::Widget *view) override;
    void afterFirstFrame(Gtk::Widget *view, std::function<void()> action) override;
    void growWindow(double width, double height) override;
    Gtk::Widget *responderView() const override;
    bool isDescendant(Gtk::Widget *view, Gtk::Widget *ancestor) const override;

    void setResizeHandler(std::function<void()> handler) override { m_resizeHandler = std::move(handler); }

    void setDidResizeSubviewsHandler(std::function<void()> handler) override { m_didResize = std::move(handler); }

    void setWindowDidUpdateHandler(std::function<void()> handler) override;

    // The divider's rectangle in the split view's coordinates (empty while hidden or without two panes).
    platform::Rect dividerRect() const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int &minimum, int &natural, int &minimumBaseline,
                       int &naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot> &snapshot) override;

private:
    void dragBegin(double x, double y);
    void dragUpdate(double offsetX, double offsetY);
    void dragEnd(double offsetX, double offsetY);
    void attachFocusObserver();
    // Keeps a container made for a pane, filling its place, and returns it.
    Gtk::Widget *keepContainer(std::unique_ptr<Gtk::Widget> container);

    bool m_vertical = false;
    bool m_dividerHidden = false;
    bool m_dragging = false;
    double m_dragStartExtent = 0;
    std::vector<Gtk::Widget *> m_arranged;
    std::map<Gtk::Widget *, platform::Rect> m_frames;
    std::vector<std::unique_ptr<Gtk::Widget>> m_containers;
    std::function<void()> m_resizeHandler;
    std::function<void()> m_didResize;
    std::function<void()> m_windowDidUpdate;
    Glib::RefPtr<Gtk::GestureDrag> m_drag;
    ScopedConnection m_focusConnection; // to the root window's focus; declared last, dropped first
};

} // namespace quorvel
