// What the item commands do on disk (create, rename, duplicate, move to the Trash, each off the main thread) and
// what they tell the owner; asking the file manager to show an item.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gdkmm/clipboard.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Alert.h"
#include "Platform/Background.h"
#include "Platform/Log.h"
#include "Platform/Workspace.h"

namespace quorvel {

using namespace FolderBrowser;

namespace {

// Runs `work` on a worker thread and `done` with its outcome on the main thread.
template <typename Result>
void runInBackground(std::function<Result()> work,
                     std::function<void(std::optional<Result>, std::optional<Error>)> done)
{
    // The background outcome is unpacked inside the try because `value()` may throw the failure of
    // `work`. An `Error` is passed on unchanged, while another `std::exception` becomes an `Error`
    // with code 0 and the text of `what()`.
    Background::run(std::move(work), {}, [done = std::move(done)](Background::Outcome<Result> outcome) {
        std::optional<Result> result;
        std::optional<Error> error;
        try {
            result = std::move(outcome.value());
        } catch (const Error &failure) {
            error = failure;
        } catch (const std::exception &failure) {
            error = Error("QuorvelApp.FolderBrowser", 0, failure.what());
        }
        // Just one of the two is set here, so a handler that has returned on `error` may
        // dereference `result` without testing it.
        done(result, error);
    });
}

} // namespace

// ---- Creating ----

bool FolderBrowserPanel::Private::canShowAlert() const
{
    // Also false while another alert is up, so a failure arriving then is dropped, not queued.
    return parent && isVisible() && platform::Alert::visibleAlerts().empty();
}

// Makes no check of its own: callers ask `canShowAlert()` first.
void FolderBrowserPanel::Private::showFailure(const std::string &title, const Error &error)
{
    platform::Alert::run(title, error.description());
}

// Creates the item on a worker, then re-reads the destination folder so that the new row comes
// from the listing instead of being inserted by hand.
void FolderBrowserPanel::Private::createItem(NewItem kind, std::shared_ptr<Entry> target)
{
    if (!panel.canCreateItem() || !parent || !tree.rootEntry()) {
        return;
    }
    // A file or a null target falls back to the root: a request on the row of `a.txt` creates the
    // item in the root, not beside the file.
    std::shared_ptr<Entry> destination = target && target->file.isFolder ? target : nullptr;
    if (!destination) {
        destination = tree.rootEntry();
    }
    // A subfolder must still have a row in the list; the root is exempt from that lookup.
    if (destination != tree.rootEntry() && !positionOf(destination)) {
        return;
    }
    const Path url = browserURL(destination);
    endInlineRename(std::nullopt, false);
    // Stays set until the worker's handler runs, which clears it before looking at the outcome, so
    // success and failure both reset it.
    creatingItem = true;
    // The handler captures `this` as a plain pointer, so this token has to be tested before any
    // member is touched. The entries are held weakly, which lets the tree drop them while the
    // worker runs.
    const auto weakAlive = liveness.token();
    std::weak_ptr<Entry> weakRoot = tree.rootEntry();
    std::weak_ptr<Entry> weakDestination = destination;
    // Kept only for comparison with `parent` later and never dereferenced, since the panel may
    // have moved to another window by then.
    platform::Window *window = parent;
    runInBackground<std::string>(
        [kind, url] { return createUntitledItem(kind, url); },
        [=, this](std::optional<std::string> name, std::optional<Error> error) {
            if (!weakAlive) {
                return;
            }
            creatingItem = false;
            if (error) {
                if (parent == window && canShowAlert()) {
                    showFailure(kind == NewItem::folder ? "Couldn’t Create Folder" : "Couldn’t Create File", *error);
                }
                return;
            }
            auto rootEntry = weakRoot.lock();
            auto destinationEntry = weakDestination.lock();
            // The item is already on disk at this point. If the root entry was replaced or the
            // panel hidden meanwhile, only the re-read and the name editing are skipped.
            if (!rootEntry || !destinationEntry || rootEntry != tree.rootEntry() || !isVisible()) {
                return;
            }
            if (parent == window) {
                // Must be recorded before `readChildren` starts, so that it is in place when the
                // listing arrives.
                newItemToEdit = std::pair{weakDestination, *name};
            }
            if (destinationEntry == rootEntry) {
                // The read started below covers the root, so a delayed one still waiting would be
                // redundant.
                cancelPendingRootRead();
            }
            readChildren(destinationEntry);
        });
}

void FolderBrowserPanel::Private::newFolderIn(std::shared_ptr<Entry> target)
{
    createItem(NewItem::folder, target);
}

void FolderBrowserPanel::Private::newFileIn(std::shared_ptr<Entry> target)
{
    createItem(NewItem::file, target);
}

// ---- Renaming on disk ----

void FolderBrowserPanel::Private::renameItem(const Path &url, const std::string &name)
{
    platform::Window *window = parent;
    // Uses `this` without a liveness test, so the worker's handler calls it only after making that
    // test itself.
    auto fail = [this, window](const Error &error) {
        if (window == parent && canShowAlert()) {
            showFailure("Couldn’t Rename Item", error);
        }
    };
    if (!url.is_absolute() || standardized(url) == url.root_path() || !isValidItemName(name)) {
        fail(FolderBrowserFileDrag::invalidFileNameError(name));
        return;
    }
    // An unchanged name ends quietly, with no disk access and no alert.
    if (name == url.filename().string()) {
        return;
    }
    const Path source = standardized(url);
    // The item stays in its folder: `/docs/a.txt` with the name `b.txt` gives `/docs/b.txt`.
    const Path destination = source.parent_path() / name;
    // The set admits one rename per source at a time. A second request for the same path is
    // ignored without an alert until the first has finished.
    if (!tree.pendingRenames.insert(source).second) {
        return;
    }
    const auto weakAlive = liveness.token();
    runInBackground<bool>(
        [source, destination] {
            FolderBrowserFileDrag::moveItem(source, destination);
            return true;
        },
        [=, this](std::optional<bool>, std::optional<Error> error) {
            if (!weakAlive) {
                return;
            }
            // Erased on success and failure alike, with the same standardized path that was
            // inserted; a path left behind would block later renames of that item.
            tree.pendingRenames.erase(source);
            if (error) {
                // Re-reads the folder even though the move failed, so that the list shows what is
                // really on disk.
                panel.refreshCachedFolders({source.parent_path()});
                fail(*error);
                return;
            }
            reportMove(source, destination);
        });
}

void FolderBrowserPanel::Private::reportMove(const Path &from, const Path &to)
{
    // The callback takes the place of the panel's own update: when it is set, nothing here calls
    // `updateAfterRename`.
    if (panel.itemDidRename) {
        panel.itemDidRename(standardized(from), standardized(to));
    } else {
        panel.updateAfterRename(standardized(from), standardized(to));
    }
}

// ---- Duplicating and the Trash ----

void FolderBrowserPanel::Private::contentsChanged(const Path &item)
{
    // The callback receives the changed item, but the fallback needs the folder holding it: for
    // `/docs/b.txt` it refreshes `/docs`.
    if (panel.contentsDidChange) {
        panel.contentsDidChange({item});
    } else {
        panel.refreshCachedFolders({standardized(item).parent_path()});
    }
}

void FolderBrowserPanel::Private::duplicate(const Path &url)
{
    if (!panel.canCreateItem() || !url.is_absolute() || standardized(url) == url.root_path() || !parent) {
        return;
    }
    endInlineRename(std::nullopt, false);
    const auto weakAlive = liveness.token();
    platform::Window *window = parent;
    runInBackground<Path>([url] { return FolderBrowserFileDrag::duplicate(url); },
                          [=, this](std::optional<Path> copy, std::optional<Error> error) {
                              if (!weakAlive) {
                                  return;
                              }
                              if (error) {
                                  if (parent == window && canShowAlert()) {
                                      showFailure("Couldn’t Duplicate Item", *error);
                                  }
                                  return;
                              }
                              // The copy is noted for selection only if the panel is still in the
                              // same window and the copy's folder is in the tree's cache. This
                              // comes before `contentsChanged`, which can set off the refresh.
                              if (parent == window) {
                                  if (auto folderEntry = tree.cachedFolder(copy->parent_path())) {
                                      transferSelection = std::pair{std::weak_ptr<Entry>(folderEntry), *copy};
                                  }
                              }
                              // Runs even when the window has changed, because the folder on disk
                              // differs either way.
                              contentsChanged(*copy);
                          });
}

bool FolderBrowserPanel::Private::canDuplicate(const Path &url) const
{
    return panel.canCreateItem() && url.is_absolute() && standardized(url) != url.root_path();
}

bool FolderBrowserPanel::Private::canMoveToTrash(const Path &url) const
{
    // The owner's `permitsTrash` is asked last, once the other conditions hold; with no callback
    // set, the move is permitted.
    return isVisible() && parent && platform::Alert::visibleAlerts().empty() && url.is_absolute() &&
           standardized(url) != url.root_path() && (!panel.permitsTrash || panel.permitsTrash(url));
}

void FolderBrowserPanel::Private::requestMoveToTrash(const Path &url)
{
    if (!canMoveToTrash(url) || !parent) {
        return;
    }
    endInlineRename(std::nullopt, false);
    const auto weakAlive = liveness.token();
    runInBackground<bool>(
        [url] {
            FolderBrowserFileDrag::moveToTrash(url);
            return true;
        },
        [=, this](std::optional<bool>, std::optional<Error> error) {
            if (!weakAlive) {
                return;
            }
            if (error) {
                if (canShowAlert()) {
                    showFailure("Couldn’t Move Item to Trash", *error);
                }
                return;
            }
            // As with renames, the owner's callback replaces the panel's own update.
            if (panel.itemDidTrash) {
                panel.itemDidTrash(standardized(url));
            } else {
                panel.updateAfterTrash(standardized(url));
            }
        });
}

void FolderBrowserPanel::Private::copyPath(const Path &url)
{
    root.get_clipboard()->set_text(url.string());
}

// ---- The file manager ----

void FolderBrowserPanel::Private::showFileManagerFailure(const std::string &title, const Path &url)
{
    if (!canShowAlert()) {
        return;
    }
    platform::Alert::run(title, platform::Workspace::fileManagerFailureText(url));
}

void FolderBrowserPanel::Private::revealInFileManager(const Path &url)
{
    showInFileManager(url, false);
}

void FolderBrowserPanel::Private::showInfoInFileManager(const Path &url)
{
    showInFileManager(url, true);
}

void FolderBrowserPanel::Private::showInFileManager(const Path &url, bool information)
{
    if (!url.is_absolute()) {
        return;
    }
    const auto weakAlive = liveness.token();
    // Captures by value because it may run from a later callback, after this method has returned.
    auto reveal = [this, weakAlive, url] {
        platform::Workspace::callFileManager("ShowItems", {url}, [this, weakAlive, url](const auto &failure) {
            // The token is tested before `this` is used; a failure that arrives after the panel
            // has gone is neither logged nor shown.
            if (failure && weakAlive) {
                Log::error("folderBrowserShowInFileManagerFailed", {{"error", *failure}});
                showFileManagerFailure("Couldn’t Show Item in File Manager", url);
            }
        });
    };
    if (!information) {
        reveal();
        return;
    }
    // The item's properties; without them, the item selected in its folder.
    platform::Workspace::callFileManager("ShowItemProperties", {url}, [weakAlive, reveal](const auto &failure) {
        if (!weakAlive || !failure) {
            return;
        }
        Log::error("folderBrowserShowInfoFailed", {{"code", *failure}});
        // A failed properties request is only logged, then the plain reveal is tried. The user
        // sees an alert only if that fails too, so one command never raises two.
        reveal();
    });
}

void FolderBrowserPanel::Private::openFolderInFileManager(const Path &url)
{
    const auto weakAlive = liveness.token();
    platform::Workspace::openFolder(url, [this, weakAlive, url](const auto &failure) {
        if (failure && weakAlive) {
            Log::error("folderBrowserOpenFolderFailed", {{"error", *failure}});
            // For `/docs` this passes `/docs/.`, whose parent path is `/docs` itself and not the
            // folder above it.
            showFileManagerFailure("Couldn’t Open Folder", url / ".");
        }
    });
}

} // namespace quorvel
