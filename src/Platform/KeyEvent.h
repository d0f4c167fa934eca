#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvel::platform {

// The modifier keys that key equivalents and shortcuts compare: Command is Ctrl, Option is Alt, Control is
// Super. Caps Lock, Num Lock and the other lock or level keys are never among them.
enum class KeyModifiers : uint8_t
{
    none = 0,
    command = 1 << 0,
    option = 1 << 1,
    control = 1 << 2,
    shift = 1 << 3,
};

constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b)
{
    return static_cast<KeyModifiers>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b)
{
    return static_cast<KeyModifiers>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}

constexpr bool contains(KeyModifiers set, KeyModifiers modifier)
{
    return (set & modifier) == modifier;
}

// "Ctrl+Shift+" and the like, for logs and tests.
std::string describe(KeyModifiers modifiers);

// A key press as the application's shortcuts see it.
struct KeyEvent
{
    // The character of the key on the unshifted level of the current layout, lower-cased ('n' for Shift+N, '\''
    // for Shift+' on a US layout); 0 for keys without a character (arrows, function keys, modifiers).
    char32_t key = 0;
    KeyModifiers modifiers = KeyModifiers::none;
    // A press of a key that is already down (auto-repeat).
    bool isRepeat = false;

    bool operator==(const KeyEvent &) const = default;
};

// The application's local key monitors and key equivalents: every key press of a document window is offered
// first to the monitors (in the order they were added), then to the main menu's key equivalents. Main thread.
namespace KeyDispatch {

// Answers true to consume the event.
using Monitor = std::function<bool(const KeyEvent &)>;

uint64_t addLocalMonitor(Monitor monitor);
void removeLocalMonitor(uint64_t token);

// True when something took the key; false lets it reach the focused widget.
bool dispatch(const KeyEvent &event);

} // namespace KeyDispatch

} // namespace quorvel::platform
