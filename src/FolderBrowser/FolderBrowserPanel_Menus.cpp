// The item menu of a row, of the header and of the empty list; the first steps of its commands; how an open menu
// is let go and where its rows lie.

#include "FolderBrowser/FolderBrowserPanel.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <glibmm/main.h>
#include <gtkmm/root.h>

#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Log.h"

namespace quorvel {

using namespace FolderBrowser;

namespace folderbrowserpanel {

Gtk::Widget *iconMenuRow(const Glib::ustring &text, const Glib::RefPtr<Gio::Icon> &icon, const char *action,
                         const Glib::VariantBase &target, const Glib::ustring &toolTip)
{
    auto *box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto *image = Gtk::make_managed<Gtk::Image>();
    image->set(icon);
    image->set_pixel_size(16);
    box->append(*image);
    auto *label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_hexpand(true);
    box->append(*label);
    if (!action) {
        box->add_css_class(iconMenuRowClass);
        label->set_sensitive(false); // a title: its text dimmed, its icon as the item shows it
        return box;
    }
    auto *button = Gtk::make_managed<Gtk::Button>();
    button->set_has_frame(false);
    button->set_child(*box);
    button->add_css_class(iconMenuRowClass);
    if (!toolTip.empty()) {
        button->set_tooltip_text(toolTip);
    }
    button->set_action_name(action);
    if (target.gobj()) {
        button->set_action_target_value(target);
    }
    button->signal_clicked().connect(
        [button] {
            if (GtkWidget *popover = gtk_widget_get_ancestor(GTK_WIDGET(button->gobj()), GTK_TYPE_POPOVER)) {
                gtk_popover_popdown(GTK_POPOVER(popover));
            }
        },
        false);
    return button;
}

} // namespace folderbrowserpanel

using namespace folderbrowserpanel;

// ---- The item menu ----

void FolderBrowserPanel::Private::showItemMenu(const std::shared_ptr<Entry> &entry, double x, double y, bool onHeader)
{
    if (onHeader && !folder) {
        return; // no root, no header menu
    }
    endInlineRename(std::nullopt, false);
    const std::shared_ptr<Entry> subject = onHeader ? nullptr : entry;
    menuEntry = subject;
    menuOnHeader = onHeader;
    menuURL = onHeader ? folder : subject ? std::optional<Path>(browserURL(subject)) : std::nullopt;
    auto model = Gio::Menu::create();
    Gtk::Widget *titleRow = nullptr;
    if (menuURL) {
        auto item = Gio::Menu::create();
        const std::string name = onHeader ? std::string(folderName.get_text()) : subject->file.name;
        // The item's name with its icon, as its row or the header shows them: a disabled title.
        auto title = Gio::MenuItem::create(name, "");
        title->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create("title"));
        titleRow = iconMenuRow(name, onHeader ? folderMenuIcon(*folder) : iconFor(subject->file));
        item->append_item(title);
        item->append("Open", "browser.open");
        item->append("Rename…", "browser.rename");
        item->append("Duplicate", "browser.duplicate");
        item->append("Copy Path", "browser.copyPath");
        item->append("Show in File Manager", "browser.showInFileManager");
        item->append("Get Info in File Manager", "browser.showInfo");
        item->append("Move to Trash", "browser.trash");
        model->append_section(item);
    }
    auto create = Gio::Menu::create();
    create->append("New Folder", "browser.newFolder");
    create->append("New File", "browser.newFile");
    model->append_section(create);
    const Path url = menuURL.value_or(Path());
    auto enable = [this](const char *name, bool enabled) {
        if (auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions->lookup_action(name))) {
            action->set_enabled(enabled);
        }
    };
    enable("open", onHeader || (subject && subject->canOpen()));
    enable("rename", menuURL && url.has_relative_path());
    enable("duplicate", menuURL && canDuplicate(url));
    enable("trash", menuURL && canMoveToTrash(url));
    enable("newFolder", panel.canCreateItem());
    enable("newFile", panel.canCreateItem());
    if (menu) {
        menu->unparent();
    }
    menu = std::make_unique<Gtk::PopoverMenu>(model);
    if (titleRow) {
        menu->add_child(*titleRow, "title");
    }
    menu->set_parent(root);
    menu->set_has_arrow(false);
    double rootX = x, rootY = y;
    list.translate_coordinates(root, x, y, rootX, rootY);
    Gdk::Rectangle at(static_cast<int>(rootX), static_cast<int>(rootY), 1, 1);
    menu->set_pointing_to(at);
    popupMenu();
}

