#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Liveness.h"

namespace quorvel::FolderBrowser {

using Path = std::filesystem::path;

enum class FolderSortOrder : uint8_t
{
    foldersFirst,
    foldersLast,
    alphabetical,
};

// One listed file or folder.
struct FileItem
{
    FileItem() = default;
    FileItem(Path url, std::string name, bool isFolder, std::optional<std::string> openingType = std::nullopt,
             bool openingIsDisabled = false);

    Path url;
    std::string name; // the display name, else the last path component
    bool isFolder = false;
    std::optional<std::string> openingType;
    bool openingIsDisabled = false;
    // Worked out off the main thread: some viewer can show the item. Unknown until the openability pass ran.
    bool presentable = true;
    bool presentabilityKnown = true;

    // The file manager's order of names: case-insensitive, digits compared as numbers.
    bool precedes(const FileItem &other, FolderSortOrder order) const;

    // The folder's visible items (hidden files, links, packages and special files left out), sorted; absent when
    // the folder cannot be listed. Blocking: runs off the main thread.
    static std::optional<std::vector<FileItem>> contents(const Path &folder, FolderSortOrder order,
                                                         bool checkOpenability);

private:
    std::string m_sortKey;
};

// A node of the folder tree, compared by identity.
class Entry
{
public:
    explicit Entry(FileItem file, bool hasPresentation = true);

    FileItem file;
    bool hasPresentation;
    // Absent: never read. Empty: the first read is running, or the folder is empty or could not be listed.
    std::optional<std::vector<std::shared_ptr<Entry>>> children;
    int64_t readGeneration = 0;

    bool canOpen() const;
    bool canSelect() const;
};

// ---- Paths ----
// ~/Documents: the root when there is neither a pinned folder nor an active document.
Path documentsFolder();
// The lexical standard form: "." and ".." resolved, no trailing separator.
Path standardized(const Path &url);
// Whether `url`'s components begin with all of `folder`'s ("src2" is not inside "src"); a folder contains itself.
bool isInside(const Path &url, const Path &folder);
// `url` moved along a rename of `from` to `to`; absent when `url` is neither `from` nor inside it.
std::optional<Path> pathAfterBrowserRename(const Path &url, const Path &from, const Path &to);
// A name an item may be given: something is left once Unicode white space and line breaks are trimmed from its
// ends, it is not "." or "..", and it holds neither "/" nor NUL. A valid name is used as it is, spaces and all.
bool isValidItemName(const std::string &name);

// ---- The cached tree and its reads ----
// The tree under one root, read one folder at a time in the background. Results come back on the main thread and
// are applied only while the same root is shown, the entry was not read again meanwhile, no rename is running in
// that folder and the owner still wants them (`canApply`); a late result is dropped, never merged.
class FolderTree
{
public:
    using Listing = std::optional<std::vector<FileItem>>;
    using Lister = std::function<Listing(const Path &folder, FolderSortOrder order)>;
    // The second pass over a listing: each file's opening type and whether a viewer can show it.
    using Openability =
        std::function<std::vector<std::pair<std::optional<std::string>, bool>>(const std::vector<Path> &)>;

    struct Applied
    {
        std::shared_ptr<Entry> entry;
        bool failed = false;
        bool childrenChanged = false; // other objects or another order than before
        std::vector<std::shared_ptr<Entry>> renamed;
        std::vector<std::shared_ptr<Entry>> previousChildren;
    };

    // Without a lister the folder is listed by names first and its files' openability is worked out in a second
    // pass, so the rows show at once.
    explicit FolderTree(Lister lister = {}, Openability openability = {});
    ~FolderTree();

    const std::shared_ptr<Entry> &rootEntry() const { return m_root; }

    // A new, unread root entry.
    void setRoot(const Path &folder);

    void clearRoot() { m_root.reset(); }

    FolderSortOrder sortOrder() const { return m_sortOrder; }

    // Starts a background read of `entry`; `applied` runs on the main thread once the result was merged.
    void readChildren(const std::shared_ptr<Entry> &entry, std::function<void(const Applied &)> applied);
    // Re-reads the given folders that were read before.
    void refreshCachedFolders(const std::set<Path> &folders, const std::function<void(const Applied &)> &applied);
    // The folder entry at `url`, walking the cached tree from the root; absent outside it or below unread folders.
    std::shared_ptr<Entry> cachedFolder(const Path &url) const;
    // The entry at `url` (a file or a folder), through the cached tree.
    std::shared_ptr<Entry> cachedEntry(const Path &url) const;

