#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "Platform/Liveness.h"
#include "Platform/Observers.h"
#include "Platform/Window.h"

namespace quorvel {

class DocumentController;
class DocumentWindowController;
class FolderBrowserPanel;

namespace platform {
class DocumentBase;
class Window;
class TabGroup;
} // namespace platform

// The folder-browser panels of the application: one per window tab group whose folder browser is shown, kept on
// the group's selected tab, with the group's windows agreeing on visibility, pinned folder and width. Receives
// the panels' callbacks and passes renames and moves to the Trash on to every panel and to the open documents.
class WindowSidebars
{
public:
    explicit WindowSidebars(DocumentController &documentController);
    ~WindowSidebars();
    WindowSidebars(const WindowSidebars &) = delete;
    WindowSidebars &operator=(const WindowSidebars &) = delete;

    void synchronizeWindowSidebars();
    // The folder browser of the window's tab group: shown, hidden, or never set.
    std::optional<bool> folderBrowserVisibility(const platform::Window &window) const;
    // Shows or hides the folder browser of the active window's tab group.
    void toggleFolderBrowser();
    void setFolderBrowserVisible(bool visible, DocumentWindowController &controller);

    // The window announced that it will close.
    bool isClosing(const platform::Window &window) const { return m_closingWindows.count(window.number()) != 0; }

    // The panel of the window's tab group, if it shows one.
    FolderBrowserPanel *panel(const platform::Window &window) const;

    void recheckFolderBrowsers(const std::vector<std::filesystem::path> &urls);
    void folderBrowserItemDidRename(const std::filesystem::path &from, const std::filesystem::path &to);
    void folderBrowserItemDidTrash(const std::filesystem::path &item);
    bool permitsTrash(const std::filesystem::path &url) const;
    // An open document's file changed its place (a save elsewhere, or a rename in a panel or outside).
    void documentFileURLDidChange(const std::optional<std::filesystem::path> &from,
                                  const std::optional<std::filesystem::path> &to);
    // A watched folder saw an item move from `from` to `to` outside this program: open documents and pinned
    // folders at or below it follow, once the move has plainly happened.
    void itemDidMoveElsewhere(const std::filesystem::path &from, const std::filesystem::path &to);

private:
    std::unique_ptr<FolderBrowserPanel> makePanel();
    std::vector<std::shared_ptr<DocumentWindowController>> groupControllers(const platform::Window &window) const;
    void windowNotification(int kind, platform::Window &window);
    void observeDocuments();
    bool isInUse(const std::filesystem::path &url) const;

    DocumentController &m_documentController;
    std::map<const platform::TabGroup *, std::unique_ptr<FolderBrowserPanel>> m_windowSidebars;
    bool m_synchronizing = false;
    std::set<int> m_closingWindows; // window numbers
    uint64_t m_observer = 0;
    std::map<const platform::DocumentBase *, std::pair<std::weak_ptr<platform::DocumentBase>, Observation>>
        m_documentObservations;
    Liveness m_liveness;
};

} // namespace quorvel
