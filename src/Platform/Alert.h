#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Error.h"

namespace quorvel::platform {

// Message alerts, modal to the front document window. The calls return at once; the alert stays until the user
// answers it. Without a user interface (headless runs) alerts are only recorded and logged.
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
// An alert with a confirming button and "Cancel"; the completion learns whether the user confirmed.
void confirm(const std::string &messageText, const std::string &informativeText, const std::string &confirmTitle,
             std::function<void(bool)> completion);

// The alerts currently shown, oldest first (for tests and diagnostics).
std::vector<Shown> visibleAlerts();
// Closes every alert as if its default button had been pressed.
void dismissAll();
// Answers every open alert that asks (a confirming button beside "Cancel") with Cancel, the choice that keeps what
// the user has; message alerts stay. A quit does this first, so that nothing it saves waits for an answer.
void cancelConfirmations();

// ---- For the user interface ----
struct Presenter
{
    // Shows one alert; `answered(confirmed)` must be called once when it goes away.
    std::function<void(const Shown &, const std::string &confirmTitle, std::function<void(bool)> answered)> show;
    std::function<void()> dismissAll;
    // Answers each shown alert that asks as if its "Cancel" button had been pressed.
    std::function<void()> cancelConfirmations;
};

void setPresenter(Presenter presenter);

} // namespace Alert

} // namespace quorvel::platform
