#include "FolderBrowser/FolderBrowserPanel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include <gdkmm/frameclock.h>
#include <giomm/liststore.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <giomm/themedicon.h>
#include <glib.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/root.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/settings.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/treeexpander.h>
#include <gtkmm/treelistmodel.h>
#include <gtkmm/treelistrow.h>
#include <gtkmm/window.h>

#include "Configuration/FolderBrowserGeometry.h"
#include "FolderBrowser/FolderBrowserFileDrag.h"
#include "FolderBrowser/FolderBrowserModel.h"
#include "Platform/Alert.h"
#include "Platform/GLibPtr.h"
#include "Platform/Liveness.h"
#include "Platform/Log.h"
#include "Platform/MainThread.h"
#include "Platform/OpenPanel.h"
#include "Platform/ScopedSource.h"
#include "Platform/Window.h"
#include "Platform/Workspace.h"

namespace quorvel {

using namespace FolderBrowser;

namespace {

// The outline's item: one tree entry.
class EntryObject : public Glib::Object
{
public:
    static Glib::RefPtr<EntryObject> create(const std::shared_ptr<Entry> &entry)
    {
        return Glib::make_refptr_for_instance<EntryObject>(new EntryObject(entry));
    }

    std::shared_ptr<Entry> entry;

protected:
    explicit EntryObject(std::shared_ptr<Entry> entry)
        : Glib::ObjectBase(typeid(EntryObject))
        , entry(std::move(entry))
    {}
};

using Store = Gio::ListStore<EntryObject>;

// Runs `work` on a worker thread and `done` with its outcome on the main thread.
template <typename Result>
void runInBackground(std::function<Result()> work,
                     std::function<void(std::optional<Result>, std::optional<Error>)> done)
{
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        std::optional<Result> result;
        std::optional<Error> error;
        try {
            result = work();
        } catch (const Error &failure) {
            error = failure;
        } catch (const std::exception &failure) {
            error = Error("QuorvelApp.FolderBrowser", 0, failure.what());
        }
        invokeOnMainContext(
            [done = std::move(done), result = std::move(result), error = std::move(error)] { done(result, error); });
    }).detach();
}

int64_t nowMilliseconds()
{
    return g_get_monotonic_time() / 1000;
}

// A pointer event by its time and place.
struct PointerEvent
{
    guint32 time = 0;              // the X server's milliseconds
    GdkSurface *surface = nullptr; // only compared: the window may be gone
    double x = 0, y = 0;           // in that window
};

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

// The row being dragged out of a folder browser of this process, while its drag lasts (main thread only).
struct DraggedItem
{
    GdkDrag *drag = nullptr; // only compared
    std::filesystem::path url;
    bool isFolder = false;
};

std::optional<DraggedItem> draggedItem;

// The style class of menu rows that show an icon before their text.
constexpr const char *iconMenuRowClass = "folder-browser-menu-row";

// The look of the row a drag would drop on, and of menu rows with icons, for every panel of the display.
void installStyle()
{
    static bool installed = false;
    if (installed || !Gdk::Display::get_default()) {
        return;
    }
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(
        ".folder-browser row.drop-target { background-color: alpha(@theme_selected_bg_color, 0.3); "
        "box-shadow: inset 0 0 0 2px @theme_selected_bg_color; }"
        ".folder-browser-menu-row { min-height: 30px; padding: 0 12px; border-radius: 6px; font-weight: normal; }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A row of a popover menu with an icon before its text (GTK's own menu rows show an icon only in place of a text).
// With an action it is a flat button that closes its menu and runs the action with `target`; without one it is a
// disabled title.
Gtk::Widget *iconMenuRow(const Glib::ustring &text, const Glib::RefPtr<Gio::Icon> &icon, const char *action = nullptr,
                         const Glib::VariantBase &target = {}, const Glib::ustring &toolTip = {})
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

} // namespace

// The rows put in at once when a folder is first shown: about a screenful.
constexpr size_t firstFillRows = 25;

// A row of the outline: icon, name and, while the name is edited, the rename field.
// How far the pointer may move before a press on a selected row's name stops being a click-to-rename.
constexpr double renameMotionTolerance = 2.0;

class RowView : public Gtk::Box
{
public:
    RowView()
        : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4)
    {
        set_size_request(-1, 22);
        append(icon);
        label.set_ellipsize(Pango::EllipsizeMode::END);
        label.set_single_line_mode(true); // a name with a line break keeps the row's height
        label.set_xalign(0);
        label.set_hexpand(true);
        append(label);
    }

    Gtk::Image icon;
    Gtk::Label label;
    Gtk::Entry *field = nullptr;
    std::weak_ptr<Entry> entry;
    Glib::RefPtr<Gtk::ListItem> item;
    sigc::connection expansion;
};

struct FolderBrowserPanel::Private
{
    explicit Private(FolderBrowserPanel &panel);
    ~Private();

    FolderBrowserPanel &panel;
    Liveness liveness;

    // State
    FolderTree tree;
    FolderHistory history;
    std::optional<Path> folder;
    std::optional<Path> activeFile;
    bool isRootPinned = false;
    bool rootReadFailed = false;
    bool creatingItem = false;
    platform::Window *parent = nullptr;
    Gtk::Overlay *host = nullptr;
    double width = defaultWidth;
    ScopedSource pendingRootRead;
    std::optional<std::pair<std::weak_ptr<Entry>, std::string>> newItemToEdit;
    std::optional<std::pair<std::weak_ptr<Entry>, Path>> transferSelection;

    struct RenamedSelection
    {
        Path previous, current, refreshFolder;
    };

    std::optional<RenamedSelection> renamedSelection;
    std::optional<std::pair<Path, Path>> activeFileRename;

    struct InlineRename
    {
        Path url;
        std::weak_ptr<Entry> entry;
        RowView *row;
    };

    std::optional<InlineRename> inlineRename;
    std::weak_ptr<Entry> menuEntry;
    std::optional<Path> menuURL; // the subject of the open item menu
    bool menuOnHeader = false;
    int64_t lastPointerPress = 0;

    // The release that opened a file. A press soon after it (and near it, when in the same window) is the second
    // click of a double click, even when the new tab has moved another row under the pointer and however late the
    // main loop gets to either event.
    std::optional<PointerEvent> openingClick;
    bool pressEndsOpeningClick = false; // said of the latest press in the list, until a key is pressed
    bool endsOpeningClick(Gtk::EventController &controller) const;

    // The folders whose contents are shown, watched for changes made by other programs.
    std::map<Path, GFileMonitor *> watches;
    std::set<Path> changedFolders;
    ScopedSource changeFlush;

