/*
 * Keeps the order and the selection of a tab group's windows and passes changes on to the shared
 * window system. A window joins by first leaving its old group, and a detached one gets a group of
 * its own, so it is not listed in two groups at once. Observers are told through groupChanged once
 * the lists and pointers are up to date.
 */
#include "Platform/Window.h"

#include <algorithm>

namespace quorvel::platform {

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
    // The new tab takes over the old one's place on screen; otherwise an ordered-out tab would
    // stay missing from orderedWindows.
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
    // The group is one window on the screen: its tabs share its frame.
    if (Window *shown = m_selected ? m_selected : (m_windows.empty() ? nullptr : m_windows.front())) {
        window.m_frame = shown->m_frame;
    }
    // Must come before the insertion: it clears m_tabGroup and may destroy the group the window
    // leaves.
    system.leaveGroup(window);
    index = std::min(index, m_windows.size());
    m_windows.insert(m_windows.begin() + static_cast<std::ptrdiff_t>(index), &window);
    window.m_tabGroup = this;
    if (!m_selected) {
        m_selected = &window;
    }
    system.groupChanged(*this);
    system.showGroupIfPartlyMiniaturized(*this);
}

void TabGroup::removeWindow(Window &window)
{
    // A sole window already has a group to itself.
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
    // The index counts positions after the removal: in [A, B, C], moving A to 2 gives [B, C, A].
    index = std::min(index, m_windows.size());
    m_windows.insert(m_windows.begin() + static_cast<std::ptrdiff_t>(index), &window);
    WindowSystem::shared().groupChanged(*this);
}

} // namespace quorvel::platform
