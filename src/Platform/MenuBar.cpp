/*
 * Renders the main menu as GTK's menu bar and hands key presses to the application's key dispatch
 * before GTK's widgets get them. The renderer keeps one GIO model per submenu and one application
 * action per command row; a change in a menu marks its entry dirty, and an idle callback, or the
 * opening of a menu, brings models and actions in line. Choosing a row activates its action, which
 * performs the item from the main loop. Each attached window carries a record of held keys and of
 * its last focus outside the bar, used to spot repeats and to give the focus back. install() has
 * to run before makeMenuBar() for the bar to have a model.
 */
#include "Platform/MenuBar.h"

#include <map>
#include <memory>
#include <set>

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/popovermenubar.h>

#include "Platform/GLibPtr.h"
#include "Platform/Log.h"
#include "Platform/Menu.h"
#include "Platform/SignalHandler.h"

namespace quorvel::platform::MenuBar {

namespace {

// Each underscore is doubled, so "save_as" becomes "save__as" and the menu shows a single plain
// underscore.
std::string escapedLabel(const std::string &title)
{
    // GTK reads an underscore as a mnemonic marker.
    std::string label;
    label.reserve(title.size());
    for (char c : title) {
        label += c;
        if (c == '_') {
            label += '_';
        }
    }
    return label;
}

// The bare name under which the action is added to the application: item 7 gives "mi-7". Menu rows
// refer to it with the "app." prefix, which fill() puts in front.
std::string itemActionName(const MenuItem &item)
{
    return "mi-" + std::to_string(item.identifier());
}

// What decides the shape of a rendered menu: its visible items with their titles, keys and submenus. Enabled
// state and check marks travel through the actions and need no new model.
std::string signature(const Menu &menu)
{
    // Two equal texts mean that fill() can keep the rows it has, so a property that changes a row
    // without going through its action has to be part of this text.
    std::string text;
    for (const auto &item : menu.items()) {
        if (item->isHidden()) {
            continue;
        }
        text += std::to_string(item->identifier());
        text += item->isSeparatorItem() ? "|-" : "|" + item->title();
        text += "|" + item->keyEquivalent() + std::to_string(static_cast<int>(item->keyEquivalentModifierMask()));
        // For a submenu the enabled state does count: fill() renders an enabled one as a real
        // submenu and a disabled one as a plain row, so switching it has to change the text from
        // "|>" to "|x".
        text += item->submenu() ? (item->isEnabled() ? "|>" : "|x") : "|.";
        text += '\n';
    }
    return text;
}

// Per application window: the keys that are down (to tell repeats), the last press seen (WebKit hands keys
// its page left alone back to the window a second time) and the focus to give back when a menu closes.
struct WindowKeys
{
    // Holds hardware key codes, not key values: the release of a key then finds its entry even
    // when Shift went up or down in between.
    std::set<guint> pressed;
    guint32 lastTime = 0;
    guint lastKeycode = 0;
    // A weak reference, since the widget may be destroyed while a menu is open; it then reads as
    // null. GLib requires it to be initialised before use and cleared before its memory goes,
    // which the constructor and destructor do.
    GWeakRef lastFocus{};
    bool menuBarHooked = false;

    WindowKeys() { g_weak_ref_init(&lastFocus, nullptr); }

    ~WindowKeys() { g_weak_ref_clear(&lastFocus); }
};

const char *const windowKeysKey = "quorvel-window-keys";

// Creates the record on first use and ties it to the window object, whose destruction deletes it.
// Callers keep no ownership.
WindowKeys &windowKeys(GtkWidget *window)
{
    auto *keys = static_cast<WindowKeys *>(g_object_get_data(G_OBJECT(window), windowKeysKey));
    if (!keys) {
        keys = new WindowKeys;
        g_object_set_data_full(G_OBJECT(window), windowKeysKey, keys,
                               [](gpointer data) { delete static_cast<WindowKeys *>(data); });
    }
    return *keys;
}

// Depth-first search, returning the first bar found. Null is a normal answer, for a window without
// a bar or one whose bar has not been built yet.
GtkWidget *findMenuBar(GtkWidget *widget)
{
    if (GTK_IS_POPOVER_MENU_BAR(widget)) {
        return widget;
    }
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget *found = findMenuBar(child)) {
            return found;
        }
    }
    return nullptr;
}