    // Widgets
    Gtk::Box root{Gtk::Orientation::HORIZONTAL};
    Gtk::Box column{Gtk::Orientation::VERTICAL};
    Gtk::Box header{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Image folderIcon;
    Gtk::Label folderName;
    Gtk::Entry headerField; // the root's name while it is renamed
    Gtk::Button parentButton;
    Gtk::Button backButton;
    Gtk::ScrolledWindow scroller;
    Gtk::ListView list;
    Gtk::Label unavailableLabel{"Can’t read this folder."};
    Gtk::Separator divider{Gtk::Orientation::VERTICAL};
    Glib::RefPtr<Store> rootStore = Store::create();
    Glib::RefPtr<Gtk::TreeListModel> treeModel;
    Glib::RefPtr<Gtk::SingleSelection> selection;
    Glib::RefPtr<Gio::SimpleActionGroup> actions = Gio::SimpleActionGroup::create();
    std::unique_ptr<Gtk::PopoverMenu> menu;
    std::map<const Entry *, Glib::RefPtr<Store>> stores;
    std::map<const Entry *, std::pair<std::weak_ptr<Entry>, Glib::RefPtr<EntryObject>>> objects;
    std::vector<RowView *> rows;
    std::optional<double> resizeStartWidth;
    double resizeStartX = 0; // where the drag began, in the host's place

    // Click-to-rename: a press on the name of the selected row, then the wait for the double-click time.
    struct NamePress
    {
        std::weak_ptr<Entry> entry;
        double x = 0, y = 0; // in the list
        gint64 deadline = 0; // monotonic microseconds
    };

    std::optional<NamePress> activeNamePress;
    std::optional<NamePress> pendingInlineRename;
    sigc::connection pendingInlineRenameTimer;

    bool isVisible() const;

    // Tree and reads
    Glib::RefPtr<EntryObject> objectFor(const std::shared_ptr<Entry> &entry);
    Glib::RefPtr<Gio::ListModel> childModel(const Glib::RefPtr<Glib::ObjectBase> &item);
    void readChildren(const std::shared_ptr<Entry> &entry, bool expandToActiveFile = true);
    void applied(const FolderTree::Applied &result, bool expandToActiveFile);
    void syncStore(const std::shared_ptr<Entry> &entry);
    void fill(const Glib::RefPtr<Store> &store, uint64_t token, std::vector<std::shared_ptr<Entry>> entries,
              size_t from, size_t piece);
    uint64_t boundRows = 0; // rows given an entry so far
    std::map<const Store *, uint64_t> fillTokens;
    void readRootAfterDisplay();
    void cancelPendingRootRead();

    // Rows and selection
    Glib::RefPtr<Gtk::TreeListRow> rowAt(guint position) const;
    std::shared_ptr<Entry> entryAt(guint position) const;
    std::optional<guint> positionOf(const std::shared_ptr<Entry> &entry) const;
    std::optional<guint> row(const Path &url, bool expandingAncestors);
    Path browserURL(const std::shared_ptr<Entry> &entry) const;
    std::optional<Path> selectedItemURL() const;
    std::shared_ptr<Entry> selectedEntry() const;
    void selectRow(guint position);
    void selectActiveFile(bool expandingAncestors = true);
    RowView *rowView(const std::shared_ptr<Entry> &entry) const;
    void bind(RowView &view, const Glib::RefPtr<Gtk::ListItem> &item);

    // Root choice and navigation
    void setFolder(const Path &root, const std::optional<Path> &active, bool pinned);
    void navigate(const Path &url);
    void goBack(size_t index);
    void showParentFolders();
    // The icon of a folder's row in the Parent Folders menu.
    Glib::RefPtr<Gio::Icon> folderMenuIcon(const Path &url) const;
    // Whether a point of the header lies on the folder's strip: left of the Back button, and neither on the chevron
    // nor in the field of the root's name being edited, which take their own clicks.
    bool isFolderHeader(double x, double y);
    bool pressedFolderHeader = false;
    bool windowIsSelected() const;

    // Opening
    void activateFile(const std::shared_ptr<Entry> &entry);
    void openItem(const std::shared_ptr<Entry> &entry, bool fromDoubleClick);

    // Items
    void showItemMenu(const std::shared_ptr<Entry> &entry, double x, double y, bool onHeader = false);
    void showInFileManager(const Path &url, bool information);
    void openFolderInFileManager(const Path &url);
    void showFileManagerFailure(const std::string &title, const Path &url);
    bool canDuplicate(const Path &url) const;
    void beginHeaderRename();
    void chooseFolderOrFiles(platform::OpenPanel::Mode mode);
    void openBrowserSelection(const std::vector<Path> &urls);
    void watch(const Path &folder);
    void clearWatches();
    bool showsContentsOf(const Path &folder) const;
    // Letters typed in the list select the first row whose name begins with them.
    bool typeSelect(guint keyval, Gdk::ModifierType state);
    std::string typedPrefix;
    gint64 lastTyped = 0;
    void setExpanded(const std::shared_ptr<Entry> &entry, const Glib::RefPtr<Gtk::TreeListRow> &row, bool expanded);
    void folderExpanded(const std::shared_ptr<Entry> &entry, bool expanded);
    const Entry *firstReadStarted = nullptr;
    void dropHiddenWatchesSoon();
    ScopedSource hiddenWatchesCheck;
    void folderChanged(const Path &folder);
    // Pops `menu` up, and lets it go once it is closed.
    void popupMenu();
    void logMenuItemsOnceShown();
    void createItem(NewItem kind, std::shared_ptr<Entry> target);
    void editName(const std::shared_ptr<Entry> &entry, int attempts = 0);
    void beginInlineRename(const std::shared_ptr<Entry> &entry);
    bool nameIsAt(const std::shared_ptr<Entry> &entry, double x, double y) const;
    void waitToRename(const std::shared_ptr<Entry> &entry, const NamePress &press);
    void cancelPendingInlineRename();
    void endInlineRename(std::optional<std::string> confirmedName, bool returnFocus);
    void renameItem(const Path &url, const std::string &name);
    void reportMove(const Path &from, const Path &to);
    void duplicate(const Path &url);
    bool canMoveToTrash(const Path &url) const;
    void requestMoveToTrash(const Path &url);
    void contentsChanged(const Path &item);
    void importDrop(std::vector<Path> urls, const std::shared_ptr<Entry> &target,
                    FolderBrowserFileDrag::Operation operation);
    std::shared_ptr<Entry> entryAtPoint(double x, double y) const;

    // A drag over the list drops on the row the pointer came to (none: the root). Only a move of the pointer
    // decides again, so a folder that opens under a pointer held still, or the list moving under it for any other
    // reason, never changes where a release lands.
    struct DropHover
    {
        std::weak_ptr<Entry> entry;
        bool onRow = false;
        double x = 0, y = 0; // in the list
    };

    std::optional<DropHover> dropHover;
    std::weak_ptr<Entry> dropHighlight; // the row drawn as the target
    std::shared_ptr<Entry> hoveredDropEntry(double x, double y);
    Gdk::DragAction dropAction(Gtk::DropTarget &drop, const std::shared_ptr<Entry> &target);
    std::optional<Path> dropDestination(const std::shared_ptr<Entry> &target);
    void showDropTarget(const std::shared_ptr<Entry> &target);
    void markDropTarget(RowView &view) const;
    bool canShowAlert() const;
    void showFailure(const std::string &title, const Error &error);
};

FolderBrowserPanel::Private::Private(FolderBrowserPanel &panel)
    : panel(panel)
{
    const auto weakAlive = liveness.token();
    tree.canApply = [this, weakAlive] { return weakAlive && parent && root.get_parent(); };
    tree.presentationChanged = [this, weakAlive](const std::shared_ptr<Entry> &, const auto &changed) {
        if (!weakAlive) {
            return;
        }
        for (const auto &entry : changed) {
            if (RowView *view = rowView(entry)) {
                view->set_sensitive(entry->canSelect());
                if (view->item) {
                    view->item->set_selectable(entry->canSelect());
                }
            }
        }
    };

    installStyle();
    root.add_css_class("folder-browser");
    root.set_halign(Gtk::Align::START);
    root.set_valign(Gtk::Align::FILL);
    root.set_hexpand(false);
    root.append(column);
    root.append(divider);
    column.set_hexpand(true);
    column.append(header);

    header.set_margin(5);
    folderIcon.set_from_icon_name("folder");
    header.append(folderIcon);
    folderName.set_ellipsize(Pango::EllipsizeMode::END);
    folderName.set_xalign(0);
    folderName.set_hexpand(true);
    header.append(folderName);
    headerField.set_hexpand(true);
    headerField.set_width_chars(1); // as narrow as the panel: the field never widens it
    headerField.set_visible(false);
    header.append(headerField);
    headerField.signal_activate().connect([this] {
        if (inlineRename && !inlineRename->row) {
            endInlineRename(std::string(headerField.get_text()), true);
        }
    });
    auto headerKeys = Gtk::EventControllerKey::create();
    headerKeys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            if (keyval == GDK_KEY_Escape && inlineRename && !inlineRename->row) {
                endInlineRename(std::nullopt, true);
                return true;
            }
            return false;
        },
        false);
    headerField.add_controller(headerKeys);
    auto headerFocus = Gtk::EventControllerFocus::create();
    headerFocus->signal_leave().connect([this] {
        if (inlineRename && !inlineRename->row) {
            endInlineRename(std::nullopt, false);
        }
    });
    headerField.add_controller(headerFocus);
    // The header's own item menu: the root folder.
    auto headerMenu = Gtk::GestureClick::create();
    headerMenu->set_button(GDK_BUTTON_SECONDARY);
    headerMenu->signal_pressed().connect([this](int, double, double) { cancelPendingInlineRename(); });
    headerMenu->signal_released().connect([this](int, double x, double y) {
        double listX = x, listY = y;
        header.translate_coordinates(list, x, y, listX, listY);
        showItemMenu(nullptr, listX, listY, true);
    });
    header.add_controller(headerMenu);
    // A left click on the header opens the Parent Folders menu once it is let go there, as the chevron does.
    auto headerClick = Gtk::GestureClick::create();
    headerClick->set_button(GDK_BUTTON_PRIMARY);
    headerClick->signal_pressed().connect([this](int, double x, double y) {
        cancelPendingInlineRename();
        pressedFolderHeader = isFolderHeader(x, y);
        if (pressedFolderHeader) {
            endInlineRename(std::nullopt, false); // a click outside the name being edited gives it up
        }
    });
    headerClick->signal_released().connect([this](int, double x, double y) {
        if (std::exchange(pressedFolderHeader, false) && isFolderHeader(x, y)) {
            showParentFolders();
        }
    });
    headerClick->signal_stopped().connect([this] { pressedFolderHeader = false; });
    header.add_controller(headerClick);
    for (auto [button, icon, label, help] :
         {std::tuple{&parentButton, "pan-down-symbolic", "Parent Folders", "Choose or open a folder"},
          std::tuple{&backButton, "go-previous-symbolic", "Back", "Go back to the previous folder"}}) {
        button->set_icon_name(icon);
        button->set_has_frame(false);
        button->set_tooltip_text(help);
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
        header.append(*button);
    }
    backButton.set_sensitive(false);
    parentButton.signal_clicked().connect([this] { showParentFolders(); });
    backButton.signal_clicked().connect([this] {
        if (auto index = history.nextBackIndex()) {
            goBack(*index);
        }
    });

    treeModel = Gtk::TreeListModel::create(
        rootStore, [this](const Glib::RefPtr<Glib::ObjectBase> &item) { return childModel(item); }, false, false);
    // A folder collapsed, or gone with its parent's re-read, is watched no longer.
    treeModel->signal_items_changed().connect([this](guint, guint removed, guint) {
        if (removed) {
            dropHiddenWatchesSoon();
        }
    });
    selection = Gtk::SingleSelection::create(treeModel);
    selection->set_autoselect(false);
    selection->set_can_unselect(true);
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem> &item) {
        auto *expander = Gtk::make_managed<Gtk::TreeExpander>();
        auto *view = Gtk::make_managed<RowView>();
        view->item = item;
        expander->set_child(*view);
        item->set_child(*expander);
        auto click = Gtk::GestureClick::create();
        click->set_button(0);
        click->signal_pressed().connect([this, view, click = click.get()](int count, double x, double y) {
            cancelPendingInlineRename();
            if (count >= 2) {
                lastPointerPress = nowMilliseconds(); // the list's own activation of a double click is ignored
            }
            auto entry = view->entry.lock();
            if (pressEndsOpeningClick) {
                return; // the row under it now may not be the one whose file the first click opened
            }
            if (click->get_current_button() == GDK_BUTTON_PRIMARY && entry && entry->file.isFolder && count == 2 &&
                !inlineRename) {
                navigate(browserURL(entry));
                return;
            }
            const auto modifiers =
                click->get_current_event_state() & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                                                    Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK);
            const auto position = entry ? positionOf(entry) : std::nullopt;
            if (click->get_current_button() == GDK_BUTTON_PRIMARY && entry && count == 1 && !inlineRename &&
                modifiers == Gdk::ModifierType{} && entry->canSelect() && position &&
                selection->get_selected() == *position) {
                double listX = 0, listY = 0;
                view->translate_coordinates(list, x, y, listX, listY);
                if (nameIsAt(entry, listX, listY)) {
                    const gint64 interval = Gtk::Settings::get_default()->property_gtk_double_click_time().get_value();
                    activeNamePress = NamePress{entry, listX, listY, g_get_monotonic_time() + interval * 1000};
                }
            }
            if (click->get_current_button() == GDK_BUTTON_SECONDARY && entry) {
                if (auto row = positionOf(entry)) {
                    selectRow(*row);
                }
                click->set_state(Gtk::EventSequenceState::CLAIMED);
            }
        });
        click->signal_released().connect([this, view, click = click.get()](int count, double x, double y) {
            auto entry = view->entry.lock();
            const std::optional<NamePress> press = std::exchange(activeNamePress, std::nullopt);
            if (press && entry && press->entry.lock() == entry && count == 1 &&
                click->get_current_button() == GDK_BUTTON_PRIMARY) {
                double listX = 0, listY = 0;
                view->translate_coordinates(list, x, y, listX, listY);
                const auto position = positionOf(entry);
                if (position && selection->get_selected() == *position &&
                    std::hypot(listX - press->x, listY - press->y) <= renameMotionTolerance &&
                    nameIsAt(entry, listX, listY)) {
                    list.grab_focus();
                    waitToRename(entry, *press);
                    return;
                }
            }
            if (entry && click->get_current_button() == GDK_BUTTON_SECONDARY) {
                // The menu opens once the button is up: a popover shown while the press still holds the pointer
                // gets the release, loses its grab and then misses the click on its items.
                double listX = 0, listY = 0;
                view->translate_coordinates(list, x, y, listX, listY);
                showItemMenu(entry, listX, listY);
                return;
            }
            if (!entry || click->get_current_button() != GDK_BUTTON_PRIMARY || inlineRename || pressEndsOpeningClick) {
                return;
            }
            if (!entry->file.isFolder && entry->canOpen()) {
                openingClick = currentEvent(*click);
                activateFile(entry);
            }
        });
        view->add_controller(click);

        // A row dragged out carries its file.
        auto drag = Gtk::DragSource::create();
        drag->set_actions(Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
        drag->signal_prepare().connect(
            [this, view](double, double) -> Glib::RefPtr<Gdk::ContentProvider> {
                auto entry = view->entry.lock();
                if (!entry || !entry->canSelect() || inlineRename) {
                    return {};
                }
                GFile *file = g_file_new_for_path(browserURL(entry).c_str());
                GSList *files = g_slist_append(nullptr, file);
                GdkContentProvider *provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
                g_slist_free(files);
                g_object_unref(file);
                return Glib::wrap(provider);
            },
            false);
        drag->signal_drag_begin().connect([this, view](const Glib::RefPtr<Gdk::Drag> &started) {
            if (auto entry = view->entry.lock()) {
                draggedItem = DraggedItem{started->gobj(), browserURL(entry), entry->file.isFolder};
            }
        });
        drag->signal_drag_end().connect([this, view](const Glib::RefPtr<Gdk::Drag> &ended, bool) {
            if (draggedItem && draggedItem->drag == ended->gobj()) {
                draggedItem.reset();
            }
            // The destination moved or copied the item: read its folder again.
            if (auto entry = view->entry.lock()) {
                contentsChanged(browserURL(entry));
            }
        });
        view->add_controller(drag);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem> &item) {
        auto *expander = dynamic_cast<Gtk::TreeExpander *>(item->get_child());
        auto *view = expander ? dynamic_cast<RowView *>(expander->get_child()) : nullptr;
        auto row = std::dynamic_pointer_cast<Gtk::TreeListRow>(item->get_item());
        if (!view || !row) {
            return;
        }
        expander->set_list_row(row);
        bind(*view, item);
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem> &item) {
        auto *expander = dynamic_cast<Gtk::TreeExpander *>(item->get_child());
        auto *view = expander ? dynamic_cast<RowView *>(expander->get_child()) : nullptr;
        if (!view) {
            return;
        }
        if (inlineRename && inlineRename->row == view) {
            endInlineRename(std::nullopt, false);
        }
        std::erase(rows, view);
        view->entry.reset();
        view->expansion.disconnect();
        markDropTarget(*view);
    });
    list.set_model(selection);
    list.set_factory(factory);
    list.add_css_class("navigation-sidebar");
    gtk_accessible_update_property(GTK_ACCESSIBLE(list.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Folder Contents", -1);
    // Every press in the list comes here first, before its row and before the list's own double-click handling.
    auto presses = Gtk::GestureClick::create();
    presses->set_button(0);
    presses->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    presses->signal_pressed().connect([this, presses = presses.get()](int, double, double) {
        pressEndsOpeningClick = presses->get_current_button() == GDK_BUTTON_PRIMARY && endsOpeningClick(*presses);
    });
    list.add_controller(presses);
    auto keysFirst = Gtk::EventControllerKey::create();
    keysFirst->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keysFirst->signal_key_pressed().connect(
        [this](guint, guint, Gdk::ModifierType) {
            pressEndsOpeningClick = false;
            return false;
        },
        false);
    list.add_controller(keysFirst);
    list.signal_activate().connect([this](guint position) {
        // Pointer clicks are decided by the rows themselves; this is Return, which opens the selected row. The
        // second click of a double click whose first click opened a file opens nothing, on whatever row it lands.
        if (nowMilliseconds() - lastPointerPress < 300 || pressEndsOpeningClick) {
            return;
        }
        if (const guint selected = selection->get_selected(); selected != GTK_INVALID_LIST_POSITION) {
            position = selected;
        }
        if (auto entry = entryAt(position)) {
            openItem(entry, false);
        }
    });
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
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
        },
        false);
    list.add_controller(keys);
    auto scrolling = Gtk::EventControllerScroll::create();
    scrolling->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scrolling->signal_scroll().connect(
        [this](double, double) {
            cancelPendingInlineRename();
            return false;
        },
        false);
    list.add_controller(scrolling);
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([this](double x, double y) {
        const auto &press = pendingInlineRename ? pendingInlineRename : activeNamePress;
        if (press && std::hypot(x - press->x, y - press->y) > renameMotionTolerance) {
            cancelPendingInlineRename();
        }
    });
    motion->signal_leave().connect([this] { cancelPendingInlineRename(); });
    list.add_controller(motion);
    auto drop = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    auto hover = [this, drop = drop.get()](double x, double y) {
        const auto target = hoveredDropEntry(x, y);
        const auto action = dropAction(*drop, target);
        showDropTarget(action == Gdk::DragAction{} ? nullptr : target);
        return action;
    };
    drop->signal_enter().connect(hover, false);
    drop->signal_motion().connect(hover, false);
    drop->signal_leave().connect([this] {
        dropHover.reset();
        showDropTarget(nullptr);
    });
    drop->signal_drop().connect(
        [this, drop = drop.get()](const Glib::ValueBase &value, double x, double y) {
            const auto target = hoveredDropEntry(x, y);
            dropHover.reset();
            showDropTarget(nullptr);
            if (!G_VALUE_HOLDS(value.gobj(), GDK_TYPE_FILE_LIST)) {
                return false;
            }
            std::vector<Path> urls;
            auto *files = static_cast<GSList *>(g_value_get_boxed(value.gobj()));
            for (GSList *item = files; item; item = item->next) {
                if (const GCharPtr path{g_file_get_path(G_FILE(item->data))}) {
                    urls.emplace_back(path.get());
                }
            }
            // The keys held at the release count.
            const auto action = dropAction(*drop, target);
            if (urls.empty() || action == Gdk::DragAction{}) {
                return false;
            }
            importDrop(std::move(urls), target,
                       action == Gdk::DragAction::MOVE ? FolderBrowserFileDrag::Operation::move
                                                       : FolderBrowserFileDrag::Operation::copy);
            return true;
        },
        false);
    list.add_controller(drop);
    auto background = Gtk::GestureClick::create();
    background->set_button(GDK_BUTTON_SECONDARY);
    background->signal_pressed().connect([this](int, double, double) { cancelPendingInlineRename(); });
    background->signal_released().connect([this](int, double x, double y) { showItemMenu(nullptr, x, y); });
    list.add_controller(background);

    scroller.set_child(list);
    scroller.set_vexpand(true);
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    auto *listArea = Gtk::make_managed<Gtk::Overlay>();
    listArea->set_child(scroller);
    unavailableLabel.set_wrap(true);
    unavailableLabel.add_css_class("dim-label");
    unavailableLabel.set_valign(Gtk::Align::START);
    unavailableLabel.set_margin(8);
    unavailableLabel.set_visible(false);
    listArea->add_overlay(unavailableLabel);
    column.append(*listArea);

    // The divider along the trailing edge changes the width of the whole tab group's browser.
    divider.set_size_request(6, -1);
    divider.set_cursor(Gdk::Cursor::create("col-resize"));
    auto drag = Gtk::GestureDrag::create();
    // The divider moves with the width it sets, so the gesture's own offsets (in the divider's place at each event)
    // would lag the pointer: the pointer is followed in the host's place, which stays where it is.
    drag->signal_drag_begin().connect([this](double x, double y) {
        resizeStartWidth.reset();
        double hostX = 0, hostY = 0;
        if (host && divider.translate_coordinates(*host, x, y, hostX, hostY)) {
            resizeStartWidth = root.get_width();
            resizeStartX = hostX;
        }
    });
    drag->signal_drag_update().connect([this, drag = drag.get()](double offsetX, double offsetY) {
        double startX = 0, startY = 0, hostX = 0, hostY = 0;
        if (!resizeStartWidth || !parent || !host || !drag->get_start_point(startX, startY) ||
            !divider.translate_coordinates(*host, startX + offsetX, startY + offsetY, hostX, hostY)) {
            return;
        }
        const double next = visibleWidth(*resizeStartWidth + (hostX - resizeStartX), host->get_width());
        if (next != this->width && this->panel.changeWidth) {
            this->panel.changeWidth(next, *parent);
        }
    });
    drag->signal_drag_end().connect([this](double, double) { resizeStartWidth.reset(); });
    divider.add_controller(drag);

    auto addAction = [this](const char *name, std::function<void(std::shared_ptr<Entry>)> run) {
        actions->add_action(name, [this, run] { run(menuEntry.lock()); });
    };
    // Commands whose subject is the item's place take the URL the menu was made for.
    auto addURLAction = [this](const char *name, std::function<void(const Path &)> run) {
        actions->add_action(name, [this, run] {
            if (menuURL) {
                run(*menuURL);
            }
        });
    };
    addAction("open", [this](std::shared_ptr<Entry> entry) {
        if (menuOnHeader) {
            if (menuURL) {
                openFolderInFileManager(*menuURL);
            }
        } else if (entry && entry->file.isFolder) {
            navigate(browserURL(entry));
        } else if (entry) {
            activateFile(entry);
        }
    });
    addAction("rename", [this, weakAlive](std::shared_ptr<Entry> entry) {
        // The field opens once the menu has closed and given the focus back.
        std::weak_ptr<Entry> weakEntry = entry;
        const bool onHeader = menuOnHeader;
        const std::optional<Path> url = menuURL;
        Glib::signal_timeout().connect_once(
            [this, weakAlive, weakEntry, onHeader, url] {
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
    });
    addURLAction("duplicate", [this](const Path &url) { duplicate(url); });
    addURLAction("trash", [this](const Path &url) { requestMoveToTrash(url); });
    addURLAction("copyPath", [this](const Path &url) { root.get_clipboard()->set_text(url.string()); });
    addURLAction("showInFileManager", [this](const Path &url) { showInFileManager(url, false); });
    addURLAction("showInfo", [this](const Path &url) { showInFileManager(url, true); });
    addAction("newFolder", [this](std::shared_ptr<Entry> entry) { createItem(NewItem::folder, entry); });
    addAction("newFile", [this](std::shared_ptr<Entry> entry) { createItem(NewItem::file, entry); });
    actions->add_action("openChooser", [this] { chooseFolderOrFiles(platform::OpenPanel::Mode::Files); });
    actions->add_action("openFolderChooser", [this] { chooseFolderOrFiles(platform::OpenPanel::Mode::Folders); });
    auto go = Gio::SimpleAction::create("goto", Glib::VARIANT_TYPE_STRING);
    go->signal_activate().connect([this](const Glib::VariantBase &value) {
        navigate(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw());
    });
    actions->add_action(go);
    auto back = Gio::SimpleAction::create("back", Glib::VARIANT_TYPE_INT32);
    back->signal_activate().connect([this](const Glib::VariantBase &value) {
        goBack(static_cast<size_t>(Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(value).get()));
    });
    actions->add_action(back);
    root.insert_action_group("browser", actions);
}

FolderBrowserPanel::Private::~Private()
{
    cancelPendingRootRead();
    clearWatches();
    hiddenWatchesCheck.remove();
    if (menu) {
        menu->unparent();
    }
}

// ---- Tree and reads ----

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
    struct Pending
    {
        Private *self;
        Liveness::Token alive;
        Clock::time_point start;
        size_t madeRows;
        std::function<void(size_t)> resume;
        gulong handler = 0;
    };

    auto *pending = new Pending{this, weakAlive, start, madeRows, std::move(next)};
    pending->handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock *frameClock, gpointer data) {
            auto *waiting = static_cast<Pending *>(data);
            if (waiting->alive) {
                const auto spent =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - waiting->start).count();
                const double perRow = std::max<double>(1, double(spent)) / double(waiting->madeRows);
                const size_t nextPiece = std::clamp<size_t>(static_cast<size_t>(6000 / perRow), 5, 2000);
                waiting->self->list.add_tick_callback(
                    [resume = std::move(waiting->resume), nextPiece](const Glib::RefPtr<Gdk::FrameClock> &) mutable {
                        resume(nextPiece);
                        return false;
                    });
            }
            g_signal_handler_disconnect(frameClock, waiting->handler);
        }),
        pending, +[](gpointer data, GClosure *) { delete static_cast<Pending *>(data); }, GConnectFlags(0));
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

