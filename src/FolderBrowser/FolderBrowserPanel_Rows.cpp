// The rows of the outline: an entry's row and place, the selection and type-to-select, and the row widgets the
// list makes and binds.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <giomm/themedicon.h>
#include <glib.h>
#include <gtkmm/treeexpander.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"

namespace quorvel {

using namespace FolderBrowser;

namespace folderbrowserpanel {

// The icon a row shows for its item: the folder icon, else the generic icon of the file's type as its name says.
Glib::RefPtr<Gio::Icon> iconFor(const FileItem &file)
{
    if (file.isFolder) {
        return Gio::ThemedIcon::create("folder");
    }
    const GCharPtr type(g_content_type_guess(file.url.c_str(), nullptr, 0, nullptr));
    const GCharPtr icon(g_content_type_get_generic_icon_name(type.get()));
    return Gio::ThemedIcon::create(icon ? icon.get() : "text-x-generic");
}

} // namespace folderbrowserpanel

using namespace folderbrowserpanel;

// ---- Rows and selection ----

Glib::RefPtr<Gtk::TreeListRow> FolderBrowserPanel::Private::rowAt(guint position) const
{
    // A position past the end yields no object, and the cast then passes the null on, so callers
    // test the row instead of the range first.
    return std::dynamic_pointer_cast<Gtk::TreeListRow>(treeModel->get_object(position));
}

// Goes from the position to the tree row and on to the EntryObject it carries. A missing row or an
// item of another type both end as null.
std::shared_ptr<Entry> FolderBrowserPanel::Private::entryAt(guint position) const
{
    auto row = rowAt(position);
    auto object = row ? std::dynamic_pointer_cast<EntryObject>(row->get_item()) : nullptr;
    return object ? object->entry : nullptr;
}

// Returns the entry's place in the flattened list, which shifts whenever a folder above it opens
// or closes, so use it at once and don't store it. The root has no row of its own and gives
// nothing.
std::optional<guint> FolderBrowserPanel::Private::positionOf(const std::shared_ptr<Entry> &entry) const
{
    // Down the chain of indices from the root: only expanded folders have rows for their children.
    const auto &rootEntry = tree.rootEntry();
    if (!entry || !rootEntry || entry == rootEntry) {
        return std::nullopt;
    }
    // Both paths are standardized so that they differ only below the root. With root /a and entry
    // /a/b/c.txt the parts are b and c.txt, and the loop takes two steps.
    const Path relative = standardized(entry->file.url).lexically_relative(standardized(rootEntry->file.url));
    std::shared_ptr<Entry> current = rootEntry;
    Glib::RefPtr<Gtk::TreeListRow> row;
    for (const auto &part : relative) {
        if (!current->children) {
            return std::nullopt;
        }
        const auto &children = *current->children;
        auto found = std::find_if(children.begin(), children.end(),
                                  [&](const auto &child) { return child->file.url.filename() == part; });
        if (found == children.end()) {
            return std::nullopt;
        }
        // The index in children is used as the index of the child row, which holds only while the
        // model lists them in the same order. The check of the row's entry below catches the
        // moments when it doesn't.
        const auto index = static_cast<guint>(found - children.begin());
        // The first part is looked up among the model's top rows, later ones among the children of
        // the row just found. A collapsed row has no child rows, so the walk ends there with
        // nothing.
        row = row ? row->get_child_row(index) : treeModel->get_child_row(index);
        if (!row) {
            return std::nullopt;
        }
        auto object = std::dynamic_pointer_cast<EntryObject>(row->get_item());
        if (!object || object->entry != *found) {
            return std::nullopt; // the rows are still being filled
        }
        current = *found;
    }
    // Compared by pointer: an entry that a newer one of the same name has replaced in the tree
    // gets no position.
    return current == entry && row ? std::optional<guint>(row->get_position()) : std::nullopt;
}

// Finds the row of a path by walking the entries by name from the root. Nothing comes back for the
// root itself, a path outside it, a folder whose children aren't read yet, or an entry that can't
// be selected. Without expandingAncestors, a path under a collapsed folder gives nothing either.
std::optional<guint> FolderBrowserPanel::Private::row(const Path &url, bool expandingAncestors)
{
    const auto &rootEntry = tree.rootEntry();
    if (!rootEntry || !isInside(url, rootEntry->file.url) || standardized(url) == standardized(rootEntry->file.url)) {
        return std::nullopt;
    }
    const Path relative = standardized(url).lexically_relative(standardized(rootEntry->file.url));
    std::shared_ptr<Entry> current = rootEntry;
    for (const auto &part : relative) {
        if (!current->children) {
            return std::nullopt;
        }
        std::shared_ptr<Entry> next;
        for (const auto &child : *current->children) {
            if (child->file.url.filename() == part) {
                next = child;
                break;
            }
        }
        if (!next) {
            return std::nullopt;
        }
        // Folders open from the top down, because positionOf finds a folder only once those above
        // it are expanded. The last part goes through here too, so a folder at the path itself is
        // opened as well.
        if (expandingAncestors && next->file.isFolder) {
            if (auto position = positionOf(next)) {
                setExpanded(next, rowAt(*position), true);
            }
        }
        current = next;
    }
    if (!current->canSelect()) {
        return std::nullopt;
    }
    return positionOf(current);
}

// Spells the entry's path below the folder as the panel holds it, by joining the names of its
// rows. With folder /p/link and main.c under src, the names gather as main.c, src and give
// /p/link/src/main.c. An entry without a row keeps its own path. The entry must not be null.
Path FolderBrowserPanel::Private::browserURL(const std::shared_ptr<Entry> &entry) const
{
    if (!folder || entry == tree.rootEntry()) {
        return entry->file.url;
    }
    std::vector<std::string> names{entry->file.url.filename().string()};
    if (auto position = positionOf(entry)) {
        // A top row has no parent row, so the climb ends before the root and its name is not added
        // twice.
        for (auto parentRow = rowAt(*position)->get_parent(); parentRow; parentRow = parentRow->get_parent()) {
            if (auto object = std::dynamic_pointer_cast<EntryObject>(parentRow->get_item())) {
                names.push_back(object->entry->file.url.filename().string());
            }
        }
    } else {
        return entry->file.url;
    }
    Path url = *folder;
    // The names were gathered from the entry upwards, so they are joined in reverse.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        url /= *name;
    }
    return url;
}