// A widget counts as inside itself. Null on either side gives false, so in a window without a bar
// any focus widget counts as outside it.
bool isInside(GtkWidget *widget, GtkWidget *ancestor)
{
    return widget && ancestor && (widget == ancestor || gtk_widget_is_ancestor(widget, ancestor));
}

// Runs the application's key dispatch before any widget of `window`, or of one of its open menus, sees the key.
gboolean onKeyPressed(GtkEventControllerKey *controller, guint, guint keycode, GdkModifierType, gpointer data)
{
    // The window is passed as data because the controller may sit on a menu's popover: presses in
    // either place share the window's one record.
    auto *window = static_cast<GtkWidget *>(data);
    GdkEvent *event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    if (!event) {
        return FALSE;
    }
    WindowKeys &keys = windowKeys(window);
    const guint32 time = gdk_event_get_time(event);
    // Time 0 means the event has no timestamp, so it can't prove a duplicate. Otherwise the same
    // time and key code, say 5000 and 38 twice, mark a press already dispatched; FALSE lets it
    // travel on to the widgets without running a command twice.
    if (time != 0 && time == keys.lastTime && keycode == keys.lastKeycode) {
        return FALSE; // the same press again
    }
    keys.lastTime = time;
    keys.lastKeycode = keycode;
    // The insertion fails when the key is already down: the first press gives repeat = false, and
    // further ones before the release give true.
    const bool repeat = !keys.pressed.insert(keycode).second;
    bool consumed = false;
    // An exception must not unwind through GTK's C code. After a failure consumed stays false, and
    // the key goes on to the widgets.
    try {
        consumed = KeyDispatch::dispatch(keyEvent(event, repeat));
    } catch (const std::exception &error) {
        Log::error("keyDispatchFailed", [&] { return LogFields{{"error", error.what()}}; });
    }
    // GTK sees nothing of a consumed key, so the menu it was pressed in has to be closed here. For
    // the window's own controller the widget is no popover and nothing closes.
    if (consumed) {
        GtkWidget *widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        if (GTK_IS_POPOVER(widget)) {
            gtk_popover_popdown(GTK_POPOVER(widget));
        }
    }
    return consumed;
}

void onKeyReleased(GtkEventControllerKey *, guint, guint keycode, GdkModifierType, gpointer data)
{
    windowKeys(static_cast<GtkWidget *>(data)).pressed.erase(keycode);
}

void addController(GtkWidget *widget, GtkWidget *window)
{
    GtkEventController *controller = gtk_event_controller_key_new();
    // The capture phase runs from the window down towards the focus widget, so the handlers come
    // before those of the focused widget, a text field for example.
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    // The controller goes with `widget`, which is the window or inside it.
    SignalHandler::connectForEmitterLifetime(controller, "key-pressed", G_CALLBACK(onKeyPressed), window);
    SignalHandler::connectForEmitterLifetime(controller, "key-released", G_CALLBACK(onKeyReleased), window);
    // The widget takes over the reference to the controller, so nothing is released here.
    gtk_widget_add_controller(widget, controller);
}

// Gives the keyboard focus back to the widget that had it before the menu bar took it, unless a menu of the bar
// is open or the focus has moved elsewhere meanwhile.
void restoreFocus(GtkWidget *window)
{
    GtkWidget *bar = findMenuBar(window);
    GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(window));
    // A missing focus is treated like one in the bar, and both are repaired. A focus elsewhere is
    // the user's newer choice and stays.
    if (!bar || (focus && !isInside(focus, bar))) {
        return;
    }
    // The menus are popovers two levels down: the bar holds items, and each item holds its
    // popover. When the user moves from one menu to the next, the first one's closing leads here
    // while the second is visible, and the focus must stay with that one.
    for (GtkWidget *item = gtk_widget_get_first_child(bar); item; item = gtk_widget_get_next_sibling(item)) {
        for (GtkWidget *child = gtk_widget_get_first_child(item); child; child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child)) {
                return;
            }
        }
    }
    const GObjectPtr<GtkWidget> previous(static_cast<GtkWidget *>(g_weak_ref_get(&windowKeys(window).lastFocus)));
    // The remembered widget may have left this window since it was recorded, so its root is
    // checked before it is given the focus.
    if (previous && gtk_widget_get_root(previous.get()) == GTK_ROOT(window)) {
        gtk_widget_grab_focus(previous.get());
    }
}

