#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// What no single window's record holds: the document windows from front to back and the tab groups of two or
// more document windows, with their tab order and selected tab. Windows are named by their window ids (canonical
// upper-case UUIDs). The application delegate knows it as its `State`.
struct ApplicationState
{
    static constexpr const char *restorationKey = "QuorvelApp.applicationState";

    struct TabGroup
    {
        std::vector<std::string> windowIDs;
        std::optional<std::string> selectedWindowID;

        bool operator==(const TabGroup &) const = default;
    };

    std::vector<std::string> orderedWindowIDs;
    std::vector<TabGroup> tabGroups;

    bool operator==(const ApplicationState &) const = default;

    // Read from the live windows; changes nothing.
    static ApplicationState read();

    std::string encode() const;
    // Absent, with the reason in `error`, when a required key is missing, a value has the wrong type or a string
    // is no UUID: there is no partial record.
    static std::optional<ApplicationState> decode(std::string_view text, std::string *error = nullptr);
};

// Logs "tabSavedGroup" for each saved group of `state`, in chunks of 32 members; nothing without a record.
void traceSavedTabGroups(const std::optional<ApplicationState> &state, const std::string &phase);

} // namespace quorvel
