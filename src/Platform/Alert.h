#pragma once

#include <cstdint>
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

// What the user chose in an alert that offers two ways on beside "Cancel".
enum class Choice : uint8_t
{
    cancel,
    primary,   // the default button
    alternate, // the button that only a click or its mnemonic chooses
};

// An alert with a default button (Return chooses it), "Cancel" (Escape) and an alternate button for a choice that
// gives something up: only a click or Alt and its first letter choose that one. Without anyone to answer, the
// completion learns Cancel, which keeps what the user has.
void choose(const std::string &messageText, const std::string &informativeText, const std::string &primaryTitle,
            const std::string &alternateTitle, std::function<void(Choice)> completion);

// The alerts currently shown, oldest first (for tests and diagnostics).
std::vector<Shown> visibleAlerts();
// Closes every alert: one that tells as if its button had been pressed, one that asks as if "Cancel" had been.
void dismissAll();
// Answers every open alert that asks (a button or two beside "Cancel") with Cancel, the choice that keeps what the
// user has; message alerts stay. A quit does this first, so that nothing it saves waits for an answer.
void cancelConfirmations();

// ---- For the user interface ----
struct Presenter
{
    // Shows one alert; `answered(confirmed)` must be called once when it goes away.
    std::function<void(const Shown &, const std::string &confirmTitle, std::function<void(bool)> answered)> show;
    std::function<void()> dismissAll;
    // Answers each shown alert that asks as if its "Cancel" button had been pressed.
    std::function<void()> cancelConfirmations;
    // Shows one alert with a default and an alternate button beside "Cancel"; `answered(choice)` must be called
    // once when it goes away. Without it such alerts are recorded and answered with Cancel.
    std::function<void(const Shown &, const std::string &primaryTitle, const std::string &alternateTitle,
                       std::function<void(Choice)> answered)>
        choose;
};

void setPresenter(Presenter presenter);

} // namespace Alert

} // namespace quorvel::platform