// Later on the main loop: GTK moves the focus to the bar after a menu has gone.
void restoreFocusLater(GtkWidget *window)
{
    callOnIdle(retainGObject(window), restoreFocus, G_PRIORITY_DEFAULT);
}

// The menu bar of an application window exists once the window is realized: its menus get the key controller
// too, and closing a menu, or leaving the bar with the pointer, gives the keyboard focus back to where it was (GTK
// leaves it in the bar).
void hookMenuBar(GtkWidget *window)
{
    WindowKeys &keys = windowKeys(window);
    // Reached from realize, from map and directly from attachWindow(); the flag keeps a second
    // pass from adding controllers and handlers twice.
    if (keys.menuBarHooked) {
        return;
    }
    GtkWidget *bar = findMenuBar(window);
    // The flag is still unset here, so a later realize or map tries again once there is a bar.
    if (!bar) {
        return;
    }
    keys.menuBarHooked = true;
    for (GtkWidget *item = gtk_widget_get_first_child(bar); item; item = gtk_widget_get_next_sibling(item)) {
        // The bar's items never take the keyboard focus themselves (GTK gives it to an item the pointer merely
        // passes over): typing stays in the text while the pointer rests on the bar. Their menus still do.
        gtk_widget_set_focusable(item, FALSE);
        for (GtkWidget *child = gtk_widget_get_first_child(item); child; child = gtk_widget_get_next_sibling(child)) {
            if (!GTK_IS_POPOVER(child)) {
                continue;
            }
            addController(child, window);
            SignalHandler::connectForEmitterLifetime(child, "notify::visible",
                                                     G_CALLBACK(+[](GObject *popover, GParamSpec *, gpointer data) {
                                                         // The signal comes on showing as well as on hiding;
                                                         // only a menu that has gone calls for the focus to
                                                         // return.
                                                         if (!gtk_widget_get_visible(GTK_WIDGET(popover))) {
                                                             restoreFocusLater(static_cast<GtkWidget *>(data));
                                                         }
                                                     }),
                                                     window);
        }
    }
    // Leaving the bar on the way into an open menu also ends up in restoreFocus(), which then
    // finds the visible popover and does nothing.
    GtkEventController *motion = gtk_event_controller_motion_new();
    SignalHandler::connectForEmitterLifetime(motion, "leave",
                                             G_CALLBACK(+[](GtkEventControllerMotion *, gpointer data) {
                                                 restoreFocusLater(static_cast<GtkWidget *>(data));
                                             }),
                                             window);
    gtk_widget_add_controller(bar, motion);
}

void attachWindow(GtkWidget *window)
{
    // A window can arrive both through install() and through addKeyController(). The mark, any
    // non-null value, makes the second attachment do nothing.
    if (g_object_get_data(G_OBJECT(window), "quorvel-menu-keys")) {
        return;
    }
    g_object_set_data(G_OBJECT(window), "quorvel-menu-keys", GINT_TO_POINTER(1));
    if (GTK_IS_APPLICATION_WINDOW(window)) {
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    }
    addController(window, window);
    // Only a focus outside the bar is recorded. When the bar or one of its menus takes the focus,
    // or it becomes null, lastFocus keeps the widget that had it before.
    SignalHandler::connectForEmitterLifetime(window, "notify::focus-widget",
                                             G_CALLBACK(+[](GObject *object, GParamSpec *, gpointer) {
                                                 auto *root = GTK_WIDGET(object);
                                                 GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(root));
                                                 if (focus && !isInside(focus, findMenuBar(root))) {
                                                     g_weak_ref_set(&windowKeys(root).lastFocus, focus);
                                                 }
                                             }),
                                             nullptr);
    SignalHandler::connectForEmitterLifetime(window, "realize",
                                             G_CALLBACK(+[](GtkWidget *widget, gpointer) { hookMenuBar(widget); }),
                                             nullptr, G_CONNECT_AFTER);
    SignalHandler::connectForEmitterLifetime(
        window, "map", G_CALLBACK(+[](GtkWidget *widget, gpointer) { hookMenuBar(widget); }), nullptr, G_CONNECT_AFTER);
    // An already realized window won't send realize again just for this handler, so its bar is
    // hooked at once.
    if (gtk_widget_get_realized(window)) {
        hookMenuBar(window);
    }
}

