/*
 * Builds a side panel that shows a folder as an expandable list, and keeps it in step with the
 * window it lies on. The constructor of Private assembles the widgets once and wires their
 * gestures, keys and actions to handlers; attach then lays the finished widget tree over a
 * window's content, and detach takes it off again without discarding the tree or its folder. Root
 * changes from outside come in through setFolder, while the updateAfter methods turn a rename or a
 * trashed item into a mapped root and re-reads of the parent folders. Background results reach the
 * panel through callbacks that first test a liveness token, because a read can outlast the panel.
 */
#include "FolderBrowser/FolderBrowserPanel.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <gdkmm/frameclock.h>
#include <giomm/simpleaction.h>
#include <glibmm/variant.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/root.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stylecontext.h>

#include "Configuration/FolderBrowserGeometry.h"
#include "FolderBrowser/FolderBrowserPanelPrivate.h"
#include "Platform/Alert.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel {

using namespace FolderBrowser;

namespace {

// The look of the row a drag would drop on, and of menu rows with icons, for every panel of the display.
void installStyle()
{
    // The flag is set only once a display exists, so a call made too early leaves the next panel
    // free to try again. After that the provider covers the whole display, and adding it again
    // would only stack duplicates.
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

} // namespace

// ---- Building ----

FolderBrowserPanel::Private::Private(FolderBrowserPanel &panel)
    : panel(panel)
{
    const auto weakAlive = liveness.token();
    // The tree asks this before it merges a read, so a result that arrives while the panel is
    // hidden is dropped. Whatever shows the panel again must therefore ask for a new read, as
    // attach does at its end.
    tree.canApply = [this, weakAlive] { return weakAlive && isVisible(); };
    tree.presentationChanged = [this, weakAlive](const std::shared_ptr<Entry> &, const auto &changed) {
        if (weakAlive) {
            presentationChanged(changed);
        }
    };

    // The order of these calls is the order on screen: buildLayout puts the header into the
    // column, and buildList appends the list area below it.
    installStyle();
    buildLayout();
    buildHeader();
    buildList();
    buildDivider();
    buildActions();
}

FolderBrowserPanel::Private::~Private()
{
    cancelPendingRootRead();
    clearWatches();
    hiddenWatchesCheck.remove();
    // A popover is attached with a parent but is not one of that widget's ordinary children, so
    // GTK expects it to be unparented by hand before the parent goes away.
    if (menu) {
        menu->unparent();
    }
}

void FolderBrowserPanel::Private::buildLayout()
{
    root.add_css_class("folder-browser");
    // As an overlay child the panel sits at the leading edge and takes the full height; its width
    // comes from the size request that attach sets.
    root.set_halign(Gtk::Align::START);
    root.set_valign(Gtk::Align::FILL);
    // Setting this explicitly matters even though false is the default: the column below expands,
    // and GTK passes a child's expand flag up to any ancestor that has not set its own.
    root.set_hexpand(false);
    root.append(column);
    root.append(divider);
    column.set_hexpand(true);
    column.append(header);
}

void FolderBrowserPanel::Private::buildHeader()
{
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
    headerField.signal_activate().connect(sigc::mem_fun(*this, &Private::onHeaderFieldActivated));
    auto headerKeys = Gtk::EventControllerKey::create();
    // The false connects the handler ahead of the default one, so its return value can mark a key
    // as handled and keep it from going further.
    headerKeys->signal_key_pressed().connect(sigc::mem_fun(*this, &Private::onHeaderFieldKeyPressed), false);
    headerField.add_controller(headerKeys);
    auto headerFocus = Gtk::EventControllerFocus::create();
    headerFocus->signal_leave().connect(sigc::mem_fun(*this, &Private::onHeaderFieldFocusLeft));
    headerField.add_controller(headerFocus);
    // The header's own item menu: the root folder.
    auto headerMenu = Gtk::GestureClick::create();
    headerMenu->set_button(GDK_BUTTON_SECONDARY);
    headerMenu->signal_pressed().connect(sigc::mem_fun(*this, &Private::onMenuPressed));
    headerMenu->signal_released().connect(sigc::mem_fun(*this, &Private::onHeaderMenuReleased));
    header.add_controller(headerMenu);
    // A left click on the header opens the Parent Folders menu once it is let go there, as the chevron does.
    auto headerClick = Gtk::GestureClick::create();
    headerClick->set_button(GDK_BUTTON_PRIMARY);
    headerClick->signal_pressed().connect(sigc::mem_fun(*this, &Private::onHeaderPressed));
    headerClick->signal_released().connect(sigc::mem_fun(*this, &Private::onHeaderReleased));
    // GTK emits stopped when a press lasts too long or moves too far to count as a click. The
    // press state has to be ended there too, not only on release.
    headerClick->signal_stopped().connect(sigc::mem_fun(*this, &Private::onHeaderClickStopped));
    header.add_controller(headerClick);
    for (auto [button, icon, label, help] :
         {std::tuple{&parentButton, "pan-down-symbolic", "Parent Folders", "Choose or open a folder"},
          std::tuple{&backButton, "go-previous-symbolic", "Back", "Go back to the previous folder"}}) {
        button->set_icon_name(icon);
        button->set_has_frame(false);
        button->set_tooltip_text(help);
        // The button shows only an icon, so a screen reader needs this label. The C function takes
        // a variable list of property and value pairs, which the -1 ends.
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label, -1);
        header.append(*button);
    }
    backButton.set_sensitive(false);
    parentButton.signal_clicked().connect(sigc::mem_fun(*this, &Private::showParentFolders));
    backButton.signal_clicked().connect(sigc::mem_fun(*this, &Private::onBackClicked));
}

