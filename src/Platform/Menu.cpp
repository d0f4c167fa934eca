/*
 * Models menus as a tree of items, keeps their enabled state current and sends the chosen item's
 * action along the responder chain. A menu shares ownership of its items, while each item points
 * back to its menu with a plain pointer that has to be cleared when the two part. Changes travel
 * from an item to its menu and on to that menu's observers. The MainMenu part holds the
 * process-wide menu bar and turns menu openings and key presses into updates and actions.
 */
#include "Platform/Menu.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "Platform/AsciiCase.h"
#include "Platform/Log.h"
#include "Platform/Responder.h"
#include "Platform/Window.h"

namespace quorvel::platform {

namespace {

// Atomic, so items created on different threads still get different identifiers.
std::atomic<uint64_t> s_nextItemIdentifier{1};

// The window list the windows menu shows after its own items: one item per window, marked by this tag.
constexpr int64_t windowListTag = -0x57494e; // "WIN"

} // namespace

// ---- MenuItem ----

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : m_identifier(s_nextItemIdentifier++)
    , m_title(std::move(title))
    , m_action(std::move(action))
    , m_keyEquivalent(std::move(keyEquivalent))
{}

// Sets the fields directly, as no menu is there to be told yet. Menu::update() passes over
// separators, so they stay disabled.
std::shared_ptr<MenuItem> MenuItem::separatorItem()
{
    auto item = std::make_shared<MenuItem>();
    item->m_separator = true;
    item->m_enabled = false;
    return item;
}

// Tells only the menu that directly holds the item; a change inside a submenu is not passed on to
// the parent menu's observers. An item outside a menu tells nobody.
void MenuItem::changed()
{
    if (m_menu) {
        m_menu->changed();
    }
}

void MenuItem::setTitle(const std::string &title)
{
    if (title != m_title) {
        m_title = title;
        changed();
    }
}

void MenuItem::setKeyEquivalentModifierMask(KeyModifiers mask)
{
    if (mask != m_modifierMask) {
        m_modifierMask = mask;
        changed();
    }
}

// An uppercase letter implies shift: "S" needs the mask plus shift, "s" the mask alone. The cast
// is needed because std::isupper is undefined for negative char values.
KeyModifiers MenuItem::requiredModifiers() const
{
    const bool upper = m_keyEquivalent.size() == 1 && std::isupper(static_cast<unsigned char>(m_keyEquivalent[0]));
    return upper ? m_modifierMask | KeyModifiers::shift : m_modifierMask;
}

// Zero means that the item has no usable key. The size is counted in bytes, so an empty equivalent
// and a multi-byte UTF-8 character both give zero.
char32_t MenuItem::keyCharacter() const
{
    if (m_keyEquivalent.size() != 1) {
        return 0;
    }
    return static_cast<char32_t>(static_cast<unsigned char>(asciiLowercase(m_keyEquivalent[0])));
}

// The letter is compared in lowercase: "S" matches an event with key 's' whose modifiers equal the
// mask plus shift. Whether the item is enabled or hidden is not considered here.
bool MenuItem::matches(const KeyEvent &event) const
{
    const char32_t key = keyCharacter();
    return key != 0 && event.key == key && event.modifiers == requiredModifiers();
}

void MenuItem::setState(State state)
{
    if (state != m_state) {
        m_state = state;
        changed();
    }
}

// Menu::update() calls this for its items on each pass, so the comparison keeps an update that
// changes nothing from notifying the observers.
void MenuItem::setEnabled(bool enabled)
{
    if (enabled != m_enabled) {
        m_enabled = enabled;
        changed();
    }
}

void MenuItem::setHidden(bool hidden)
{
    if (hidden != m_hidden) {
        m_hidden = hidden;
        changed();
    }
}

void MenuItem::setAlternate(bool alternate)
{
    if (alternate != m_alternate) {
        m_alternate = alternate;
        changed();
    }
}

// Notifies even when the same submenu is set again, unlike the setters that compare first.
void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu)
{
    m_submenu = std::move(submenu);
    changed();
}

// ---- Menu ----

Menu::Menu(std::string title)
    : m_title(std::move(title))
{}

// Items can outlive the menu when others share them; clearing the pointer keeps their later
// changes from reaching a destroyed menu.
Menu::~Menu()
{
    for (const auto &item : m_items) {
        item->m_menu = nullptr;
    }
}

void Menu::setTitle(const std::string &title)
{
    if (title != m_title) {
        m_title = title;
        changed();
    }
}

// Keeps an item in at most one menu by taking it out of its former one. That removal clears
// m_menu, so the new pointer must be set afterwards.
void Menu::adopt(MenuItem &item)
{
    if (item.m_menu && item.m_menu != this) {
        item.m_menu->removeItem(item);
    }
    item.m_menu = this;
}

