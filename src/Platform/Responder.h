#pragma once

#include <functional>
#include <string_view>
#include <vector>

namespace quorvel::platform {

class MenuItem;
class Window;

// An object that answers commands by their action name ("saveDocument:"). Menu items name their target, or leave
// it to the responder chain, which asks the objects of the key window and then the application's objects in
// turn. Main thread only.
class Responder
{
public:
    virtual ~Responder() = default;

    virtual bool respondsToAction(std::string_view action) const
    {
        (void)action;
        return false;
    }

    // Runs an action that respondsToAction accepted. `sender` is the menu item, or null for a command sent by
    // code (a shortcut monitor).
    virtual void performAction(std::string_view action, MenuItem *sender)
    {
        (void)action;
        (void)sender;
    }

    // Whether the item's command can run now; may retitle the item or set its check mark. Objects without rules
    // answer true.
    virtual bool validateMenuItem(MenuItem &item)
    {
        (void)item;
        return true;
    }
};

namespace ResponderChain {

// The responders of a window's keyboard focus: the focused widget's own and those of its ancestors, nearest
// first. Installed by the user interface; without it a window contributes only itself and its owners.
using FocusResponders = std::function<std::vector<Responder *>(Window &)>;
void setFocusResponders(FocusResponders lookup);

// The objects after the windows' (the application, its delegate, the document controller), in order.
void setApplicationResponders(std::vector<Responder *> responders);

// Everything an action with no target is offered to, in order: for the key window (else the main window) its
// focus responders, the window, its delegate and its document; then the main window's, when it is another
// window; then the application's.
std::vector<Responder *> responders();
Responder *targetForAction(std::string_view action);

// Sends the action to `target` (when it answers it) or to the first responder that does; false when nobody did.
bool sendAction(std::string_view action, Responder *target, MenuItem *sender);

// The automatic enabling of an item: an item without action is disabled; otherwise the item's own target, or
// the responder that would receive its action, decides; no such object disables it.
bool validate(MenuItem &item);

} // namespace ResponderChain

} // namespace quorvel::platform
