#include "Platform/Window.h"

#include <array>

namespace quorvel::platform {

namespace {

constexpr std::array<std::string_view, 4> windowActions{
    "performClose:", "performMiniaturize:", "performZoom:", "makeKeyAndOrderFront:"};

} // namespace

bool Window::respondsToAction(std::string_view action) const
{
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
    }
}

} // namespace quorvel::platform
