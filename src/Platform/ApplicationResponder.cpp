/*
 * Carries out four application-wide menu commands, looked up by name. Quitting goes to the
 * callback given at construction; the other three act on the windows of the shared WindowSystem.
 */
#include "Platform/ApplicationResponder.h"

#include <algorithm>
#include <array>

#include "Platform/Menu.h"
#include "Platform/Window.h"

namespace quorvel::platform {

namespace {

// A name needs both an entry here and a branch in performAction: without the entry it is not
// claimed, without the branch it is claimed and does nothing.
constexpr std::array<std::string_view, 4> applicationActions{
    "terminate:", "hide:", "unhideAllApplications:", "arrangeInFront:"};

} // namespace

bool ApplicationResponder::respondsToAction(std::string_view action) const
{
    return std::find(applicationActions.begin(), applicationActions.end(), action) != applicationActions.end();
}

void ApplicationResponder::performAction(std::string_view action, MenuItem *)
{
    auto &system = WindowSystem::shared();
    if (action == "terminate:") {
        // Calling an empty std::function would throw std::bad_function_call.
        if (m_terminate) {
            m_terminate();
        }
    } else if (action == "hide:") {
        for (Window *window : system.orderedWindows()) {
            window->miniaturize();
        }
    } else if (action == "unhideAllApplications:") {
        for (Window *window : system.windows()) {
            if (window->isMiniaturized()) {
                window->deminiaturize();
            }
        }
    } else if (action == "arrangeInFront:") {
        // Back to front, so the window in front stays in front.
        auto ordered = system.orderedWindows();
        std::reverse(ordered.begin(), ordered.end());
        for (Window *window : ordered) {
            window->orderFront();
        }
    }
}

bool ApplicationResponder::validateMenuItem(MenuItem &item)
{
    // Both commands walk orderedWindows(), so an empty list leaves them nothing to do; other items
    // stay enabled.
    if (item.action() == "hide:" || item.action() == "arrangeInFront:") {
        return !WindowSystem::shared().orderedWindows().empty();
    }
    return true;
}

} // namespace quorvel::platform