// ---- Rows and selection ----

Glib::RefPtr<Gtk::TreeListRow> FolderBrowserPanel::Private::rowAt(guint position) const
{
    return std::dynamic_pointer_cast<Gtk::TreeListRow>(treeModel->get_object(position));
}

std::shared_ptr<Entry> FolderBrowserPanel::Private::entryAt(guint position) const
{
    auto row = rowAt(position);
    auto object = row ? std::dynamic_pointer_cast<EntryObject>(row->get_item()) : nullptr;
    return object ? object->entry : nullptr;
}

std::optional<guint> FolderBrowserPanel::Private::positionOf(const std::shared_ptr<Entry> &entry) const
{
    // Down the chain of indices from the root: only expanded folders have rows for their children.
    const auto &rootEntry = tree.rootEntry();
    if (!entry || !rootEntry || entry == rootEntry) {
        return std::nullopt;
    }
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
        const auto index = static_cast<guint>(found - children.begin());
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
    return current == entry && row ? std::optional<guint>(row->get_position()) : std::nullopt;
}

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

Path FolderBrowserPanel::Private::browserURL(const std::shared_ptr<Entry> &entry) const
{
    if (!folder || entry == tree.rootEntry()) {
        return entry->file.url;
    }
    std::vector<std::string> names{entry->file.url.filename().string()};
    if (auto position = positionOf(entry)) {
        for (auto parentRow = rowAt(*position)->get_parent(); parentRow; parentRow = parentRow->get_parent()) {
            if (auto object = std::dynamic_pointer_cast<EntryObject>(parentRow->get_item())) {
                names.push_back(object->entry->file.url.filename().string());
            }
        }
    } else {
        return entry->file.url;
    }
    Path url = *folder;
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
    if (now - lastTyped > G_USEC_PER_SEC) {
        typedPrefix.clear();
    }
    lastTyped = now;
    char bytes[6];
    typedPrefix.append(bytes, static_cast<size_t>(g_unichar_to_utf8(character, bytes)));
    const GCharPtr wanted(g_utf8_casefold(typedPrefix.c_str(), -1));
    const guint count = treeModel->get_n_items();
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

void FolderBrowserPanel::Private::selectActiveFile(bool expandingAncestors)
{
    std::optional<guint> position = activeFile ? row(*activeFile, expandingAncestors) : std::nullopt;
    if (position) {
        selectRow(*position);
    } else if (selection->get_selected() != GTK_INVALID_LIST_POSITION) {
        selection->unselect_all();
    }
}

RowView *FolderBrowserPanel::Private::rowView(const std::shared_ptr<Entry> &entry) const
{
    for (RowView *view : rows) {
        if (view->entry.lock() == entry) {
            return view;
        }
    }
    return nullptr;
}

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

// ---- Root choice and navigation ----

bool FolderBrowserPanel::Private::windowIsSelected() const
{
    return parent && (!parent->tabGroup() || !parent->tabGroup()->selectedWindow() ||
                      parent->tabGroup()->selectedWindow() == parent);
}

void FolderBrowserPanel::Private::setFolder(const Path &rootURL, const std::optional<Path> &active, bool pinned)
{
    const bool rootChanged = !folder || *folder != rootURL;
    isRootPinned = pinned;
    if (!rootChanged && activeFile == active) {
        return;
    }
    if (!rootChanged && activeFile && windowIsSelected() && tree.pendingRenames.count(*activeFile)) {
        return;
    }
    newItemToEdit.reset();
    transferSelection.reset();
    renamedSelection.reset();
    endInlineRename(std::nullopt, false);
    activeFile = active;
    folder = rootURL;
    if (rootChanged) {
        cancelPendingRootRead();
        rootReadFailed = false;
        unavailableLabel.set_visible(false);
        list.set_visible(true);
        const std::string name = rootURL.filename().string();
        folderName.set_text(name.empty() ? rootURL.string() : name);
        folderName.set_tooltip_text(rootURL.string());
        tree.setRoot(rootURL);
        clearWatches();
        stores.clear();
        objects.clear();
        selection->unselect_all();
        rootStore->remove_all();
    }
    selectActiveFile(true);
}

void FolderBrowserPanel::Private::navigate(const Path &url)
{
    const Path target = standardized(url);
    if (!parent || (folder && *folder == target)) {
        return;
    }
    if (folder) {
        history.recordLeaving(*folder, isRootPinned);
        backButton.set_sensitive(history.nextBackIndex().has_value());
    }
    if (panel.changeFolder) {
        panel.changeFolder(target, *parent);
    }
}

void FolderBrowserPanel::Private::goBack(size_t index)
{
    if (!parent) {
        return;
    }
    auto target = history.goBack(index, activeFile);
    if (!target) {
        return;
    }
    backButton.set_sensitive(history.nextBackIndex().has_value());
    if (panel.changeFolder) {
        panel.changeFolder(*target, *parent);
    }
}

Glib::RefPtr<Gio::Icon> FolderBrowserPanel::Private::folderMenuIcon(const Path &url) const
{
    if (folder && url == *folder && !folderIcon.get_icon_name().empty()) {
        return Gio::ThemedIcon::create(folderIcon.get_icon_name()); // the header's
    }
    // A root that could not be read, and the documents folder, get the plain folder icon without asking the disk.
    if (!rootReadFailed && url != documentsFolder()) {
        GFile *file = g_file_new_for_path(url.c_str());
        GFileInfo *info =
            g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
        g_object_unref(file);
        GIcon *icon = info ? g_file_info_get_icon(info) : nullptr;
        Glib::RefPtr<Gio::Icon> result = icon ? Glib::wrap(icon, true) : nullptr;
        if (info) {
            g_object_unref(info);
        }
        if (result) {
            return result;
        }
    }
    return Gio::ThemedIcon::create("folder");
}

void FolderBrowserPanel::Private::showParentFolders()
{
    auto model = Gio::Menu::create();
    // Folder rows carry their icons: rows of the menu's own widgets, put in once the menu is made.
    std::vector<std::pair<Glib::ustring, Gtk::Widget *>> rowWidgets;
    auto folderItem = [&](const Path &url, const Glib::ustring &title, const char *action,
                          const Glib::VariantBase &target) {
        const Glib::ustring id = "folder" + std::to_string(rowWidgets.size());
        auto item = Gio::MenuItem::create(title, "");
        item->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(id));
        rowWidgets.emplace_back(id, iconMenuRow(title, folderMenuIcon(url), action, target, url.string()));
        return item;
    };
    auto nameOf = [](const Path &url) {
        return Glib::ustring(url.filename().string().empty() ? url.string() : url.filename().string());
    };
    auto parents = Gio::Menu::create();
    if (folder) {
        for (Path url = *folder;; url = url.parent_path()) {
            parents->append_item(folderItem(url, url == *folder ? folderName.get_text() : nameOf(url), "browser.goto",
                                            Glib::Variant<Glib::ustring>::create(url.string())));
            if (url == url.root_path()) {
                break;
            }
        }
        model->append_section(parents);
    }
    if (activeFile && !row(*activeFile, false)) {
        auto section = Gio::Menu::create();
        section->append(activeFile->filename().string(), "browser.none");
        const Path activeFolder = activeFile->parent_path();
        section->append_item(folderItem(activeFolder, activeFolder.filename().string(), "browser.goto",
                                        Glib::Variant<Glib::ustring>::create(activeFolder.string())));
        model->append_section(section);
    }
    const auto backIndices = history.backMenuIndices(folder);
    if (!backIndices.empty()) {
        auto section = Gio::Menu::create();
        section->append("Back", "browser.none");
        for (size_t index : backIndices) {
            const Path &url = history.items()[index].url;
            section->append_item(
                folderItem(url, nameOf(url), "browser.back", Glib::Variant<int>::create(static_cast<int>(index))));
        }
        model->append_section(section);
    }
    auto open = Gio::Menu::create();
    open->append("Open…", "browser.openChooser");
    open->append("Open Folder…", "browser.openFolderChooser");
    model->append_section(open);
    if (menu) {
        menu->unparent();
    }
    menu = std::make_unique<Gtk::PopoverMenu>(model);
    for (const auto &[id, widget] : rowWidgets) {
        menu->add_child(*widget, id);
    }
    menu->set_parent(parentButton);
    menu->set_has_arrow(false);
    popupMenu();
}

