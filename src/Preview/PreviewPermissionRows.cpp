/*
 * Turns a snapshot of file requests, decisions and Internet origins into the flat list of rows a
 * permission list shows, and computes the size of the bubble around such a list. permissionRows
 * sorts requests by scope, emits a group row for each group that has something to show, and adds
 * the member rows only under expanded groups. presentFileRequest supplies the tick and wording of
 * each file row. The code keeps no state of its own, so equal input gives equal rows.
 */
#include "Preview/PreviewPermissionRows.h"

#include <algorithm>
#include <map>

namespace quorvel {

using Scope = PreviewFilePermissions::Scope;
using FileRequest = PreviewFilePermissions::FileRequest;
using State = FileRequest::State;

std::string PreviewPermissionGroup::key() const
{
    return scope ? std::string(PreviewFilePermissions::rawValue(*scope)) : "internet";
}

std::string PreviewPermissionGroup::location() const
{
    return scope ? std::string(PreviewFilePermissions::location(*scope)) : "on the Internet";
}

// The reverse of key(). A group without a scope stands for the Internet, so that result is a
// present value holding an empty scope, while an unknown key gives no group at all.
std::optional<PreviewPermissionGroup> PreviewPermissionGroup::fromKey(std::string_view key)
{
    if (key == "internet") {
        return PreviewPermissionGroup{};
    }
    if (auto scope = PreviewFilePermissions::scopeFromRawValue(key)) {
        return PreviewPermissionGroup{scope};
    }
    return std::nullopt;
}

FileRequestPresentation presentFileRequest(const FileRequest &request,
                                           const PreviewFilePermissions::Decisions &decisions,
                                           PreviewFilePermissions::Policy policy)
{
    // Three cases: no value means no decision was saved for the file, which the states below treat
    // differently from a saved refusal.
    std::optional<bool> allowed;
    bool allowedWhileStopped = false;
    if (const auto found = decisions.files.find(request.file.string()); found != decisions.files.end()) {
        allowed = found->second.allowed;
        allowedWhileStopped = found->second.allowedWhileStopped.value_or(false);
    }
    const bool stopped = decisions.stopped.contains(request.scope);
    const bool blockedByStop = stopped && !allowedWhileStopped;
    // A stop clears the tick only under rasterImages. Under the other policy an approved file in a
    // stopped group stays ticked, and the state text tells of the stop.
    const bool ticked =
        allowed.value_or(false) && (policy != PreviewFilePermissions::Policy::rasterImages || !blockedByStop);

    switch (request.state) {
        case State::loading:
            return {true, "Approved, loading"};
        case State::waiting:
            return {false, "Waiting for permission"};
        case State::loaded:
            // An empty optional equals neither true nor false. An undecided file in a stopped
            // group therefore keeps its tick with the "blocked" text, and only a saved refusal
            // clears it.
            if (allowed == false || blockedByStop) {
                return {allowed != false, "Already loaded; further loads blocked"};
            }
            return {true, "Already loaded by the preview"};
        case State::remembered:
            return {ticked, blockedByStop ? "This group is stopped" : "Saved approval"};
        case State::denied:
            return {false, "Further loads blocked"};
        case State::failed:
            return {ticked, allowed == true ? "Approved, but could not load" : "Could not load"};
        case State::canceled:
            // The stop is tested before the saved decision, so an approved file in a stopped group
            // reads as stopped rather than as "Saved approval".
            if (blockedByStop) {
                return {ticked, "Not loaded; this group is stopped"};
            }
            if (allowed) {
                return {ticked, *allowed ? "Saved approval" : "Further loads blocked"};
            }
            return {ticked, "Request canceled"};
    }
    return {false, ""};
}

namespace {

PermissionRow groupRow(const PreviewPermissionGroup &group, std::size_t count, bool expanded, bool offersStop)
{
    PermissionRow row;
    row.kind = PermissionRow::Kind::group;
    row.identifier = group.key();
    row.title = std::to_string(count) + " " + (count == 1 ? "request" : "requests") + " " + group.location();
    // For a group row `on` means expanded, not permitted; what its button would do is carried by
    // offersStop.
    row.on = expanded;
    row.offersStop = offersStop;
    const std::string help = offersStop     ? "Block further loads"
                             : !group.scope ? "Allow the listed Internet destinations and reload"
                                            : "Allow file requests";
    row.toolTip = help + " " + group.location();
    row.accessibilityLabel = std::string(expanded ? "Hide" : "Show") + " " + row.title;
    return row;
}

} // namespace

std::vector<PermissionRow> permissionRows(const PermissionRowsSnapshot &snapshot, PreviewFilePermissions::Policy policy,
                                          const std::function<bool(const FileRequest &)> &canLoadNow)
{
    // The pointers refer into snapshot.files, which stays unchanged for the whole call, so no
    // request is copied.
    std::map<Scope, std::vector<const FileRequest *>> byScope;
    for (const auto &request : snapshot.files) {
        byScope[request.scope].push_back(&request);
    }
    std::vector<PermissionRow> rows;
    for (const Scope scope : {Scope::folder, Scope::subfolders, Scope::parent}) {
        const auto &requests = byScope[scope];
        const bool granted = snapshot.local.grants.contains(scope);
        const bool stopped = snapshot.local.stopped.contains(scope);
        // A group without requests still gets a row while it is granted or stopped, so that the
        // standing choice remains visible.
        if (requests.empty() && !granted && !stopped) {
            continue;
        }
        // One request that can load now is enough to offer "allow" instead of "stop". With no
        // requests none_of is true, so a group shown only for its grant offers the stop.
        const bool offersStop =
            !stopped && std::none_of(requests.begin(), requests.end(),
                                     [&](const FileRequest *request) { return canLoadNow(*request); });
        const PreviewPermissionGroup group{scope};
        const bool expanded = snapshot.expanded.contains(group);
        rows.push_back(groupRow(group, requests.size(), expanded, offersStop));
        if (!expanded) {
            continue;
        }
        for (const FileRequest *request : requests) {
            const auto shown = presentFileRequest(*request, snapshot.local, policy);
            PermissionRow row;
            row.kind = PermissionRow::Kind::fileRequest;
            row.identifier = request->id.uppercaseString();
            row.title = request->title;
            row.on = shown.ticked;
            row.emphasised = request->state == State::loaded;
            row.toolTip = request->title + " \u2014 " + shown.stateText;
            rows.push_back(std::move(row));
        }
    }
    if (!snapshot.internet.empty()) {
        // The list is not empty here, so all_of cannot be true for want of origins. A single
        // unapproved origin makes the group offer to allow.
        const bool allApproved = std::all_of(snapshot.internet.begin(), snapshot.internet.end(),
                                             [&](const auto &o) { return snapshot.approvedInternet.contains(o); });
        const PreviewPermissionGroup group{};
        const bool expanded = snapshot.expanded.contains(group);
        rows.push_back(groupRow(group, snapshot.internet.size(), expanded, allApproved));
        if (expanded) {
            for (const auto &origin : snapshot.internet) {
                const bool approved = snapshot.approvedInternet.contains(origin);
                PermissionRow row;
                row.kind = PermissionRow::Kind::internetOrigin;
                row.identifier = "previewInternet." + origin.address();
                row.title = origin.address();
                row.on = approved;
                row.toolTip = approved ? "Block this destination and reload" : "Allow this destination and reload";
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

CornerBubbleLayout layoutCornerBubble(const CornerBubbleMetrics &metrics)
{
    CornerBubbleLayout layout;
    const int width = std::max(0, metrics.hostWidth);
    const int textRow = metrics.textRowHeight;
    layout.disclosureWidth = metrics.showsFileRequests ? std::min(21, width) : 0;
    // The disclosure control takes its width first and the button gets what remains: in a host 100
    // wide, a button that wants 90 beside a disclosure of 21 gets 79.
    layout.buttonWidth =
        metrics.buttonShown ? std::min(metrics.buttonNaturalWidth, std::max(0, width - layout.disclosureWidth)) : 0;
    layout.accessoryWidth = layout.buttonWidth + layout.disclosureWidth;
    const int rows = static_cast<int>(metrics.rowNaturalWidths.size());
    layout.rowsHeight = rows == 0 ? 0 : rows * CornerBubbleLayout::rowHeight + 8;
    const int minimumWidth = metrics.showsFileRequests ? metrics.minimumWidth : 0;
    const int minimumHeight = metrics.showsFileRequests ? metrics.minimumHeight : 0;
    // The host's room wins over both the rows and the minimum. With a text row of 20, rows of 50,
    // a minimum height of 120 and a host height of 90, the list wants 100 but gets 70, and the
    // bubble is 90 high.
    layout.listHeight =
        std::min(std::max(layout.rowsHeight, minimumHeight - textRow), std::max(0, metrics.hostHeight - textRow));
    if (rows > 0) {
        const int widest = *std::max_element(metrics.rowNaturalWidths.begin(), metrics.rowNaturalWidths.end());
        layout.listWidth = std::min(widest + 34, CornerBubbleLayout::maximumListWidth);
    }
    const int spacing = metrics.showsFileRequests ? 6 : 12;
    // The widest of list, label line and minimum decides, but the host caps it last: a minimum of
    // 260 in a host of 200 gives 200.
    layout.width = std::min(
        width, std::max({layout.listWidth, metrics.labelNaturalWidth + spacing + layout.accessoryWidth, minimumWidth}));
    layout.height = textRow + std::max(0, layout.listHeight);
    return layout;
}

} // namespace quorvel