// Mirrors the main menu into GMenu models and application actions.
class Renderer
{
public:
    explicit Renderer(Gtk::Application &application)
        : m_application(application)
        , m_root(Gio::Menu::create())
    {
        // The application gets this one model for good: rebuildRoot() empties and refills it, and
        // the bar follows without being given another.
        m_application.set_menubar(m_root);
        m_menuObservation = MainMenu::observeMenu([this] { rebuildRoot(); });
        rebuildRoot();
    }

    const Glib::RefPtr<Gio::Menu> &root() const { return m_root; }

private:
    // What has been rendered for one menu: its model, the signature the rows were last built from,
    // and the items whose actions this menu registered. fill() compares the last two with the
    // menu's present state.
    struct Rendered
    {
        Glib::RefPtr<Gio::Menu> model;
        std::string signature;
        std::set<uint64_t> itemIDs;
        Observation observation;
        bool dirty = true;
    };

    struct ItemAction
    {
        Glib::RefPtr<Gio::SimpleAction> action;
        std::weak_ptr<MenuItem> item;
        // Fixed when the action is created, since a GIO action can't gain or lose its state later;
        // syncAction() replaces the action when this no longer fits.
        bool stateful = false;
    };

    void rebuildRoot()
    {
        m_root->remove_all();
        // The entries refer to menus by address, so they go before m_heldMenus, which may be the
        // last owner of the old menu tree.
        m_rendered.clear();
        for (const auto &[name, action] : m_openActions) {
            m_application.remove_action(name);
        }
        m_openActions.clear();
        m_heldMenus.clear();
        auto menu = MainMenu::menu();
        if (!menu) {
            return;
        }
        m_heldMenus.push_back(menu);
        for (const auto &item : menu->items()) {
            // The bar has room only for menus, so a top-level item without a submenu gets no
            // entry.
            if (!item->submenu() || item->isHidden()) {
                continue;
            }
            // The label is the submenu's own title, not the item's as in the rows that fill()
            // makes.
            auto entry = Gio::MenuItem::create(escapedLabel(item->submenu()->title()), render(*item->submenu()));
            entry->set_attribute_value("submenu-action",
                                       Glib::Variant<Glib::ustring>::create("app." + openAction(item)));
            m_root->append_item(entry);
        }
        syncDirty();
    }

    // A top-level menu's item gets a stateful action that GTK changes when the menu opens or closes: the menu is
    // brought up to date as it opens, before its first frame.
    std::string openAction(const std::shared_ptr<MenuItem> &item)
    {
        const std::string name = "menu-open-" + std::to_string(item->identifier());
        auto found = m_openActions.find(name);
        if (found == m_openActions.end()) {
            auto action = Gio::SimpleAction::create_bool(name, false);
            Gio::SimpleAction *raw = action.get();
            std::weak_ptr<Menu> weakMenu = item->submenu();
            // With a handler on this signal GIO no longer changes the state itself, so set_state()
            // has to be called. The raw pointer avoids a cycle in which the action would own a
            // handler that owns the action.
            action->signal_change_state().connect([this, raw, weakMenu](const Glib::VariantBase &value) {
                raw->set_state(value);
                const bool open = Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get();
                if (!open) {
                    return;
                }
                // The weak pointer keeps the handler from prolonging the menu's life; once the
                // menu is gone, opening does nothing.
                if (auto menu = weakMenu.lock()) {
                    try {
                        MainMenu::menuWillOpen(*menu);
                    } catch (const std::exception &error) {
                        Log::error("menuUpdateFailed", [&] { return LogFields{{"error", error.what()}}; });
                    }
                    // The update may have marked menus dirty and scheduled an idle sync, which
                    // would come too late for the first frame, so they are synced now. This also
                    // runs after an exception, to show what had changed until then.
                    syncDirty();
                }
            });
            m_application.add_action(action);
            found = m_openActions.emplace(name, action).first;
        }
        return name;
    }

