#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// What the About panel shows, from four information values of the application: the credits (a title line and a
// link line), whether the link line is a clickable web address, and the name and version lines when given.
struct AboutPanelOptions
{
    std::string credits;
    // The link line when it is an http or https address with a host; it is the credits' last line then.
    std::optional<std::string> link;
    std::optional<std::string> applicationName;
    std::optional<std::string> applicationVersion;
    // Set (to the empty text) together with the application version.
    std::optional<std::string> version;

    bool operator==(const AboutPanelOptions &) const = default;

    // `info` answers an information key with its text value, absent when it has none.
    static AboutPanelOptions make(const std::function<std::optional<std::string>(std::string_view key)> &info);
};

// The application's own information values ("QuorvelAboutTitle", "QuorvelAboutLink",
// "QuorvelAboutApplicationName", "QuorvelAboutVersionLine").
std::optional<std::string> aboutInformation(std::string_view key);

} // namespace quorvel
