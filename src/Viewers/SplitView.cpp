/*
 * Lays out child widgets at stored frames and, when there are exactly two, draws a divider between
 * them that the user can drag. Frames come from setFrame or from a drag, are kept in m_frames by
 * widget, and reach the children in the next allocation. That allocation first calls the resize
 * handler, except during a drag, so that new frames can be set for the new size. The class also
 * makes containers for the panes and watches the focus of the window it is in.
 */
#include "Viewers/SplitView.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/frameclock.h>
#include <gdkmm/rgba.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/native.h>
#include <gtkmm/overlay.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/window.h>

namespace quorvel {

namespace {

// Position and size are rounded separately to whole pixels, so x = 10.5 with width 99.4 becomes 11
// and 99. A negative size becomes 0.
Gdk::Rectangle toAllocation(const platform::Rect &frame)
{
    return Gdk::Rectangle(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                          std::max(0, static_cast<int>(std::lround(frame.width))),
                          std::max(0, static_cast<int>(std::lround(frame.height))));
}

} // namespace

SplitView::SplitView()
{
    set_hexpand(true);
    set_vexpand(true);
    set_overflow(Gtk::Overflow::HIDDEN);
    m_drag = Gtk::GestureDrag::create();
    m_drag->set_button(1);
    m_drag->signal_drag_begin().connect(sigc::mem_fun(*this, &SplitView::dragBegin));
    m_drag->signal_drag_update().connect(sigc::mem_fun(*this, &SplitView::dragUpdate));
    m_drag->signal_drag_end().connect(sigc::mem_fun(*this, &SplitView::dragEnd));
    add_controller(m_drag);
    // The window is known only once the widget sits in one, so the observer is attached on realize
    // and dropped on unrealize, as the next window may be another.
    signal_realize().connect(sigc::mem_fun(*this, &SplitView::attachFocusObserver));
    signal_unrealize().connect([this] { m_focusConnection.disconnect(); });
}

SplitView::~SplitView()
{
    m_focusConnection.disconnect();
    // Children attached with set_parent must be detached by hand before their parent goes away.
    for (Gtk::Widget *view : m_arranged) {
        view->unparent();
    }
    // The viewers' own views go back to their viewers unparented.
    for (auto &container : m_containers) {
        if (auto *overlay = dynamic_cast<Gtk::Overlay *>(container.get())) {
            overlay->unset_child();
            continue;
        }
        // Containers come from makeMainContainer as overlays and from makeSidebarContainer as
        // boxes, so what is no overlay is a box. Another kind of container would need its own
        // branch here.
        auto *box = static_cast<Gtk::Box *>(container.get());
        while (Gtk::Widget *child = box->get_first_child()) {
            box->remove(*child);
        }
    }
}

platform::Rect SplitView::bounds() const
{
    return {0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())};
}

void SplitView::setVertical(bool vertical)
{
    m_vertical = vertical;
    queue_allocate();
}

void SplitView::setDividerHidden(bool hidden)
{
    // Only a redraw is needed, since the panes keep their frames and dividerRect turns empty.
    m_dividerHidden = hidden;
    queue_draw();
}

void SplitView::addArrangedSubview(Gtk::Widget *view)
{
    insertArrangedSubview(view, m_arranged.size());
}