    Glib::RefPtr<Gio::Menu> render(Menu &menu)
    {
        // A menu is rendered once, and further requests get the same model, which stays in place
        // while its rows change.
        auto found = m_rendered.find(&menu);
        if (found != m_rendered.end()) {
            return found->second.model;
        }
        // The entry is in the table before fill() runs, because fill() calls render() for
        // submenus. Those calls may add entries, but a std::map keeps references to existing
        // elements valid.
        Rendered &rendered = m_rendered[&menu];
        rendered.model = Gio::Menu::create();
        rendered.observation = menu.observeChanges([this, &menu] { markDirty(menu); });
        fill(menu, rendered);
        return rendered.model;
    }

    void markDirty(Menu &menu)
    {
        auto found = m_rendered.find(&menu);
        if (found == m_rendered.end()) {
            return;
        }
        found->second.dirty = true;
        // Changes are gathered: ten new titles set in one go schedule a single idle callback and
        // lead to one fill() of the menu.
        if (!m_syncScheduled) {
            m_syncScheduled = true;
            Glib::signal_idle().connect_once([this] {
                // Cleared before the sync, so that a change made during it can schedule another.
                m_syncScheduled = false;
                syncDirty();
            });
        }
    }

    void syncDirty()
    {
        // A sync may render new submenus (and so grow the table): walk a copy of the keys.
        std::vector<Menu *> menus;
        for (const auto &[menu, rendered] : m_rendered) {
            if (rendered.dirty) {
                menus.push_back(const_cast<Menu *>(menu));
            }
        }
        for (Menu *menu : menus) {
            auto found = m_rendered.find(menu);
            if (found != m_rendered.end()) {
                fill(*menu, found->second);
            }
        }
    }

    // Actions are synced on each call, but rows are rebuilt only when the signature differs.
    // Setting a check mark thus replaces an action and leaves the rows alone, while a new title
    // rebuilds them.
    void fill(Menu &menu, Rendered &rendered)
    {
        rendered.dirty = false;
        const std::string shape = signature(menu);
        std::set<uint64_t> ids;
        for (const auto &item : menu.items()) {
            // A submenu that cannot open shows as a disabled row of its own.
            if (!item->isSeparatorItem() && !item->isHidden() && (!item->submenu() || !item->isEnabled())) {
                ids.insert(item->identifier());
                syncAction(item);
            }
        }
        // Drops the actions of items that were removed, hidden or turned into a submenu that can
        // open. With 3 and 4 registered before and only 3 now, the action of 4 goes.
        for (uint64_t id : rendered.itemIDs) {
            if (!ids.count(id)) {
                removeAction(id);
            }
        }
        rendered.itemIDs = ids;
        if (shape == rendered.signature) {
            return;
        }
        rendered.signature = shape;
        // The model is emptied rather than replaced, because the parent's entry and GTK hold on to
        // this object.
        rendered.model->remove_all();
        Glib::RefPtr<Gio::Menu> section;
        for (const auto &item : menu.items()) {
            if (item->isHidden()) {
                continue;
            }
            if (item->isSeparatorItem()) {
                // A separator only ends the current section; the next visible item starts a new
                // one. The list A, separator, separator, B gives two sections, and leading or
                // trailing separators leave no empty ones.
                section.reset();
                continue;
            }
            if (!section) {
                section = Gio::Menu::create();
                rendered.model->append_section(section);
            }
            Glib::RefPtr<Gio::MenuItem> entry;
            // A disabled submenu takes the other branch and gets a command row, whose action
            // syncAction() has disabled.
            if (item->submenu() && item->isEnabled()) {
                entry = Gio::MenuItem::create(escapedLabel(item->title()), render(*item->submenu()));
            } else {
                entry = Gio::MenuItem::create(escapedLabel(item->title()), "app." + itemActionName(*item));
                if (auto accel = acceleratorLabel(*item)) {
                    entry->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(*accel));
                }
            }
            section->append_item(entry);
        }
    }

    void syncAction(const std::shared_ptr<MenuItem> &item)
    {
        const std::string name = itemActionName(*item);
        // A check mark shows only for an item that is on: the action is stateful exactly then.
        const bool stateful = item->state() == MenuItem::State::on;
        auto found = m_actions.find(item->identifier());
        // When an item goes from off to on, the stored action is stateless and no longer fits. It
        // is removed and the code below creates a stateful one under the same name, so existing
        // rows still find it.
        if (found != m_actions.end() && found->second.stateful != stateful) {
            m_application.remove_action(name);
            m_actions.erase(found);
            found = m_actions.end();
        }
        if (found == m_actions.end()) {
            auto action = stateful ? Gio::SimpleAction::create_bool(name, true) : Gio::SimpleAction::create(name);
            std::weak_ptr<MenuItem> weak = item;
            action->signal_activate().connect([weak](const Glib::VariantBase &) {
                // After the menu has closed and given the focus back.
                Glib::signal_idle().connect_once([weak] {
                    // The item may have been destroyed between the click and this idle callback;
                    // the choice is then dropped.
                    if (auto target = weak.lock()) {
                        MainMenu::performItem(*target);
                    }
                });
            });
            m_application.add_action(action);
            found = m_actions.emplace(item->identifier(), ItemAction{action, item, stateful}).first;
        }
        // An item without an action name has nothing to send and shows as disabled, whatever its
        // own flag says.
        found->second.action->set_enabled(item->isEnabled() && !item->action().empty());
    }

    // Works from the identifier alone, because the item itself may no longer exist. The name is
    // read from the action before the entry is erased.
    void removeAction(uint64_t id)
    {
        auto found = m_actions.find(id);
        if (found == m_actions.end()) {
            return;
        }
        m_application.remove_action(found->second.action->get_name());
        m_actions.erase(found);
    }

    Gtk::Application &m_application;
    Glib::RefPtr<Gio::Menu> m_root;
    // Keeps the main menu, and through it the items and submenus it holds, alive while m_rendered
    // refers to menus by address. Declared before that table, it is destroyed after it.
    std::vector<std::shared_ptr<Menu>> m_heldMenus;
    std::map<const Menu *, Rendered> m_rendered;
    std::map<uint64_t, ItemAction> m_actions;
    std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> m_openActions;
    Observation m_menuObservation;
    bool m_syncScheduled = false;
};

