// The folder tree on show: each folder's rows made from its entries as the background reads bring them, put in
// by pieces over several turns of the main loop, and the root read once the panel has been drawn.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Log.h"

namespace quorvel {

using namespace FolderBrowser;
using namespace folderbrowserpanel;

// The rows put in at once when a folder is first shown: about a screenful.
constexpr size_t firstFillRows = 25;

// ---- Tree and reads ----

void FolderBrowserPanel::Private::presentationChanged(const std::vector<std::shared_ptr<Entry>> &changed)
{
    for (const auto &entry : changed) {
        if (RowView *view = rowView(entry)) {
            view->set_sensitive(entry->canSelect());
            if (view->item) {
                view->item->set_selectable(entry->canSelect());
            }
        }
    }
}

Glib::RefPtr<EntryObject> FolderBrowserPanel::Private::objectFor(const std::shared_ptr<Entry> &entry)
{
    auto found = objects.find(entry.get());
    if (found != objects.end() && found->second.first.lock() == entry) {
        return found->second.second;
    }
    auto object = EntryObject::create(entry);
    objects[entry.get()] = {entry, object};
    return object;
}

Glib::RefPtr<Gio::ListModel> FolderBrowserPanel::Private::childModel(const Glib::RefPtr<Glib::ObjectBase> &item)
{
    auto object = std::dynamic_pointer_cast<EntryObject>(item);
    if (!object || !object->entry->file.isFolder) {
        return {};
    }
    auto &store = stores[object->entry.get()];
    if (!store) {
        store = Store::create();
    }
    if (!object->entry->children && isVisible()) {
        readChildren(object->entry);
        // When this is an expansion, its first read is running: the expansion needs no other.
        firstReadStarted = object->entry.get();
        Glib::signal_idle().connect_once([this, weakAlive = liveness.token()] {
            if (weakAlive) {
                firstReadStarted = nullptr;
            }
        });
    } else {
        syncStore(object->entry);
    }
    return store;
}

void FolderBrowserPanel::Private::onTreeItemsChanged(guint, guint removed, guint)
{
    if (removed) {
        dropHiddenWatchesSoon();
    }
}

bool FolderBrowserPanel::Private::isVisible() const
{
    return parent && root.get_parent();
}

void FolderBrowserPanel::Private::readChildren(const std::shared_ptr<Entry> &entry, bool expandToActiveFile)
{
    const auto weakAlive = liveness.token();
    tree.readChildren(entry, [this, weakAlive, expandToActiveFile](const FolderTree::Applied &result) {
        if (weakAlive) {
            applied(result, expandToActiveFile);
        }
    });
}

void FolderBrowserPanel::Private::syncStore(const std::shared_ptr<Entry> &entry)
{
    Glib::RefPtr<Store> store = entry == tree.rootEntry() ? rootStore : nullptr;
    if (!store) {
        auto found = stores.find(entry.get());
        if (found == stores.end()) {
            return;
        }
        store = found->second;
    }
    std::vector<std::shared_ptr<Entry>> wanted = entry->children.value_or(std::vector<std::shared_ptr<Entry>>{});
    const uint64_t token = ++fillTokens[store.get()];
    if (store->get_n_items() == 0) {
        // A first read: the first rows at once, the rest in pieces on later turns, so a huge folder never holds
        // the main loop up for long.
        fill(store, token, std::move(wanted), 0, firstFillRows);
        return;
    }
    // Keep the objects that stay, so expanded folders stay expanded; remove and insert only what changed.
    guint index = 0;
    for (const auto &object : wanted) {
        const guint count = store->get_n_items();
        if (index < count && store->get_item(index)->entry == object) {
            ++index;
            continue;
        }
        std::optional<guint> later;
        for (guint search = index + 1; search < count; ++search) {
            if (store->get_item(search)->entry == object) {
                later = search;
                break;
            }
        }
        if (later) {
            std::vector<Glib::RefPtr<EntryObject>> none;
            store->splice(index, *later - index, none);
        } else {
            store->insert(index, objectFor(object));
        }
        ++index;
    }
    if (index < store->get_n_items()) {
        std::vector<Glib::RefPtr<EntryObject>> none;
        store->splice(index, store->get_n_items() - index, none);
    }
    list.queue_resize();
}

void FolderBrowserPanel::Private::fill(const Glib::RefPtr<Store> &store, uint64_t token,
                                       std::vector<std::shared_ptr<Entry>> entries, size_t from, size_t piece)
{
    if (fillTokens[store.get()] != token) {
        return; // a newer read of the folder took over
    }
    // Rows go in by pieces over several turns of the main loop, so a huge folder never holds it up for long. The
    // list view makes row widgets for its first couple of hundred rows, shown or not, and those rows cost far more
    // than the rest, most of it when the next frame lays them out. So a piece that made row widgets is the last of
    // its turn: the frame that lays it out is timed, and the next piece goes in on the frame after, sized from what
    // a row cost. Rows without widgets go in by the thousand within a few milliseconds.
    using Clock = std::chrono::steady_clock;
    constexpr auto budget = std::chrono::microseconds(4000);
    const auto start = Clock::now();
    size_t to = from;
    size_t madeRows = 0;
    while (to < entries.size()) {
        const size_t end = std::min(entries.size(), to + piece);
        std::vector<Glib::RefPtr<EntryObject>> objects;
        objects.reserve(end - to);
        for (size_t index = to; index < end; ++index) {
            objects.push_back(objectFor(entries[index]));
        }
        const uint64_t boundBefore = boundRows;
        const auto pieceStart = Clock::now();
        store->splice(store->get_n_items(), 0, objects);
        const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - pieceStart);
        to = end;
        madeRows = boundRows - boundBefore;
        if (madeRows) {
            break;
        }
        const double perRow = std::max<double>(1, double(spent.count())) / double(objects.size());
        piece = std::clamp<size_t>(static_cast<size_t>(double(budget.count()) / perRow), 10, 2000);
        if (Clock::now() - start >= budget) {
            break;
        }
    }
    if (to >= entries.size()) {
        return;
    }
    const auto weakAlive = liveness.token();
    auto next = [this, weakAlive, store, token, entries = std::move(entries), to](size_t nextPiece) mutable {
        if (weakAlive) {
            fill(store, token, std::move(entries), to, nextPiece);
        }
    };
    GdkFrameClock *clock = list.get_mapped() ? gtk_widget_get_frame_clock(GTK_WIDGET(list.gobj())) : nullptr;
    if (!madeRows || !clock) {
        Glib::signal_idle().connect_once([next = std::move(next), piece]() mutable { next(piece); });
        return;
    }