bool FolderBrowserPanel::Private::isFolderHeader(double x, double y)
{
    double backX = 0, backY = 0;
    if (x < 0 || y < 0 || x >= header.get_width() || y >= header.get_height() ||
        !backButton.translate_coordinates(header, 0, 0, backX, backY) || x >= backX) {
        return false;
    }
    const Gtk::Widget *picked = header.pick(x, y);
    for (const Gtk::Widget *own :
         {static_cast<const Gtk::Widget *>(&parentButton), static_cast<const Gtk::Widget *>(&headerField)}) {
        for (const Gtk::Widget *widget = picked; widget; widget = widget->get_parent()) {
            if (widget == own && own->get_visible()) {
                return false;
            }
        }
    }
    return true;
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
            if (auto *previous = static_cast<GtkWidget *>(g_weak_ref_get(previousFocus.get()))) {
                if ((focusInMenu || !focus) && gtk_widget_get_mapped(previous)) {
                    gtk_widget_grab_focus(previous);
                }
                g_object_unref(previous);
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

// ---- Creating ----

bool FolderBrowserPanel::Private::canShowAlert() const
{
    return parent && isVisible() && platform::Alert::visibleAlerts().empty();
}

void FolderBrowserPanel::Private::showFailure(const std::string &title, const Error &error)
{
    platform::Alert::run(title, error.description());
}

void FolderBrowserPanel::Private::createItem(NewItem kind, std::shared_ptr<Entry> target)
{
    if (!panel.canCreateItem() || !parent || !tree.rootEntry()) {
        return;
    }
    std::shared_ptr<Entry> destination = target && target->file.isFolder ? target : nullptr;
    if (!destination) {
        destination = tree.rootEntry();
    }
    if (destination != tree.rootEntry() && !positionOf(destination)) {
        return;
    }
    const Path url = browserURL(destination);
    endInlineRename(std::nullopt, false);
    creatingItem = true;
    const auto weakAlive = liveness.token();
    std::weak_ptr<Entry> weakRoot = tree.rootEntry();
    std::weak_ptr<Entry> weakDestination = destination;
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
            if (!rootEntry || !destinationEntry || rootEntry != tree.rootEntry() || !isVisible()) {
                return;
            }
            if (parent == window) {
                newItemToEdit = std::pair{weakDestination, *name};
            }
            if (destinationEntry == rootEntry) {
                cancelPendingRootRead();
            }
            readChildren(destinationEntry);
        });
}