// Holds null until install() creates the renderer; makeMenuBar() tests for that.
std::unique_ptr<Renderer> &renderer()
{
    static std::unique_ptr<Renderer> instance;
    return instance;
}

} // namespace

// Builds GTK's accelerator notation. The key equivalent "S" with the default mask has the
// character "s" and requires Command and Shift, which gives "<Control><Shift>s"; a comma gives
// "<Control>comma". Without a key, or a name for it, there is no label.
std::optional<std::string> acceleratorLabel(const MenuItem &item)
{
    const char32_t key = item.keyCharacter();
    if (key == 0) {
        return std::nullopt;
    }
    const KeyModifiers modifiers = item.requiredModifiers();
    std::string label;
    // The pairs of modifiers here have to match those in keyEvent(), or a menu would show a
    // shortcut other than the one that works.
    if (contains(modifiers, KeyModifiers::command)) {
        label += "<Control>";
    }
    if (contains(modifiers, KeyModifiers::option)) {
        label += "<Alt>";
    }
    if (contains(modifiers, KeyModifiers::control)) {
        label += "<Super>";
    }
    if (contains(modifiers, KeyModifiers::shift)) {
        label += "<Shift>";
    }
    // GDK names no keyval for the Tab character.
    const char *name = key == U'\t' ? "Tab" : gdk_keyval_name(gdk_unicode_to_keyval(static_cast<guint32>(key)));
    if (!name) {
        return std::nullopt;
    }
    return label + name;
}