void Menu::release(MenuItem &item)
{
    item.m_menu = nullptr;
}

void Menu::addItem(std::shared_ptr<MenuItem> item)
{
    insertItem(std::move(item), m_items.size());
}

std::shared_ptr<MenuItem> Menu::addItem(const std::string &title, const std::string &action,
                                        const std::string &keyEquivalent)
{
    auto item = std::make_shared<MenuItem>(title, action, keyEquivalent);
    addItem(item);
    return item;
}

// A null item is ignored and an index past the end appends: index 9 in a menu of three items
// becomes 3. The caller's shared pointer keeps the item alive while adopt() removes it from
// another menu.
void Menu::insertItem(std::shared_ptr<MenuItem> item, size_t index)
{
    if (!item) {
        return;
    }
    adopt(*item);
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_items.size())), std::move(item));
    changed();
}

void Menu::removeItem(const MenuItem &item)
{
    const auto found =
        std::find_if(m_items.begin(), m_items.end(), [&](const auto &each) { return each.get() == &item; });
    if (found == m_items.end()) {
        return;
    }
    auto kept = *found; // the item may be owned only by this menu
    m_items.erase(found);
    release(*kept);
    changed();
}

// The items are detached first and the observers told once at the end, so they see an empty menu.
// A menu that is already empty notifies nobody.
void Menu::removeAllItems()
{
    if (m_items.empty()) {
        return;
    }
    auto items = std::move(m_items);
    m_items.clear();
    for (const auto &item : items) {
        release(*item);
    }
    changed();
}

int64_t Menu::indexOfItem(const MenuItem *item) const
{
    for (size_t index = 0; index < m_items.size(); ++index) {
        if (m_items[index].get() == item) {
            return static_cast<int64_t>(index);
        }
    }
    return -1;
}

// Looks at this menu only, not at submenus, and returns the first of several equal titles.
std::shared_ptr<MenuItem> Menu::itemWithTitle(std::string_view title) const
{
    for (const auto &item : m_items) {
        if (item->title() == title) {
            return item;
        }
    }
    return nullptr;
}

std::shared_ptr<MenuItem> Menu::itemWithAction(std::string_view action) const
{
    for (const auto &item : m_items) {
        // The check for an empty action keeps separators and plain items from being found when the
        // requested action is empty.
        if (!item->action().empty() && item->action() == action) {
            return item;
        }
    }
    return nullptr;
}

void Menu::changed()
{
    m_observers.notify();
}

// The delegate goes first, so that items it adds or replaces are validated in the same pass.
void Menu::update()
{
    if (m_delegate) {
        m_delegate->menuNeedsUpdate(*this);
    }
    if (!m_autoenablesItems) {
        return;
    }
    // Works on a copy, because delegate or validation code may edit the menu; the copy keeps both
    // the iteration and the items valid.
    const auto items = m_items;
    for (const auto &item : items) {
        if (item->isSeparatorItem()) {
            continue;
        }
        // An item with a submenu is enabled without asking the responder chain, whatever the state
        // of the items below it.
        item->setEnabled(item->submenu() ? true : ResponderChain::validate(*item));
    }
}

void Menu::updateRecursively()
{
    update();
    // Copied after update(), so submenus the delegate has just added are visited too.
    const auto items = m_items;
    for (const auto &item : items) {
        if (item->submenu()) {
            item->submenu()->updateRecursively();
        }
    }
}

// Searches depth first in menu order and returns the first match, so an earlier submenu wins over
// a later item on this level. Nothing is updated during the search.
std::shared_ptr<MenuItem> Menu::itemMatching(const KeyEvent &event) const
{
    for (const auto &item : m_items) {
        if (item->matches(event)) {
            return item;
        }
        if (item->submenu()) {
            if (auto found = item->submenu()->itemMatching(event)) {
                return found;
            }
        }
    }
    return nullptr;
}

// ---- The main menu ----

namespace MainMenu {

namespace {

struct Shared
{
    std::shared_ptr<Menu> menu;
    std::shared_ptr<Menu> windowsMenu;
    Observers<> observers;
};

Shared &shared()
{
    static Shared instance;
    return instance;
}

// Brings the window an item of the window list names to the front. The item carries the window's number, not the
// window, which may close while the menu is open.
class WindowListResponder final : public Responder
{
public:
    bool respondsToAction(std::string_view action) const override { return action == "makeKeyAndOrderFront:"; }