void FolderBrowserPanel::Private::onMenuPressed(int, double, double)
{
    cancelPendingInlineRename();
}

void FolderBrowserPanel::Private::onHeaderMenuReleased(int, double x, double y)
{
    double listX = x, listY = y;
    header.translate_coordinates(list, x, y, listX, listY);
    showItemMenu(nullptr, listX, listY, true);
}

void FolderBrowserPanel::Private::onListMenuReleased(int, double x, double y)
{
    showItemMenu(nullptr, x, y);
}

void FolderBrowserPanel::Private::openFromMenu(std::shared_ptr<Entry> entry)
{
    if (menuOnHeader) {
        if (menuURL) {
            openFolderInFileManager(*menuURL);
        }
    } else if (entry && entry->file.isFolder) {
        navigate(browserURL(entry));
    } else if (entry) {
        activateFile(entry);
    }
}

void FolderBrowserPanel::Private::renameFromMenu(std::shared_ptr<Entry> entry)
{
    // The field opens once the menu has closed and given the focus back.
    std::weak_ptr<Entry> weakEntry = entry;
    const bool onHeader = menuOnHeader;
    const std::optional<Path> url = menuURL;
    Glib::signal_timeout().connect_once(
        [this, weakAlive = liveness.token(), weakEntry, onHeader, url] {
            if (!weakAlive) {
                return;
            }
            if (onHeader) {
                // Only while the menu's folder is still the root.
                if (url && folder && *url == *folder) {
                    beginHeaderRename();
                }
            } else if (auto target = weakEntry.lock()) {
                editName(target);
            }
        },
        50);
}

namespace {

// A row of an open menu: its text and, for a row with an icon, the icon's widget.
struct MenuRow
{
    GtkWidget *widget = nullptr;
    std::string text;
    GtkWidget *icon = nullptr;
};

GtkWidget *firstChildOfType(GtkWidget *widget, GType type)
{
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type)) {
            return child;
        }
        if (GtkWidget *found = firstChildOfType(child, type)) {
            return found;
        }
    }
    return nullptr;
}

void collectMenuRows(GtkWidget *widget, std::vector<MenuRow> &rows)
{
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (std::string_view(G_OBJECT_TYPE_NAME(child)) == "GtkModelButton") {
            gchar *text = nullptr;
            g_object_get(child, "text", &text, nullptr);
            const GCharPtr held(text);
            rows.push_back({child, text ? text : "", nullptr});
        } else if (gtk_widget_has_css_class(child, iconMenuRowClass)) {
            GtkWidget *label = firstChildOfType(child, GTK_TYPE_LABEL);
            rows.push_back(
                {child, label ? gtk_label_get_text(GTK_LABEL(label)) : "", firstChildOfType(child, GTK_TYPE_IMAGE)});
        } else {
            collectMenuRows(child, rows);
        }
    }
}

} // namespace

