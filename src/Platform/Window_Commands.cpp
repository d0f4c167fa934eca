/*
 * Answers menu actions sent to a window. respondsToAction tells whether an action applies now, and
 * performAction maps it to a Window method, the renderer's zoom or a tab selection. performAction
 * does not repeat the closed check itself.
 */
#include "Platform/Window.h"

#include <array>

namespace quorvel::platform {

namespace {

// The tab actions are not listed here because they also depend on the size of the group.
constexpr std::array<std::string_view, 4> windowActions{
    "performClose:", "performMiniaturize:", "performZoom:", "makeKeyAndOrderFront:"};

// The tab `step` places after `window` in its group, round the ends; none when the window is alone.
Window *neighbourTab(const Window &window, int step)
{
    TabGroup *group = window.tabGroup();
    if (!group || group->windows().size() < 2) {
        return nullptr;
    }
    const auto index = group->indexOf(window);
    if (!index) {
        return nullptr;
    }
    const auto count = static_cast<std::ptrdiff_t>(group->windows().size());
    // The remainder keeps the sign of step, so count is added to avoid a negative index. With
    // three tabs, stepping -1 from index 0 gives (0 - 1 + 3) % 3 = 2, the last tab.
    const std::ptrdiff_t next = (static_cast<std::ptrdiff_t>(*index) + step % count + count) % count;
    return group->windows()[static_cast<size_t>(next)];
}

} // namespace

bool Window::respondsToAction(std::string_view action) const
{
    if (action == "selectNextTab:" || action == "selectPreviousTab:") {
        // Testing one direction is enough: with two or more tabs, wrapping round gives a neighbour
        // both ways.
        return !m_closed && neighbourTab(*this, 1);
    }
    for (std::string_view known : windowActions) {
        if (known == action) {
            return !m_closed;
        }
    }
    return false;
}

void Window::performAction(std::string_view action, MenuItem *)
{
    if (action == "performClose:") {
        performClose();
    } else if (action == "performMiniaturize:") {
        miniaturize();
    } else if (action == "performZoom:") {
        if (m_tabGroup && WindowSystem::shared().renderer()) {
            WindowSystem::shared().renderer()->zoom(*m_tabGroup);
        }
    } else if (action == "makeKeyAndOrderFront:") {
        makeKeyAndOrderFront();
    } else if (action == "selectNextTab:" || action == "selectPreviousTab:") {
        if (Window *tab = neighbourTab(*this, action == "selectNextTab:" ? 1 : -1)) {
            WindowSystem::shared().userSelectedWindow(*tab);
        }
    }
}

} // namespace quorvel::platform