std::shared_ptr<Entry> FolderBrowserPanel::Private::selectedEntry() const
{
    const guint position = selection->get_selected();
    return position == GTK_INVALID_LIST_POSITION ? nullptr : entryAt(position);
}

std::optional<Path> FolderBrowserPanel::Private::selectedItemURL() const
{
    auto entry = selectedEntry();
    return entry ? std::optional<Path>(browserURL(entry)) : std::nullopt;
}

void FolderBrowserPanel::Private::selectRow(guint position)
{
    selection->set_selected(position);
    // GTK 4.8 has no scroll-to: moving the focus to the row brings it into view.
    list.activate_action("list.scroll-to-item", Glib::Variant<guint>::create(position));
}

// Selects the first row whose name starts with the letters typed, and returns true even when none
// matches. It declines during a rename, with Ctrl, Alt or Super held, for keys without a printable
// character, and for a space that would begin a prefix.
bool FolderBrowserPanel::Private::typeSelect(guint keyval, Gdk::ModifierType state)
{
    const auto commands = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK;
    const gunichar character = gdk_keyval_to_unicode(keyval);
    if (inlineRename || (state & commands) != Gdk::ModifierType{} || !g_unichar_isprint(character) ||
        (character == ' ' && typedPrefix.empty())) {
        return false;
    }
    // Letters typed within a second of each other make one prefix.
    const gint64 now = g_get_monotonic_time();
    // The time counts from the latest key, not the first: keys at 0, 0.9 and 1.8 seconds still
    // make one prefix.
    if (now - lastTyped > G_USEC_PER_SEC) {
        typedPrefix.clear();
    }
    lastTyped = now;
    // g_unichar_to_utf8 writes at most six bytes and no terminator, so the length it returns
    // decides how much is appended.
    char bytes[6];
    typedPrefix.append(bytes, static_cast<size_t>(g_unichar_to_utf8(character, bytes)));
    const GCharPtr wanted(g_utf8_casefold(typedPrefix.c_str(), -1));
    const guint count = treeModel->get_n_items();
    // The search runs from the top each time, over the rows present in the model, so names inside
    // collapsed folders are not found. Both sides are case-folded, which makes "re" match
    // "README".
    for (guint position = 0; position < count; ++position) {
        const auto entry = entryAt(position);
        if (!entry || !entry->canSelect()) {
            continue;
        }
        const GCharPtr name(g_utf8_casefold(entry->file.name.c_str(), -1));
        const bool matches = g_str_has_prefix(name.get(), wanted.get());
        if (matches) {
            if (selection->get_selected() != position) {
                selectRow(position);
            }
            // The keys go on from the chosen row.
            if (RowView *view = rowView(entry); view && view->get_parent()) {
                view->get_parent()->grab_focus();
            }
            break;
        }
    }
    return true;
}