    // Once the frame that lays the new rows out is drawn: the piece and that frame, per row made, size the next
    // piece so that a frame of new rows takes about 6 ms.
    FrameWait &wait = frameWaits.emplace_back();
    wait.self = this;
    wait.start = start;
    wait.madeRows = madeRows;
    wait.resume = std::move(next);
    wait.afterPaint = SignalHandler(clock, "after-paint", G_CALLBACK(&Private::onFillFramePainted), &wait);
}

void FolderBrowserPanel::Private::onFillFramePainted(GdkFrameClock *, gpointer data)
{
    using Clock = std::chrono::steady_clock;
    auto *waiting = static_cast<FrameWait *>(data);
    Private *self = waiting->self;
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - waiting->start).count();
    const double perRow = std::max<double>(1, double(spent)) / double(waiting->madeRows);
    const size_t nextPiece = std::clamp<size_t>(static_cast<size_t>(6000 / perRow), 5, 2000);
    self->list.add_tick_callback(
        [resume = std::move(waiting->resume), nextPiece](const Glib::RefPtr<Gdk::FrameClock> &) mutable {
            resume(nextPiece);
            return false;
        });
    // Heard once: the wait goes, and its handler with it (GLib lets a handler disconnect itself while it runs).
    self->frameWaits.remove_if([waiting](const FrameWait &wait) { return &wait == waiting; });
}