void SplitView::insertArrangedSubview(Gtk::Widget *view, size_t index)
{
    // A view that is already arranged stays where it is, so inserting it again does not move it.
    if (!view || std::find(m_arranged.begin(), m_arranged.end(), view) != m_arranged.end()) {
        return;
    }
    if (view->get_parent()) {
        view->unparent();
    }
    // An index past the end appends: 7 with two views becomes 2.
    index = std::min(index, m_arranged.size());
    m_arranged.insert(m_arranged.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->set_parent(*this);
    queue_allocate();
}

void SplitView::removeArrangedSubview(Gtk::Widget *view)
{
    auto found = std::find(m_arranged.begin(), m_arranged.end(), view);
    if (found == m_arranged.end()) {
        return;
    }
    m_arranged.erase(found);
    // Without this, the view would come back with its old frame when added again, as would a new
    // widget at the same address.
    m_frames.erase(view);
    view->unparent();
    queue_allocate();
}

bool SplitView::isHidden(Gtk::Widget *view) const
{
    return view && !view->get_visible();
}

void SplitView::setHidden(Gtk::Widget *view, bool hidden)
{
    if (view) {
        view->set_visible(!hidden);
    }
}

platform::Rect SplitView::frame(Gtk::Widget *view) const
{
    auto found = m_frames.find(view);
    // A view that was never given a frame gets a default one.
    return found == m_frames.end() ? platform::Rect{} : found->second;
}

void SplitView::setFrame(Gtk::Widget *view, const platform::Rect &frame)
{
    m_frames[view] = frame;
    queue_allocate();
}

void SplitView::setNeedsDisplay()
{
    queue_draw();
}

namespace {

// Takes `view` from where it was and lets it fill whatever container it goes into next.
void prepareContainedView(Gtk::Widget &view)
{
    if (view.get_parent()) {
        view.unparent();
    }
    view.set_hexpand(true);
    view.set_vexpand(true);
}

} // namespace

// Ownership stays in m_containers until the split view is destroyed, so the returned pointer
// remains valid even after the container is removed from the arranged views.
Gtk::Widget *SplitView::keepContainer(std::unique_ptr<Gtk::Widget> container)
{
    container->set_hexpand(true);
    container->set_vexpand(true);
    m_containers.push_back(std::move(container));
    return m_containers.back().get();
}

Gtk::Widget *SplitView::makeSidebarContainer(Gtk::Widget *view)
{
    auto container = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    if (view) {
        prepareContainedView(*view);
        container->append(*view);
    }
    return keepContainer(std::move(container));
}

Gtk::Widget *SplitView::makeMainContainer(Gtk::Widget *view)
{
    // An overlay, so that a status can sit in the source text's corner.
    auto container = std::make_unique<Gtk::Overlay>();
    if (view) {
        prepareContainedView(*view);
        container->set_child(*view);
    }
    return keepContainer(std::move(container));
}

void SplitView::afterFirstFrame(Gtk::Widget *view, std::function<void()> action)
{
    // With no view, or one already on screen, the action runs inside this call, so callers must be
    // ready for it both now and later.
    if (!view || view->get_mapped()) {
        action();
        return;
    }

    // The view's map, then the paint of its frame clock; the action runs once that frame is out. The connections
    // end with the view when it is never shown.
    struct Waiting
    {
        sigc::connection map;
        sigc::connection paint;
        std::function<void()> action;
    };

    auto waiting = std::make_shared<Waiting>();
    waiting->action = std::move(action);
    // Runs the action on a later turn of the main loop, outside the signal handler. The heap copy
    // of the shared pointer keeps the waiting state alive until the source is removed, and the
    // destroy callback then frees it.
    const auto soon = [](const std::shared_ptr<Waiting> &shown) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<Waiting> *>(data))->action();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Waiting>(shown),
            +[](gpointer data) { delete static_cast<std::shared_ptr<Waiting> *>(data); });
    };
    // Each handler keeps what it uses on its own stack before it disconnects itself.
    waiting->map = view->signal_map().connect([view, waiting, soon] {
        const auto mapped = waiting;
        Gtk::Widget *shown = view;
        const auto later = soon;
        // Disconnecting can destroy this lambda with its captures, so from here on only the locals
        // are used.
        mapped->map.disconnect();
        const auto clock = shown->get_frame_clock();
        // Without a frame clock there is no paint to wait for, so the action is just deferred.
        if (!clock) {
            later(mapped);
            return;
        }
        mapped->paint = clock->signal_paint().connect([held = mapped, then = later] {
            const auto painted = held;
            const auto afterwards = then;
            painted->paint.disconnect();
            afterwards(painted);
        });
    });
}