// Without an active file, or when it has no selectable row, the selection is cleared, so that an
// earlier file doesn't stay marked.
void FolderBrowserPanel::Private::selectActiveFile(bool expandingAncestors)
{
    std::optional<guint> position = activeFile ? row(*activeFile, expandingAncestors) : std::nullopt;
    if (position) {
        selectRow(*position);
    } else if (selection->get_selected() != GTK_INVALID_LIST_POSITION) {
        selection->unselect_all();
    }
}

// Looks only through the views bound now. Pass a real entry: null would equal a view whose weak
// entry has expired.
RowView *FolderBrowserPanel::Private::rowView(const std::shared_ptr<Entry> &entry) const
{
    for (RowView *view : rows) {
        if (view->entry.lock() == entry) {
            return view;
        }
    }
    return nullptr;
}

// Builds the widgets once for a list item, which the list then binds to one entry after another.
// The handlers therefore capture the view and not an entry. The managed widgets belong to their
// parents once set as children.
void FolderBrowserPanel::Private::onRowSetup(const Glib::RefPtr<Gtk::ListItem> &item)
{
    auto *expander = Gtk::make_managed<Gtk::TreeExpander>();
    auto *view = Gtk::make_managed<RowView>();
    view->item = item;
    expander->set_child(*view);
    item->set_child(*expander);
    auto click = Gtk::GestureClick::create();
    // Button 0 listens to every mouse button, not just the first.
    click->set_button(0);
    click->signal_pressed().connect(
        [this, view, click = click.get()](int count, double x, double y) { onRowPressed(*view, *click, count, x, y); });
    click->signal_released().connect([this, view, click = click.get()](int count, double x, double y) {
        onRowReleased(*view, *click, count, x, y);
    });
    view->add_controller(click);

    // A row dragged out carries its file.
    auto drag = Gtk::DragSource::create();
    drag->set_actions(Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    drag->signal_prepare().connect([this, view](double, double) { return onRowDragPrepare(*view); }, false);
    drag->signal_drag_begin().connect(
        [this, view](const Glib::RefPtr<Gdk::Drag> &started) { onRowDragBegin(*view, started); });
    drag->signal_drag_end().connect(
        [this, view](const Glib::RefPtr<Gdk::Drag> &ended, bool) { onRowDragEnd(*view, ended); });
    view->add_controller(drag);
}

void FolderBrowserPanel::Private::onRowBind(const Glib::RefPtr<Gtk::ListItem> &item)
{
    auto *expander = dynamic_cast<Gtk::TreeExpander *>(item->get_child());
    auto *view = expander ? dynamic_cast<RowView *>(expander->get_child()) : nullptr;
    auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(item->get_item());
    if (!view || !row) {
        return;
    }
    // The expander needs the tree row for its indentation and its arrow.
    expander->set_list_row(row);
    bind(*view, item);
}

void FolderBrowserPanel::Private::onRowUnbind(const Glib::RefPtr<Gtk::ListItem> &item)
{
    auto *expander = dynamic_cast<Gtk::TreeExpander *>(item->get_child());
    auto *view = expander ? dynamic_cast<RowView *>(expander->get_child()) : nullptr;
    if (!view) {
        return;
    }
    // A rename in this row ends first, while the view still has its entry and is still listed in
    // rows.
    if (inlineRename && inlineRename->row == view) {
        endInlineRename(std::nullopt, false);
    }
    std::erase(rows, view);
    view->entry.reset();
    // Without this, the old row would go on reporting its expansion through a view that may by
    // then show another entry.
    view->expansion.disconnect();
    markDropTarget(*view);
}

// Fills the view from the entry behind the item and adds it to rows, where rowView finds it until
// onRowUnbind takes it out.
void FolderBrowserPanel::Private::bind(RowView &view, const Glib::RefPtr<Gtk::ListItem> &item)
{
    auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(item->get_item());
    auto object = row ? std::dynamic_pointer_cast<EntryObject>(row->get_item()) : nullptr;
    if (!object) {
        return;
    }
    const auto &entry = object->entry;
    view.entry = entry;
    view.label.set_text(entry->file.name);
    view.icon.set(iconFor(entry->file));
    // An entry that can't be selected is both greyed out and refused by the selection.
    view.set_sensitive(entry->canSelect());
    item->set_selectable(entry->canSelect());
    view.expansion.disconnect();
    if (entry->file.isFolder && row) {
        // The expander and the keys toggle the row itself.
        view.expansion = row->property_expanded().signal_changed().connect(
            [this, weakAlive = liveness.token(), weakEntry = std::weak_ptr<Entry>(entry), toggled = row.get()] {
                auto expanded = weakEntry.lock();
                if (weakAlive && expanded) {
                    folderExpanded(expanded, toggled->get_expanded());
                }
            });
    }
    rows.push_back(&view);
    ++boundRows;
    markDropTarget(view);
}

} // namespace quorvel