void FolderBrowserPanel::Private::applied(const FolderTree::Applied &result, bool expandToActiveFile)
{
    const auto &entry = result.entry;
    const bool isRoot = entry == tree.rootEntry();
    const Path url = standardized(entry->file.url);
    if (isRoot) {
        rootReadFailed = result.failed;
        unavailableLabel.set_visible(rootReadFailed);
        // The rows of a root that went away stay cached, but not under the label nor within reach.
        list.set_visible(!rootReadFailed);
        const size_t count = result.failed ? 0 : entry->children->size();
        Log::event("folderBrowserRootReadFinished", [&] {
            const char *source = isRootPinned                             ? "pinned"
                                 : activeFile                             ? "fileParent"
                                 : folder && *folder == documentsFolder() ? "documents"
                                                                          : "retained";
            return LogFields{{"source", source},
                             {"name", url.filename().string()},
                             {"readable", result.failed ? "false" : "true"},
                             {"items", std::to_string(count)}};
        });
    }
    if (result.failed) {
        if (newItemToEdit && newItemToEdit->first.lock() == entry) {
            newItemToEdit.reset();
        }
        if (transferSelection && transferSelection->first.lock() == entry) {
            transferSelection.reset();
        }
        if (renamedSelection && renamedSelection->refreshFolder == url) {
            renamedSelection.reset();
        }
        return;
    }
    if (isRoot) {
        watch(url); // the folders below are watched while they are expanded
    }
    std::optional<Path> remembered = selectedItemURL();
    if (renamedSelection && renamedSelection->refreshFolder == url) {
        auto renamed = *renamedSelection;
        renamedSelection.reset();
        if (!remembered || *remembered == renamed.previous) {
            remembered = renamed.current;
        }
    }
    if (result.childrenChanged) {
        cancelPendingInlineRename();
        syncStore(entry);
    } else {
        for (const auto &renamed : result.renamed) {
            if (RowView *view = rowView(renamed)) {
                view->label.set_text(renamed->file.name);
            }
        }
    }
    if (newItemToEdit && newItemToEdit->first.lock() == entry) {
        const std::string name = newItemToEdit->second;
        newItemToEdit.reset();
        if (!isRoot) {
            if (auto position = positionOf(entry)) {
                setExpanded(entry, rowAt(*position), true);
            }
        }
        for (const auto &child : *entry->children) {
            if (child->file.url.filename() == name) {
                editName(child);
                return;
            }
        }
    }
    if (transferSelection && transferSelection->first.lock() == entry) {
        const Path item = transferSelection->second;
        transferSelection.reset();
        if (auto position = row(item, false)) {
            selectRow(*position);
            return;
        }
    }
    if (inlineRename) {
        return; // a name is being edited: the selection and the focus stay where they are
    }
    std::optional<guint> rememberedRow = remembered ? row(*remembered, false) : std::nullopt;
    if (rememberedRow) {
        if (selection->get_selected() != *rememberedRow) {
            selectRow(*rememberedRow); // a re-read that changed nothing around it leaves the list alone
        }
    } else if ((remembered && !rememberedRow) || isRoot || (activeFile && isInside(*activeFile, url))) {
        selectActiveFile(expandToActiveFile);
    }
}

void FolderBrowserPanel::Private::cancelPendingRootRead()
{
    pendingRootRead.remove();
}

void FolderBrowserPanel::Private::readRootAfterDisplay()
{
    const auto &rootEntry = tree.rootEntry();
    if (!isVisible() || !rootEntry || rootEntry->children || pendingRootRead) {
        return;
    }
    // The header and the empty list are drawn first; the root is read 80 ms later.
    pendingRootRead = ScopedSource(g_timeout_add_full(
        G_PRIORITY_DEFAULT, 80,
        [](gpointer data) -> gboolean {
            auto *self = static_cast<Private *>(data);
            self->pendingRootRead.release();
            if (self->isVisible() && self->tree.rootEntry() && !self->tree.rootEntry()->children) {
                self->readChildren(self->tree.rootEntry(), true);
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr));
}

} // namespace quorvel
