#include "Documents/TabTrace.h"

#include <cstdio>

#include "Documents/DocumentWindowController.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel::TabTrace {

namespace {

std::string joined(const std::vector<platform::Window *> &windows)
{
    std::string text;
    for (platform::Window *window : windows) {
        text += (text.empty() ? "" : " ") + windowID(window);
    }
    return text;
}

} // namespace

std::string windowID(const platform::Window *window)
{
    if (!window) {
        return "-";
    }
    auto *controller = dynamic_cast<DocumentWindowController *>(window->delegate());
    const std::string prefix = controller ? controller->state().windowID.substr(0, 8) : "-";
    return prefix + "#" + std::to_string(window->number());
}

void snapshot(const std::string &phase, const std::vector<platform::Window *> &targets)
{
    auto &system = platform::WindowSystem::shared();
    Log::event("tabLayout", [&] {
        std::string groups;
        for (platform::TabGroup *group : system.tabGroups()) {
            groups += (groups.empty() ? "" : "; ") + std::string("[") + joined(group->windows()) + "] selected " +
                      windowID(group->selectedWindow());
        }
        return LogFields{{"phase", phase},
                         {"key", windowID(system.keyWindow())},
                         {"main", windowID(system.mainWindow())},
                         {"targets", joined(targets)},
                         {"windows", joined(system.orderedWindows())},
                         {"groups", groups}};
    });
}

void reveal(const platform::Window &window, const std::string &reason, double previousAlpha)
{
    Log::event("tabWindowRevealed", [&] {
        char alpha[32];
        std::snprintf(alpha, sizeof alpha, "%g", previousAlpha);
        const auto *group = window.tabGroup();
        const auto index = group ? group->indexOf(window) : std::nullopt;
        return LogFields{{"window", windowID(&window)},
                         {"reason", reason},
                         {"previousAlpha", alpha},
                         {"visible", window.isVisible() ? "true" : "false"},
                         {"tabIndex", index ? std::to_string(*index) : "-"}};
    });
}

} // namespace quorvel::TabTrace
