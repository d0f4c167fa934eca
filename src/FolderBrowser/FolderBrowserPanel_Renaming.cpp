// Editing a name in place, in a row's field or, for the root, in the header's; click-to-rename on the selected
// row's name.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Alert.h"

namespace quorvel {

using namespace FolderBrowser;
using namespace folderbrowserpanel;

// ---- Renaming ----

void FolderBrowserPanel::Private::editName(const std::shared_ptr<Entry> &entry, int attempts)
{
    // An entry without a position in the list ends the attempt, with no retry.
    auto position = positionOf(entry);
    if (!position) {
        return;
    }
    selectRow(*position);
    if (rowView(entry)) {
        beginInlineRename(entry);
        return;
    }
    // The row is made on the next frames.
    if (attempts < 20) {
        // Tries again every 20 ms until attempts reaches 20, about 400 ms when counted from 0.
        // Each try looks the position up and selects the row anew, since the list may have
        // changed. The weak pointer keeps the timer from holding the entry alive.
        const auto weakAlive = liveness.token();
        std::weak_ptr<Entry> weakEntry = entry;
        Glib::signal_timeout().connect_once(
            [this, weakAlive, weakEntry, attempts] {
                auto target = weakEntry.lock();
                if (weakAlive && target) {
                    editName(target, attempts + 1);
                }
            },
            20);
    }
}

void FolderBrowserPanel::Private::beginInlineRename(const std::shared_ptr<Entry> &entry)
{
    // There is a single rename record, so an edit open elsewhere, in a row or in the header, is
    // given up first.
    endInlineRename(std::nullopt, false);
    RowView *view = rowView(entry);
    const Path url = browserURL(entry);
    // A file system root has no name to edit. A row without a view, a hidden panel or a visible
    // alert also stops the edit.
    if (!view || !parent || !isVisible() || !platform::Alert::visibleAlerts().empty() ||
        standardized(url) == url.root_path()) {
        return;
    }
    // The field is made at a row view's first edit and afterwards only hidden and shown, so the
    // handlers are connected once. They therefore bind the view and not the entry of this edit.
    if (!view->field) {
        view->field = Gtk::make_managed<Gtk::Entry>();
        view->field->set_hexpand(true);
        view->append(*view->field);
        view->field->signal_activate().connect([this, view] { onRowFieldActivated(*view); });
        auto keys = Gtk::EventControllerKey::create();
        keys->signal_key_pressed().connect(
            [this, view](guint keyval, guint, Gdk::ModifierType) { return onRowFieldKeyPressed(*view, keyval); },
            false);
        view->field->add_controller(keys);
        auto focus = Gtk::EventControllerFocus::create();
        focus->signal_leave().connect([this, view] { onRowFieldFocusLeft(*view); });
        view->field->add_controller(focus);
    }
    // Set before the field is shown and focused, because the field's handlers act only when the
    // record names their row.
    inlineRename = InlineRename{url, entry, view};
    const std::string name = url.filename().string();
    view->label.set_visible(false);
    view->field->set_text(name);
    view->field->set_visible(true);
    view->field->grab_focus();
    // For "report.tar.gz" the stem is "report.tar", so ten characters are selected and ".gz" stays
    // out. A folder's name is selected whole, dots included.
    const std::string stem = entry->file.isFolder ? name : url.stem().string();
    // Selection positions count characters, not bytes, hence g_utf8_strlen. This comes after
    // grab_focus, since focusing an entry can select all of its text.
    view->field->select_region(0, static_cast<int>(g_utf8_strlen(stem.c_str(), -1)));
}

void FolderBrowserPanel::Private::beginHeaderRename()
{
    endInlineRename(std::nullopt, false);
    // A root such as "/" has no relative part and so no name to edit.
    if (!folder || !parent || !isVisible() || !platform::Alert::visibleAlerts().empty() ||
        !folder->has_relative_path()) {
        return;
    }
    // The null row marks an edit in the header; endInlineRename and the header field's handlers go
    // by it.
    inlineRename = InlineRename{*folder, {}, nullptr};
    const std::string name = folder->filename().string();
    folderName.set_visible(false);
    headerField.set_text(name);
    headerField.set_visible(true);
    headerField.grab_focus();
    headerField.select_region(0, -1);
}

bool FolderBrowserPanel::Private::nameIsAt(const std::shared_ptr<Entry> &entry, double x, double y) const
{
    RowView *view = rowView(entry);
    graphene_rect_t bounds;
    // x and y are in the list's coordinates, so the label's bounds are computed against the list.
    // A label hidden by an edit is never hit.
    if (!view || !view->label.get_visible() ||
        !gtk_widget_compute_bounds(GTK_WIDGET(view->label.gobj()), GTK_WIDGET(list.gobj()), &bounds)) {
        return false;
    }
    // The label fills the row; the name is only as wide as its text.
    int textWidth = 0, textHeight = 0;
    const_cast<Gtk::Label &>(view->label).get_layout()->get_pixel_size(textWidth, textHeight);
    // With text 60 pixels wide in a label of 200, only the first 60 count. Text wider than the
    // label is cut off at the label's width.
    return x >= bounds.origin.x && x <= bounds.origin.x + std::min<double>(textWidth, bounds.size.width) &&
           y >= bounds.origin.y && y <= bounds.origin.y + bounds.size.height;
}

void FolderBrowserPanel::Private::waitToRename(const std::shared_ptr<Entry> &entry, const NamePress &press)
{
    auto *window = dynamic_cast<Gtk::Window *>(root.get_root());
    if (!window || !window->is_active()) {
        return;
    }
    // This also clears activeNamePress, so press must not refer to that member; onRowReleased
    // passes a local copy.
    cancelPendingInlineRename();
    pendingInlineRename = press;
    // The deadline is the press time plus the double-click interval, in microseconds. With an
    // interval of 400 ms and a release after 150 ms, about 250 ms remain, in which a second press
    // can still cancel the rename. A deadline already past gives 0.
    const gint64 delay = std::max<gint64>(0, press.deadline - g_get_monotonic_time()) / 1000;
    std::weak_ptr<Entry> weakEntry = entry;
    pendingInlineRenameTimer = Glib::signal_timeout().connect(
        [this, weakEntry, press] {
            // Emptied first, so that the cancel below finds no connection and does not disconnect
            // the slot that is running.
            pendingInlineRenameTimer = {};
            cancelPendingInlineRename();
            auto target = weakEntry.lock();
            auto *active = dynamic_cast<Gtk::Window *>(root.get_root());
            const auto position = target ? positionOf(target) : std::nullopt;
            // Entry, selection, window and layout may all have changed during the wait, so the
            // conditions are checked again, with the name still under the point of the press.
            if (target && active && active->is_active() && position && selection->get_selected() == *position &&
                nameIsAt(target, press.x, press.y)) {
                beginInlineRename(target);
            }
            return false;
        },
        static_cast<unsigned>(delay));
}

void FolderBrowserPanel::Private::cancelPendingInlineRename()
{
    // Drops a press whose button is still down as well as a rename already waiting on its timer.
    activeNamePress.reset();
    if (pendingInlineRename) {
        pendingInlineRename.reset();
        if (pendingInlineRenameTimer.connected()) {
            pendingInlineRenameTimer.disconnect();
        }
    }
}

void FolderBrowserPanel::Private::endInlineRename(std::optional<std::string> confirmedName, bool returnFocus)
{
    if (!confirmedName) {
        // Whatever closes a field without a name also drops a click-to-rename that is waiting.
        cancelPendingInlineRename();
    }
    if (!inlineRename) {
        return;
    }
    // Copied and cleared before the widgets change: hiding a focused field can make its focus-left
    // handler run, and with no record left that handler does nothing.
    const InlineRename record = *inlineRename;
    inlineRename.reset();
    if (!record.row) {
        headerField.set_visible(false);
        folderName.set_visible(true);
    } else {
        if (record.row->field) {
            record.row->field->set_visible(false);
        }
        record.row->label.set_visible(true);
    }
    // Return and Escape ask for the focus back. An edit ended because focus moved elsewhere does
    // not, or it would pull the focus away again.
    if (returnFocus) {
        list.grab_focus();
    }
    // Runs last, from the copied record, when the field is closed and no edit is open any more.
    if (confirmedName && parent) {
        renameItem(record.url, *confirmedName);
    }
}

// ---- The rename fields ----

void FolderBrowserPanel::Private::onHeaderFieldActivated()
{
    // A null row means the edit belongs to the header; an edit in a row is left alone.
    if (inlineRename && !inlineRename->row) {
        endInlineRename(std::string(headerField.get_text()), true);
    }
}

bool FolderBrowserPanel::Private::onHeaderFieldKeyPressed(guint keyval, guint, Gdk::ModifierType)
{
    // Only an Escape that ends an edit is consumed. Other keys return false and go on to the field
    // as typing.
    if (keyval == GDK_KEY_Escape && inlineRename && !inlineRename->row) {
        endInlineRename(std::nullopt, true);
        return true;
    }
    return false;
}

void FolderBrowserPanel::Private::onHeaderFieldFocusLeft()
{
    // After Return or Escape the record is already gone, so the loss of focus that follows changes
    // nothing.
    if (inlineRename && !inlineRename->row) {
        endInlineRename(std::nullopt, false);
    }
}

void FolderBrowserPanel::Private::onRowFieldActivated(RowView &view)
{
    // Every row view can have a field of its own, so the record must name this very view.
    if (inlineRename && inlineRename->row == &view) {
        endInlineRename(std::string(view.field->get_text()), true);
    }
}

bool FolderBrowserPanel::Private::onRowFieldKeyPressed(RowView &view, guint keyval)
{
    if (keyval == GDK_KEY_Escape && inlineRename && inlineRename->row == &view) {
        endInlineRename(std::nullopt, true);
        return true;
    }
    return false;
}

void FolderBrowserPanel::Private::onRowFieldFocusLeft(RowView &view)
{
    // Leaving the field gives the edit up; the typed text is not applied.
    if (inlineRename && inlineRename->row == &view) {
        endInlineRename(std::nullopt, false);
    }
}

// ---- What gives up a click-to-rename ----

bool FolderBrowserPanel::Private::onListScrolled(double, double)
{
    cancelPendingInlineRename();
    // False lets the list scroll as usual.
    return false;
}

void FolderBrowserPanel::Private::onListMotion(double x, double y)
{
    // Before the release the press is in activeNamePress, after it in pendingInlineRename. The
    // distance is measured from the press and not from the last motion, so a slow drift adds up
    // and cancels too.
    const auto &press = pendingInlineRename ? pendingInlineRename : activeNamePress;
    if (press && std::hypot(x - press->x, y - press->y) > renameMotionTolerance) {
        cancelPendingInlineRename();
    }
}

} // namespace quorvel