Gtk::Widget *SplitView::responderView() const
{
    auto *window = dynamic_cast<const Gtk::Window *>(get_root());
    return window ? const_cast<Gtk::Window *>(window)->get_focus() : nullptr;
}

void SplitView::growWindow(double width, double height)
{
    auto *window = dynamic_cast<Gtk::Window *>(get_root());
    if (!window || (width <= 0 && height <= 0)) {
        return;
    }
    // The window keeps its place; the new size comes with the next layout pass.
    const int newWidth = window->get_width() + int(std::ceil(width));
    // Fractions round up so that the window never grows by less than asked: 40.2 adds 41.
    const int newHeight = window->get_height() + int(std::ceil(height));
    window->set_default_size(newWidth, newHeight);
}

bool SplitView::isDescendant(Gtk::Widget *view, Gtk::Widget *ancestor) const
{
    // A view counts as its own descendant, and a null on either side gives false.
    return view && ancestor && (view == ancestor || view->is_ancestor(*ancestor));
}

void SplitView::setWindowDidUpdateHandler(std::function<void()> handler)
{
    m_windowDidUpdate = std::move(handler);
    // The handler may arrive after the widget was realized, when no realize signal would attach
    // the observer.
    attachFocusObserver();
}

void SplitView::attachFocusObserver()
{
    // Dropping the old connection first keeps at most one, however often this is called, and
    // leaves none when the handler is empty.
    m_focusConnection.disconnect();
    auto *window = dynamic_cast<Gtk::Window *>(get_root());
    if (!window || !m_windowDidUpdate) {
        return;
    }
    m_focusConnection = window->property_focus_widget().signal_changed().connect([this] {
        if (m_windowDidUpdate) {
            m_windowDidUpdate();
        }
    });
}

platform::Rect SplitView::dividerRect() const
{
    // Any other number of views has no divider, and the empty rectangle also stops drawing and
    // dragging.
    if (m_dividerHidden || m_arranged.size() != 2) {
        return {};
    }
    const platform::Rect first = frame(m_arranged[0]);
    const platform::Rect all = bounds();
    if (m_vertical) {
        // The divider starts where the first pane ends and spans the view: with a first pane from
        // 0 to 200 in a view 600 high, it starts at x = 200 and is 600 high.
        return {first.maxX(), all.y, dividerThickness(), all.height};
    }
    return {all.x, first.maxY(), all.width, dividerThickness()};
}

Gtk::SizeRequestMode SplitView::get_request_mode_vfunc() const
{
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void SplitView::measure_vfunc(Gtk::Orientation, int, int &minimum, int &natural, int &minimumBaseline,
                              int &naturalBaseline) const
{
    // The panes' own sizes are not passed on, so they never keep the view from shrinking; -1 means
    // no baseline.
    minimum = 0;
    natural = 0;
    minimumBaseline = -1;
    naturalBaseline = -1;
}

void SplitView::size_allocate_vfunc(int, int, int)
{
    // A new size lays the panes out again, except while the user drags the divider.
    if (!m_dragging && m_resizeHandler) {
        m_resizeHandler();
    }
    // Comes after the resize handler, so frames set there are already used in this pass. Hidden
    // views get no allocation.
    for (Gtk::Widget *view : m_arranged) {
        if (view->get_visible()) {
            view->size_allocate(toAllocation(frame(view)), -1);
        }
    }
}

void SplitView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot> &snapshot)
{
    for (Gtk::Widget *view : m_arranged) {
        snapshot_child(*view, snapshot);
    }
    const platform::Rect divider = dividerRect();
    if (divider.width <= 0 || divider.height <= 0) {
        return;
    }
    auto fill = [&](const Gdk::RGBA &color, float x, float y, float width, float height) {
        graphene_rect_t rect;
        graphene_rect_init(&rect, x, y, width, height);
        gtk_snapshot_append_color(snapshot->gobj(), color.gobj(), &rect);
    };
    const auto x = static_cast<float>(divider.x), y = static_cast<float>(divider.y);
    const auto width = static_cast<float>(divider.width), height = static_cast<float>(divider.height);
    // The opaque grey under 6% black comes out at 0.96 * 0.94 = 0.90.
    fill(Gdk::RGBA(0.96, 0.96, 0.96, 1.0), x, y, width, height);
    fill(Gdk::RGBA(0.0, 0.0, 0.0, 0.06), x, y, width, height);
    // The edge lines are one device pixel wide.
    const float hairline = 1.0f / static_cast<float>(std::max(1, get_scale_factor()));
    const Gdk::RGBA separator(0.0, 0.0, 0.0, 0.15);
    if (m_vertical) {
        fill(separator, x, y, hairline, height);
        // The far line is moved in by its own width, so it stays within the divider; at a scale
        // factor of 2 that is 0.5.
        fill(separator, x + width - hairline, y, hairline, height);
    } else {
        fill(separator, x, y, width, hairline);
        fill(separator, x, y + height - hairline, width, hairline);
    }
}

