/*
 * Keeps a window's state in plain fields and reports each change to the shared WindowSystem, which
 * links it to the renderer and the observers. The title, subtitle and opacity setters say nothing
 * when the value stays the same. Showing, closing and tabbing also write directly to the tab group
 * or to the system's window lists, so the order of their steps matters. Once m_closed is set,
 * showing, minimizing, closing and tabbing return at once.
 */
#include "Platform/Window.h"

#include <algorithm>
#include <cstdio>

#include "Platform/DisplayName.h"
#include "Platform/Log.h"

namespace quorvel::platform {

namespace {

std::string number(double value)
{
    // %g keeps six significant digits and drops trailing zeros: 720.0 becomes "720", 0.5 stays
    // "0.5" and 1234567 becomes "1.23457e+06".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

} // namespace

std::string toString(Point point)
{
    return "{" + number(point.x) + ", " + number(point.y) + "}";
}

std::string toString(Size size)
{
    return "{" + number(size.width) + ", " + number(size.height) + "}";
}

std::string toString(const Rect &rect)
{
    return "{" + toString(rect.origin()) + ", " + toString(rect.size()) + "}";
}

// ---- Window ----

Window::Window(const Rect &contentRect)
    : m_number(0)
    , m_frame(contentRect)
{
    // m_tabGroup is still null here, and methods such as orderFront use it unchecked, so
    // registration must give the window its group.
    WindowSystem::shared().registerWindow(*this);
}

Window::~Window()
{
    WindowSystem::shared().unregisterWindow(*this);
}

void Window::setTitle(const std::string &title)
{
    // GTK takes only UTF-8: a title that is not stays readable instead of taking the program down.
    std::string shown = DisplayName::valid(title);
    // Compares the cleaned text, because that is what m_title holds; an invalid title set twice is
    // therefore reported once.
    if (m_title == shown) {
        return;
    }
    m_title = std::move(shown);
    WindowSystem::shared().windowChanged(*this);
}

void Window::setSubtitle(const std::string &subtitle)
{
    std::string shown = DisplayName::valid(subtitle);
    if (m_subtitle == shown) {
        return;
    }
    m_subtitle = std::move(shown);
    WindowSystem::shared().windowChanged(*this);
}

void Window::setContentView(Gtk::Widget *view)
{
    m_contentView = view;
    WindowSystem::shared().windowChanged(*this);
}

void Window::setAlphaValue(double alpha)
{
    if (m_alphaValue == alpha) {
        return;
    }
    m_alphaValue = alpha;
    // Opacity is reported as a change of the group, not of the window; without a group the value
    // is just stored.
    if (m_tabGroup) {
        WindowSystem::shared().groupChanged(*m_tabGroup);
    }
}

void Window::setFrame(const Rect &frame, bool)
{
    // The old frame is copied before it is overwritten, to tell which part changed. Going from {0,
    // 0, 720, 480} to {10, 0, 720, 480} posts only DidMove; when both parts change, DidResize
    // comes first. Observers already read the new frame.
    const Rect old = m_frame;
    m_frame = frame;
    auto &system = WindowSystem::shared();
    system.windowChanged(*this);
    if (old.size() != frame.size()) {
        system.post(WindowNotification::DidResize, *this);
    }
    if (old.origin() != frame.origin()) {
        system.post(WindowNotification::DidMove, *this);
    }
}

void Window::setFrameOrigin(Point origin)
{
    setFrame({origin.x, origin.y, m_frame.width, m_frame.height});
}

bool Window::isVisible() const
{
    return !m_closed && m_orderedIn && !m_miniaturized && m_tabGroup && m_tabGroup->selectedWindow() == this;
}

bool Window::isKeyWindow() const
{
    return WindowSystem::shared().keyWindow() == this;
}

bool Window::isMainWindow() const
{
    return WindowSystem::shared().mainWindow() == this;
}

void Window::makeKeyAndOrderFront()
{
    if (m_closed) {
        return;
    }
    auto &system = WindowSystem::shared();
    // Brings back the whole group, not just this window, before the selection changes.
    if (m_miniaturized) {
        deminiaturize();
    }
    m_orderedIn = true;
    // The selection is set before groupChanged, so whoever is told of the change finds this window
    // selected.
    m_tabGroup->m_selected = this;
    system.bringToFront(*this);
    system.groupChanged(*m_tabGroup);
    system.makeKey(this);
    if (system.renderer()) {
        system.renderer()->activate(*m_tabGroup);
    }
}

void Window::orderFront()
{
    if (m_closed) {
        return;
    }
    auto &system = WindowSystem::shared();
    // Unlike makeKeyAndOrderFront, this neither brings back a miniaturized window nor asks for key
    // status or activation.
    m_orderedIn = true;
    m_tabGroup->m_selected = this;
    system.bringToFront(*this);
    system.groupChanged(*m_tabGroup);
}

// The windows of a tab group share one toplevel on screen: they are minimized and brought back together.
void Window::miniaturize()
{
    if (m_closed || m_miniaturized) {
        return;
    }
    setGroupMiniaturized(true);
}

void Window::deminiaturize()
{
    if (m_closed || !m_miniaturized) {
        return;
    }
    setGroupMiniaturized(false);
}

void Window::setGroupMiniaturized(bool miniaturized)
{
    auto &system = WindowSystem::shared();
    TabGroup &group = *m_tabGroup;
    // All flags are set before anything is posted, so the first observer already sees the whole
    // group in its new state. Members that were in that state are left out: with A, B and C where
    // B is already miniaturized, only A and C are announced. The separate list also keeps the loop
    // valid if an observer changes the group's members.
    std::vector<Window *> changed;
    for (Window *member : group.windows()) {
        if (!member->m_closed && member->m_miniaturized != miniaturized) {
            member->m_miniaturized = miniaturized;
            changed.push_back(member);
        }
    }
    system.groupChanged(group);
    for (Window *member : changed) {
        Log::event(miniaturized ? "windowMiniaturized" : "windowDeminiaturized", [&] {
            return LogFields{{"title", member->title()}};
        });
        system.post(miniaturized ? WindowNotification::DidMiniaturize : WindowNotification::DidDeminiaturize, *member);
    }
    // Key and main window are looked up after the posts, so changes made by observers count; a
    // null pointer is not off screen.
    const auto offScreen = [](const Window *window) { return window && window->m_miniaturized; };
    if (miniaturized && (offScreen(system.m_keyWindow) || offScreen(system.m_mainWindow))) {
        system.makeKey(nullptr);
    }
}

void Window::performClose()
{
    if (m_closed) {
        return;
    }
    if (m_delegate && !m_delegate->windowShouldClose(*this)) {
        return;
    }
    close();
}

void Window::close()
{
    if (m_closed) {
        return;
    }
    auto &system = WindowSystem::shared();
    // The delegate and then the observers hear of the closing while the window is still in its
    // group and m_closed is still false.
    if (m_delegate) {
        m_delegate->windowWillClose(*this);
    }
    system.post(WindowNotification::WillClose, *this);
    if (m_closed) { // closed again from inside the notification
        return;
    }
    m_closed = true;
    // Noted before the teardown below, which may alter these pointers. makeKey runs last, when the
    // window is out of both lists and cannot be found there.
    const bool wasKey = system.m_keyWindow == this || system.m_mainWindow == this;
    m_orderedIn = false;
    std::erase(system.m_frontToBack, this);
    // The renderer is told before leaveGroup, while the window's group can still be reached from
    // it.
    if (system.m_renderer) {
        system.m_renderer->windowWillDisappear(*this);
    }
    system.leaveGroup(*this);
    std::erase(system.m_windows, this);
    if (wasKey) {
        system.makeKey(nullptr);
    }
}

void Window::addTabbedWindow(Window &window, WindowOrdering ordering)
{
    if (&window == this || m_closed || window.m_closed) {
        return;
    }
    auto &system = WindowSystem::shared();
    TabGroup *group = m_tabGroup;
    if (window.m_tabGroup != group) {
        // The group is one window on the screen: its tabs share its frame.
        window.m_frame = group->m_selected ? group->m_selected->m_frame : m_frame;
        system.leaveGroup(window);
    } else {
        // Removed before the index is computed, so that the index fits the shortened list. In [A,
        // B, C], putting A above C leaves [B, C]; C is at 1, A goes in at 2, giving [B, C, A].
        std::erase(group->m_windows, &window);
    }
    // indexOf cannot come back empty: this window is a member of its own group, and the check at
    // the top ruled out that it was the one just removed.
    const auto index = *group->indexOf(*this) + (ordering == WindowOrdering::Above ? 1 : 0);
    group->m_windows.insert(group->m_windows.begin() + static_cast<std::ptrdiff_t>(index), &window);
    window.m_tabGroup = group;
    if (m_orderedIn && !window.m_orderedIn) {
        window.m_orderedIn = true;
        // A newly shown tab goes directly behind this window in the front-to-back order, or to the
        // end if this window is not listed.
        auto position = std::find(system.m_frontToBack.begin(), system.m_frontToBack.end(), this);
        system.m_frontToBack.insert(position == system.m_frontToBack.end() ? position : position + 1, &window);
    }
    if (ordering == WindowOrdering::Above) {
        group->m_selected = &window;
    }
    system.groupChanged(*group);
    system.showGroupIfPartlyMiniaturized(*group);
}

Gtk::Widget *Window::focusWidget() const
{
    auto *renderer = WindowSystem::shared().renderer();
    return renderer ? renderer->focusWidget(*this) : nullptr;
}

void Window::makeFirstResponder(Gtk::Widget *widget)
{
    if (auto *renderer = WindowSystem::shared().renderer()) {
        renderer->setFocusWidget(*this, widget);
    }
    // Posted even without a renderer, when no focus was set.
    WindowSystem::shared().post(WindowNotification::DidUpdate, *this);
}

} // namespace quorvel::platform
