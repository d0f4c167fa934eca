/*
 * Drives menus, key equivalents, the responder chain and the window menu without a display of real
 * menus. An action goes from a menu item or key event through ResponderChain, which picks the
 * first responder that answers it, and FakeResponder records what arrives. ResponderChain,
 * MainMenu and KeyDispatch keep static state shared by the tests, so each test registers its own
 * responders and menus first. The fixture clears the chain and the menus afterwards; a key monitor
 * has to be removed by the test that added it.
 */
#include "Platform/Menu.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ApplicationResponder.h"
#include "Platform/KeyEvent.h"
#include "Platform/Responder.h"
#include "Platform/Window.h"

namespace quorvel::platform {
namespace {

using Mods = KeyModifiers;

// A responder that answers a fixed set of actions, enables those in `enabled` and records what it performed.
class FakeResponder : public Responder
{
public:
    // The map's keys are the actions it answers and its values say whether each is enabled. An
    // action mapped to false is still answered, but its menu item is disabled.
    FakeResponder(std::string name, std::map<std::string, bool> actions)
        : m_name(std::move(name))
        , m_actions(std::move(actions))
    {}

    bool respondsToAction(std::string_view action) const override { return m_actions.count(std::string(action)); }

    void performAction(std::string_view action, MenuItem *) override
    {
        performed.push_back(m_name + ":" + std::string(action));
    }

    // at() throws for an action missing from the map, so validation may be asked only for actions
    // that respondsToAction accepts.
    bool validateMenuItem(MenuItem &item) override { return m_actions.at(item.action()); }

