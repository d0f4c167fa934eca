// Clicks and keys in the list: what a press and a release on a row do, Return and the menu key, and opening a file
// or a folder.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include <glib.h>
#include <gtkmm/settings.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"

namespace quorvel {

using namespace FolderBrowser;
using namespace folderbrowserpanel;

namespace {

int64_t nowMilliseconds()
{
    return g_get_monotonic_time() / 1000;
}

// The event a controller is handling now.
std::optional<PointerEvent> currentEvent(Gtk::EventController &controller)
{
    GdkEvent *event = gtk_event_controller_get_current_event(controller.gobj());
    double x = 0, y = 0;
    if (!event || !gdk_event_get_position(event, &x, &y)) {
        return std::nullopt;
    }
    return PointerEvent{gdk_event_get_time(event), gdk_event_get_surface(event), x, y};
}

} // namespace

// ---- Clicks and keys in the list ----

void FolderBrowserPanel::Private::onRowPressed(RowView &view, Gtk::GestureClick &click, int count, double x, double y)
{
    cancelPendingInlineRename();
    if (count >= 2) {
        lastPointerPress = nowMilliseconds(); // the list's own activation of a double click is ignored
    }
    auto entry = view.entry.lock();
    if (pressEndsOpeningClick) {
        return; // the row under it now may not be the one whose file the first click opened
    }
    if (click.get_current_button() == GDK_BUTTON_PRIMARY && entry && entry->file.isFolder && count == 2 &&
        !inlineRename) {
        navigate(browserURL(entry));
        return;
    }
    const auto modifiers =
        click.get_current_event_state() & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                                           Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK);
    const auto position = entry ? positionOf(entry) : std::nullopt;
    if (click.get_current_button() == GDK_BUTTON_PRIMARY && entry && count == 1 && !inlineRename &&
        modifiers == Gdk::ModifierType{} && entry->canSelect() && position && selection->get_selected() == *position) {
        double listX = 0, listY = 0;
        view.translate_coordinates(list, x, y, listX, listY);
        if (nameIsAt(entry, listX, listY)) {
            const gint64 interval = Gtk::Settings::get_default()->property_gtk_double_click_time().get_value();
            activeNamePress = NamePress{entry, listX, listY, g_get_monotonic_time() + interval * 1000};
        }
    }
    if (click.get_current_button() == GDK_BUTTON_SECONDARY && entry) {
        if (auto row = positionOf(entry)) {
            selectRow(*row);
        }
        click.set_state(Gtk::EventSequenceState::CLAIMED);
    }
}

void FolderBrowserPanel::Private::onRowReleased(RowView &view, Gtk::GestureClick &click, int count, double x, double y)
{
    auto entry = view.entry.lock();
    const std::optional<NamePress> press = std::exchange(activeNamePress, std::nullopt);
    if (press && entry && press->entry.lock() == entry && count == 1 &&
        click.get_current_button() == GDK_BUTTON_PRIMARY) {
        double listX = 0, listY = 0;
        view.translate_coordinates(list, x, y, listX, listY);
        const auto position = positionOf(entry);
        if (position && selection->get_selected() == *position &&
            std::hypot(listX - press->x, listY - press->y) <= renameMotionTolerance && nameIsAt(entry, listX, listY)) {
            list.grab_focus();
            waitToRename(entry, *press);
            return;
        }
    }
    if (entry && click.get_current_button() == GDK_BUTTON_SECONDARY) {
        // The menu opens once the button is up: a popover shown while the press still holds the pointer gets the
        // release, loses its grab and then misses the click on its items.
        double listX = 0, listY = 0;
        view.translate_coordinates(list, x, y, listX, listY);
        showItemMenu(entry, listX, listY);
        return;
    }
    if (!entry || click.get_current_button() != GDK_BUTTON_PRIMARY || inlineRename || pressEndsOpeningClick) {
        return;
    }
    if (!entry->file.isFolder && entry->canOpen()) {
        openingClick = currentEvent(click);
        activateFile(entry);
    }
}

void FolderBrowserPanel::Private::onListPressCaptured(Gtk::GestureClick &presses)
{
    pressEndsOpeningClick = presses.get_current_button() == GDK_BUTTON_PRIMARY && endsOpeningClick(presses);
}

bool FolderBrowserPanel::Private::onListKeyCaptured(guint, guint, Gdk::ModifierType)
{
    pressEndsOpeningClick = false;
    return false;
}

void FolderBrowserPanel::Private::onListActivated(guint position)
{
    // Pointer clicks are decided by the rows themselves; this is Return, which opens the selected row. The second
    // click of a double click whose first click opened a file opens nothing, on whatever row it lands.
    if (nowMilliseconds() - lastPointerPress < 300 || pressEndsOpeningClick) {
        return;
    }
    if (const guint selected = selection->get_selected(); selected != GTK_INVALID_LIST_POSITION) {
        position = selected;
    }
    if (auto entry = entryAt(position)) {
        openItem(entry, false);
    }
}

bool FolderBrowserPanel::Private::onListKeyPressed(guint keyval, guint, Gdk::ModifierType state)
{
    cancelPendingInlineRename();
    const bool shift = (state & Gdk::ModifierType::SHIFT_MASK) == Gdk::ModifierType::SHIFT_MASK;
    if (keyval == GDK_KEY_Menu || (keyval == GDK_KEY_F10 && shift)) {
        auto entry = selectedEntry();
        double x = 20, y = 10;
        if (RowView *view = entry ? rowView(entry) : nullptr) {
            view->translate_coordinates(list, 20, 10, x, y);
        }
        showItemMenu(entry, x, y);
        return true;
    }
    return typeSelect(keyval, state);
}

// ---- Opening ----

bool FolderBrowserPanel::Private::endsOpeningClick(Gtk::EventController &controller) const
{
    const auto event = currentEvent(controller);
    if (!openingClick || !event) {
        return false;
    }
    const auto settings = Gtk::Settings::get_default();
    const auto interval = static_cast<guint32>(std::max(0, settings->property_gtk_double_click_time().get_value()));
    const double distance = std::max(0, settings->property_gtk_double_click_distance().get_value());
    // Unsigned: the server's clock wraps around.
    const guint32 elapsed = event->time - openingClick->time;
    // The new tab is a window of its own over the old one: a press there cannot be placed against the first.
    const bool near = event->surface != openingClick->surface || (std::abs(event->x - openingClick->x) <= distance &&
                                                                  std::abs(event->y - openingClick->y) <= distance);
    return elapsed <= interval && near;
}

void FolderBrowserPanel::Private::activateFile(const std::shared_ptr<Entry> &entry)
{
    if (!entry->canOpen() || !parent) {
        return;
    }
    const Path url = browserURL(entry);
    if (activeFile && standardized(*activeFile) == standardized(url)) {
        if (auto position = positionOf(entry)) {
            selectRow(*position);
        }
        list.grab_focus();
        return;
    }
    if (panel.openFiles) {
        panel.openFiles({url}, *parent);
    }
}

void FolderBrowserPanel::Private::openItem(const std::shared_ptr<Entry> &entry, bool fromDoubleClick)
{
    if (entry->file.isFolder) {
        if (fromDoubleClick) {
            navigate(browserURL(entry));
        } else if (auto position = positionOf(entry)) {
            auto row = rowAt(*position);
            setExpanded(entry, row, !row->get_expanded());
        }
        return;
    }
    activateFile(entry);
}

} // namespace quorvel
