#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/BoundedJSON.h"
#include "Platform/FileReading.h"

namespace quorvel {

// The file-permission decisions of an editor-page viewer with the document path they belong to. The decisions
// stay an opaque JSON object here; the preview sandbox owns their form.
struct ImagePermissionRestoration
{
    std::string documentPath;
    nlohmann::json decisions = nlohmann::json::object();

    bool operator==(const ImagePermissionRestoration &) const = default;
};

// What a document window needs to come back after a relaunch. The window controller knows it as its `State`.
struct DocumentWindowState
{
    static constexpr const char *restorationKey = "QuorvelApp.documentWindowState";

    std::string windowID = newWindowID(); // canonical UUID, upper case
    int64_t selectionLocation = 0;
    int64_t selectionLength = 0;
    bool selectionBackwards = false;
    std::optional<std::vector<int64_t>> bookmarkedLines;
    double scrollX = 0;
    double scrollY = 0;
    std::optional<std::string> untitledData;
    bool hasBeenUsed = false;
    std::optional<bool> explicitNewStyle;
    std::optional<std::string> viewerRestorationValue;
    std::optional<ImagePermissionRestoration> imagePermissions;
    std::optional<std::string> displayType;
    std::optional<bool> folderBrowserVisible;
    std::optional<std::filesystem::path> folderBrowserFolder; // written as a file URL
    std::optional<double> folderBrowserWidth;
    // Why the document's last autosave into its file failed, shown again when the window comes back with the text
    // its file could not take.
    std::optional<std::string> saveError;

    bool operator==(const DocumentWindowState &) const = default;

    static std::string newWindowID();

    // The JSON text; absent when a number is not finite (JSON has no form for it, and a stored record that
    // cannot be read back would lose the window's state).
    std::optional<std::string> encode() const;
    // Absent when a required key is missing, any value has the wrong form (an invalid UUID, Base64 or URL) or the
    // text is over `limits`.
    static std::optional<DocumentWindowState> decode(std::string_view text);
    // Room for the text of the largest untitled document in Base64, and the viewers' values around it.
    static constexpr BoundedJSON::Limits limits{.maximumBytes = (FileReading::largestTextDocument / 3 + 1) * 4 +
                                                                (std::size_t(16) << 20),
                                                .maximumDepth = 64};
};

} // namespace quorvel
