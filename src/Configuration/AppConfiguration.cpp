/*
 * Keeps the user's settings in one replaceable preferences store and passes changes on to the open
 * document windows. The getters ask the store on each call and turn a missing or unacceptable
 * value into a default. The reload and indentation setters check or adjust the value, store it,
 * then call the windows and log the change. Those calls carry no value, so the store has to be
 * written before them.
 */
#include "Configuration/AppConfiguration.h"

#include <mutex>

#include "Platform/Log.h"
#include "Platform/TypeRegistry.h"
#include "Platform/UserDefaults.h"

namespace quorvel::AppConfiguration {

namespace {

constexpr const char *reloadOnTypingKey = "reloadOnTyping";
constexpr const char *indentationModeKey = "indentationMode";
constexpr const char *indentationUnitKey = "indentationUnit";
constexpr const char *webDebuggingKey = "webDebugging";

// Guards the two variables below. It is held just long enough to copy or replace them, not while
// the store or the provider does its work.
std::mutex s_mutex;
std::shared_ptr<UserDefaults> s_preferences;
std::function<std::vector<DocumentWindowSettingsTarget *>()> s_windows;

// Copies the provider under the lock and calls it after the lock is released: a provider that came
// back to preferences() would otherwise deadlock on the mutex, which is not recursive. The
// pointers own nothing, so use them at once.
std::vector<DocumentWindowSettingsTarget *> openDocumentWindows()
{
    std::function<std::vector<DocumentWindowSettingsTarget *>()> provider;
    {
        std::lock_guard lock(s_mutex);
        provider = s_windows;
    }
    return provider ? provider() : std::vector<DocumentWindowSettingsTarget *>{};
}

void applyIndentationToOpenWindows()
{
    for (auto *window : openDocumentWindows()) {
        window->applyEditingSettings();
    }
}

} // namespace

const std::string &defaultDocumentType()
{
    static const std::string type = UTType::plainText;
    return type;
}

std::shared_ptr<UserDefaults> preferences()
{
    std::lock_guard lock(s_mutex);
    // Filled on first use; after setPreferences(nullptr) the next call goes back to the standard
    // store.
    if (!s_preferences) {
        s_preferences = UserDefaults::standard();
    }
    return s_preferences;
}

void setPreferences(std::shared_ptr<UserDefaults> store)
{
    std::lock_guard lock(s_mutex);
    s_preferences = std::move(store);
}

void setOpenDocumentWindowsProvider(std::function<std::vector<DocumentWindowSettingsTarget *>()> provider)
{
    std::lock_guard lock(s_mutex);
    s_windows = std::move(provider);
}

// 0 reloads with a delay of 0.0, 1 reloads with a delay of 1.0, and 2 does not reload. Absent or
// out-of-range values count as 1, so a stored 7 gives a delay of 1.0.
int reloadOnTypingChoice()
{
    auto stored = preferences()->integer(reloadOnTypingKey);
    if (!stored || *stored < 0 || *stored > 2) {
        return 1;
    }
    return static_cast<int>(*stored);
}

bool reloadWebPreviewOnTyping()
{
    return reloadOnTypingChoice() != 2;
}

bool debounceWebPreviewFeedback()
{
    return reloadOnTypingChoice() == 1;
}

double webPreviewTypingDelay()
{
    return debounceWebPreviewFeedback() ? 1.0 : 0.0;
}

bool webDebuggingEnabled()
{
    const auto stored = preferences()->object(webDebuggingKey);
    // A stored number or string counts as off; the type is checked before the value is taken as a
    // bool.
    return stored && stored->is_boolean() && stored->get<bool>();
}

void setWebDebuggingEnabled(bool enabled)
{
    preferences()->set(webDebuggingKey, enabled);
}

IndentationMode indentationMode()
{
    auto stored = preferences()->string(indentationModeKey);
    auto mode = stored ? indentationModeFromRawValue(*stored) : std::nullopt;
    // The setter already replaces `full`; this covers a value that reached the store another way.
    if (!mode || *mode == IndentationMode::full) {
        return IndentationMode::fragment;
    }
    return *mode;
}

std::string indentationUnit()
{
    auto stored = preferences()->string(indentationUnitKey);
    if (stored && isIndentationUnit(*stored)) {
        return *stored;
    }
    return "\t";
}

void setReloadOnTypingChoice(int choice)
{
    if (choice < 0 || choice > 2) {
        return;
    }
    preferences()->set(reloadOnTypingKey, choice);
    for (auto *window : openDocumentWindows()) {
        window->reloadOnTypingSettingDidChange();
    }
    Log::event("appReloadOnTypingChanged", [&] { return LogFields{{"choice", std::to_string(choice)}}; });
}

void setIndentationMode(IndentationMode mode)
{
    if (mode == IndentationMode::full) {
        mode = IndentationMode::fragment;
    }
    preferences()->set(indentationModeKey, std::string(rawValue(mode)));
    applyIndentationToOpenWindows();
    Log::event("appIndentationModeChanged", [] {
        // Read back through the getter, so the log shows the mode in effect.
        return LogFields{{"mode", std::string(rawValue(indentationMode()))}};
    });
}

void setIndentationUnit(const std::string &unit)
{
    if (!isIndentationUnit(unit)) {
        return;
    }
    preferences()->set(indentationUnitKey, unit);
    applyIndentationToOpenWindows();
    Log::event("appIndentationUnitChanged", [&] {
        return LogFields{{"characters", std::to_string(unit.size())},
                         {"tabs", unit.front() == '\t' ? "true" : "false"}};
    });
}

void configureIndentation(IndentationConfigurable &controller)
{
    controller.setIndentationUnit(indentationUnit());
    controller.setIndentationMode(indentationMode(), false);
}

} // namespace quorvel::AppConfiguration
