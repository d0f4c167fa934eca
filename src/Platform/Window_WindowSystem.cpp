/*
 * Holds the shared record of windows, tab groups, stacking order and the key and main window, and
 * tells the renderer, delegates and observers when it changes. Activation, tab selection, dragging
 * and resizing enter through the groupDid, user and frame methods, which update the state directly
 * or through TabGroup. Windows are held by plain pointer, so unregisterWindow has to run before
 * one is destroyed, whereas groups are owned here and go with their last window. Callbacks run
 * synchronously and may call back in, so observer lists are copied before the calls.
 */
#include "Platform/Window.h"

#include <algorithm>

#include "Platform/Log.h"

namespace quorvel::platform {

WindowSystem &WindowSystem::shared()
{
    static WindowSystem system;
    return system;
}

WindowSystem::WindowSystem() = default;

WindowSystem::~WindowSystem() = default;

// m_frontToBack may still list windows that are ordered out or closed, so they are filtered here;
// the answer runs from front to back.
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
    // The first observation of a group stores the state that later changes are compared with.
    // try_emplace leaves an existing entry alone, so a second observer does not hide a change the
    // first has yet to hear of.
    m_observedGroups.try_emplace(group.identifier(), ObservedGroup{group.windows(), group.selectedWindow()});
    return std::make_unique<TabGroupObservation>(token);
}

void WindowSystem::endObservation(uint64_t token)
{
    std::erase_if(m_groupObservers, [token](const GroupObserver &observer) { return observer.token == token; });
    // A snapshot is kept only while some observer needs it; with none left,
    // notifyTabGroupObservers returns early for that group.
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
    // Stored before the handlers run, so a change made inside a handler is compared with this
    // state and not reported twice.
    found->second = now;
    if (disappearing) {
        m_observedGroups.erase(found);
    }
    // With windows [A, B] and A selected, A leaving gives one change for the windows, [A, B] to
    // [B], and one for the selection, whose lists stay empty. A disappearing group reports only
    // its windows.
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
        // Group identifiers are not reused, so observers of a vanished group could not be called
        // again.
        std::erase_if(m_groupObservers,
                      [&](const GroupObserver &observer) { return observer.group == group.identifier(); });
    }
}

// The delegate hears first, and only of becoming key, becoming main and resizing; observers get
// the notification whatever its kind.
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
    // An observer removed during the round is skipped; one added during it first hears of the next
    // notification.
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

// The main window stays as it is, so when the same window becomes key again, makeKey posts
// DidBecomeKey but not DidBecomeMain.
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

// Within one group only the order changes. From another group the window must be inserted before
// it is selected, because setSelectedWindow ignores a window that is not a member.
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
    if (!window.tabGroup() || window.tabGroup()->windows().size() < 2) {
        return;
    }
    window.tabGroup()->removeWindow(window);
    // Runs after the removal, when the window already sits in a group of its own and can be placed
    // alone.
    if (m_detachedWindowPlacer) {
        m_detachedWindowPlacer(window);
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
    // Tabs share the group's frame, so each member is updated, but just the given window posts
    // DidResize.
    for (Window *member : window.tabGroup()->windows()) {
        member->m_frame = frame;
    }
    post(WindowNotification::DidResize, window);
}

void WindowSystem::groupDidMiniaturize(TabGroup &group)
{
    if (Window *window = group.selectedWindow()) {
        window->miniaturize();
    }
}

void WindowSystem::groupDidDeminiaturize(TabGroup &group)
{
    if (Window *window = group.selectedWindow()) {
        window->deminiaturize();
    }
}

// A window that joins a minimized group, or a minimized window that joins a group on screen: the group's one
// toplevel is on screen, so every window in it is.
void WindowSystem::showGroupIfPartlyMiniaturized(TabGroup &group)
{
    const auto &members = group.windows();
    const auto miniaturized =
        std::find_if(members.begin(), members.end(), [](const Window *window) { return window->isMiniaturized(); });
    const bool anyShown =
        std::any_of(members.begin(), members.end(), [](const Window *window) { return !window->isMiniaturized(); });
    // With a mix, the first minimized member is restored; a group wholly minimized or wholly shown
    // is left as it is.
    if (miniaturized != members.end() && anyShown) {
        (*miniaturized)->deminiaturize();
    }
}

// A window starts as the single, selected tab of a new group. It is not added to m_frontToBack,
// and nothing is announced here.
void WindowSystem::registerWindow(Window &window)
{
    window.m_number = m_nextNumber++;
    m_windows.push_back(&window);
    TabGroup &group = makeGroup();
    group.m_windows.push_back(&window);
    group.m_selected = &window;
    window.m_tabGroup = &group;
}

// Takes the window out of the lists that hold it by plain pointer. Leaving the group may destroy
// that group or select a neighbouring tab. Key and main are cleared without a notification and
// without a successor.
void WindowSystem::unregisterWindow(Window &window)
{
    if (!window.m_closed && m_renderer) {
        m_renderer->windowWillDisappear(window);
    }
    if (window.m_tabGroup) {
        leaveGroup(window);
    }
    std::erase(m_windows, &window);
    std::erase(m_frontToBack, &window);
    if (m_keyWindow == &window) {
        m_keyWindow = nullptr;
    }
    if (m_mainWindow == &window) {
        m_mainWindow = nullptr;
    }
}

// Groups are held by unique_ptr, so the returned reference stays valid when m_groups grows, until
// the group is discarded.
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
    std::erase(group->m_windows, &window);
    window.m_tabGroup = nullptr;
    if (group->m_selected == &window) {
        group->m_selected = nullptr;
        if (!group->m_windows.empty()) {
            // The tab that moves into the gap is selected, or the last one if the gap was at the
            // end. With C (index 2) leaving [A, B, C], min(2, 1) selects B; with A leaving, min(0,
            // 1) also selects B.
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
    // Observers and the renderer are handed the group itself, so they are told before the erase
    // below destroys it.
    notifyTabGroupObservers(*group, true);
    if (m_renderer) {
        m_renderer->groupWillDisappear(*group);
    }
    std::erase_if(m_groups, [group](const auto &owned) { return owned.get() == group; });
}

void WindowSystem::bringToFront(Window &window)
{
    std::erase(m_frontToBack, &window);
    m_frontToBack.insert(m_frontToBack.begin(), &window);
}

// Makes the window both key and main. Null picks the frontmost visible window other than the
// current key; if there is none, both roles end up empty.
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
    // The pointer changes before the notifications, so an observer that asks for the key window
    // gets the new one. A closed window is not told that it resigned.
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
