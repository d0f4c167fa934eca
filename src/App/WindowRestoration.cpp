/*
 * Applies a saved record to windows that are already open, using window ids to match the two. The
 * pass first repairs the tab groups, then their selections, and only then the stacking order,
 * because the window that stands for a group on screen is read from the group's selection. Ids
 * with no open window are skipped and logged, and windows the record does not name still take part
 * in the ordering and finishing. All state lives in the arguments and local maps, whose raw
 * pointers are borrowed from the controllers passed in.
 */
#include "App/WindowRestoration.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "Documents/DocumentWindowController.h"
#include "Documents/TabTrace.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel::WindowRestoration {

namespace {

// Caps only the ids written out in a log line, which also carries the full count: with 40 missing,
// the line lists 32 ids and a missingCount of 40.
constexpr size_t listedMissingIDs = 32;

// Window ids are unique among the open windows; should two share one, the first keeps it.
std::map<std::string, DocumentWindowController *> controllersByID(const Controllers &controllers)
{
    // The values are borrowed pointers, so the map must not outlive the controllers it was built
    // from.
    std::map<std::string, DocumentWindowController *> map;
    for (const auto &controller : controllers) {
        map.try_emplace(controller->windowID(), controller.get());
    }
    return map;
}

// Gives null for an id without an open window, so callers test the result before using it.
platform::Window *resolve(const std::map<std::string, DocumentWindowController *> &map, const std::string &id)
{
    auto found = map.find(id);
    return found == map.end() ? nullptr : &found->second->window();
}

// Splits the saved ids of a group into windows found and ids not found. Both lists keep the saved
// tab order, which the later insertion by index relies on.
struct ResolvedGroup
{
    std::vector<platform::Window *> windows;
    std::vector<std::string> missing;
};

ResolvedGroup resolveGroup(const std::map<std::string, DocumentWindowController *> &map,
                           const ApplicationState::TabGroup &group)
{
    ResolvedGroup resolved;
    for (const auto &id : group.windowIDs) {
        if (platform::Window *window = resolve(map, id)) {
            resolved.windows.push_back(window);
        } else {
            resolved.missing.push_back(id);
        }
    }
    return resolved;
}

std::string missingIDs(const std::vector<std::string> &missing)
{
    std::string text;
    for (size_t index = 0; index < missing.size() && index < listedMissingIDs; ++index) {
        text += (index == 0 ? "" : " ") + TabTrace::id(missing[index]);
    }
    return text;
}

std::vector<platform::Window *> windowsOf(const Controllers &controllers)
{
    std::vector<platform::Window *> windows;
    for (const auto &controller : controllers) {
        windows.push_back(&controller->window());
    }
    return windows;
}

} // namespace

// Regrouping and selecting must come before the ordering, since the front windows are picked
// through each group's selected tab. The viewers are finished after the windows are on screen.
void finish(const std::optional<ApplicationState> &state, const Controllers &controllers, const Hooks &hooks)
{
    if (controllers.empty()) {
        Log::event("windowRestorationFinished", {{"windows", "0"}});
        return;
    }
    const auto windows = windowsOf(controllers);
    TabTrace::snapshot("restore.beforeRegroup", windows, {});
    restoreTabGroups(state, controllers);
    TabTrace::snapshot("restore.afterRegroup", windows, {});
    restoreSelectedTabs(state, controllers);
    const auto ordered = restoredOrder(state, controllers);

    // One front window per group, at the place of its first member in the order.
    std::vector<platform::Window *> fronts;
    // Members of one group all lead to the same selected window, and the search drops the repeats.
    // With the order w3, w1, w2, where w1 and w3 share a group that has w1 selected, fronts
    // becomes w1, w2; w2 is then ordered front first and w1 made key last.
    for (const auto &controller : ordered) {
        platform::Window *window = &controller->window();
        platform::TabGroup *group = window->tabGroup();
        platform::Window *front = group && group->selectedWindow() ? group->selectedWindow() : window;
        if (std::find(fronts.begin(), fronts.end(), front) == fronts.end()) {
            fronts.push_back(front);
        }
    }
    // Back to front, so the front-most window is ordered last and ends on top as the key window.
    for (auto front = fronts.rbegin(); front != fronts.rend(); ++front) {
        if (*front == fronts.front()) {
            (*front)->makeKeyAndOrderFront();
        } else {
            (*front)->orderFront();
        }
    }
    TabTrace::snapshot("restore.afterOrderFront", windows, {});
    // Unlike the ordering, this runs for every window, background tabs included, and again reaches
    // the front-most one last.
    for (auto controller = ordered.rbegin(); controller != ordered.rend(); ++controller) {
        (*controller)->finishRestoration();
    }
    // The front window became key above, while its restoration was still under way, so it stays hidden until its
    // viewer is ready; a page that never finishes loading (a script that runs on, a breakpoint) would keep it hidden
    // for good. The program coming forward at the end of the restoration tells its key window again, as the
    // desktop does when a program becomes active, and that shows it.
    platform::Window *key = platform::WindowSystem::shared().keyWindow();
    if (key && key == fronts.front() && key->delegate()) {
        key->delegate()->windowDidBecomeKey(*key);
    }
    if (hooks.synchronizeWindowSidebars) {
        hooks.synchronizeWindowSidebars();
    }
    TabTrace::snapshot("restore.afterFinishViewers", windows, {});
    // Observation starts after the regrouping and selection above, so it begins with the groups as
    // this pass leaves them.
    if (hooks.observeTabGroup) {
        for (const auto &controller : controllers) {
            hooks.observeTabGroup(controller->window());
        }
    }
    Log::event("windowRestorationFinished", {{"windows", std::to_string(controllers.size())}});
}

