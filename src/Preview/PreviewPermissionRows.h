#pragma once

#include <compare>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Preview/LocalHTMLWebView.h"
#include "Preview/PreviewFilePermissions.h"
#include "Preview/PreviewInternetOrigin.h"

namespace quorvel {

// A group of the status bubble's permission list: one local scope, or the Internet.
struct PreviewPermissionGroup
{
    std::optional<PreviewFilePermissions::Scope> scope; // none: the Internet

    // "folder", "subfolders", "parent" or "internet".
    std::string key() const;
    // "in folder", "in subfolders", "in parent folders" or "on the Internet".
    std::string location() const;
    static std::optional<PreviewPermissionGroup> fromKey(std::string_view key);

    auto operator<=>(const PreviewPermissionGroup &) const = default;
};

// The permission state the rows were built from; the rows are built again only when it changes.
struct PermissionRowsSnapshot
{
    std::vector<PreviewFilePermissions::FileRequest> files;
    PreviewFilePermissions::Decisions local;
    std::vector<PreviewInternetOrigin> internet;
    std::set<PreviewInternetOrigin> approvedInternet;
    std::set<PreviewPermissionGroup> expanded;

    bool operator==(const PermissionRowsSnapshot &) const = default;
};

// How a file request's checkbox reads.
struct FileRequestPresentation
{
    bool ticked = false;
    std::string stateText;
};

FileRequestPresentation presentFileRequest(const PreviewFilePermissions::FileRequest &request,
                                           const PreviewFilePermissions::Decisions &decisions,
                                           PreviewFilePermissions::Policy policy);

// The rows of a snapshot, top down: each local scope (folder, subfolders, parent) that has requests or is granted
// or stopped, then the Internet group when origins are known; an unfolded group is followed by its checkboxes.
// `canLoadNow` tells whether a request would load without a further grant.
std::vector<PermissionRow>
permissionRows(const PermissionRowsSnapshot &snapshot, PreviewFilePermissions::Policy policy,
               const std::function<bool(const PreviewFilePermissions::FileRequest &)> &canLoadNow);

// The arithmetic of the bubble's layout, in the bubble's own units.
struct CornerBubbleMetrics
{
    int hostWidth = 0;
    int hostHeight = 0;
    int textRowHeight = 0; // the text row: the label's natural height plus 4
    bool showsFileRequests = false;
    bool buttonShown = false;
    int buttonNaturalWidth = 0;
    int labelNaturalWidth = 0;
    std::vector<int> rowNaturalWidths;
    int minimumWidth = 0;
    int minimumHeight = 0;
};

struct CornerBubbleLayout
{
    static constexpr int rowHeight = 21;
    static constexpr int maximumListWidth = 420;

    int disclosureWidth = 0;
    int buttonWidth = 0;
    int accessoryWidth = 0; // button and disclosure at the right end of the text row
    int rowsHeight = 0;
    int listHeight = 0; // 0 hides the list
    int listWidth = 0;
    int width = 0;
    int height = 0;

    bool operator==(const CornerBubbleLayout &) const = default;
};

CornerBubbleLayout layoutCornerBubble(const CornerBubbleMetrics &metrics);

} // namespace quorvel
