#pragma once

// Internals shared by the folder browser panel's role files only: FolderBrowserPanel.cpp builds the widgets and
// connects the handlers, which live in FolderBrowserPanel_<Role>.cpp by what they do.

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <giomm/liststore.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/entry.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/singleselection.h>
#include <gtkmm/treelistmodel.h>
#include <gtkmm/treelistrow.h>

#include "FolderBrowser/FolderBrowserFileDrag.h"
#include "FolderBrowser/FolderBrowserModel.h"
#include "FolderBrowser/FolderBrowserPanel.h"
#include "Platform/GLibPtr.h"
#include "Platform/Liveness.h"
#include "Platform/OpenPanel.h"
#include "Platform/ScopedConnection.h"
#include "Platform/ScopedSource.h"
#include "Platform/SignalHandler.h"

namespace quorvel::folderbrowserpanel {

// The outline's item: one tree entry.
class EntryObject : public Glib::Object
{
public:
    static Glib::RefPtr<EntryObject> create(const std::shared_ptr<FolderBrowser::Entry> &entry)
    {
        return Glib::make_refptr_for_instance<EntryObject>(new EntryObject(entry));
    }

    std::shared_ptr<FolderBrowser::Entry> entry;

protected:
    explicit EntryObject(std::shared_ptr<FolderBrowser::Entry> entry)
        : Glib::ObjectBase(typeid(EntryObject))
        , entry(std::move(entry))
    {}
};

using Store = Gio::ListStore<EntryObject>;

// A pointer event by its time and place.
struct PointerEvent
{
    guint32 time = 0;              // the X server's milliseconds
    GdkSurface *surface = nullptr; // only compared: the window may be gone
    double x = 0, y = 0;           // in that window
};

// How far the pointer may move before a press on a selected row's name stops being a click-to-rename.
constexpr double renameMotionTolerance = 2.0;

// A row of the outline: icon, name and, while the name is edited, the rename field.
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
    std::weak_ptr<FolderBrowser::Entry> entry;
    Glib::RefPtr<Gtk::ListItem> item;
    ScopedConnection expansion; // to the bound row's expanded property
};

// The style class of menu rows that show an icon before their text.
constexpr const char *iconMenuRowClass = "folder-browser-menu-row";

// A row of a popover menu with an icon before its text (GTK's own menu rows show an icon only in place of a text).
// With an action it is a flat button that closes its menu and runs the action with `target`; without one it is a
// disabled title.
Gtk::Widget *iconMenuRow(const Glib::ustring &text, const Glib::RefPtr<Gio::Icon> &icon, const char *action = nullptr,
                         const Glib::VariantBase &target = {}, const Glib::ustring &toolTip = {});

// The icon a row shows for its item: the folder icon, else the generic icon of the file's type as its name says.
Glib::RefPtr<Gio::Icon> iconFor(const FolderBrowser::FileItem &file);

} // namespace quorvel::folderbrowserpanel

namespace quorvel {

struct FolderBrowserPanel::Private
{
    using Entry = FolderBrowser::Entry;
    using FolderTree = FolderBrowser::FolderTree;
    using NewItem = FolderBrowser::NewItem;
    using EntryObject = folderbrowserpanel::EntryObject;
    using Store = folderbrowserpanel::Store;
    using PointerEvent = folderbrowserpanel::PointerEvent;
    using RowView = folderbrowserpanel::RowView;

    explicit Private(FolderBrowserPanel &panel);
    ~Private();

    FolderBrowserPanel &panel;
    Liveness liveness;

    // State
    FolderTree tree;
    FolderBrowser::FolderHistory history;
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

    // A folder whose contents are shown, watched for changes made by other programs. The monitor is cancelled when
    // the watch goes, and its handler disconnected.
    struct FolderWatch
    {
        FolderWatch(Private &self, Path folder, GObjectPtr<GFileMonitor> monitor);
        ~FolderWatch();
        FolderWatch(const FolderWatch &) = delete;
        FolderWatch &operator=(const FolderWatch &) = delete;

        Private &self;
        const Path folder;
        GObjectPtr<GFileMonitor> monitor;
        SignalHandler changed; // last: disconnected first
    };