// ---- Renaming ----

void FolderBrowserPanel::Private::editName(const std::shared_ptr<Entry> &entry, int attempts)
{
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
    endInlineRename(std::nullopt, false);
    RowView *view = rowView(entry);
    const Path url = browserURL(entry);
    if (!view || !parent || !isVisible() || !platform::Alert::visibleAlerts().empty() ||
        standardized(url) == url.root_path()) {
        return;
    }
    if (!view->field) {
        view->field = Gtk::make_managed<Gtk::Entry>();
        view->field->set_hexpand(true);
        view->append(*view->field);
        view->field->signal_activate().connect([this, view] {
            if (inlineRename && inlineRename->row == view) {
                endInlineRename(std::string(view->field->get_text()), true);
            }
        });
        auto keys = Gtk::EventControllerKey::create();
        keys->signal_key_pressed().connect(
            [this, view](guint keyval, guint, Gdk::ModifierType) {
                if (keyval == GDK_KEY_Escape && inlineRename && inlineRename->row == view) {
                    endInlineRename(std::nullopt, true);
                    return true;
                }
                return false;
            },
            false);
        view->field->add_controller(keys);
        auto focus = Gtk::EventControllerFocus::create();
        focus->signal_leave().connect([this, view] {
            if (inlineRename && inlineRename->row == view) {
                endInlineRename(std::nullopt, false);
            }
        });
        view->field->add_controller(focus);
    }
    inlineRename = InlineRename{url, entry, view};
    const std::string name = url.filename().string();
    view->label.set_visible(false);
    view->field->set_text(name);
    view->field->set_visible(true);
    view->field->grab_focus();
    const std::string stem = entry->file.isFolder ? name : url.stem().string();
    view->field->select_region(0, static_cast<int>(g_utf8_strlen(stem.c_str(), -1)));
}