KeyEvent keyEvent(GdkEvent *event, bool isRepeat)
{
    KeyEvent result;
    result.isRepeat = isRepeat;
    const auto state = gdk_event_get_modifier_state(event);
    if (state & GDK_CONTROL_MASK) {
        result.modifiers = result.modifiers | KeyModifiers::command;
    }
    if (state & GDK_ALT_MASK) {
        result.modifiers = result.modifiers | KeyModifiers::option;
    }
    if (state & GDK_SUPER_MASK) {
        result.modifiers = result.modifiers | KeyModifiers::control;
    }
    if (state & GDK_SHIFT_MASK) {
        result.modifiers = result.modifiers | KeyModifiers::shift;
    }
    // The key's character without Shift, Caps Lock or any level: the same character whatever the modifiers (a
    // shifted punctuation key still names its own key). A key that has no Latin character in the current layout
    // is looked up in the first layout, as shortcuts are on a non-Latin layout.
    GdkDisplay *display = gdk_event_get_display(event);
    const guint keycode = gdk_key_event_get_keycode(event);
    // Translates the physical key with no modifiers in the given layout; 0 means that the layout
    // has nothing for it.
    const auto unshifted = [&](guint layout) -> guint {
        guint keyval = 0;
        int effectiveLayout = 0;
        int level = 0;
        GdkModifierType consumed;
        if (!gdk_display_translate_key(display, keycode, static_cast<GdkModifierType>(0), static_cast<int>(layout),
                                       &keyval, &effectiveLayout, &level, &consumed)) {
            return 0;
        }
        return keyval;
    };
    guint keyval = unshifted(gdk_key_event_get_layout(event));
    if (keyval == 0) {
        // The event's own key value does reflect the modifiers, so it serves only when the
        // translation fails.
        keyval = gdk_key_event_get_keyval(event);
    }
    guint32 character = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
    // On a Cyrillic layout the key of Latin "c" may give U+0441, which is above 0x7f. If the first
    // layout has 0x63 there, the shortcut for "c" still matches. When the first layout has no
    // ASCII character either, the original one stays.
    if (character > 0x7f) {
        if (const guint latin = unshifted(0); latin != 0) {
            if (const guint32 first = gdk_keyval_to_unicode(gdk_keyval_to_lower(latin)); first != 0 && first <= 0x7f) {
                character = first;
            }
        }
    }
    result.key = character;
    return result;
}

void install(Gtk::Application &application)
{
    // The first call creates the renderer and so sets the menu bar model before any window is
    // attached; a later call keeps it.
    if (!renderer()) {
        renderer() = std::make_unique<Renderer>(application);
    }
    for (Gtk::Window *window : application.get_windows()) {
        attachWindow(GTK_WIDGET(window->gobj()));
    }
    // Windows added later are attached only when they are application windows; another kind needs
    // addKeyController().
    application.signal_window_added().connect([](Gtk::Window *window) {
        if (dynamic_cast<Gtk::ApplicationWindow *>(window)) {
            attachWindow(GTK_WIDGET(window->gobj()));
        }
    });
}

// Reads the record without creating one, so a window never attached gives null. The result isn't
// owned by the caller and is only good while the widget stays in the window.
Gtk::Widget *focusBeforeMenu(Gtk::Widget &window)
{
    auto *keys = static_cast<WindowKeys *>(g_object_get_data(G_OBJECT(window.gobj()), windowKeysKey));
    if (!keys) {
        return nullptr;
    }
    const GObjectPtr<GtkWidget> widget(static_cast<GtkWidget *>(g_weak_ref_get(&keys->lastFocus)));
    if (!widget) {
        return nullptr;
    }
    // The window keeps the widget alive while it is in it.
    const bool inWindow = gtk_widget_get_root(widget.get()) == GTK_ROOT(window.gobj());
    return inWindow ? Glib::wrap(widget.get()) : nullptr;
}

// Shares the renderer's root model, so the bar follows later menu changes. Before install() the
// model is null and the bar is empty. The widget is managed: the container it is put into owns it.
Gtk::Widget *makeMenuBar()
{
    Glib::RefPtr<Gio::MenuModel> model;
    if (renderer()) {
        model = renderer()->root();
    }
    return Gtk::make_managed<Gtk::PopoverMenuBar>(model);
}

void addKeyController(Gtk::Widget &window)
{
    attachWindow(window.gobj());
}

// Lets a window answer the quit shortcut alone: other keys return FALSE and reach its widgets. It
// neither uses the window's key record nor goes through the key dispatch.
void addQuitKeyController(Gtk::Widget &window)
{
    GtkEventController *controller = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    SignalHandler::connectForEmitterLifetime(
        controller, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey *keys, guint, guint, GdkModifierType, gpointer) -> gboolean {
            GdkEvent *event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(keys));
            const auto root = MainMenu::menu();
            if (!event || !root) {
                return FALSE;
            }
            const KeyEvent key = keyEvent(event, false);
            const auto item = root->itemMatching(key);
            // Only the first match in menu order is looked at; if that item has another action,
            // the key is left alone.
            if (!item || item->action() != "terminate:") {
                return FALSE;
            }
            // Searches again, updates the item's menu and sends the action. It returns false for a
            // disabled item, and the key then goes on to the widgets.
            return MainMenu::performKeyEquivalent(key);
        }),
        nullptr);
    gtk_widget_add_controller(window.gobj(), controller);
}

} // namespace quorvel::platform::MenuBar