// Works in three steps: find the groups that differ from the record, take their windows out of the
// groups they are in, then build each one anew. Groups that already match are left untouched.
void restoreTabGroups(const std::optional<ApplicationState> &state, const Controllers &controllers)
{
    if (!state) {
        return;
    }
    const auto map = controllersByID(controllers);
    std::vector<const ApplicationState::TabGroup *> toReform;
    for (const auto &group : state->tabGroups) {
        const auto resolved = resolveGroup(map, group);
        // A group is kept only if its whole member list equals the windows found, in the same
        // order. With A, B, C saved and C missing, a current group of A, B is kept; B, A or A, B,
        // D is re-formed.
        const platform::TabGroup *current = resolved.windows.empty() ? nullptr : resolved.windows.front()->tabGroup();
        if (resolved.windows.size() >= 2 && current && current->windows() == resolved.windows) {
            Log::event("tabRestoreGroupKept", [&] {
                return LogFields{{"members", TabTrace::memberIDs(resolved.windows)}};
            });
            continue;
        }
        toReform.push_back(&group);
    }

    // Every window of a group to re-form leaves the larger group it came back in.
    std::set<std::string> named;
    for (const auto *group : toReform) {
        named.insert(group->windowIDs.begin(), group->windowIDs.end());
    }
    // All removals are done before any group is built, so taking a window out cannot break up a
    // group formed in the loop below. The tab group is asked for anew each time because earlier
    // removals may have shrunk it.
    for (const auto &id : named) {
        platform::Window *window = resolve(map, id);
        if (window && window->tabGroup() && window->tabGroup()->windows().size() >= 2) {
            window->tabGroup()->removeWindow(*window);
        }
    }

    for (const auto *group : toReform) {
        const auto resolved = resolveGroup(map, *group);
        // A tab group needs two windows. A lone window found for a saved group has already left
        // its larger group by now and stays on its own.
        if (resolved.windows.size() < 2) {
            Log::event("tabRestoreGroupSkipped", [&] {
                return LogFields{{"reason", "fewerThanTwoWindows"},
                                 {"resolved", TabTrace::memberIDs(resolved.windows)},
                                 {"missingCount", std::to_string(resolved.missing.size())},
                                 {"missing", missingIDs(resolved.missing)}};
            });
            continue;
        }
        // The first two windows seed the group, since a tab group is only obtained from a window
        // that is in one.
        platform::Window &first = *resolved.windows[0];
        platform::Window &second = *resolved.windows[1];
        // Read before the windows are joined, so the log shows the modes that were in force at
        // that point.
        const std::string modesBefore = std::to_string(static_cast<int>(first.tabbingMode())) + " " +
                                        std::to_string(static_cast<int>(second.tabbingMode()));
        first.addTabbedWindow(second, platform::WindowOrdering::Above);
        platform::TabGroup *seeded = first.tabGroup();
        Log::event("tabRestoreSeed", [&] {
            return LogFields{{"first", TabTrace::windowID(&first)},
                             {"second", TabTrace::windowID(&second)},
                             {"modesBefore", modesBefore},
                             {"membersAfter", seeded ? TabTrace::memberIDs(seeded->windows()) : ""},
                             {"expectedCount", std::to_string(group->windowIDs.size())},
                             {"missingCount", std::to_string(resolved.missing.size())},
                             {"missing", missingIDs(resolved.missing)}};
        });
        if (!seeded) {
            continue;
        }
        // The loop starts at 0 and so covers the two seeding windows as well. Going upwards gives
        // each window the index it has among the windows found, so a missing id leaves no gap.
        for (size_t index = 0; index < resolved.windows.size(); ++index) {
            resolved.windows[index]->setTabbingMode(platform::TabbingMode::Preferred);
            seeded->insertWindow(*resolved.windows[index], index);
        }
    }
}

// A group without a saved selection, or whose selected window is not open, keeps the selection it
// has.
void restoreSelectedTabs(const std::optional<ApplicationState> &state, const Controllers &controllers)
{
    if (!state) {
        return;
    }
    const auto map = controllersByID(controllers);
    for (const auto &group : state->tabGroups) {
        if (!group.selectedWindowID) {
            continue;
        }
        platform::Window *window = resolve(map, *group.selectedWindowID);
        if (window && window->tabGroup()) {
            window->tabGroup()->setSelectedWindow(window);
        }
    }
}

// Returns every controller exactly once, first those the record orders, then the rest in their
// given order. A record of w3, w9, w1 with w1, w2 and w3 open gives w3, w1, w2.
Controllers restoredOrder(const std::optional<ApplicationState> &state, const Controllers &controllers)
{
    if (!state) {
        return controllers;
    }
    std::map<std::string, std::shared_ptr<DocumentWindowController>> map;
    for (const auto &controller : controllers) {
        map.try_emplace(controller->windowID(), controller);
    }
    Controllers ordered;
    std::set<const DocumentWindowController *> placed;
    for (const auto &id : state->orderedWindowIDs) {
        auto found = map.find(id);
        // The insertion doubles as the test for an id listed twice in the record: the second time
        // it fails and the window keeps its first place.
        if (found != map.end() && placed.insert(found->second.get()).second) {
            ordered.push_back(found->second);
        }
    }
    // Every other window follows, also one that shares its id with an ordered one: each window is finished.
    for (const auto &controller : controllers) {
        if (!placed.contains(controller.get())) {
            ordered.push_back(controller);
        }
    }
    return ordered;
}

} // namespace quorvel::WindowRestoration
