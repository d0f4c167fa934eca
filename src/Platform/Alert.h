#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Error.h"

namespace quorvel::platform {

class Window;

// Message alerts, modal to the front document window (GTK has no nested modal loop here: the call returns at
// once and the alert stays until the user answers it).
namespace Alert {

struct Shown
{
    std::string messageText;
    std::string informativeText;
};

// An alert with the default single button.
void run(const std::string &messageText, const std::string &informativeText);
// The application's error presentation: the error's description as the message.
void presentError(const Error &error);

// The alerts currently on screen, oldest first (for tests and diagnostics).
std::vector<Shown> visibleAlerts();
// Closes every alert on screen as if its button had been pressed.
void dismissAll();

} // namespace Alert

} // namespace quorvel::platform