    void performAction(std::string_view, MenuItem *sender) override
    {
        // The pointer form of any_cast gives null when the object is not exactly an int. The loop
        // then runs over an empty list, so the number is never dereferenced.
        const auto *number = sender ? std::any_cast<int>(&sender->representedObject()) : nullptr;
        for (Window *window : number ? WindowSystem::shared().windows() : std::vector<Window *>{}) {
            if (window->number() == *number && !window->isClosed()) {
                window->makeKeyAndOrderFront();
                return;
            }
        }
    }
};

// The windows menu ends with a list of the open windows, rebuilt each time it opens.
void updateWindowList(Menu &menu)
{
    // A copy, since removeItem() changes the menu's own list during the loop.
    const auto items = menu.items();
    for (const auto &item : items) {
        if (item->tag() == windowListTag) {
            menu.removeItem(*item);
        }
    }
    auto &system = WindowSystem::shared();
    bool first = true;
    for (Window *window : system.windows()) {
        if (!window->isOrderedIn() && !window->isMiniaturized()) {
            continue;
        }
        // The separator is added only once a window qualifies, so a menu without listed windows
        // does not end in a line. It carries the tag as well, so the next rebuild removes it with
        // the rest.
        if (first) {
            auto separator = MenuItem::separatorItem();
            separator->setTag(windowListTag);
            menu.addItem(separator);
            first = false;
        }
        // Static because the items refer to it by address and remain in the menu after this
        // function returns.
        static WindowListResponder windowList;
        auto item = std::make_shared<MenuItem>(window->title(), "makeKeyAndOrderFront:");
        item->setTag(windowListTag);
        item->setTarget(&windowList);
        item->setRepresentedObject(window->number());
        item->setState(window == system.keyWindow() ? MenuItem::State::on : MenuItem::State::off);
        menu.addItem(item);
    }
}

} // namespace

std::shared_ptr<Menu> menu()
{
    return shared().menu;
}

// Stores the menu before notifying, so an observer that calls menu() gets the new one.
void setMenu(std::shared_ptr<Menu> menu)
{
    shared().menu = std::move(menu);
    shared().observers.notify();
}

Observation observeMenu(std::function<void()> observer)
{
    return shared().observers.add(std::move(observer));
}

Menu *windowsMenu()
{
    return shared().windowsMenu.get();
}

void setWindowsMenu(std::shared_ptr<Menu> menu)
{
    shared().windowsMenu = std::move(menu);
}

// The window list is rebuilt first, so the recursive update validates the new entries too. The
// list is refreshed only when the windows menu itself is passed in, not when a parent of it is.
void menuWillOpen(Menu &menu)
{
    if (&menu == windowsMenu()) {
        updateWindowList(menu);
    }
    menu.updateRecursively();
}

// Returns true once the item has been performed, even if no responder answered its action, since
// performItem() reports that only in the log. False leaves the key press to the caller.
bool performKeyEquivalent(const KeyEvent &event)
{
    auto root = shared().menu;
    if (!root) {
        return false;
    }
    auto item = root->itemMatching(event);
    if (!item) {
        return false;
    }
    // The item's menu is brought up to date as if it opened, so its delegate's rules and the validation of this
    // item decide; only this item is validated in a menu that enables automatically.
    Menu *menu = item->menu();
    if (menu) {
        if (MenuDelegate *delegate = menu->delegate()) {
            delegate->menuNeedsUpdate(*menu);
        }
        if (menu->autoenablesItems()) {
            item->setEnabled(ResponderChain::validate(*item));
        }
    }
    // The delegate may have removed the item or moved it elsewhere, in which case its menu no
    // longer equals the one remembered above and the key is not handled.
    if (!item->isEnabled() || item->menu() != menu) {
        return false;
    }
    performItem(*item);
    return true;
}

void performItem(MenuItem &item)
{
    if (item.action().empty()) {
        return;
    }
    // Keep the item alive while its action runs: a dynamic menu may drop it meanwhile.
    std::shared_ptr<MenuItem> kept;
    if (Menu *menu = item.menu()) {
        const auto index = menu->indexOfItem(&item);
        if (index >= 0) {
            kept = menu->items()[static_cast<size_t>(index)];
        }
    }
    // Copied so that the log entries name the action that was sent, whatever the handler does to
    // the item.
    const std::string action = item.action();
    try {
        if (!ResponderChain::sendAction(action, item.target(), &item)) {
            Log::event("menuActionUnanswered", {{"action", action}});
        }
    } catch (const std::exception &error) {
        // A standard exception from a handler ends here as a log entry and does not reach the
        // caller.
        Log::error("menuActionFailed", [&] { return LogFields{{"action", action}, {"error", error.what()}}; });
    }
}

} // namespace MainMenu

} // namespace quorvel::platform
