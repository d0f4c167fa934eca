/*
 * Captures the order of the windows and their tab groups as a record of window ids, turns it into
 * JSON text and back, and logs a record's groups. `read` asks the window system and leaves out
 * windows without a document controller; `encode` writes what it gathered, and `decode` rebuilds a
 * record from such text. Decoding is strict: each id passes through `uuid`, and the first value
 * that doesn't fit ends it with a reason and no record.
 */
#include "App/ApplicationState.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "Documents/DocumentWindowController.h"
#include "Documents/TabTrace.h"
#include "Platform/Log.h"
#include "Platform/Uuid.h"
#include "Platform/Window.h"

namespace quorvel {

namespace {

constexpr size_t membersPerTrace = 32;

// Null both for no window and for a window whose delegate is of another class, so callers filter
// out other windows with one test.
const DocumentWindowController *documentController(const platform::Window *window)
{
    return window ? dynamic_cast<const DocumentWindowController *>(window->delegate()) : nullptr;
}

// The type is tested first because `get<std::string>` throws on a value that is no string.
// Returning the parsed id in upper case makes ids comparable as text: "ab…" and "AB…" come out the
// same.
std::optional<std::string> uuid(const nlohmann::json &value)
{
    const auto id = value.is_string() ? Uuid::fromString(value.get<std::string>()) : std::nullopt;
    if (!id) {
        return std::nullopt;
    }
    return id->uppercaseString();
}

// One bad entry rejects the whole list. An empty array is valid and gives an empty list, which is
// different from the absent result.
std::optional<std::vector<std::string>> uuids(const nlohmann::json &value)
{
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> list;
    for (const auto &entry : value) {
        auto id = uuid(entry);
        if (!id) {
            return std::nullopt;
        }
        list.push_back(std::move(*id));
    }
    return list;
}

} // namespace

ApplicationState ApplicationState::read()
{
    auto &system = platform::WindowSystem::shared();
    ApplicationState state;
    for (const platform::Window *window : system.orderedWindows()) {
        if (const auto *controller = documentController(window)) {
            state.orderedWindowIDs.push_back(controller->windowID());
        }
    }
    // A group is reached once through each of its windows, so a group of three comes up three
    // times; `insert` reports false for the second and third, and it is saved once.
    std::set<const platform::TabGroup *> seen;
    for (const platform::Window *window : system.windows()) {
        const platform::TabGroup *group = window->tabGroup();
        if (!group || !seen.insert(group).second) {
            continue;
        }
        TabGroup saved;
        for (const platform::Window *member : group->windows()) {
            if (const auto *controller = documentController(member)) {
                saved.windowIDs.push_back(controller->windowID());
            }
        }
        // Counted after the filter: a group of one document window and one other window has a
        // single id here and is left out.
        if (saved.windowIDs.size() < 2) {
            continue;
        }
        // The selected tab may be a window without a document controller; the group is then saved
        // without a selection.
        if (const auto *selected = documentController(group->selectedWindow())) {
            saved.selectedWindowID = selected->windowID();
        }
        state.tabGroups.push_back(std::move(saved));
    }
    return state;
}

std::string ApplicationState::encode() const
{
    nlohmann::json groups = nlohmann::json::array();
    for (const auto &group : tabGroups) {
        // A braced list of pairs that each begin with a string becomes a JSON object, so this is
        // an object with one key, not an array.
        nlohmann::json entry = {{"windowIDs", group.windowIDs}};
        // Without a selection the key is left out, which `decode` reads back as no selection.
        if (group.selectedWindowID) {
            entry["selectedWindowID"] = *group.selectedWindowID;
        }
        groups.push_back(std::move(entry));
    }
    return nlohmann::json{{"orderedWindowIDs", orderedWindowIDs}, {"tabGroups", std::move(groups)}}.dump();
}

std::optional<ApplicationState> ApplicationState::decode(std::string_view text, std::string *error)
{
    auto fail = [&](const char *reason) -> std::optional<ApplicationState> {
        if (error) {
            *error = reason;
        }
        return std::nullopt;
    };
    // With exceptions turned off, malformed text gives a discarded value, which the next test
    // catches together with valid JSON of another kind, such as an array.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return fail("The data isn’t a JSON object.");
    }
    const auto ordered = json.find("orderedWindowIDs");
    const auto groups = json.find("tabGroups");
    if (ordered == json.end() || groups == json.end()) {
        return fail("A required key is missing.");
    }
    ApplicationState state;
    auto orderedIDs = uuids(*ordered);
    if (!orderedIDs || !groups->is_array()) {
        return fail("A value has the wrong type or is no UUID.");
    }
    state.orderedWindowIDs = std::move(*orderedIDs);
    for (const auto &entry : *groups) {
        // An entry that is no object has no keys to look up; the end iterator takes the place of a
        // result, and the test below rejects both cases with one reason.
        const auto ids = entry.is_object() ? entry.find("windowIDs") : entry.end();
        if (!entry.is_object() || ids == entry.end()) {
            return fail("A tab group has no window ids.");
        }
        TabGroup group;
        auto windowIDs = uuids(*ids);
        if (!windowIDs) {
            return fail("A value has the wrong type or is no UUID.");
        }
        group.windowIDs = std::move(*windowIDs);
        // A missing key and an explicit null both mean no selected tab. Any other value has to be
        // a UUID, or the whole record is refused.
        if (const auto selected = entry.find("selectedWindowID"); selected != entry.end() && !selected->is_null()) {
            group.selectedWindowID = uuid(*selected);
            if (!group.selectedWindowID) {
                return fail("A value has the wrong type or is no UUID.");
            }
        }
        state.tabGroups.push_back(std::move(group));
    }
    return state;
}

void traceSavedTabGroups(const std::optional<ApplicationState> &state, const std::string &phase)
{
    if (!state) {
        return;
    }
    // `front()` needs a non-empty vector, so a record without ordered windows is given an absent
    // id instead.
    const auto front =
        state->orderedWindowIDs.empty() ? std::nullopt : std::optional<std::string>(state->orderedWindowIDs.front());
    for (size_t index = 0; index < state->tabGroups.size(); ++index) {
        const auto &group = state->tabGroups[index];
        // A group of 70 ids gives three events, at offsets 0, 32 and 64, the last with six
        // members. Each carries the full count of 70, so the pieces can be put together again. A
        // group without ids gives none.
        for (size_t offset = 0; offset < group.windowIDs.size(); offset += membersPerTrace) {
            Log::event("tabSavedGroup", [&] {
                std::string members;
                const size_t end = std::min(group.windowIDs.size(), offset + membersPerTrace);
                for (size_t member = offset; member < end; ++member) {
                    members += (member == offset ? "" : " ") + TabTrace::id(group.windowIDs[member]);
                }
                return LogFields{{"phase", phase},
                                 {"group", std::to_string(index)},
                                 {"offset", std::to_string(offset)},
                                 {"count", std::to_string(group.windowIDs.size())},
                                 {"front", TabTrace::id(front)},
                                 {"selected", TabTrace::id(group.selectedWindowID)},
                                 {"members", members}};
            });
        }
    }
}

} // namespace quorvel
