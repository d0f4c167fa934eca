// Rows dragged out as files, and files dropped onto the list to be moved or copied in.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gdkmm/contentprovider.h>
#include <gdkmm/drag.h>
#include <gdkmm/drop.h>
#include <glib.h>
#include <gtkmm/treeexpander.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Background.h"
#include "Platform/Log.h"

namespace quorvel {

using namespace FolderBrowser;
using namespace folderbrowserpanel;

namespace {

// The row being dragged out of a folder browser of this process, while its drag lasts (main thread only).
struct DraggedItem
{
    GdkDrag *drag = nullptr; // only compared
    std::filesystem::path url;
    bool isFolder = false;
};

// Set when a row's drag begins and cleared when that drag ends. It sits outside the class, so
// every panel in the process sees it, and dropAction recognises a row dragged over from another
// panel too.
std::optional<DraggedItem> draggedItem;

} // namespace

// ---- Dragging rows out ----

Glib::RefPtr<Gdk::ContentProvider> FolderBrowserPanel::Private::onRowDragPrepare(RowView &view)
{
    auto entry = view.entry.lock();
    // An empty provider tells GTK not to start the drag. The entry is held weakly, so it may be
    // gone by the time the pointer moves.
    if (!entry || !entry->canSelect() || inlineRename) {
        return {};
    }
    const GObjectPtr<GFile> file(g_file_new_for_path(browserURL(entry).c_str()));
    GSList *files = g_slist_append(nullptr, file.get());
    GdkContentProvider *provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
    // The provider took its own copy of the boxed list, references to the files included, so the
    // list cells are freed here and the file reference goes with its holder.
    g_slist_free(files);
    return Glib::wrap(provider);
}

void FolderBrowserPanel::Private::onRowDragBegin(RowView &view, const Glib::RefPtr<Gdk::Drag> &started)
{
    if (auto entry = view.entry.lock()) {
        draggedItem = DraggedItem{started->gobj(), browserURL(entry), entry->file.isFolder};
    }
}

void FolderBrowserPanel::Private::onRowDragEnd(RowView &view, const Glib::RefPtr<Gdk::Drag> &ended)
{
    // Only the drag that is on record clears it: a late end of an older drag leaves a newer one's
    // record alone.
    if (draggedItem && draggedItem->drag == ended->gobj()) {
        draggedItem.reset();
    }
    // The destination moved or copied the item: read its folder again.
    if (auto entry = view.entry.lock()) {
        contentsChanged(browserURL(entry));
    }
}

// ---- Dropping files in ----

Gdk::DragAction FolderBrowserPanel::Private::onDropHover(Gtk::DropTarget &drop, double x, double y)
{
    const auto target = hoveredDropEntry(x, y);
    const auto action = dropAction(drop, target);
    // An empty action means the drop is refused here, so no row is highlighted even when the
    // pointer is over one.
    showDropTarget(action == Gdk::DragAction{} ? nullptr : target);
    return action;
}

void FolderBrowserPanel::Private::onDropLeft()
{
    dropHover.reset();
    showDropTarget(nullptr);
}

bool FolderBrowserPanel::Private::onDropped(Gtk::DropTarget &drop, const Glib::ValueBase &value, double x, double y)
{
    // Resolved before dropHover is reset, so a release at the last hovered point goes to the entry
    // that was highlighted, even if the rows have shifted since.
    const auto target = hoveredDropEntry(x, y);
    dropHover.reset();
    showDropTarget(nullptr);
    if (!G_VALUE_HOLDS(value.gobj(), GDK_TYPE_FILE_LIST)) {
        return false;
    }
    std::vector<Path> urls;
    auto *files = static_cast<GSList *>(g_value_get_boxed(value.gobj()));
    for (GSList *item = files; item; item = item->next) {
        // g_file_get_path gives null for a file without a local path. Such files are skipped, and
        // a drop with none left is refused below.
        if (const GCharPtr path{g_file_get_path(G_FILE(item->data))}) {
            urls.emplace_back(path.get());
        }
    }
    // The keys held at the release count.
    const auto action = dropAction(drop, target);
    if (urls.empty() || action == Gdk::DragAction{}) {
        return false;
    }
    importDrop(std::move(urls), target,
               action == Gdk::DragAction::MOVE ? FolderBrowserFileDrag::Operation::move
                                               : FolderBrowserFileDrag::Operation::copy);
    return true;
}

std::shared_ptr<Entry> FolderBrowserPanel::Private::entryAtPoint(double x, double y) const
{
    // pick returns the innermost widget under the point, such as a label, so the search climbs
    // through the parents until it meets a row.
    for (Gtk::Widget *widget = const_cast<Gtk::ListView &>(list).pick(x, y); widget; widget = widget->get_parent()) {
        if (auto *view = dynamic_cast<RowView *>(widget)) {
            return view->entry.lock();
        }
        // The disclosure triangle and the indentation lie beside the RowView, not inside it, so a
        // climb from there meets the expander first and asks it for its child.
        if (auto *expander = dynamic_cast<Gtk::TreeExpander *>(widget)) {
            if (auto *view = dynamic_cast<RowView *>(expander->get_child())) {
                return view->entry.lock();
            }
        }
        if (widget == &list) {
            break;
        }
    }
    return nullptr;
}

// Keeps the target steady while the pointer rests. If the pointer stays at (40, 120) over a folder
// and new rows push that folder down, the folder remains the target until the pointer moves.
std::shared_ptr<Entry> FolderBrowserPanel::Private::hoveredDropEntry(double x, double y)
{
    std::shared_ptr<Entry> entry = dropHover ? dropHover->entry.lock() : nullptr;
    const bool moved = !dropHover || dropHover->x != x || dropHover->y != y;
    // Decided again where the pointer is now when it moved, or when the row it came to is gone.
    if (moved || (dropHover->onRow && !entry)) {
        entry = entryAtPoint(x, y);
        // onRow records whether there was a row at all. Without it, an expired weak entry would
        // look like the empty list, and the drop would go to the root.
        dropHover = DropHover{entry, entry != nullptr, x, y};
    }
    return entry;
}

std::optional<Path> FolderBrowserPanel::Private::dropDestination(const std::shared_ptr<Entry> &target)
{
    // Onto a folder: into it; onto a file: into the file's folder; onto the empty list: into the root.
    if (target && target->file.isFolder) {
        return browserURL(target);
    }
    if (target) {
        return browserURL(target).parent_path();
    }
    return tree.rootEntry() ? folder : std::nullopt;
}

Gdk::DragAction FolderBrowserPanel::Private::dropAction(Gtk::DropTarget &drop, const std::shared_ptr<Entry> &target)
{
    const auto destination = panel.canCreateItem() ? dropDestination(target) : std::nullopt;
    if (!destination) {
        return {};
    }
    const auto current = drop.get_current_drop();
    // Without a current drop there are no offered actions to read, so only a copy is assumed to be
    // allowed.
    const auto allowed = current ? current->get_actions() : Gdk::DragAction::COPY;
    const bool alt = (drop.get_current_event_state() & Gdk::ModifierType::ALT_MASK) == Gdk::ModifierType::ALT_MASK;
    // The list takes only file lists: a drop always carries file URLs.
    const auto operation =
        FolderBrowserFileDrag::operation((allowed & Gdk::DragAction::MOVE) == Gdk::DragAction::MOVE,
                                         (allowed & Gdk::DragAction::COPY) == Gdk::DragAction::COPY, alt, true);
    if (operation == FolderBrowserFileDrag::Operation::none) {
        return {};
    }
    // A browser row is never dropped into itself or below itself, nor moved into the folder that holds it.
    const auto drag = current ? current->get_drag() : nullptr;
    // GTK gives a drag object only for drags that began in this process, so drops from other
    // programs skip these checks.
    if (draggedItem && drag && drag->gobj() == draggedItem->drag) {
        const Path item = standardized(draggedItem->url);
        const Path into = standardized(*destination);
        if ((draggedItem->isFolder && isInside(into, item)) ||
            (operation == FolderBrowserFileDrag::Operation::move && into == item.parent_path())) {
            return {};
        }
    }
    return operation == FolderBrowserFileDrag::Operation::move ? Gdk::DragAction::MOVE : Gdk::DragAction::COPY;
}

void FolderBrowserPanel::Private::showDropTarget(const std::shared_ptr<Entry> &target)
{
    if (dropHighlight.lock() == target) {
        return;
    }
    dropHighlight = target;
    // Goes over all rows, so the same pass marks the new target and unmarks the old one.
    for (RowView *view : rows) {
        markDropTarget(*view);
    }
}

void FolderBrowserPanel::Private::markDropTarget(RowView &view) const
{
    // The whole row, the disclosure triangle included: the list item's own widget, around the expander.
    Gtk::Widget *expander = view.get_parent();
    Gtk::Widget *row = expander ? expander->get_parent() : nullptr;
    if (!row) {
        return;
    }
    const auto target = dropHighlight.lock();
    // The test for a target comes first because two expired entries both lock to null and would
    // compare equal, marking rows without an entry.
    if (target && view.entry.lock() == target) {
        row->add_css_class("drop-target");
    } else {
        row->remove_css_class("drop-target");
    }
}

void FolderBrowserPanel::Private::importDrop(std::vector<Path> urls, const std::shared_ptr<Entry> &target,
                                             FolderBrowserFileDrag::Operation operation)
{
    const auto into = dropDestination(target);
    if (!into) {
        return;
    }
    const Path destination = *into;
    // The entry that stands for the destination folder: the target itself, the cached folder
    // around a target file, or the root. It may be null, and then no row is selected afterwards.
    const std::shared_ptr<Entry> folderEntry = target && target->file.isFolder ? target
                                               : target                        ? tree.cachedFolder(destination)
                                                                               : tree.rootEntry();
    endInlineRename(std::nullopt, false);
    const auto weakAlive = liveness.token();
    platform::Window *window = parent;
    std::weak_ptr<Entry> weakFolder = folderEntry;
    // Dropped items are transferred one after another, in the order they came, and their outcomes come back in
    // that order.
    static auto *const imports = new Background::Pool(1);
    for (const auto &url : urls) {
        // One job per item, so a failure is reported for that item and the others still run. The
        // job captures copies of the paths and the operation, not the panel.
        imports->run([=] { return FolderBrowserFileDrag::transfer(url, destination, operation); }, {.owner = weakAlive},
                     [=, this](Background::Outcome<Path> outcome) {
                         std::optional<Path> result;
                         std::optional<Error> error;
                         try {
                             result = outcome.value();
                         } catch (const Error &failure) {
                             error = failure;
                         } catch (const std::exception &failure) {
                             // Other exceptions are wrapped in an Error, so both kinds are logged
                             // and shown in the same way.
                             error = Error("QuorvelApp.FolderBrowser", 0, failure.what());
                         }
                         const bool moving = operation == FolderBrowserFileDrag::Operation::move;
                         if (error) {
                             Log::error("folderBrowserDropFailed", {{"error", error->description()}});
                             // The failure is logged in any case, but shown only if the panel is
                             // still in the window that took the drop.
                             if (parent == window && canShowAlert()) {
                                 showFailure(moving ? "Couldn’t Move Dropped Item" : "Couldn’t Copy Dropped Item",
                                             *error);
                             }
                             return;
                         }
                         if (auto shown = weakFolder.lock(); shown && parent == window) {
                             // Stored before the change is reported below, so that applied() finds
                             // it when the folder's read arrives and selects the new row. With
                             // several items, a later success replaces an earlier one that is
                             // still waiting.
                             transferSelection = std::pair{weakFolder, *result};
                         }
                         // An item whose path came out unchanged has not moved, so its folder is
                         // only reported as changed, as for a copy.
                         if (moving && standardized(*result) != standardized(url)) {
                             reportMove(url, *result);
                         } else {
                             contentsChanged(*result);
                         }
                     });
    }
}

} // namespace quorvel