    // The folders whose contents are shown, watched for changes made by other programs.
    std::map<Path, std::unique_ptr<FolderWatch>> watches;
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

    // Building (FolderBrowserPanel.cpp)
    void buildLayout();
    void buildHeader();
    void buildList();
    void buildDivider();
    void buildActions();
    // A menu command whose subject is the menu's entry, and one whose subject is the item's place (the URL the
    // menu was made for).
    void addEntryAction(const char *name, void (Private::*run)(std::shared_ptr<Entry>));
    void addURLAction(const char *name, void (Private::*run)(const Path &));

    // Resizing (FolderBrowserPanel.cpp)
    void onResizeBegin(double x, double y);
    void onResizeUpdate(Gtk::GestureDrag &drag, double offsetX, double offsetY);
    void onResizeEnd(double x, double y);

    // Tree and reads (_Listing)
    void presentationChanged(const std::vector<std::shared_ptr<Entry>> &changed);
    Glib::RefPtr<EntryObject> objectFor(const std::shared_ptr<Entry> &entry);
    Glib::RefPtr<Gio::ListModel> childModel(const Glib::RefPtr<Glib::ObjectBase> &item);
    void onTreeItemsChanged(guint position, guint removed, guint added);
    void readChildren(const std::shared_ptr<Entry> &entry, bool expandToActiveFile = true);
    void applied(const FolderTree::Applied &result, bool expandToActiveFile);
    void syncStore(const std::shared_ptr<Entry> &entry);
    void fill(const Glib::RefPtr<Store> &store, uint64_t token, std::vector<std::shared_ptr<Entry>> entries,
              size_t from, size_t piece);
    static void onFillFramePainted(GdkFrameClock *clock, gpointer data);
    uint64_t boundRows = 0; // rows given an entry so far
    std::map<const Store *, uint64_t> fillTokens;
    void readRootAfterDisplay();
    void cancelPendingRootRead();

    // Rows and selection (_Rows)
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
    void onRowSetup(const Glib::RefPtr<Gtk::ListItem> &item);
    void onRowBind(const Glib::RefPtr<Gtk::ListItem> &item);
    void onRowUnbind(const Glib::RefPtr<Gtk::ListItem> &item);
    void bind(RowView &view, const Glib::RefPtr<Gtk::ListItem> &item);

    // Root choice and navigation (_Navigation)
    void setFolder(const Path &root, const std::optional<Path> &active, bool pinned);
    void navigate(const Path &url);
    void goBack(size_t index);
    void onBackClicked();
    void onGoTo(const Glib::VariantBase &value);
    void onGoBackTo(const Glib::VariantBase &value);
    void showParentFolders();
    // The icon of a folder's row in the Parent Folders menu.
    Glib::RefPtr<Gio::Icon> folderMenuIcon(const Path &url) const;
    // Whether a point of the header lies on the folder's strip: left of the Back button, and neither on the chevron
    // nor in the field of the root's name being edited, which take their own clicks.
    bool isFolderHeader(double x, double y);
    void onHeaderPressed(int count, double x, double y);
    void onHeaderReleased(int count, double x, double y);
    void onHeaderClickStopped();
    bool pressedFolderHeader = false;
    bool windowIsSelected() const;
    void openChooser();
    void openFolderChooser();
    void chooseFolderOrFiles(platform::OpenPanel::Mode mode);
    void openBrowserSelection(const std::vector<Path> &urls);

    // Clicks, keys and opening (_Opening)
    void onRowPressed(RowView &view, Gtk::GestureClick &click, int count, double x, double y);
    void onRowReleased(RowView &view, Gtk::GestureClick &click, int count, double x, double y);
    void onListPressCaptured(Gtk::GestureClick &presses);
    bool onListKeyCaptured(guint keyval, guint keycode, Gdk::ModifierType state);
    void onListActivated(guint position);
    bool onListKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
    // Letters typed in the list select the first row whose name begins with them.
    bool typeSelect(guint keyval, Gdk::ModifierType state);
    std::string typedPrefix;
    gint64 lastTyped = 0;
    void activateFile(const std::shared_ptr<Entry> &entry);
    void openItem(const std::shared_ptr<Entry> &entry, bool fromDoubleClick);