void FolderBrowserPanel::Private::buildList()
{
    // The first false makes the model hand out tree rows instead of the store's own items, which
    // gives handlers access to depth and expansion. The second leaves folders collapsed until they
    // are opened, so a deep tree is not read in one go.
    treeModel = Gtk::TreeListModel::create(rootStore, sigc::mem_fun(*this, &Private::childModel), false, false);
    // A folder collapsed, or gone with its parent's re-read, is watched no longer.
    treeModel->signal_items_changed().connect(sigc::mem_fun(*this, &Private::onTreeItemsChanged));
    selection = Gtk::SingleSelection::create(treeModel);
    // By default a single selection always picks a row by itself. With autoselect off and
    // unselecting allowed, filling or re-reading the list can leave nothing selected.
    selection->set_autoselect(false);
    selection->set_can_unselect(true);
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect(sigc::mem_fun(*this, &Private::onRowSetup));
    factory->signal_bind().connect(sigc::mem_fun(*this, &Private::onRowBind));
    factory->signal_unbind().connect(sigc::mem_fun(*this, &Private::onRowUnbind));
    list.set_model(selection);
    list.set_factory(factory);
    list.add_css_class("navigation-sidebar");
    gtk_accessible_update_property(GTK_ACCESSIBLE(list.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Folder Contents", -1);
    // Every press in the list comes here first, before its row and before the list's own double-click handling.
    auto presses = Gtk::GestureClick::create();
    presses->set_button(0);
    presses->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The lambda holds a plain pointer on purpose: a counted reference to the gesture, stored in
    // the gesture's own signal, would keep it alive forever. The list owns the controller, so the
    // pointer is valid whenever the signal runs. The drop target and the divider's drag follow the
    // same pattern.
    presses->signal_pressed().connect(
        [this, presses = presses.get()](int, double, double) { onListPressCaptured(*presses); });
    list.add_controller(presses);
    auto keysFirst = Gtk::EventControllerKey::create();
    keysFirst->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keysFirst->signal_key_pressed().connect(sigc::mem_fun(*this, &Private::onListKeyCaptured), false);
    list.add_controller(keysFirst);
    list.signal_activate().connect(sigc::mem_fun(*this, &Private::onListActivated));
    // A second key controller, in the default bubble phase: it hears only the keys that neither
    // the capturing controller above nor a widget deeper in the list has consumed.
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(sigc::mem_fun(*this, &Private::onListKeyPressed), false);
    list.add_controller(keys);
    auto scrolling = Gtk::EventControllerScroll::create();
    scrolling->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    scrolling->signal_scroll().connect(sigc::mem_fun(*this, &Private::onListScrolled), false);
    list.add_controller(scrolling);
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect(sigc::mem_fun(*this, &Private::onListMotion));
    motion->signal_leave().connect(sigc::mem_fun(*this, &Private::cancelPendingInlineRename));
    list.add_controller(motion);
    auto drop = Gtk::DropTarget::create(GDK_TYPE_FILE_LIST, Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    // One lambda serves both entering and moving, since the answer depends only on the point. What
    // it returns is the action offered there, so it has to be worked out anew as the pointer
    // passes from row to row.
    auto hover = [this, drop = drop.get()](double x, double y) { return onDropHover(*drop, x, y); };
    drop->signal_enter().connect(hover, false);
    drop->signal_motion().connect(hover, false);
    drop->signal_leave().connect(sigc::mem_fun(*this, &Private::onDropLeft));
    drop->signal_drop().connect([this, drop = drop.get()](const Glib::ValueBase &value, double x,
                                                          double y) { return onDropped(*drop, value, x, y); },
                                false);
    list.add_controller(drop);
    auto background = Gtk::GestureClick::create();
    background->set_button(GDK_BUTTON_SECONDARY);
    background->signal_pressed().connect(sigc::mem_fun(*this, &Private::onMenuPressed));
    background->signal_released().connect(sigc::mem_fun(*this, &Private::onListMenuReleased));
    list.add_controller(background);

    scroller.set_child(list);
    scroller.set_vexpand(true);
    // Without horizontal scrolling the list's minimum width becomes the scroller's own, so a row
    // that cannot shrink would push the panel wider than its set width.
    scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    // The message lies over the scroller instead of beside it, so showing or hiding it does not
    // move the list. The overlay is managed: the column owns it once it is appended.
    auto *listArea = Gtk::make_managed<Gtk::Overlay>();
    listArea->set_child(scroller);
    unavailableLabel.set_wrap(true);
    unavailableLabel.add_css_class("dim-label");
    unavailableLabel.set_valign(Gtk::Align::START);
    unavailableLabel.set_margin(8);
    unavailableLabel.set_visible(false);
    listArea->add_overlay(unavailableLabel);
    column.append(*listArea);
}

// The divider along the trailing edge changes the width of the whole tab group's browser.
void FolderBrowserPanel::Private::buildDivider()
{
    // Six pixels are the whole area that can be grabbed; the -1 leaves the height to the layout.
    divider.set_size_request(6, -1);
    divider.set_cursor(Gdk::Cursor::create("col-resize"));
    auto drag = Gtk::GestureDrag::create();
    drag->signal_drag_begin().connect(sigc::mem_fun(*this, &Private::onResizeBegin));
    drag->signal_drag_update().connect(
        [this, drag = drag.get()](double offsetX, double offsetY) { onResizeUpdate(*drag, offsetX, offsetY); });
    drag->signal_drag_end().connect(sigc::mem_fun(*this, &Private::onResizeEnd));
    divider.add_controller(drag);
}

void FolderBrowserPanel::Private::buildActions()
{
    addEntryAction("open", &Private::openFromMenu);
    addEntryAction("rename", &Private::renameFromMenu);
    addURLAction("duplicate", &Private::duplicate);
    addURLAction("trash", &Private::requestMoveToTrash);
    addURLAction("copyPath", &Private::copyPath);
    addURLAction("showInFileManager", &Private::revealInFileManager);
    addURLAction("showInfo", &Private::showInfoInFileManager);
    addEntryAction("newFolder", &Private::newFolderIn);
    addEntryAction("newFile", &Private::newFileIn);
    actions->add_action("openChooser", sigc::mem_fun(*this, &Private::openChooser));
    actions->add_action("openFolderChooser", sigc::mem_fun(*this, &Private::openFolderChooser));
    // The parameter type is part of the action: a menu item must carry a string target here, and a
    // 32-bit integer for "back" below, or GIO will not activate it.
    auto go = Gio::SimpleAction::create("goto", Glib::VARIANT_TYPE_STRING);
    go->signal_activate().connect(sigc::mem_fun(*this, &Private::onGoTo));
    actions->add_action(go);
    auto back = Gio::SimpleAction::create("back", Glib::VARIANT_TYPE_INT32);
    back->signal_activate().connect(sigc::mem_fun(*this, &Private::onGoBackTo));
    actions->add_action(back);
    // The group's name is the prefix menu items use, as in "browser.rename". It resolves for
    // widgets below the root, so a menu has to be parented somewhere inside the panel.
    root.insert_action_group("browser", actions);
}

void FolderBrowserPanel::Private::addEntryAction(const char *name, void (Private::*run)(std::shared_ptr<Entry>))
{
    // The entry is looked up when the action runs, not when it is added. It is held weakly, so if
    // a re-read has replaced it meanwhile the handler receives a null pointer and must cope with
    // that.
    actions->add_action(name, [this, run] { (this->*run)(menuEntry.lock()); });
}

void FolderBrowserPanel::Private::addURLAction(const char *name, void (Private::*run)(const Path &))
{
    // Unlike the entry actions, these work from a path and do nothing when none is set, so their
    // handlers can rely on a value.
    actions->add_action(name, [this, run] {
        if (menuURL) {
            (this->*run)(*menuURL);
        }
    });
}

// ---- Resizing ----

// The divider moves with the width it sets, so the gesture's own offsets (in the divider's place at each event)
// would lag the pointer: the pointer is followed in the host's place, which stays where it is.
void FolderBrowserPanel::Private::onResizeBegin(double x, double y)
{
    // Cleared first, so that when there is no host or the point cannot be translated, the updates
    // of this drag find no start width and return early.
    resizeStartWidth.reset();
    double hostX = 0, hostY = 0;
    if (host && divider.translate_coordinates(*host, x, y, hostX, hostY)) {
        resizeStartWidth = root.get_width();
        resizeStartX = hostX;
    }
}

void FolderBrowserPanel::Private::onResizeUpdate(Gtk::GestureDrag &drag, double offsetX, double offsetY)
{
    double startX = 0, startY = 0, hostX = 0, hostY = 0;
    // The start point plus the offset is the pointer's present place within the divider.
    // Translating it to the host takes out the divider's own movement since the drag began.
    if (!resizeStartWidth || !parent || !host || !drag.get_start_point(startX, startY) ||
        !divider.translate_coordinates(*host, startX + offsetX, startY + offsetY, hostX, hostY)) {
        return;
    }
    // The change is measured from the start of the drag, not from the last event, so rounding does
    // not add up. With a start width of 240 and a start at host x 238, a pointer at 268 gives 240
    // + (268 - 238) = 270, to which the width rule is then applied.
    const double next = visibleWidth(*resizeStartWidth + (hostX - resizeStartX), host->get_width());
    // The width is not stored here. The owner is told of it, and attach is where a width is taken
    // over and applied; an unchanged result is not reported, which spares needless layouts.
    if (next != this->width && this->panel.changeWidth) {
        this->panel.changeWidth(next, *parent);
    }
}

void FolderBrowserPanel::Private::onResizeEnd(double, double)
{
    resizeStartWidth.reset();
}

// ---- FolderBrowserPanel ----

double FolderBrowserPanel::visibleWidth(double preferred, double available)
{
    return FolderBrowserGeometry::visibleWidth(preferred, available);
}

FolderBrowserPanel::FolderBrowserPanel()
    : d(std::make_unique<Private>(*this))
{
    // The shortened address serves as an id: the attach and detach events carry the same one, so
    // the log lines of one panel can be matched.
    Log::event("windowSidebarCreated", {{"panel", std::to_string(reinterpret_cast<uintptr_t>(this) % 100000)}});
}

FolderBrowserPanel::~FolderBrowserPanel()
{
    // The body runs before Private is destroyed, so the host lets go of the root widget while that
    // widget still exists.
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

// May be called again for the same window, in which case only the width and the root read are
// renewed. For another window the same widgets move over, and the state tied to the old window is
// dropped.
void FolderBrowserPanel::attach(platform::Window &window, double preferredWidth)
{
    auto *host = dynamic_cast<Gtk::Overlay *>(window.contentView());
    // Only an overlay can carry the panel. With any other content the panel is taken off its
    // present window too, so it does not stay behind on the old one.
    if (!host) {
        detach();
        return;
    }
    const bool parentChanges = d->parent != &window || d->host != host;
    if (parentChanges) {
        d->transferSelection.reset();
        // A GTK widget has one parent at a time, so the old overlay must release the root before
        // the new one takes it.
        if (d->host) {
            d->host->remove_overlay(d->root);
        }
        d->endInlineRename(std::nullopt, false);
    }
    // Before its first layout the host reports a width of 0, so the window's frame stands in for
    // it; otherwise the width rule would be given no room at all.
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
        // Holds the number of frames seen and the list's last y. It is shared because the callback
        // must keep both from one frame to the next; -1 stands for no earlier position.
        auto previous = std::make_shared<std::pair<int, double>>(0, -1.0);
        d->root.add_tick_callback([this, alive, previous](const Glib::RefPtr<Gdk::FrameClock> &) {
            // Returning false removes the callback. It ends here when the panel is gone or has
            // been taken off its overlay before the layout settled.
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
            // For example, y values of 0, 46 and 46 settle on the third frame, provided the list
            // has a height. If the place never holds still, the sixtieth frame is logged as it is,
            // so the callback cannot run on forever.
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
    // Makes a repeated call do nothing, which matters because both the destructor and attach may
    // call this on a panel that is already off its window.
    if (!d->parent) {
        return;
    }
    // Unfinished steps belong to the window being left: carried over, they could select or edit a
    // row in the next one. The folder, the history and the cached tree are kept.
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
    // The first that exists wins: the pinned folder, the active file's parent, the folder already
    // shown, then Documents. With nothing pinned and /work/a/b.txt active, the root is /work/a;
    // with neither, a panel that has a folder stays where it is.
    Path root = pinned ? *pinned : active ? active->parent_path() : d->folder ? *d->folder : documentsFolder();
    if (d->activeFileRename) {
        // These are copies, so both names stay valid after the reset below.
        const auto [previous, current] = *d->activeFileRename;
        const bool selected = d->windowIsSelected();
        std::error_code ignored;
        // After an in-place rename the caller may still report the old name. Say notes.txt became
        // plan.txt: a call with notes.txt, while the panel already has plan.txt and notes.txt is
        // gone from disk, is out of date and would undo the rename here. A failed existence check
        // counts as gone, since this overload returns false instead of throwing.
        if (selected && d->folder && root == *d->folder && active && *active == previous && d->activeFile &&
            *d->activeFile == current && !std::filesystem::exists(previous, ignored)) {
            return;
        }
        // The record survives a call that brings the new name, so an old one arriving after it is
        // still caught. Another file, no file or an unselected window ends it.
        if (!selected || !active || *active != current) {
            d->activeFileRename.reset();
        }
    }
    d->setFolder(root, active, pinnedFolder.has_value());
}

void FolderBrowserPanel::refreshCachedFolders(const std::set<Path> &folders)
{
    const auto weakAlive = d->liveness.token();
    // The result comes back later, hence the token. Folders that were never read are skipped by
    // the tree, so naming one costs nothing.
    d->tree.refreshCachedFolders(folders, [this, weakAlive](const FolderTree::Applied &result) {
        if (weakAlive) {
            d->applied(result, false);
        }
    });
}

void FolderBrowserPanel::updateAfterRename(const Path &from, const Path &to)
{
    // Taken before anything changes, because the tree and the root are altered below and the old
    // path could no longer be found from the selection.
    const std::optional<Path> selected = d->selectedItemURL();
    const Path oldParent = from.parent_path();
    const Path newParent = to.parent_path();
    bool inPlace = false;
    // Only a rename within one folder can be done in place; with different parents this is a move,
    // and the re-reads at the end must show it.
    if (oldParent == newParent) {
        size_t before = 0, after = 0;
        // Looked up under the old path, which stops matching once the tree is updated. The same
        // object lives on under the new name and is used below to find its row.
        auto entry = d->tree.cachedEntry(from);
        if (entry && d->inlineRename && d->inlineRename->entry.lock() == entry) {
            d->endInlineRename(std::nullopt, false);
        }
        inPlace = d->tree.updateCachedFile(from, to, oldParent, &before, &after);
        if (inPlace) {
            if (auto parentEntry = d->tree.cachedFolder(oldParent)) {
                // The renamed file may have moved to another sorted position, so the list's store
                // has to be brought into the tree's new order.
                d->syncStore(parentEntry);
            }
            // The entry object is unchanged, so its row is relabelled by hand. There is no view
            // when no row currently shows the entry.
            if (Private::RowView *view = entry ? d->rowView(entry) : nullptr) {
                view->label.set_text(entry->file.name);
            }
        }
    }
    // Must come before the active file is mapped to its new name, since it compares with the old
    // one. setFolder uses this pair to recognise a late report of the old name.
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
        // The root moves along when it is the renamed folder or lies inside it: renaming /work/a
        // to /work/b turns a root of /work/a/src into /work/b/src. Otherwise it stays as it was.
        const Path newRoot = pathAfterBrowserRename(oldRoot, from, to).value_or(oldRoot);
        d->setFolder(newRoot, mappedActive, d->isRootPinned);
        if (!inPlace && selected) {
            if (auto mapped = pathAfterBrowserRename(*selected, from, to)) {
                // Without an in-place update the renamed row appears only after a read, so the
                // selection is noted by its old and new paths, together with the folder whose read
                // should bring it: the new parent, or the new root if the root itself moved.
                d->renamedSelection =
                    Private::RenamedSelection{*selected, *mapped, newRoot == oldRoot ? newParent : newRoot};
            }
        }
        d->readRootAfterDisplay();
    }
    // A move changes both folders, one losing the item and the other gaining it. For a plain
    // rename the set holds the two equal paths as one, so the folder is read once.
    refreshCachedFolders({oldParent, newParent});
}

void FolderBrowserPanel::updateAfterTrash(const Path &url)
{
    // Standardizing drops a trailing separator first: the parent of "/work/a/" would otherwise
    // come out as "/work/a" instead of "/work".
    const Path parent = standardized(url).parent_path();
    // Asks whether the root lies in the trashed item, not the reverse. If /work/a is trashed while
    // /work/a/src is shown, the root is gone as well and the owner is asked to move to /work;
    // trashing something below the root needs only the re-read.
    if (d->folder && isInside(*d->folder, url) && d->parent && changeFolder) {
        changeFolder(parent, *d->parent);
    }
    refreshCachedFolders({parent});
}

bool FolderBrowserPanel::canCreateItem() const
{
    // A root whose read failed, a creation still running or an open alert each rules out a new
    // item, as does a tree whose root has been cleared.
    return d->parent && d->isVisible() && d->tree.rootEntry() && !d->rootReadFailed && !d->creatingItem &&
           platform::Alert::visibleAlerts().empty();
}

void FolderBrowserPanel::newFolder()
{
    // No entry is passed, because this command does not come from a row's menu.
    d->createItem(NewItem::folder, nullptr);
}

} // namespace quorvel