void FolderBrowserPanel::Private::beginHeaderRename()
{
    endInlineRename(std::nullopt, false);
    if (!folder || !parent || !isVisible() || !platform::Alert::visibleAlerts().empty() ||
        !folder->has_relative_path()) {
        return;
    }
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
    if (!view || !view->label.get_visible() ||
        !gtk_widget_compute_bounds(GTK_WIDGET(view->label.gobj()), GTK_WIDGET(list.gobj()), &bounds)) {
        return false;
    }
    // The label fills the row; the name is only as wide as its text.
    int textWidth = 0, textHeight = 0;
    const_cast<Gtk::Label &>(view->label).get_layout()->get_pixel_size(textWidth, textHeight);
    return x >= bounds.origin.x && x <= bounds.origin.x + std::min<double>(textWidth, bounds.size.width) &&
           y >= bounds.origin.y && y <= bounds.origin.y + bounds.size.height;
}

void FolderBrowserPanel::Private::waitToRename(const std::shared_ptr<Entry> &entry, const NamePress &press)
{
    auto *window = dynamic_cast<Gtk::Window *>(root.get_root());
    if (!window || !window->is_active()) {
        return;
    }
    cancelPendingInlineRename();
    pendingInlineRename = press;
    const gint64 delay = std::max<gint64>(0, press.deadline - g_get_monotonic_time()) / 1000;
    std::weak_ptr<Entry> weakEntry = entry;
    pendingInlineRenameTimer = Glib::signal_timeout().connect(
        [this, weakEntry, press] {
            pendingInlineRenameTimer = {};
            cancelPendingInlineRename();
            auto target = weakEntry.lock();
            auto *active = dynamic_cast<Gtk::Window *>(root.get_root());
            const auto position = target ? positionOf(target) : std::nullopt;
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
    if (returnFocus) {
        list.grab_focus();
    }
    if (confirmedName && parent) {
        renameItem(record.url, *confirmedName);
    }
}

void FolderBrowserPanel::Private::renameItem(const Path &url, const std::string &name)
{
    platform::Window *window = parent;
    auto fail = [this, window](const Error &error) {
        if (window == parent && canShowAlert()) {
            showFailure("Couldn’t Rename Item", error);
        }
    };
    if (!url.is_absolute() || standardized(url) == url.root_path() || !isValidItemName(name)) {
        fail(FolderBrowserFileDrag::invalidFileNameError(name));
        return;
    }
    if (name == url.filename().string()) {
        return;
    }
    const Path source = standardized(url);
    const Path destination = source.parent_path() / name;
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
            tree.pendingRenames.erase(source);
            if (error) {
                panel.refreshCachedFolders({source.parent_path()});
                fail(*error);
                return;
            }
            reportMove(source, destination);
        });
}

void FolderBrowserPanel::Private::reportMove(const Path &from, const Path &to)
{
    if (panel.itemDidRename) {
        panel.itemDidRename(standardized(from), standardized(to));
    } else {
        panel.updateAfterRename(standardized(from), standardized(to));
    }
}

// ---- Duplicating and the Trash ----