    // Items whose rename is running: reads of their folders are dropped.
    std::set<Path> pendingRenames;
    // Asked on the main thread before a result is applied.
    std::function<bool()> canApply;
    // Told when the openability pass changed entries of an applied folder.
    std::function<void(const std::shared_ptr<Entry> &folder, const std::vector<std::shared_ptr<Entry>> &changed)>
        presentationChanged;

    // Renames a file in place in its cached folder and moves it to its sorted position. False when the folder is
    // not cached, the item is a folder or not listed, or another child already has the new name.
    bool updateCachedFile(const Path &from, const Path &to, const Path &folder, size_t *oldIndex = nullptr,
                          size_t *newIndex = nullptr);

    // Merges a listing into `entry`'s children: entries of the same URL, kind, presentability and PDF state are
    // kept (with their subtrees); the others are new and unread. Returns the kept entries whose name changed.
    static std::vector<std::shared_ptr<Entry>> merge(Entry &entry, const std::vector<FileItem> &listing);
    // The same with the listing's entries already made (off the main thread): kept entries take the new items,
    // the others are used as they are.
    static std::vector<std::shared_ptr<Entry>> merge(Entry &entry, std::vector<std::shared_ptr<Entry>> listing);
    // A listing's items as new, unread entries.
    static std::vector<std::shared_ptr<Entry>> entriesOf(std::vector<FileItem> listing);

    // Blocks until every queued and running read of any tree has finished (those of destroyed trees stop early).
    // The process calls it before it exits: the reads use process-wide tables that exit destroys.
    static void waitForBackgroundWork();
    // For the process's exit: from now on reads stop before they use the configuration's tables, which exit
    // destroys; waits only for the uses already running, never for a read held up by a slow file system.
    static void abandonBackgroundWork();

    // The default lister: FileItem::contents with openability checked unless a hex editor page is loaded.
    static Listing list(const Path &folder, FolderSortOrder order);

private:
    // A listing made ready off the main thread: its entries, and those of its files whose openability is unknown.
    struct Prepared
    {
        std::vector<std::shared_ptr<Entry>> entries;
        std::vector<std::weak_ptr<Entry>> files;
        std::vector<Path> urls;
    };

    static Prepared prepare(std::vector<FileItem> listing);

    void apply(const std::shared_ptr<Entry> &entry, const std::weak_ptr<Entry> &root, int64_t generation,
               const Path &url, std::optional<Prepared> listing, const std::function<void(const Applied &)> &applied);

    // `prepared`: the files of a first read, gathered by the listing job.
    void checkOpenability(const std::shared_ptr<Entry> &entry, int64_t generation, Prepared *prepared = nullptr);

    Lister m_lister;
    Openability m_openability;
    FolderSortOrder m_sortOrder = FolderSortOrder::foldersFirst;
    std::shared_ptr<Entry> m_root;
    // The callbacks of running reads, by number; they never leave the main thread.
    std::map<uint64_t, std::function<void(const Applied &)>> m_callbacks;
    uint64_t m_lastCallback = 0;
    Liveness m_liveness;
};

// ---- Back history ----
// The roots left by navigation, and the chain that Back follows.
class FolderHistory
{
public:
    struct Item
    {
        Path url;
        bool wasPinned = false;
        std::optional<size_t> previousIndex;
    };

    const std::vector<Item> &items() const { return m_items; }

    std::optional<size_t> nextBackIndex() const { return m_nextBackIndex; }

    // Leaving `current` for another root.
    void recordLeaving(const Path &current, bool wasPinned);
    // Going back to `index`: the folder to pin, or absent when the root follows the active document again.
    // Nothing (and no change) when the index is not in the history.
    std::optional<std::optional<Path>> goBack(size_t index, const std::optional<Path> &activeFile);
    // Each folder once, newest first, without the current root.
    std::vector<size_t> backMenuIndices(const std::optional<Path> &currentRoot) const;
    void mapThroughRename(const Path &from, const Path &to);

private:
    std::vector<Item> m_items;
    std::optional<size_t> m_nextBackIndex;
};

// ---- Creating ----
enum class NewItem : uint8_t
{
    folder,
    file,
};

// Creates "untitled folder" or "untitled.txt" (numbered from 2 when taken) in `folder` and returns its name. A name
// counts as free only when creating it succeeds, so nothing is ever overwritten. Throws Error.
std::string createUntitledItem(NewItem kind, const Path &folder);

} // namespace quorvel::FolderBrowser
