/*
 * Finds the object that answers a command, and offers key presses to monitors and the menu. The
 * responder chain is built afresh for every lookup, from the windows' current state and the two
 * installed sources, so nothing in it goes stale. sendAction and validate both search with
 * targetForAction, which keeps a menu item's enabling in step with where its action would go.
 */
#include "Platform/Responder.h"

#include <algorithm>

#include "Platform/DocumentBase.h"
#include "Platform/KeyEvent.h"
#include "Platform/Menu.h"
#include "Platform/Window.h"
#include "Platform/WindowController.h"

namespace quorvel::platform {

namespace ResponderChain {

namespace {

struct Shared
{
    FocusResponders focusResponders;
    std::vector<Responder *> applicationResponders;
};

Shared &shared()
{
    static Shared instance;
    return instance;
}

void appendWindow(std::vector<Responder *> &chain, Window &window)
{
    if (shared().focusResponders) {
        for (Responder *responder : shared().focusResponders(window)) {
            chain.push_back(responder);
        }
    }
    chain.push_back(&window);
    WindowDelegate *delegate = window.delegate();
    // A delegate joins the chain only when it is a Responder too. The cast of a null delegate
    // gives null, so such a window adds no owners.
    if (auto *responder = dynamic_cast<Responder *>(delegate)) {
        chain.push_back(responder);
    }
    if (auto *controller = dynamic_cast<WindowController *>(delegate)) {
        if (auto *document = dynamic_cast<Responder *>(controller->document())) {
            chain.push_back(document);
        }
    }
}

} // namespace

void setFocusResponders(FocusResponders lookup)
{
    shared().focusResponders = std::move(lookup);
}

void setApplicationResponders(std::vector<Responder *> responders)
{
    shared().applicationResponders = std::move(responders);
}

std::vector<Responder *> responders()
{
    std::vector<Responder *> chain;
    auto &system = WindowSystem::shared();
    Window *key = system.keyWindow();
    Window *main = system.mainWindow();
    if (key) {
        appendWindow(chain, *key);
    }
    // A window that is both key and main is asked once.
    if (main && main != key) {
        appendWindow(chain, *main);
    }
    for (Responder *responder : shared().applicationResponders) {
        if (responder) {
            chain.push_back(responder);
        }
    }
    return chain;
}

Responder *targetForAction(std::string_view action)
{
    if (action.empty()) {
        return nullptr;
    }
    for (Responder *responder : responders()) {
        if (responder->respondsToAction(action)) {
            return responder;
        }
    }
    return nullptr;
}

bool sendAction(std::string_view action, Responder *target, MenuItem *sender)
{
    // A target that refuses the action ends the search: the chain is asked only when no target is
    // named.
    Responder *receiver = target ? (target->respondsToAction(action) ? target : nullptr) : targetForAction(action);
    if (!receiver) {
        return false;
    }
    receiver->performAction(action, sender);
    return true;
}

bool validate(MenuItem &item)
{
    if (item.action().empty()) {
        return false;
    }
    Responder *target = item.target();
    if (target) {
        if (!target->respondsToAction(item.action())) {
            return false;
        }
    } else {
        target = targetForAction(item.action());
    }
    return target && target->validateMenuItem(item);
}

} // namespace ResponderChain

// ---- Keys ----

std::string describe(KeyModifiers modifiers)
{
    // Command reads as Ctrl, Option as Alt and Control as Super. Command with Shift gives
    // "Ctrl+Shift+", with the plus sign at the end.
    std::string text;
    if (contains(modifiers, KeyModifiers::command)) {
        text += "Ctrl+";
    }
    if (contains(modifiers, KeyModifiers::option)) {
        text += "Alt+";
    }
    if (contains(modifiers, KeyModifiers::control)) {
        text += "Super+";
    }
    if (contains(modifiers, KeyModifiers::shift)) {
        text += "Shift+";
    }
    return text;
}

namespace KeyDispatch {

namespace {

struct Monitors
{
    std::vector<std::pair<uint64_t, Monitor>> list;
    // Tokens count up and are not reused, so removing one twice does nothing the second time.
    uint64_t next = 1;
};

Monitors &monitors()
{
    static Monitors instance;
    return instance;
}

} // namespace

uint64_t addLocalMonitor(Monitor monitor)
{
    auto &all = monitors();
    const uint64_t token = all.next++;
    all.list.emplace_back(token, std::move(monitor));
    return token;
}

void removeLocalMonitor(uint64_t token)
{
    std::erase_if(monitors().list, [token](const auto &entry) { return entry.first == token; });
}

bool dispatch(const KeyEvent &event)
{
    // Every monitor and key equivalent uses Command, Option or Control: plain typing goes straight to the text.
    if ((event.modifiers & (KeyModifiers::command | KeyModifiers::option | KeyModifiers::control)) ==
        KeyModifiers::none) {
        return false;
    }
    // A copy, because a monitor may add or remove monitors while it runs, which would invalidate
    // iterators into the shared list.
    const auto list = monitors().list;
    for (const auto &[token, monitor] : list) {
        // Looked up in the live list: a monitor removed by an earlier one during this event is not
        // called. One added during it waits for the next event.
        const bool present = std::any_of(monitors().list.begin(), monitors().list.end(),
                                         [token = token](const auto &entry) { return entry.first == token; });
        if (present && monitor(event)) {
            return true;
        }
    }
    // The menu's shortcuts come last, so a monitor that returns true keeps the event from them.
    return MainMenu::performKeyEquivalent(event);
}

} // namespace KeyDispatch

} // namespace quorvel::platform
