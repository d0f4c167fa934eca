#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Liveness.h"

namespace quorvel {

class DocumentWindowController;

namespace platform {
class TabGroupObservation;
class Window;
} // namespace platform

// Follows what no single window controller sees: which window is the main window, and which windows share a tab
// group. A new main window or selected tab activates its controller; every change marks the application's
// restorable state dirty (the window order and the groups are part of it) and resynchronizes the folder-browser
// panels; a tab dragged out into a window of its own loses its folder browser. The observed groups are kept by
// their identifiers. Main thread only; the group changes are answered on a later turn of the main loop.
class TabGroupObservations
{
public:
    struct Hooks
    {
        // Called also after the observations are gone (a change already under way).
        std::function<void()> invalidateRestorableState;
        std::function<void()> synchronizeWindowSidebars;
        // The window announced it will close.
        std::function<bool(const platform::Window &)> isClosing;
    };

    explicit TabGroupObservations(Hooks hooks);
    ~TabGroupObservations();
    TabGroupObservations(const TabGroupObservations &) = delete;
    TabGroupObservations &operator=(const TabGroupObservations &) = delete;

    // A window became the main window.
    void windowDidBecomeMain(platform::Window &window);
    // Observes the window's tab group, once however often it is called.
    void observeTabGroup(platform::Window &window);
    // Drops the observations of groups no window belongs to any more.
    void pruneTabObservations();
    // Hides the folder browser of former members (by window number) that now stand alone.
    void hideFolderBrowserForDetachedTabs(uint64_t group, const std::vector<int> &oldMembers,
                                          const std::vector<int> &newMembers);

    size_t observedGroupCount() const { return m_tabObservations.size(); }

private:
    struct Entry
    {
        std::unique_ptr<platform::TabGroupObservation> selection;
        std::unique_ptr<platform::TabGroupObservation> windows;
    };

    void selectionDidChange(uint64_t group);
    void membersDidChange(uint64_t group, const std::vector<int> &oldMembers, const std::vector<int> &newMembers);

    Hooks m_hooks;
    std::map<uint64_t, Entry> m_tabObservations;
    Liveness m_liveness;
};

// Stores a folder-browser visibility in the window; hiding also forgets a pinned folder, so that the browser
// follows the active document when it is shown again. Synchronizes nothing.
void setFolderBrowserVisible(bool visible, DocumentWindowController &controller);

} // namespace quorvel
