#include "Platform/Window.h"

#include <algorithm>
#include <cstdio>

#include "Platform/DisplayName.h"
#include "Platform/Log.h"

namespace quorvel::platform {

namespace {

std::string number(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

template <typename T>
void eraseValue(std::vector<T> &list, const T &value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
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
    if (m_title == shown) {
        return;
    }
    m_title = std::move(shown);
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
    if (m_tabGroup) {
        WindowSystem::shared().groupChanged(*m_tabGroup);
    }
}

void Window::setFrame(const Rect &frame, bool)
{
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
    if (m_miniaturized) {
        deminiaturize();
    }
    m_orderedIn = true;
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
    m_orderedIn = true;
    m_tabGroup->m_selected = this;
    system.bringToFront(*this);
    system.groupChanged(*m_tabGroup);
}

void Window::orderOut()
{
    if (m_closed || !m_orderedIn) {
        return;
    }
    auto &system = WindowSystem::shared();
    m_orderedIn = false;
    eraseValue(system.m_frontToBack, this);
    system.groupChanged(*m_tabGroup);
    if (system.m_keyWindow == this || system.m_mainWindow == this) {
        system.makeKey(nullptr);
    }
}

void Window::miniaturize()
{
    if (m_closed || m_miniaturized) {
        return;
    }
    auto &system = WindowSystem::shared();
    m_miniaturized = true;
    system.groupChanged(*m_tabGroup);
    system.post(WindowNotification::DidMiniaturize, *this);
    if (system.m_keyWindow == this || system.m_mainWindow == this) {
        system.makeKey(nullptr);
    }
}

void Window::deminiaturize()
{
    if (m_closed || !m_miniaturized) {
        return;
    }
    auto &system = WindowSystem::shared();
    m_miniaturized = false;
    system.groupChanged(*m_tabGroup);
    system.post(WindowNotification::DidDeminiaturize, *this);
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
    if (m_delegate) {
        m_delegate->windowWillClose(*this);
    }
    system.post(WindowNotification::WillClose, *this);
    if (m_closed) { // closed again from inside the notification
        return;
    }
    m_closed = true;
    const bool wasKey = system.m_keyWindow == this || system.m_mainWindow == this;
    m_orderedIn = false;
    eraseValue(system.m_frontToBack, this);
    if (system.m_renderer) {
        system.m_renderer->windowWillDisappear(*this);
    }
    system.leaveGroup(*this);
    eraseValue(system.m_windows, this);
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
        system.leaveGroup(window);
    } else {
        eraseValue(group->m_windows, &window);
    }
    const auto index = *group->indexOf(*this) + (ordering == WindowOrdering::Above ? 1 : 0);
    group->m_windows.insert(group->m_windows.begin() + static_cast<std::ptrdiff_t>(index), &window);
    window.m_tabGroup = group;
    if (m_orderedIn && !window.m_orderedIn) {
        window.m_orderedIn = true;
        auto position = std::find(system.m_frontToBack.begin(), system.m_frontToBack.end(), this);
        system.m_frontToBack.insert(position == system.m_frontToBack.end() ? position : position + 1, &window);
    }
    if (ordering == WindowOrdering::Above) {
        group->m_selected = &window;
    }
    system.groupChanged(*group);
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
    WindowSystem::shared().post(WindowNotification::DidUpdate, *this);
}

// ---- TabGroup ----

std::optional<size_t> TabGroup::indexOf(const Window &window) const
{
    auto found = std::find(m_windows.begin(), m_windows.end(), &window);
    if (found == m_windows.end()) {
        return std::nullopt;
    }
    return static_cast<size_t>(found - m_windows.begin());
}

void TabGroup::setSelectedWindow(Window *window)
{
    if (!window || !indexOf(*window) || m_selected == window) {
        return;
    }
    auto &system = WindowSystem::shared();
    Window *previous = m_selected;
    m_selected = window;
    if (previous && previous->m_orderedIn) {
        window->m_orderedIn = true;
    }
    if (window->m_orderedIn) {
        system.bringToFront(*window);
    }
    system.groupChanged(*this);
    // The selected tab of the active group is the key and main window.
    if (previous && (system.m_keyWindow == previous || system.m_mainWindow == previous)) {
        system.makeKey(window);
    }
}

void TabGroup::insertWindow(Window &window, size_t index)
{
    if (window.m_closed) {
        return;
    }
    auto &system = WindowSystem::shared();
    if (window.m_tabGroup == this) {
        moveWindow(window, index);
        return;
    }
    system.leaveGroup(window);
    index = std::min(index, m_windows.size());
    m_windows.insert(m_windows.begin() + static_cast<std::ptrdiff_t>(index), &window);
    window.m_tabGroup = this;
    if (!m_selected) {
        m_selected = &window;
    }
    system.groupChanged(*this);
}

void TabGroup::removeWindow(Window &window)
{
    if (window.m_tabGroup != this || m_windows.size() < 2) {
        return;
    }
    auto &system = WindowSystem::shared();
    system.leaveGroup(window);
    TabGroup &own = system.makeGroup();
    own.m_windows.push_back(&window);
    own.m_selected = &window;
    window.m_tabGroup = &own;
    system.groupChanged(own);
}

void TabGroup::moveWindow(Window &window, size_t index)
{
    auto current = indexOf(window);
    if (!current) {
        return;
    }
    m_windows.erase(m_windows.begin() + static_cast<std::ptrdiff_t>(*current));
    index = std::min(index, m_windows.size());
    m_windows.insert(m_windows.begin() + static_cast<std::ptrdiff_t>(index), &window);
    WindowSystem::shared().groupChanged(*this);
}

// ---- WindowSystem ----

WindowSystem &WindowSystem::shared()
{
    static WindowSystem system;
    return system;
}

WindowSystem::WindowSystem() = default;

WindowSystem::~WindowSystem() = default;

std::vector<Window *> WindowSystem::orderedWindows() const
{
    std::vector<Window *> result;
    for (Window *window : m_frontToBack) {
        if (window->isOrderedIn() && !window->isClosed()) {
            result.push_back(window);
        }
    }
    return result;
}

std::vector<TabGroup *> WindowSystem::tabGroups() const
{
    std::vector<TabGroup *> result;
    for (const auto &group : m_groups) {
        result.push_back(group.get());
    }
    return result;
}

std::optional<Rect> WindowSystem::mainScreenVisibleFrame() const
{
    if (m_testScreen) {
        return m_testScreen;
    }
    return m_renderer ? m_renderer->mainScreenVisibleFrame() : std::nullopt;
}

uint64_t WindowSystem::addObserver(Observer observer)
{
    const uint64_t token = m_nextObserver++;
    m_observers.emplace_back(token, std::move(observer));
    return token;
}

void WindowSystem::removeObserver(uint64_t token)
{
    std::erase_if(m_observers, [token](const auto &entry) { return entry.first == token; });
}

Window *WindowSystem::window(int number) const
{
    for (Window *window : m_windows) {
        if (window->number() == number) {
            return window;
        }
    }
    return nullptr;
}

TabGroup *WindowSystem::tabGroup(uint64_t identifier) const
{
    for (const auto &group : m_groups) {
        if (group->identifier() == identifier) {
            return group.get();
        }
    }
    return nullptr;
}

std::unique_ptr<TabGroupObservation> WindowSystem::observe(TabGroup &group, TabGroupProperty property,
                                                           TabGroupObserver handler)
{
    const uint64_t token = m_nextObserver++;
    m_groupObservers.push_back({token, group.identifier(), property, std::move(handler)});
    m_observedGroups.try_emplace(group.identifier(), ObservedGroup{group.windows(), group.selectedWindow()});
    return std::make_unique<TabGroupObservation>(token);
}

void WindowSystem::endObservation(uint64_t token)
{
    std::erase_if(m_groupObservers, [token](const GroupObserver &observer) { return observer.token == token; });
    std::erase_if(m_observedGroups, [this](const auto &entry) {
        return std::none_of(m_groupObservers.begin(), m_groupObservers.end(),
                            [&](const GroupObserver &observer) { return observer.group == entry.first; });
    });
}

TabGroupObservation::~TabGroupObservation()
{
    WindowSystem::shared().endObservation(m_token);
}

// Compares the group with what its observers last saw and tells them what changed.
void WindowSystem::notifyTabGroupObservers(TabGroup &group, bool disappearing)
{
    auto found = m_observedGroups.find(group.identifier());
    if (found == m_observedGroups.end()) {
        return;
    }
    const ObservedGroup seen = found->second;
    const ObservedGroup now{disappearing ? std::vector<Window *>{} : group.windows(),
                            disappearing ? nullptr : group.selectedWindow()};
    found->second = now;
    if (disappearing) {
        m_observedGroups.erase(found);
    }
    std::vector<TabGroupChange> changes;
    if (seen.windows != now.windows) {
        changes.push_back({group.identifier(), TabGroupProperty::windows, seen.windows, now.windows});
    }
    if (seen.selected != now.selected && !disappearing) {
        changes.push_back({group.identifier(), TabGroupProperty::selectedWindow, {}, {}});
    }
    for (const auto &change : changes) {
        const auto observers = m_groupObservers; // handlers may end observations
        for (const auto &observer : observers) {
            const bool stillObserving =
                std::any_of(m_groupObservers.begin(), m_groupObservers.end(),
                            [&](const GroupObserver &current) { return current.token == observer.token; });
            if (stillObserving && observer.group == change.group && observer.property == change.property) {
                observer.handler(change);
            }
        }
    }
    if (disappearing) {
        std::erase_if(m_groupObservers,
                      [&](const GroupObserver &observer) { return observer.group == group.identifier(); });
    }
}

void WindowSystem::post(WindowNotification notification, Window &window)
{
    if (WindowDelegate *delegate = window.delegate()) {
        switch (notification) {
            case WindowNotification::DidBecomeKey:
                delegate->windowDidBecomeKey(window);
                break;
            case WindowNotification::DidBecomeMain:
                delegate->windowDidBecomeMain(window);
                break;
            case WindowNotification::DidResize:
                delegate->windowDidResize(window);
                break;
            default:
                break;
        }
    }
    const auto observers = m_observers; // observers may add or remove observers
    for (const auto &[token, observer] : observers) {
        const bool stillObserving = std::any_of(m_observers.begin(), m_observers.end(),
                                                [token = token](const auto &entry) { return entry.first == token; });
        if (!stillObserving) {
            continue;
        }
        try {
            observer(notification, window);
        } catch (const std::exception &error) {
            Log::error("windowNotificationFailed", [&] { return LogFields{{"error", error.what()}}; });
        }
    }
}

void WindowSystem::groupDidBecomeActive(TabGroup &group)
{
    if (Window *window = group.selectedWindow()) {
        bringToFront(*window);
        makeKey(window);
    }
}

void WindowSystem::groupDidResignActive(TabGroup &group)
{
    if (m_keyWindow && m_keyWindow->tabGroup() == &group) {
        Window *previous = m_keyWindow;
        m_keyWindow = nullptr;
        post(WindowNotification::DidResignKey, *previous);
    }
}

void WindowSystem::userSelectedWindow(Window &window)
{
    if (window.tabGroup()) {
        window.tabGroup()->setSelectedWindow(&window);
    }
}

void WindowSystem::userMovedWindow(Window &window, TabGroup &group, size_t index)
{
    if (window.tabGroup() == &group) {
        group.moveWindow(window, index);
        return;
    }
    group.insertWindow(window, index);
    group.setSelectedWindow(&window);
}

void WindowSystem::userDetachedWindow(Window &window)
{
    if (window.tabGroup()) {
        window.tabGroup()->removeWindow(window);
    }
}

void WindowSystem::focusDidChange(Window &window)
{
    post(WindowNotification::DidUpdate, window);
}

void WindowSystem::frameDidChange(Window &window, const Rect &frame)
{
    if (!window.tabGroup()) {
        return;
    }
    for (Window *member : window.tabGroup()->windows()) {
        member->m_frame = frame;
    }
    post(WindowNotification::DidResize, window);
}

void WindowSystem::registerWindow(Window &window)
{
    window.m_number = m_nextNumber++;
    m_windows.push_back(&window);
    TabGroup &group = makeGroup();
    group.m_windows.push_back(&window);
    group.m_selected = &window;
    window.m_tabGroup = &group;
}

void WindowSystem::unregisterWindow(Window &window)
{
    if (!window.m_closed && m_renderer) {
        m_renderer->windowWillDisappear(window);
    }
    if (window.m_tabGroup) {
        leaveGroup(window);
    }
    eraseValue(m_windows, &window);
    eraseValue(m_frontToBack, &window);
    if (m_keyWindow == &window) {
        m_keyWindow = nullptr;
    }
    if (m_mainWindow == &window) {
        m_mainWindow = nullptr;
    }
}

TabGroup &WindowSystem::makeGroup()
{
    m_groups.push_back(std::make_unique<TabGroup>(m_nextGroup++));
    return *m_groups.back();
}

void WindowSystem::leaveGroup(Window &window)
{
    TabGroup *group = window.m_tabGroup;
    if (!group) {
        return;
    }
    auto index = group->indexOf(window);
    eraseValue(group->m_windows, &window);
    window.m_tabGroup = nullptr;
    if (group->m_selected == &window) {
        group->m_selected = nullptr;
        if (!group->m_windows.empty()) {
            const size_t next = std::min(index.value_or(0), group->m_windows.size() - 1);
            group->m_selected = group->m_windows[next];
        }
    }
    if (group->m_windows.empty()) {
        discardGroupIfEmpty(group);
    } else {
        groupChanged(*group);
    }
}

void WindowSystem::discardGroupIfEmpty(TabGroup *group)
{
    if (!group->m_windows.empty()) {
        return;
    }
    notifyTabGroupObservers(*group, true);
    if (m_renderer) {
        m_renderer->groupWillDisappear(*group);
    }
    std::erase_if(m_groups, [group](const auto &owned) { return owned.get() == group; });
}

void WindowSystem::bringToFront(Window &window)
{
    eraseValue(m_frontToBack, &window);
    m_frontToBack.insert(m_frontToBack.begin(), &window);
}

void WindowSystem::makeKey(Window *window)
{
    if (!window) {
        // The next window in front takes over, as when the key window leaves the screen.
        for (Window *candidate : m_frontToBack) {
            if (candidate->isVisible() && candidate != m_keyWindow) {
                window = candidate;
                break;
            }
        }
    }
    Window *previousKey = m_keyWindow;
    if (previousKey != window) {
        m_keyWindow = window;
        if (previousKey && !previousKey->isClosed()) {
            post(WindowNotification::DidResignKey, *previousKey);
        }
        if (window) {
            post(WindowNotification::DidBecomeKey, *window);
        }
    }
    if (m_mainWindow != window) {
        m_mainWindow = window;
        if (window) {
            post(WindowNotification::DidBecomeMain, *window);
        }
    }
}

void WindowSystem::groupChanged(TabGroup &group)
{
    if (m_renderer) {
        m_renderer->groupDidChange(group);
    }
    notifyTabGroupObservers(group, false);
}

void WindowSystem::windowChanged(Window &window)
{
    if (m_renderer) {
        m_renderer->windowDidChange(window);
    }
}

} // namespace quorvel::platform
