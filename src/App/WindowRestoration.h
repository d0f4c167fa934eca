#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/ApplicationState.h"

namespace quorvel {

class DocumentWindowController;

namespace platform {
class Window;
}

// The pass that runs once every window is back at launch: it re-forms the saved tab groups, selects their saved
// tabs, puts the windows in the saved front-to-back order with the front one key, and lets every window finish
// its own restoration. Without a record it only orders and finishes the windows. Main thread only.
namespace WindowRestoration {

using Controllers = std::vector<std::shared_ptr<DocumentWindowController>>;

struct Hooks
{
    // Attaches the folder-browser panels of the groups.
    std::function<void()> synchronizeWindowSidebars;
    // Starts observing the window's tab group.
    std::function<void(platform::Window &)> observeTabGroup;
};

void finish(const std::optional<ApplicationState> &state, const Controllers &controllers, const Hooks &hooks);

// The steps of the pass.
void restoreTabGroups(const std::optional<ApplicationState> &state, const Controllers &controllers);
void restoreSelectedTabs(const std::optional<ApplicationState> &state, const Controllers &controllers);
Controllers restoredOrder(const std::optional<ApplicationState> &state, const Controllers &controllers);

} // namespace WindowRestoration

} // namespace quorvel
