#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/KeyEvent.h"
#include "Platform/Observers.h"

namespace quorvel::platform {

class Menu;
class Responder;

// One entry of a menu: a command (title, action, key equivalent, target and argument), a separator, or the
// carrier of a submenu. Plain data that renderers mirror; every change is reported to the menu that holds it.
// Main thread only.
class MenuItem
{
public:
    enum class State : uint8_t
    {
        off,
        on,
    };

    // The key equivalent is one character ("" for none); an upper-case letter also asks for Shift. The modifier
    // mask starts as Command alone.
    explicit MenuItem(std::string title = {}, std::string action = {}, std::string keyEquivalent = {});
    MenuItem(const MenuItem &) = delete;
    MenuItem &operator=(const MenuItem &) = delete;

    static std::shared_ptr<MenuItem> separatorItem();

    bool isSeparatorItem() const { return m_separator; }

    // Unique for the life of the process; renderers name their actions by it.
    uint64_t identifier() const { return m_identifier; }

    const std::string &title() const { return m_title; }

    void setTitle(const std::string &title);

    // The selector-like name of the command ("saveDocument:"); empty for none.
    const std::string &action() const { return m_action; }

    const std::string &keyEquivalent() const { return m_keyEquivalent; }

    KeyModifiers keyEquivalentModifierMask() const { return m_modifierMask; }

    void setKeyEquivalentModifierMask(KeyModifiers mask);

    // What a key event must carry to match: the mask, with Shift added for an upper-case key equivalent.
    KeyModifiers requiredModifiers() const;
    // The key equivalent's character, lower-cased (0 without one).
    char32_t keyCharacter() const;
    bool matches(const KeyEvent &event) const;

    // Null: the action travels along the responder chain. Not owned.
    Responder *target() const { return m_target; }

    void setTarget(Responder *target) { m_target = target; }

    int64_t tag() const { return m_tag; }

    void setTag(int64_t tag) { m_tag = tag; }

    // The command's argument; empty when there is none. Commands read it with std::any_cast and do nothing when
    // it is of another type.
    const std::any &representedObject() const { return m_representedObject; }

    void setRepresentedObject(std::any object) { m_representedObject = std::move(object); }

    State state() const { return m_state; }

    void setState(State state);

    bool isEnabled() const { return m_enabled; }

    void setEnabled(bool enabled);

    bool isHidden() const { return m_hidden; }

    void setHidden(bool hidden);

    // Shown in place of the item before it while the extra modifiers are held (a menu that cannot do that
    // shows both).
    bool isAlternate() const { return m_alternate; }

    void setAlternate(bool alternate);

    const std::shared_ptr<Menu> &submenu() const { return m_submenu; }

    void setSubmenu(std::shared_ptr<Menu> submenu);

    // The menu that holds the item; null while it is in none.
    Menu *menu() const { return m_menu; }

private:
    friend class Menu;

    void changed();

    uint64_t m_identifier;
    std::string m_title;
    std::string m_action;
    std::string m_keyEquivalent;
    KeyModifiers m_modifierMask = KeyModifiers::command;
    Responder *m_target = nullptr;
    int64_t m_tag = 0;
    std::any m_representedObject;
    State m_state = State::off;
    bool m_enabled = true;
    bool m_hidden = false;
    bool m_alternate = false;
    bool m_separator = false;
    std::shared_ptr<Menu> m_submenu;
    Menu *m_menu = nullptr;
};

// Asked just before its menu is shown and before a key equivalent of the menu is used.
class MenuDelegate
{
public:
    virtual ~MenuDelegate() = default;
    virtual void menuNeedsUpdate(Menu &menu) = 0;
};

// An ordered list of items with a title. A menu that enables its items automatically asks each item's target
// (its own, or the one the responder chain finds for its action) whether it can act now. Main thread only.
class Menu
{
public:
    explicit Menu(std::string title = {});
    ~Menu();
    Menu(const Menu &) = delete;
    Menu &operator=(const Menu &) = delete;

    const std::string &title() const { return m_title; }

    void setTitle(const std::string &title);

    const std::vector<std::shared_ptr<MenuItem>> &items() const { return m_items; }

    size_t numberOfItems() const { return m_items.size(); }

    void addItem(std::shared_ptr<MenuItem> item);
    std::shared_ptr<MenuItem> addItem(const std::string &title, const std::string &action,
                                      const std::string &keyEquivalent);
    void insertItem(std::shared_ptr<MenuItem> item, size_t index);
    void removeItem(const MenuItem &item);
    void removeAllItems();
    // The item's position, or -1 when it is not in this menu.
    int64_t indexOfItem(const MenuItem *item) const;
    std::shared_ptr<MenuItem> itemWithTitle(std::string_view title) const;
    // The first item with `action`, null when there is none.
    std::shared_ptr<MenuItem> itemWithAction(std::string_view action) const;

    MenuDelegate *delegate() const { return m_delegate; }

    void setDelegate(MenuDelegate *delegate) { m_delegate = delegate; }

    bool autoenablesItems() const { return m_autoenablesItems; }

    void setAutoenablesItems(bool value) { m_autoenablesItems = value; }

    // Before the menu is shown or one of its key equivalents is used: the delegate brings the items up to date,
    // then, when the menu enables its items automatically, every command item is validated.
    void update();
    // As update(), for this menu and every submenu below it.
    void updateRecursively();

    // The first item, depth first in menu order, whose key equivalent matches; null for none.
    std::shared_ptr<MenuItem> itemMatching(const KeyEvent &event) const;

    // Called after any change of the menu's own items or of their fields (not of submenus' items).
    Observation observeChanges(std::function<void()> observer) { return m_observers.add(std::move(observer)); }

private:
    friend class MenuItem;

    void adopt(MenuItem &item);
    void release(MenuItem &item);
    void changed();

    std::string m_title;
    std::vector<std::shared_ptr<MenuItem>> m_items;
    MenuDelegate *m_delegate = nullptr;
    bool m_autoenablesItems = true;
    Observers<> m_observers;
};

// The application's main menu and its windows menu (the menu the window list is appended to when it opens).
namespace MainMenu {

std::shared_ptr<Menu> menu();
void setMenu(std::shared_ptr<Menu> menu);
Observation observeMenu(std::function<void()> observer);

Menu *windowsMenu();
void setWindowsMenu(std::shared_ptr<Menu> menu);

// A menu is about to open: it and its submenus are updated (the windows menu also gets the window list).
void menuWillOpen(Menu &menu);

// Finds the item whose key equivalent matches, updates its menu, and sends its action when it is enabled.
// True when an enabled item took the key.
bool performKeyEquivalent(const KeyEvent &event);

// Sends the item's action to its target or along the responder chain (a menu choice).
void performItem(MenuItem &item);

} // namespace MainMenu

} // namespace quorvel::platform