void SplitView::dragBegin(double x, double y)
{
    const platform::Rect divider = dividerRect();
    // The far edges are excluded, so a press exactly at maxX belongs to the second pane.
    const bool onDivider =
        divider.width > 0 && x >= divider.x && x < divider.maxX() && y >= divider.y && y < divider.maxY();
    if (m_dividerHidden || !onDivider) {
        // Denying the sequence leaves the press to the other gestures, such as those of the panes.
        m_drag->set_state(Gtk::EventSequenceState::DENIED);
        return;
    }
    m_drag->set_state(Gtk::EventSequenceState::CLAIMED);
    m_dragging = true;
    // A divider under the pointer means there are exactly two views, so index 0 exists.
    const platform::Rect first = frame(m_arranged[0]);
    // Drag offsets count from the starting point, not from the last update, so they are added to
    // this fixed extent: from 200, offsets of 10 and then 25 give 210 and 225.
    m_dragStartExtent = m_vertical ? first.width : first.height;
}

void SplitView::dragUpdate(double offsetX, double offsetY)
{
    // Checked again on each update, since a view may have been removed during the drag.
    if (!m_dragging || m_arranged.size() != 2) {
        return;
    }
    const platform::Rect all = bounds();
    // Never below 0, which keeps the clamp's bounds in order when the view is narrower than the
    // divider.
    const double available = std::max(0.0, (m_vertical ? all.width : all.height) - dividerThickness());
    // From 200, an offset of -250 would give -50; it is held at 0 and the second pane gets
    // everything available.
    const double firstExtent = std::clamp(m_dragStartExtent + (m_vertical ? offsetX : offsetY), 0.0, available);
    const double secondExtent = available - firstExtent;
    Gtk::Widget *first = m_arranged[0];
    Gtk::Widget *second = m_arranged[1];
    if (m_vertical) {
        m_frames[first] = {all.x, all.y, firstExtent, all.height};
        m_frames[second] = {all.x + firstExtent + dividerThickness(), all.y, secondExtent, all.height};
    } else {
        m_frames[first] = {all.x, all.y, all.width, firstExtent};
        m_frames[second] = {all.x, all.y + firstExtent + dividerThickness(), all.width, secondExtent};
    }
    queue_allocate();
    // Called once the new frames are stored, so frame() already returns them, though the widgets
    // are allocated later.
    if (m_didResize) {
        m_didResize();
    }
}

void SplitView::dragEnd(double offsetX, double offsetY)
{
    if (!m_dragging) {
        return;
    }
    // The last update must come before the flag is cleared, or it would return at once. The
    // allocation it queues runs after that, so the resize handler takes part in it again.
    dragUpdate(offsetX, offsetY);
    m_dragging = false;
}

} // namespace quorvel
