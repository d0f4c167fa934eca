/*
 * Reacts to changes of the main window and of tab groups by activating controllers, marking the
 * saved state dirty and bringing the sidebars into line. `observeTabGroup` registers two handlers
 * per group, one for the selected tab and one for the members. They copy what they need out of the
 * change and queue a task on the main context, which goes on to `selectionDidChange` or
 * `membersDidChange`. Tasks carry identifiers and numbers, not pointers, and look the objects up
 * again, because windows and groups can vanish in between. A liveness token keeps a late task away
 * from a destroyed observer.
 */
#include "App/TabGroupObservations.h"

#include <algorithm>
#include <set>
#include <string>

#include "Configuration/AppConfiguration.h"
#include "Documents/DocumentWindowController.h"
#include "Documents/TabTrace.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/Window.h"

namespace quorvel {

namespace {

DocumentWindowController *documentController(const platform::Window *window)
{
    return window ? dynamic_cast<DocumentWindowController *>(window->delegate()) : nullptr;
}

// Numbers can be kept for a later task, where a window pointer might no longer be valid; they can
// be looked up again through the window system.
std::vector<int> numbers(const std::vector<platform::Window *> &windows)
{
    std::vector<int> list;
    for (const platform::Window *window : windows) {
        list.push_back(window->number());
    }
    return list;
}

} // namespace

void setFolderBrowserVisible(bool visible, DocumentWindowController &controller)
{
    // The pinned folder is forgotten only when the configuration asks for it, and only on hiding;
    // showing leaves the root as it is.
    if (!visible && AppConfiguration::resetFolderBrowserOnHide) {
        controller.setFolderBrowserRoot(std::nullopt);
    }
    controller.setFolderBrowserVisible(visible);
}

TabGroupObservations::TabGroupObservations(Hooks hooks)
    : m_hooks(std::move(hooks))
{}

// Tasks already queued hold a token from this object. Ending it here makes them skip their calls
// into the observer.
TabGroupObservations::~TabGroupObservations()
{
    m_liveness.end();
}

void TabGroupObservations::windowDidBecomeMain(platform::Window &window)
{
    observeTabGroup(window);
    if (m_hooks.synchronizeWindowSidebars) {
        m_hooks.synchronizeWindowSidebars();
    }
    // Another kind of window can become main too; it has no controller to activate, but the
    // remaining steps still apply.
    if (auto *controller = documentController(&window)) {
        controller->becomeActiveWindow();
    }
    if (m_hooks.invalidateRestorableState) {
        m_hooks.invalidateRestorableState();
    }
    Log::event("activeDocumentWindowChanged", [&] {
        return LogFields{{"title", window.title()}, {"number", std::to_string(window.number())}};
    });
}

void TabGroupObservations::observeTabGroup(platform::Window &window)
{
    // Pruning comes before the early return, so entries of vanished groups are cleared even when
    // this window has no group or its group is already known.
    pruneTabObservations();
    platform::TabGroup *group = window.tabGroup();
    if (!group || m_tabObservations.contains(group->identifier())) {
        return;
    }
    auto &system = platform::WindowSystem::shared();
    const auto alive = m_liveness.token();
    Entry entry;
    // The handlers only schedule: the window system is in the middle of a change when they are called.
    entry.selection = system.observe(*group, platform::TabGroupProperty::selectedWindow,
                                     [this, alive](const platform::TabGroupChange &change) {
                                         // The change is only borrowed for the duration of the
                                         // call, so the identifier is copied out for the task.
                                         const uint64_t groupID = change.group;
                                         invokeOnMainContext([this, alive, groupID] {
                                             if (alive) {
                                                 selectionDidChange(groupID);
                                             }
                                         });
                                     });
    // The invalidate hook is captured by value, since the task calls it even when the observer,
    // and `m_hooks` with it, has been destroyed. Only `membersDidChange` needs the observer and
    // stands behind the token.
    entry.windows = system.observe(
        *group, platform::TabGroupProperty::windows,
        [this, alive, invalidate = m_hooks.invalidateRestorableState](const platform::TabGroupChange &change) {
            const uint64_t groupID = change.group;
            auto oldMembers = numbers(change.oldWindows);
            auto newMembers = numbers(change.newWindows);
            // Trace ids now: a window that closed may be gone when the task runs.
            const std::string oldIDs = TabTrace::memberIDs(change.oldWindows);
            const std::string newIDs = TabTrace::memberIDs(change.newWindows);
            invokeOnMainContext([this, alive, invalidate, groupID, oldMembers, newMembers, oldIDs, newIDs] {
                if (invalidate) {
                    invalidate();
                }
                if (alive) {
                    membersDidChange(groupID, oldMembers, newMembers);
                }
                Log::event("tabGroupChanged", [&] {
                    // The group is looked up when the task runs and may have been dissolved by
                    // then, which is logged as zero windows. `windows` and `selectedNow` thus
                    // describe the present, while the old and new fields describe the change
                    // itself.
                    platform::TabGroup *now = platform::WindowSystem::shared().tabGroup(groupID);
                    return LogFields{{"windows", std::to_string(now ? now->windows().size() : 0)},
                                     {"oldCount", std::to_string(oldMembers.size())},
                                     {"newCount", std::to_string(newMembers.size())},
                                     {"old", oldIDs},
                                     {"new", newIDs},
                                     {"selectedNow", TabTrace::windowID(now ? now->selectedWindow() : nullptr)}};
                });
            });
        });
    m_tabObservations.emplace(group->identifier(), std::move(entry));
}

// Uses the tab selected now, not the one selected when the change was reported. If two changes are
// queued before the first task runs, both tasks act on the latest selection. A vanished group or
// an empty selection ends it without effect.
void TabGroupObservations::selectionDidChange(uint64_t group)
{
    platform::TabGroup *observed = platform::WindowSystem::shared().tabGroup(group);
    platform::Window *selected = observed ? observed->selectedWindow() : nullptr;
    if (!selected) {
        return;
    }
    if (auto *controller = documentController(selected)) {
        controller->becomeActiveWindow();
    }
    if (m_hooks.invalidateRestorableState) {
        m_hooks.invalidateRestorableState();
    }
    Log::event("selectedTabChanged", [&] {
        return LogFields{{"title", selected->title()}, {"selected", TabTrace::windowID(selected)}};
    });
    observeTabGroup(*selected);
    if (m_hooks.synchronizeWindowSidebars) {
        m_hooks.synchronizeWindowSidebars();
    }
}

void TabGroupObservations::membersDidChange(uint64_t group, const std::vector<int> &oldMembers,
                                            const std::vector<int> &newMembers)
{
    // Hiding comes before synchronizing because `setFolderBrowserVisible` only stores the new
    // state in the window; the hook afterwards works from the updated visibility.
    hideFolderBrowserForDetachedTabs(group, oldMembers, newMembers);
    pruneTabObservations();
    if (m_hooks.synchronizeWindowSidebars) {
        m_hooks.synchronizeWindowSidebars();
    }
}

void TabGroupObservations::pruneTabObservations()
{
    // Built from the windows that exist now: a group counts as live as long as one window still
    // reports it, and entries with other identifiers are erased.
    std::set<uint64_t> live;
    for (const platform::Window *window : platform::WindowSystem::shared().windows()) {
        if (const platform::TabGroup *group = window->tabGroup()) {
            live.insert(group->identifier());
        }
    }
    std::erase_if(m_tabObservations, [&](const auto &entry) { return !live.contains(entry.first); });
}

// Looks for members that left the group and now stand alone. With old members 4, 5, 6 and new
// members 4, 5, only window 6 is examined; its browser is hidden if it is still open and has no
// other tabs beside it.
void TabGroupObservations::hideFolderBrowserForDetachedTabs(uint64_t group, const std::vector<int> &oldMembers,
                                                            const std::vector<int> &newMembers)
{
    if (oldMembers.size() < 2 || newMembers.empty()) {
        return; // a group of one has no tab to tear off; a dissolved group was not split
    }
    auto &system = platform::WindowSystem::shared();
    for (const int number : oldMembers) {
        if (std::find(newMembers.begin(), newMembers.end(), number) != newMembers.end()) {
            continue;
        }
        platform::Window *window = system.window(number);
        // Gone or going: it left because it closed.
        if (!window || (m_hooks.isClosing && m_hooks.isClosing(*window))) {
            continue;
        }
        const platform::TabGroup *current = window->tabGroup();
        // The lists date from the moment of the change. A window that has returned to the same
        // group since then is not detached and keeps its browser.
        if (current && current->identifier() == group) {
            continue;
        }
        // A window without a group counts as a group of one, so both forms of standing alone pass
        // the same test.
        const size_t size = current ? current->windows().size() : 1;
        if (size != 1) {
            continue; // it joined another group, whose folder-browser state it takes on
        }
        auto *controller = documentController(window);
        // A window whose browser isn't showing is left untouched, which also keeps its pinned
        // folder from being reset.
        if (controller && controller->folderBrowserVisibility() == true) {
            setFolderBrowserVisible(false, *controller);
        }
    }
}

} // namespace quorvel
