#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Gtk {
class Widget;
}

namespace quorvel {

namespace platform {
class Window;
}

// The folder browser beside one window tab group: a header with the root folder, Back and the parent-folders
// menu, and the folder tree. It lies over the left strip of the group's selected page and insets that page's
// viewers by its width. The owner (the application shell) gives it the root and the active document and hears
// through the callbacks what the user did; the panel changes the file system itself. Main thread only.
class FolderBrowserPanel
{
public:
    using Path = std::filesystem::path;

    static constexpr double defaultWidth = 220; // FolderBrowserGeometry::defaultWidth
    // The preferred width kept between 100 and 600 points and never more than the available width less 120.
    static double visibleWidth(double preferred, double available);

    FolderBrowserPanel();
    ~FolderBrowserPanel();
    FolderBrowserPanel(const FolderBrowserPanel &) = delete;
    FolderBrowserPanel &operator=(const FolderBrowserPanel &) = delete;

    // The windows of the tab group this panel serves (the owner's bookkeeping).
    std::set<const platform::Window *> members;

    // ---- Owner interface ----
    void attach(platform::Window &window, double width);
    void detach();
    // The root: the pinned folder, else the active file's folder, else the current root, else ~/Documents.
    void setFolder(const std::optional<Path> &pinnedFolder, const std::optional<Path> &activeFile);
    // Re-reads those of the folders whose contents are already shown.
    void refreshCachedFolders(const std::set<Path> &folders);
    void updateAfterRename(const Path &from, const Path &to);
    void updateAfterTrash(const Path &url);
    bool canCreateItem() const;
    // Makes an "untitled folder" in the root and edits its name.
    void newFolder();

    platform::Window *parentWindow() const;
    const std::optional<Path> &folder() const;
    bool isVisible() const;

    std::function<void(const std::vector<Path> &, platform::Window &)> openFiles;
    std::function<void(const std::optional<Path> &, platform::Window &)> changeFolder;
    std::function<void(double, platform::Window &)> changeWidth;
    std::function<void(const Path &, const Path &)> itemDidRename;
    std::function<bool(const Path &)> permitsTrash;
    std::function<void(const Path &)> itemDidTrash;
    std::function<void(const std::vector<Path> &)> contentsDidChange;
    // A watched folder saw an item move from the first place to the second, not through this program.
    std::function<void(const Path &, const Path &)> itemDidMoveElsewhere;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace quorvel