void FolderBrowserPanel::Private::contentsChanged(const Path &item)
{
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
                              if (parent == window) {
                                  if (auto folderEntry = tree.cachedFolder(copy->parent_path())) {
                                      transferSelection = std::pair{std::weak_ptr<Entry>(folderEntry), *copy};
                                  }
                              }
                              contentsChanged(*copy);
                          });
}

bool FolderBrowserPanel::Private::canDuplicate(const Path &url) const
{
    return panel.canCreateItem() && url.is_absolute() && standardized(url) != url.root_path();
}

bool FolderBrowserPanel::Private::canMoveToTrash(const Path &url) const
{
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
            if (panel.itemDidTrash) {
                panel.itemDidTrash(standardized(url));
            } else {
                panel.updateAfterTrash(standardized(url));
            }
        });
}

// ---- The file manager ----

void FolderBrowserPanel::Private::showFileManagerFailure(const std::string &title, const Path &url)
{
    if (!canShowAlert()) {
        return;
    }
    platform::Alert::run(title, platform::Workspace::fileManagerFailureText(url));
}

void FolderBrowserPanel::Private::showInFileManager(const Path &url, bool information)
{
    if (!url.is_absolute()) {
        return;
    }
    const auto weakAlive = liveness.token();
    auto reveal = [this, weakAlive, url] {
        platform::Workspace::callFileManager("ShowItems", {url}, [this, weakAlive, url](const auto &failure) {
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
        reveal();
    });
}

void FolderBrowserPanel::Private::openFolderInFileManager(const Path &url)
{
    const auto weakAlive = liveness.token();
    platform::Workspace::openFolder(url, [this, weakAlive, url](const auto &failure) {
        if (failure && weakAlive) {
            Log::error("folderBrowserOpenFolderFailed", {{"error", *failure}});
            showFileManagerFailure("Couldn’t Open Folder", url / ".");
        }
    });
}

// ---- The Open panel ----

void FolderBrowserPanel::Private::chooseFolderOrFiles(platform::OpenPanel::Mode mode)
{
    if (!parent || !platform::Alert::visibleAlerts().empty()) {
        return;
    }
    const platform::OpenPanel::Options options(
        mode, true, mode == platform::OpenPanel::Mode::Folders ? "Open Folder" : "Open", folder);
    const auto weakAlive = liveness.token();
    platform::Window *window = parent;
    platform::OpenPanel::begin(options, [this, weakAlive, window](const auto &urls) {
        // Only while the panel still serves the window the choice was made for.
        if (urls && weakAlive && parent == window) {
            openBrowserSelection(*urls);
        }
    });
}

void FolderBrowserPanel::Private::openBrowserSelection(const std::vector<Path> &urls)
{
    if (!parent) {
        return;
    }
    std::vector<Path> files;
    std::optional<Path> firstFolder;
    for (const auto &url : urls) {
        if (!url.is_absolute()) {
            continue;
        }
        std::error_code error;
        const bool isFolder = std::filesystem::is_directory(url, error);
        if (isFolder) {
            if (!firstFolder && files.empty()) {
                firstFolder = url;
            }
        } else {
            files.push_back(url);
        }
    }
    // With files and folders together the root becomes the first file's folder.
    std::optional<Path> target = !files.empty() ? std::optional<Path>(files.front().parent_path()) : firstFolder;
    if (!target) {
        return;
    }
    const Path standard = standardized(*target);
    if (folder && standard == *folder) {
        if (rootReadFailed && tree.rootEntry()) {
            rootReadFailed = false;
            unavailableLabel.set_visible(false);
            list.set_visible(true);
            readChildren(tree.rootEntry(), true);
        }
    } else {
        navigate(standard);
    }
    if (!files.empty() && panel.openFiles && parent) {
        panel.openFiles(files, *parent);
    }
}

// ---- Watching the folders on show ----

void FolderBrowserPanel::Private::watch(const Path &watched)
{
    if (watches.count(watched)) {
        return;
    }
    GFile *file = g_file_new_for_path(watched.c_str());
    GFileMonitor *monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    if (!monitor) {
        return;
    }

    struct Watch
    {
        Private *self;
        Liveness::Token alive;
        Path folder;
    };

    g_signal_connect_data(
        monitor, "changed",
        G_CALLBACK(+[](GFileMonitor *, GFile *item, GFile *other, GFileMonitorEvent event, gpointer data) {
            auto *watch = static_cast<Watch *>(data);
            if (!watch->alive) {
                return;
            }
            switch (event) {
                case G_FILE_MONITOR_EVENT_RENAMED:
                case G_FILE_MONITOR_EVENT_MOVED_OUT:
                    if (other && watch->self->panel.itemDidMoveElsewhere) {
                        const GCharPtr from(g_file_get_path(item));
                        const GCharPtr to(g_file_get_path(other));
                        if (from && to) {
                            watch->self->panel.itemDidMoveElsewhere(from.get(), to.get());
                        }
                    }
                    watch->self->folderChanged(watch->folder);
                    break;
                case G_FILE_MONITOR_EVENT_CREATED:
                case G_FILE_MONITOR_EVENT_DELETED:
                case G_FILE_MONITOR_EVENT_MOVED_IN:
                    watch->self->folderChanged(watch->folder);
                    break;
                default:
                    break; // changes of contents and attributes leave the listing as it is
            }
        }),
        new Watch{this, liveness.token(), watched},
        +[](gpointer data, GClosure *) { delete static_cast<Watch *>(data); }, GConnectFlags(0));
    watches.emplace(watched, monitor);
    Log::event("folderBrowserWatchStarted", {{"folder", watched.filename().string()}});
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
                g_file_monitor_cancel(watched->second);
                g_object_unref(watched->second);
                self->changedFolders.erase(watched->first);
                watched = self->watches.erase(watched);
            }
            return G_SOURCE_REMOVE;
        },
        this));
}

void FolderBrowserPanel::Private::clearWatches()
{
    for (auto &[url, monitor] : watches) {
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);
    }
    watches.clear();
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

// ---- Dropping files in ----

