// The folders on show, watched for changes that other programs make, and read again after a burst of them.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <memory>
#include <optional>
#include <utility>

#include <glib.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Log.h"

namespace quorvel {

using namespace FolderBrowser;

// ---- Watching the folders on show ----

void FolderBrowserPanel::Private::watch(const Path &watched)
{
    if (watches.count(watched)) {
        return;
    }
    const GObjectPtr<GFile> file(g_file_new_for_path(watched.c_str()));
    GObjectPtr<GFileMonitor> monitor(
        g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (!monitor) {
        return;
    }
    watches.emplace(watched, std::make_unique<FolderWatch>(*this, watched, std::move(monitor)));
    Log::event("folderBrowserWatchStarted", {{"folder", watched.filename().string()}});
}

FolderBrowserPanel::Private::FolderWatch::FolderWatch(Private &self, Path folder, GObjectPtr<GFileMonitor> monitor)
    : self(self)
    , folder(std::move(folder))
    , monitor(std::move(monitor))
    , changed(this->monitor.get(), "changed", G_CALLBACK(&Private::onFolderMonitorChanged), this)
{}

FolderBrowserPanel::Private::FolderWatch::~FolderWatch()
{
    g_file_monitor_cancel(monitor.get());
}

void FolderBrowserPanel::Private::onFolderMonitorChanged(GFileMonitor *, GFile *item, GFile *other,
                                                         GFileMonitorEvent event, gpointer data)
{
    // Taken from the watch first: the owner's callback may end it.
    auto *watch = static_cast<FolderWatch *>(data);
    Private &self = watch->self;
    const Path folder = watch->folder;
    switch (event) {
        case G_FILE_MONITOR_EVENT_RENAMED:
        case G_FILE_MONITOR_EVENT_MOVED_OUT:
            if (other && self.panel.itemDidMoveElsewhere) {
                const GCharPtr from(g_file_get_path(item));
                const GCharPtr to(g_file_get_path(other));
                if (from && to) {
                    self.panel.itemDidMoveElsewhere(from.get(), to.get());
                }
            }
            self.folderChanged(folder);
            break;
        case G_FILE_MONITOR_EVENT_CREATED:
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
            self.folderChanged(folder);
            break;
        default:
            break; // changes of contents and attributes leave the listing as it is
    }
}

bool FolderBrowserPanel::Private::showsContentsOf(const Path &watched) const
{
    const auto &rootEntry = tree.rootEntry();
    if (!rootEntry) {
        return false;
    }
    if (watched == standardized(rootEntry->file.url)) {
        return true;
    }
    const auto entry = tree.cachedFolder(watched);
    const auto position = entry ? positionOf(entry) : std::nullopt;
    return position && rowAt(*position)->get_expanded();
}

void FolderBrowserPanel::Private::setExpanded(const std::shared_ptr<Entry> &entry,
                                              const Glib::RefPtr<Gtk::TreeListRow> &row, bool expanded)
{
    row->set_expanded(expanded);
    folderExpanded(entry, expanded); // for a row without a widget, which hears nothing of it
}

void FolderBrowserPanel::Private::folderExpanded(const std::shared_ptr<Entry> &entry, bool expanded)
{
    if (!expanded) {
        dropHiddenWatchesSoon();
        return;
    }
    const Path url = standardized(entry->file.url);
    if (!entry->file.isFolder || !isVisible() || watches.count(url)) {
        return;
    }
    watch(url);
    if (entry->children && entry.get() != firstReadStarted) {
        // Read before, unwatched until now: read again for what changed meanwhile.
        readChildren(entry, false);
    }
}

void FolderBrowserPanel::Private::dropHiddenWatchesSoon()
{
    if (hiddenWatchesCheck) {
        return;
    }
    // Once the tree settled: a collapse or a re-read changes rows in several steps.
    hiddenWatchesCheck = ScopedSource(g_idle_add(
        [](gpointer data) -> gboolean {
            auto *self = static_cast<Private *>(data);
            self->hiddenWatchesCheck.release();
            for (auto watched = self->watches.begin(); watched != self->watches.end();) {
                if (self->showsContentsOf(watched->first)) {
                    ++watched;
                    continue;
                }
                Log::event("folderBrowserWatchEnded", {{"folder", watched->first.filename().string()}});
                self->changedFolders.erase(watched->first);
                watched = self->watches.erase(watched);
            }
            return G_SOURCE_REMOVE;
        },
        this));
}

void FolderBrowserPanel::Private::clearWatches()
{
    watches.clear(); // each monitor cancelled as its watch goes
    changedFolders.clear();
    changeFlush.remove();
}

void FolderBrowserPanel::Private::folderChanged(const Path &changed)
{
    changedFolders.insert(changed);
    if (changeFlush) {
        return;
    }
    // A burst of changes is read once.
    changeFlush = ScopedSource(g_timeout_add_full(
        G_PRIORITY_DEFAULT, 150,
        [](gpointer data) -> gboolean {
            auto *self = static_cast<Private *>(data);
            self->changeFlush.release();
            auto folders = std::exchange(self->changedFolders, {});
            self->panel.refreshCachedFolders(folders);
            return G_SOURCE_REMOVE;
        },
        this, nullptr));
}

} // namespace quorvel