    std::vector<std::string> performed;

private:
    std::string m_name;
    std::map<std::string, bool> m_actions;
};

// A window delegate that also answers commands (as the document window controller does).
class RespondingDelegate
    : public WindowDelegate
    , public FakeResponder
{
public:
    using FakeResponder::FakeResponder;
};

class MenuTest : public ::testing::Test
{
protected:
    // Runs after the test body's locals are destroyed. The chain would otherwise keep pointers to
    // dead responders, and a callback that refers to dead windows, into the next test.
    ~MenuTest() override
    {
        ResponderChain::setApplicationResponders({});
        ResponderChain::setFocusResponders(nullptr);
        MainMenu::setMenu(nullptr);
        MainMenu::setWindowsMenu(nullptr);
    }
};

TEST_F(MenuTest, KeyEquivalentsMatchTheUnshiftedKeyAndExactlyTheirModifiers)
{
    struct Case
    {
        const char *key;
        Mods mask;
        KeyEvent event;
        bool matches;
    };

    // clang-format off
    const Case cases[] = {
        {"s",  Mods::command,                 {U's', Mods::command},                 true},
        {"s",  Mods::command,                 {U's', Mods::command | Mods::shift},   false},
        {"S",  Mods::command,                 {U's', Mods::command | Mods::shift},   true},   // capital asks for Shift
        {"S",  Mods::command,                 {U's', Mods::command},                 false},
        {"z",  Mods::command,                 {U'z', Mods::command, true},           true},   // repeats match too
        {"'",  Mods::command | Mods::shift,   {U'\'', Mods::command | Mods::shift},  true},   // Shift+' is still '
        {"'",  Mods::command,                 {U'\'', Mods::command | Mods::shift},  false},
        {";",  Mods::command,                 {U';', Mods::command},                 true},
        {"\\", Mods::command,                 {U'\\', Mods::command},                true},
        {"r",  Mods::command | Mods::option | Mods::control, {U'r', Mods::command | Mods::option | Mods::control}, true},
        {"r",  Mods::command | Mods::option | Mods::control, {U'r', Mods::command | Mods::option}, false},
        {"f",  Mods::command | Mods::shift,   {U'f', Mods::command},                 false},
        {"",   Mods::command,                 {0, Mods::command},                    false},  // no key equivalent
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("key '") + c.key + "' " + describe(c.mask) + " event " + describe(c.event.modifiers) +
                     static_cast<char>(c.event.key));
        MenuItem item("Item", "action:", c.key);
        // The mask is what the item states; a capital key adds Shift to it. "S" with command
        // therefore needs command and shift in the event, while "s" with the same mask refuses
        // that event.
        item.setKeyEquivalentModifierMask(c.mask);
        EXPECT_EQ(item.matches(c.event), c.matches);
    }
}

TEST_F(MenuTest, TheResponderChainGoesFromTheKeyWindowsFocusToTheApplication)
{
    FakeResponder focus("focus", {{"copy:", true}});
    // "copy:" is also answered by the focus and "save:" also by the application, so the lookups
    // below show that the nearer responder wins.
    RespondingDelegate controller("controller", {{"copy:", true}, {"save:", true}});
    FakeResponder application("application", {{"save:", false}, {"quit:", true}});
    Window key, main;
    key.setDelegate(&controller);
    main.makeKeyAndOrderFront();
    // Ordered front last, so this window is the key window and `main` is not.
    key.makeKeyAndOrderFront();
    ResponderChain::setFocusResponders([&](Window &window) {
        return &window == &key ? std::vector<Responder *>{&focus} : std::vector<Responder *>{};
    });
    ResponderChain::setApplicationResponders({&application});

    // The order is focus, key window, its delegate, application. The other window is open too but
    // has no place in the chain.
    EXPECT_EQ(ResponderChain::responders(), (std::vector<Responder *>{&focus, &key, &controller, &application}));
    EXPECT_EQ(ResponderChain::targetForAction("copy:"), &focus);
    EXPECT_EQ(ResponderChain::targetForAction("save:"), &controller);
    // No fake answers "performClose:"; the window itself does.
    EXPECT_EQ(ResponderChain::targetForAction("performClose:"), &key);
    EXPECT_EQ(ResponderChain::targetForAction("quit:"), &application);
    EXPECT_EQ(ResponderChain::targetForAction("unknown:"), nullptr);

    // A named target that does not answer the action takes nothing; the chain is not asked instead.
    EXPECT_FALSE(ResponderChain::sendAction("quit:", &focus, nullptr));
    // A null target means a search along the chain. It stops at the focus, so the controller,
    // which also answers "copy:", gets nothing.
    EXPECT_TRUE(ResponderChain::sendAction("copy:", nullptr, nullptr));
    EXPECT_EQ(focus.performed, std::vector<std::string>{"focus:copy:"});

    // With the delegate detached, destroying the window at the end of the test cannot reach the
    // controller.
    key.setDelegate(nullptr);
}

TEST_F(MenuTest, AutomaticEnablingAsksTheTargetOrTheResponderThatWouldReceiveTheAction)
{
    FakeResponder application("application", {{"enabled:", true}, {"refused:", false}});
    FakeResponder explicitTarget("target", {{"mine:", true}});
    ResponderChain::setApplicationResponders({&application});
    Menu menu("Menu");
    auto enabled = menu.addItem("Enabled", "enabled:", "");
    auto refused = menu.addItem("Refused", "refused:", "");
    auto nobody = menu.addItem("Nobody", "nobody:", "");
    auto noAction = menu.addItem("No action", "", "");
    auto mine = menu.addItem("Mine", "mine:", "");
    mine->setTarget(&explicitTarget);
    auto notMine = menu.addItem("Not mine", "enabled:", ""); // its target does not answer the action
    notMine->setTarget(&explicitTarget);
    auto carrier = menu.addItem("Submenu", "", "");
    carrier->setSubmenu(std::make_shared<Menu>("Submenu"));
    for (const auto &item : menu.items()) {
        // Flipped before update(), so a state that addItem happened to set right is not taken for
        // the work of update().
        item->setEnabled(!item->isEnabled());
    }
    menu.update();
    EXPECT_TRUE(enabled->isEnabled());
    EXPECT_FALSE(refused->isEnabled());
    EXPECT_FALSE(nobody->isEnabled());
    EXPECT_FALSE(noAction->isEnabled());
    EXPECT_TRUE(mine->isEnabled());
    EXPECT_FALSE(notMine->isEnabled());
    // Like `noAction` it has no action, but its submenu keeps it enabled.
    EXPECT_TRUE(carrier->isEnabled());

    // A menu that does not enable automatically keeps what its delegate set.
    menu.setAutoenablesItems(false);
    // The responder would refuse this item, so it stays enabled only if update() no longer asks.
    refused->setEnabled(true);
    menu.update();
    EXPECT_TRUE(refused->isEnabled());
}

TEST_F(MenuTest, KeyDispatchRunsMonitorsFirstThenEnabledKeyEquivalentsAndLeavesPlainTypingAlone)
{
    FakeResponder application("application", {{"save:", true}, {"print:", false}});
    ResponderChain::setApplicationResponders({&application});
    auto root = std::make_shared<Menu>();
    auto file = std::make_shared<Menu>("File");
    root->addItem("File", "", "")->setSubmenu(file);
    file->addItem("Save", "save:", "s");
    file->addItem("Print", "print:", "p");
    auto plain = file->addItem("Plain", "save:", "x");
    // Without a modifier this item would match a plain 'x', so the last cases show that such a key
    // is stopped before the menus are searched.
    plain->setKeyEquivalentModifierMask(Mods::none);
    MainMenu::setMenu(root);
    std::vector<KeyEvent> monitored;
    // Returning true consumes the event, so the menus never see command-m. Other keys are recorded
    // and passed on.
    const uint64_t monitor = KeyDispatch::addLocalMonitor([&](const KeyEvent &event) {
        monitored.push_back(event);
        return event.key == U'm';
    });

    struct Case
    {
        KeyEvent event;
        bool consumed;
        // A running total over the cases, not a count for each one: Save raises it from 0 to 1 and
        // the later cases leave it there.
        size_t performed;
    };

    const Case cases[] = {
        {{U'm', Mods::command}, true, 0},  // the monitor takes it
        {{U's', Mods::command}, true, 1},  // Save
        {{U'p', Mods::command}, false, 1}, // Print is disabled: the key passes on
        {{U'q', Mods::command}, false, 1}, // nothing has it
        {{U'x', Mods::none}, false, 1},    // plain typing never reaches monitors or key equivalents
        {{U'x', Mods::shift}, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(describe(c.event.modifiers) + static_cast<char>(c.event.key));
        EXPECT_EQ(KeyDispatch::dispatch(c.event), c.consumed);
        EXPECT_EQ(application.performed.size(), c.performed);
    }
    // The m, s, p and q events; the two 'x' events were not shown to the monitor.
    EXPECT_EQ(monitored.size(), 4u);
    // The monitor refers to the local `monitored` and the fixture does not remove it, so it has to
    // go before this scope ends.
    KeyDispatch::removeLocalMonitor(monitor);
}

TEST_F(MenuTest, TheWindowsMenuListsTheWindowsWithTheKeyWindowChecked)
{
    auto menu = std::make_shared<Menu>("Window");
    menu->addItem("Minimize", "performMiniaturize:", "m");
    MainMenu::setWindowsMenu(menu);
    // `hidden` is never ordered front, and it is missing from the expected list.
    Window first, second, hidden;
    first.setTitle("first.txt");
    second.setTitle("second.txt");
    first.makeKeyAndOrderFront();
    second.makeKeyAndOrderFront();
    // Opening appends a separator and the open windows after the menu's own items. The second
    // window was brought forward last, so it carries the check mark.
    MainMenu::menuWillOpen(*menu);
    std::vector<std::string> titles;
    for (const auto &item : menu->items()) {
        titles.push_back(item->isSeparatorItem() ? "-"
                                                 : item->title() + (item->state() == MenuItem::State::on ? "*" : ""));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Minimize", "-", "first.txt", "second.txt*"}));
    // Choosing a window's item brings it to the front; opening again rebuilds the list.
    MainMenu::performItem(*menu->items()[2]);
    // Index 2 is "first.txt", after "Minimize" and the separator.
    EXPECT_TRUE(first.isKeyWindow());
    second.close();
    MainMenu::menuWillOpen(*menu);
    // "Minimize", the separator and "first.txt": the old window entries are replaced, not added
    // to.
    EXPECT_EQ(menu->numberOfItems(), 3u);
}

TEST_F(MenuTest, TheApplicationHidesShowsAndBringsItsWindowsToTheFront)
{
    int terminated = 0;
    // Termination goes to this callback, so the test can count it without ending the process.
    ApplicationResponder application([&] { ++terminated; });
    Window a, b;
    a.makeKeyAndOrderFront();
    b.makeKeyAndOrderFront();
    EXPECT_FALSE(application.respondsToAction("hideOtherApplications:"));
    application.performAction("hide:", nullptr);
    // Hiding is done by miniaturizing the windows, and unhiding reverses it.
    EXPECT_TRUE(a.isMiniaturized() && b.isMiniaturized());
    application.performAction("unhideAllApplications:", nullptr);
    EXPECT_FALSE(a.isMiniaturized() || b.isMiniaturized());
    application.performAction("terminate:", nullptr);
    EXPECT_EQ(terminated, 1);
}

} // namespace
} // namespace quorvel::platform