std::shared_ptr<Entry> FolderBrowserPanel::Private::entryAtPoint(double x, double y) const
{
    for (Gtk::Widget *widget = const_cast<Gtk::ListView &>(list).pick(x, y); widget; widget = widget->get_parent()) {
        if (auto *view = dynamic_cast<RowView *>(widget)) {
            return view->entry.lock();
        }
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

std::shared_ptr<Entry> FolderBrowserPanel::Private::hoveredDropEntry(double x, double y)
{
    std::shared_ptr<Entry> entry = dropHover ? dropHover->entry.lock() : nullptr;
    const bool moved = !dropHover || dropHover->x != x || dropHover->y != y;
    // Decided again where the pointer is now when it moved, or when the row it came to is gone.
    if (moved || (dropHover->onRow && !entry)) {
        entry = entryAtPoint(x, y);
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
    const std::shared_ptr<Entry> folderEntry = target && target->file.isFolder ? target
                                               : target                        ? tree.cachedFolder(destination)
                                                                               : tree.rootEntry();
    endInlineRename(std::nullopt, false);
    const auto weakAlive = liveness.token();
    platform::Window *window = parent;
    std::weak_ptr<Entry> weakFolder = folderEntry;
    // Dropped items are transferred one after another, in the order they came.
    static GThreadPool *imports = g_thread_pool_new(
        [](gpointer data, gpointer) {
            auto *work = static_cast<std::function<void()> *>(data);
            (*work)();
            delete work;
        },
        nullptr, 1, FALSE, nullptr);
    for (const auto &url : urls) {
        auto *work = new std::function<void()>([=, this] {
            std::optional<Path> result;
            std::optional<Error> error;
            try {
                result = FolderBrowserFileDrag::transfer(url, destination, operation);
            } catch (const Error &failure) {
                error = failure;
            }
            invokeOnMainContext([=, this] {
                if (!weakAlive) {
                    return;
                }
                const bool moving = operation == FolderBrowserFileDrag::Operation::move;
                if (error) {
                    Log::error("folderBrowserDropFailed", {{"error", error->description()}});
                    if (parent == window && canShowAlert()) {
                        showFailure(moving ? "Couldn’t Move Dropped Item" : "Couldn’t Copy Dropped Item", *error);
                    }
                    return;
                }
                if (auto shown = weakFolder.lock(); shown && parent == window) {
                    transferSelection = std::pair{weakFolder, *result};
                }
                if (moving && standardized(*result) != standardized(url)) {
                    reportMove(url, *result);
                } else {
                    contentsChanged(*result);
                }
            });
        });
        g_thread_pool_push(imports, work, nullptr);
    }
}

// ---- FolderBrowserPanel ----

double FolderBrowserPanel::visibleWidth(double preferred, double available)
{
    return FolderBrowserGeometry::visibleWidth(preferred, available);
}

FolderBrowserPanel::FolderBrowserPanel()
    : d(std::make_unique<Private>(*this))
{
    Log::event("windowSidebarCreated", {{"panel", std::to_string(reinterpret_cast<uintptr_t>(this) % 100000)}});
}

FolderBrowserPanel::~FolderBrowserPanel()
{
    detach();
}

platform::Window *FolderBrowserPanel::parentWindow() const
{
    return d->parent;
}

const std::optional<FolderBrowserPanel::Path> &FolderBrowserPanel::folder() const
{
    return d->folder;
}

bool FolderBrowserPanel::isVisible() const
{
    return d->isVisible();
}

void FolderBrowserPanel::attach(platform::Window &window, double preferredWidth)
{
    auto *host = dynamic_cast<Gtk::Overlay *>(window.contentView());
    if (!host) {
        detach();
        return;
    }
    const bool parentChanges = d->parent != &window || d->host != host;
    if (parentChanges) {
        d->transferSelection.reset();
        if (d->host) {
            d->host->remove_overlay(d->root);
        }
        d->endInlineRename(std::nullopt, false);
    }
    const double available = host->get_width() > 0 ? host->get_width() : window.frame().width;
    const double width = visibleWidth(preferredWidth, available);
    d->width = width;
    // The window insets its viewers by the same width rule (its controller lays that out).
    d->root.set_size_request(static_cast<int>(width), -1);
    if (parentChanges) {
        d->parent = &window;
        d->host = host;
        host->add_overlay(d->root);
        // Where the list lies in its window once it is drawn there (for diagnosis and the program's ui tests).
        const auto alive = d->liveness.token();
        auto previous = std::make_shared<std::pair<int, double>>(0, -1.0);
        d->root.add_tick_callback([this, alive, previous](const Glib::RefPtr<Gdk::FrameClock> &) {
            if (!alive || !d->root.get_parent()) {
                return false;
            }
            double x = 0, y = 0, parentX = 0, parentY = 0;
            if (auto *toplevel = dynamic_cast<Gtk::Widget *>(d->list.get_root())) {
                d->list.translate_coordinates(*toplevel, 0, 0, x, y);
                d->parentButton.translate_coordinates(*toplevel, d->parentButton.get_width() / 2.0,
                                                      d->parentButton.get_height() / 2.0, parentX, parentY);
            }
            // Laid out in the new window: the place held still over a few frames.
            const bool settled = ++previous->first >= 3 && y == previous->second && d->list.get_height() > 0;
            previous->second = y;
            if (!settled && previous->first < 60) {
                return true;
            }
            Log::event("folderBrowserListShown", {{"height", std::to_string(d->list.get_height())},
                                                  {"listX", std::to_string(static_cast<int>(x))},
                                                  {"listY", std::to_string(static_cast<int>(y))},
                                                  {"parentX", std::to_string(static_cast<int>(parentX))},
                                                  {"parentY", std::to_string(static_cast<int>(parentY))},
                                                  {"width", std::to_string(d->root.get_width())}});
            return false;
        });
        Log::event("windowSidebarAttached", {{"panel", std::to_string(reinterpret_cast<uintptr_t>(this) % 100000)},
                                             {"parent", std::to_string(window.number())},
                                             {"tabs", std::to_string(members.size())}});
    }
    d->readRootAfterDisplay();
}

void FolderBrowserPanel::detach()
{
    if (!d->parent) {
        return;
    }
    d->newItemToEdit.reset();
    d->transferSelection.reset();
    d->renamedSelection.reset();
    d->activeFileRename.reset();
    d->cancelPendingRootRead();
    d->endInlineRename(std::nullopt, false);
    if (d->menu) {
        d->menu->popdown();
    }
    if (d->host) {
        d->host->remove_overlay(d->root);
    }
    d->host = nullptr;
    d->parent = nullptr;
    Log::event("windowSidebarDetached", {{"panel", std::to_string(reinterpret_cast<uintptr_t>(this) % 100000)}});
}

void FolderBrowserPanel::setFolder(const std::optional<Path> &pinnedFolder, const std::optional<Path> &activeFile)
{
    const std::optional<Path> active = activeFile ? std::optional<Path>(standardized(*activeFile)) : std::nullopt;
    const std::optional<Path> pinned = pinnedFolder ? std::optional<Path>(standardized(*pinnedFolder)) : std::nullopt;
    Path root = pinned ? *pinned : active ? active->parent_path() : d->folder ? *d->folder : documentsFolder();
    if (d->activeFileRename) {
        const auto [previous, current] = *d->activeFileRename;
        const bool selected = d->windowIsSelected();
        std::error_code ignored;
        if (selected && d->folder && root == *d->folder && active && *active == previous && d->activeFile &&
            *d->activeFile == current && !std::filesystem::exists(previous, ignored)) {
            return;
        }
        if (!selected || !active || *active != current) {
            d->activeFileRename.reset();
        }
    }
    d->setFolder(root, active, pinnedFolder.has_value());
}

void FolderBrowserPanel::refreshCachedFolders(const std::set<Path> &folders)
{
    const auto weakAlive = d->liveness.token();
    d->tree.refreshCachedFolders(folders, [this, weakAlive](const FolderTree::Applied &result) {
        if (weakAlive) {
            d->applied(result, false);
        }
    });
}

void FolderBrowserPanel::updateAfterRename(const Path &from, const Path &to)
{
    const std::optional<Path> selected = d->selectedItemURL();
    const Path oldParent = from.parent_path();
    const Path newParent = to.parent_path();
    bool inPlace = false;
    if (oldParent == newParent) {
        size_t before = 0, after = 0;
        auto entry = d->tree.cachedEntry(from);
        if (entry && d->inlineRename && d->inlineRename->entry.lock() == entry) {
            d->endInlineRename(std::nullopt, false);
        }
        inPlace = d->tree.updateCachedFile(from, to, oldParent, &before, &after);
        if (inPlace) {
            if (auto parentEntry = d->tree.cachedFolder(oldParent)) {
                d->syncStore(parentEntry);
            }
            if (RowView *view = entry ? d->rowView(entry) : nullptr) {
                view->label.set_text(entry->file.name);
            }
        }
    }
    if (inPlace && d->activeFile && *d->activeFile == from) {
        d->activeFileRename = std::pair{from, to};
    }
    d->history.mapThroughRename(from, to);
    std::optional<Path> mappedActive = d->activeFile;
    if (d->activeFile) {
        if (auto mapped = pathAfterBrowserRename(*d->activeFile, from, to)) {
            mappedActive = *mapped;
        }
    }
    if (d->folder) {
        const Path oldRoot = *d->folder;
        const Path newRoot = pathAfterBrowserRename(oldRoot, from, to).value_or(oldRoot);
        d->setFolder(newRoot, mappedActive, d->isRootPinned);
        if (!inPlace && selected) {
            if (auto mapped = pathAfterBrowserRename(*selected, from, to)) {
                d->renamedSelection =
                    Private::RenamedSelection{*selected, *mapped, newRoot == oldRoot ? newParent : newRoot};
            }
        }
        d->readRootAfterDisplay();
    }
    refreshCachedFolders({oldParent, newParent});
}

void FolderBrowserPanel::updateAfterTrash(const Path &url)
{
    const Path parent = standardized(url).parent_path();
    if (d->folder && isInside(*d->folder, url) && d->parent && changeFolder) {
        changeFolder(parent, *d->parent);
    }
    refreshCachedFolders({parent});
}

bool FolderBrowserPanel::canCreateItem() const
{
    return d->parent && d->isVisible() && d->tree.rootEntry() && !d->rootReadFailed && !d->creatingItem &&
           platform::Alert::visibleAlerts().empty();
}

void FolderBrowserPanel::newFolder()
{
    d->createItem(NewItem::folder, nullptr);
}

} // namespace quorvel