void FolderBrowserPanel::Private::popupMenu()
{
    Gtk::PopoverMenu *shown = menu.get();
    // The focus goes back where it was once the menu is gone.
    auto previousFocus = std::shared_ptr<GWeakRef>(new GWeakRef, [](GWeakRef *reference) {
        g_weak_ref_clear(reference);
        delete reference;
    });
    GtkRoot *window = gtk_widget_get_root(GTK_WIDGET(root.gobj()));
    g_weak_ref_init(previousFocus.get(), window ? gtk_root_get_focus(window) : nullptr);
    // A closed menu is let go on the next turn (its chosen item has run its action by then): GTK keeps the focus
    // and the pointer in a popover that a quick click closed, so the next click would go to it.
    shown->signal_closed().connect([this, weakAlive = liveness.token(), shown, previousFocus] {
        Glib::signal_idle().connect_once([this, weakAlive, shown, previousFocus] {
            if (!weakAlive || menu.get() != shown) {
                return;
            }
            GdkDisplay *display = gtk_widget_get_display(GTK_WIDGET(shown->gobj()));
            GtkRoot *now = gtk_widget_get_root(GTK_WIDGET(root.gobj()));
            GtkWidget *focus = now ? gtk_root_get_focus(now) : nullptr;
            const bool focusInMenu = focus && (focus == GTK_WIDGET(shown->gobj()) ||
                                               gtk_widget_is_ancestor(focus, GTK_WIDGET(shown->gobj())));
            menu->unparent();
            menu.reset();
            if (const GObjectPtr<GtkWidget> previous{static_cast<GtkWidget *>(g_weak_ref_get(previousFocus.get()))}) {
                if ((focusInMenu || !focus) && gtk_widget_get_mapped(previous.get())) {
                    gtk_widget_grab_focus(previous.get());
                }
            }
            // Once the display has taken it away, clicks go to what lies below it again (for diagnosis and the
            // program's ui tests).
            gdk_display_sync(display);
            Log::event("folderBrowserMenuClosed");
        });
    });
    shown->popup();
    logMenuItemsOnceShown();
}

void FolderBrowserPanel::Private::logMenuItemsOnceShown()
{
    // Where each row of the open menu lies in its window, once drawn (for diagnosis and the program's ui tests).
    const auto weakAlive = liveness.token();
    auto frames = std::make_shared<std::pair<int, std::string>>(0, std::string());
    Gtk::PopoverMenu *shown = menu.get();
    shown->add_tick_callback([this, weakAlive, frames, shown](const Glib::RefPtr<Gdk::FrameClock> &) {
        if (!weakAlive || menu.get() != shown || !shown->get_visible()) {
            return false;
        }
        auto *popover = GTK_WIDGET(shown->gobj());
        auto *window = GTK_WIDGET(gtk_widget_get_root(popover));
        GdkSurface *surface = gtk_native_get_surface(GTK_NATIVE(popover));
        if (++frames->first > 60 || !window || !surface || !GDK_IS_POPUP(surface)) {
            return frames->first <= 60;
        }
        double popoverX = 0, popoverY = 0, windowX = 0, windowY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(popover), &popoverX, &popoverY);
        gtk_native_get_surface_transform(GTK_NATIVE(window), &windowX, &windowY);
        const double originX = gdk_popup_get_position_x(GDK_POPUP(surface)) + popoverX - windowX;
        const double originY = gdk_popup_get_position_y(GDK_POPUP(surface)) + popoverY - windowY;
        std::vector<MenuRow> rows;
        collectMenuRows(popover, rows);
        // Each row's text at its middle, and where the rows that show an icon have it.
        auto place = [&](GtkWidget *widget, const std::string &text) -> std::string {
            graphene_rect_t bounds;
            if (!gtk_widget_get_mapped(widget) || !gtk_widget_compute_bounds(widget, popover, &bounds)) {
                return {};
            }
            const double x = bounds.origin.x + bounds.size.width / 2;
            const double y = bounds.origin.y + bounds.size.height / 2;
            return text + "@" + std::to_string(static_cast<int>(originX + x)) + "," +
                   std::to_string(static_cast<int>(originY + y)) + ";";
        };
        std::string items, icons;
        for (const MenuRow &row : rows) {
            items += place(row.widget, row.text);
            if (row.icon && gtk_widget_get_visible(row.icon)) {
                icons += place(row.icon, row.text);
            }
        }
        // Laid out: the places held still over a few frames.
        if (items + icons != frames->second || frames->first < 5) {
            frames->second = items + icons;
            return true;
        }
        Log::event("folderBrowserMenuShown", {{"icons", icons}, {"items", items}});
        return false;
    });
}

} // namespace quorvel