    // Watching the folders on show (_Watching)
    void watch(const Path &folder);
    static void onFolderMonitorChanged(GFileMonitor *monitor, GFile *item, GFile *other, GFileMonitorEvent event,
                                       gpointer data);
    void clearWatches();
    bool showsContentsOf(const Path &folder) const;
    void setExpanded(const std::shared_ptr<Entry> &entry, const Glib::RefPtr<Gtk::TreeListRow> &row, bool expanded);
    void folderExpanded(const std::shared_ptr<Entry> &entry, bool expanded);
    const Entry *firstReadStarted = nullptr;
    void dropHiddenWatchesSoon();
    ScopedSource hiddenWatchesCheck;
    void folderChanged(const Path &folder);

    // The menus (_Menus)
    void showItemMenu(const std::shared_ptr<Entry> &entry, double x, double y, bool onHeader = false);
    void onMenuPressed(int count, double x, double y);
    void onHeaderMenuReleased(int count, double x, double y);
    void onListMenuReleased(int count, double x, double y);
    // Pops `menu` up, and lets it go once it is closed.
    void popupMenu();
    void logMenuItemsOnceShown();
    void openFromMenu(std::shared_ptr<Entry> entry);
    void renameFromMenu(std::shared_ptr<Entry> entry);

    // Item commands (_Commands)
    bool canShowAlert() const;
    void showFailure(const std::string &title, const Error &error);
    void createItem(NewItem kind, std::shared_ptr<Entry> target);
    void newFolderIn(std::shared_ptr<Entry> target);
    void newFileIn(std::shared_ptr<Entry> target);
    void renameItem(const Path &url, const std::string &name);
    void reportMove(const Path &from, const Path &to);
    void contentsChanged(const Path &item);
    bool canDuplicate(const Path &url) const;
    void duplicate(const Path &url);
    bool canMoveToTrash(const Path &url) const;
    void requestMoveToTrash(const Path &url);
    void copyPath(const Path &url);
    void revealInFileManager(const Path &url);
    void showInfoInFileManager(const Path &url);
    void showInFileManager(const Path &url, bool information);
    void openFolderInFileManager(const Path &url);
    void showFileManagerFailure(const std::string &title, const Path &url);

    // Renaming (_Renaming)
    void editName(const std::shared_ptr<Entry> &entry, int attempts = 0);
    void beginInlineRename(const std::shared_ptr<Entry> &entry);
    void beginHeaderRename();
    void onHeaderFieldActivated();
    bool onHeaderFieldKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
    void onHeaderFieldFocusLeft();
    void onRowFieldActivated(RowView &view);
    bool onRowFieldKeyPressed(RowView &view, guint keyval);
    void onRowFieldFocusLeft(RowView &view);
    bool nameIsAt(const std::shared_ptr<Entry> &entry, double x, double y) const;
    void waitToRename(const std::shared_ptr<Entry> &entry, const NamePress &press);
    void cancelPendingInlineRename();
    bool onListScrolled(double dx, double dy);
    void onListMotion(double x, double y);
    void endInlineRename(std::optional<std::string> confirmedName, bool returnFocus);

    // Dragging out and dropping in (_DragAndDrop)
    Glib::RefPtr<Gdk::ContentProvider> onRowDragPrepare(RowView &view);
    void onRowDragBegin(RowView &view, const Glib::RefPtr<Gdk::Drag> &started);
    void onRowDragEnd(RowView &view, const Glib::RefPtr<Gdk::Drag> &ended);
    Gdk::DragAction onDropHover(Gtk::DropTarget &drop, double x, double y);
    void onDropLeft();
    bool onDropped(Gtk::DropTarget &drop, const Glib::ValueBase &value, double x, double y);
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

    // A piece of rows waiting for the frame that lays it out: that frame sizes the next piece (see fill).
    struct FrameWait
    {
        Private *self = nullptr;
        std::chrono::steady_clock::time_point start;
        size_t madeRows = 0;
        std::function<void(size_t)> resume;
        SignalHandler afterPaint; // last: disconnected first
    };

    // Last: their handlers are disconnected before anything they reach goes.
    std::list<FrameWait> frameWaits;
};

} // namespace quorvel
