/*
 * Turns the user's choices into changes of the stored decisions and of the live requests. For
 * previews, grant and grantAll open whole scopes; for editor pages they become approvals of single
 * files, and the URLs of requests that have already ended are handed back to be asked for again.
 * stop closes scopes and rejects the requests that touch them. The usual order is to update
 * m_decisions, notify, and then let the approved requests proceed, while restoreDecisions only
 * replaces the state.
 */
#include "Preview/PreviewFilePermissions.h"

#include <algorithm>

namespace quorvel {

namespace {

std::optional<std::string> pathText(const std::optional<std::filesystem::path> &path)
{
    if (!path) {
        return std::nullopt;
    }
    return path->string();
}

} // namespace

// Without a run there is no folder to measure from, so the file has no scope.
std::optional<PreviewFilePermissions::Scope> PreviewFilePermissions::scopeInRun(const std::filesystem::path &file) const
{
    if (!m_folder) {
        return std::nullopt;
    }
    return scope(file, *m_folder);
}

void PreviewFilePermissions::restoreDecisions(const Decisions &decisions)
{
    m_decisions = decisions;
    const Scopes used = scopes();
    // A stop for a scope the policy does not use is dropped, such as the parent scope for an
    // editor page.
    std::erase_if(m_decisions.stopped, [&](Scope scope) { return !used.contains(scope); });
    // Editor pages are opened file by file, and grant() never records a scope for them, so saved
    // scope grants are discarded.
    if (m_policy == Policy::rasterImages) {
        m_decisions.grants.clear();
    }
    // Keeps the two sets disjoint. If a stopped scope stayed among the grants, a later grant()
    // would lift the stop, find the scope already inserted, and neither notify nor release any
    // request.
    for (Scope scope : m_decisions.stopped) {
        m_decisions.grants.erase(scope);
    }
}

std::vector<std::string> PreviewFilePermissions::grant(Scope scope)
{
    if (!scopes().contains(scope)) {
        return {};
    }
    if (m_policy == Policy::rasterImages) {
        return approveWaitingImages({scope});
    }
    const Scopes granted = grants();
    // Counts the requests held up at this very scope under the grants in force; a request that is
    // not blocked has no scope to compare and is not counted.
    const auto pending = std::count_if(m_requests.begin(), m_requests.end(),
                                       [&](const auto &entry) { return entry.second.blockedScope(granted) == scope; });
    // A scope that is neither stopped nor holding any request up is not granted: nothing asked for it.
    if (pending >= 1 || m_decisions.stopped.contains(scope)) {
        m_decisions.stopped.erase(scope);
        // The insertion reports whether the scope is new, so granting it twice does not notify or
        // log again.
        if (m_decisions.grants.insert(scope).second) {
            notifyDecisions();
            logger().log(LogType::Default, "previewPermissionGranted scope=%{public}s pending=%ld", rawValue(scope),
                         static_cast<long>(pending));
            drainApprovedRequests();
        }
    }
    return {};
}

std::vector<std::string> PreviewFilePermissions::grantAll()
{
    if (m_policy == Policy::rasterImages) {
        return approveWaitingImages(scopes());
    }
    const Scopes granted = grants();
    const bool anyBlocked = std::any_of(m_requests.begin(), m_requests.end(), [&](const auto &entry) {
        return entry.second.blockedScope(granted).has_value();
    });
    // With nothing blocked the call changes nothing, and stopped scopes stay stopped. One blocked
    // request is enough to open all three scopes and lift every stop.
    if (anyBlocked) {
        m_decisions.grants = {Scope::folder, Scope::subfolders, Scope::parent};
        m_decisions.stopped.clear();
        notifyDecisions();
        logger().log(LogType::Default, "previewPermissionGrantedAll");
        drainApprovedRequests();
    }
    return {};
}

std::vector<std::string> PreviewFilePermissions::approveWaitingImages(const Scopes &chosen)
{
    std::vector<FileRequest> rows;
    // The rows are collected before any stop is lifted, because canLoadNow accepts a canceled row
    // only while its scope is stopped; gathered later, those rows would be missed.
    for (auto &row : fileRequests()) {
        if (chosen.contains(row.scope) && canLoadNow(row)) {
            rows.push_back(std::move(row));
        }
    }
    const bool releasesStopped =
        std::any_of(chosen.begin(), chosen.end(), [&](Scope scope) { return m_decisions.stopped.contains(scope); });
    // The stops go before the approvals, so setFileApproval no longer counts the chosen scopes as
    // stopped. They are lifted even when no row qualifies.
    if (releasesStopped) {
        for (Scope scope : chosen) {
            m_decisions.stopped.erase(scope);
        }
        notifyDecisions();
        notifyPermissions();
    }
    std::vector<std::string> urls;
    // Requests still live yield no URL, since approval lets them continue; only rows already
    // answered add one.
    for (const auto &row : rows) {
        if (auto url = setFileApproval(row, true)) {
            urls.push_back(std::move(*url));
        }
    }
    return urls;
}

bool PreviewFilePermissions::canLoadNow(const FileRequest &row) const
{
    using State = FileRequest::State;
    if (row.state == State::waiting) {
        return true;
    }
    // A canceled request cannot resume, so it qualifies only for an editor page, in a stopped
    // scope, and with a URL to ask for again.
    if (m_policy != Policy::rasterImages || row.state != State::canceled || !m_decisions.stopped.contains(row.scope) ||
        !row.requestURL) {
        return false;
    }
    // A stored denial of this one file still holds; no decision, or an allowance, lets it load.
    const auto decision = m_decisions.files.find(row.file.string());
    return decision == m_decisions.files.end() || decision->second.allowed;
}

// Records the decision under the file's path and applies it to all live requests for that file.
// Refusing a row that is loading on a per-file approval only withdraws the approval; in other
// cases a refusal is stored as a denial.
std::optional<std::string> PreviewFilePermissions::setFileApproval(const FileRequest &row, bool allowed)
{
    using State = FileRequest::State;
    const std::string path = row.file.string();
    // The row's scope and the scope of its path in this run are both checked, and a stop on either
    // one counts.
    const auto fileScope = scopeInRun(row.file);
    const bool rowStopped =
        m_decisions.stopped.contains(row.scope) || (fileScope && m_decisions.stopped.contains(*fileScope));
    const bool whileStopped = m_policy == Policy::rasterImages && allowed && rowStopped;

    if (rowStopped && m_policy == Policy::preview) {
        // Recorded only: it takes effect when the scope is granted again.
        m_decisions.files[path] = Decisions::File{.id = row.id,
                                                  .allowed = allowed,
                                                  .targetPath = pathText(row.target),
                                                  .allowedWhileStopped = std::nullopt};
        notifyDecisions();
        notifyPermissions();
        return std::nullopt;
    }

    // Keys are gathered first because rejecting a request can take it out of m_requests, which
    // would break a loop over that map.
    std::vector<TaskKey> matching;
    for (const auto &[key, request] : m_requests) {
        if (request.file == row.file) {
            matching.push_back(key);
        }
    }
    if (allowed) {
        m_decisions.files[path] =
            Decisions::File{.id = row.id,
                            .allowed = true,
                            .targetPath = pathText(row.target),
                            .allowedWhileStopped = whileStopped ? std::optional(true) : std::nullopt};
        // Each live request gets its own copy of the approval, including the link target it
        // covers, to match the stored record.
        for (TaskKey key : matching) {
            auto &request = m_requests.at(key);
            request.fileApproved = true;
            request.approvedTarget = row.target;
            request.allowedWhileStopped = whileStopped;
        }
    } else if (!rowStopped && row.state == State::loading && row.canRevoke) {
        // Withdrawing an approval: the requests wait again unless a granted scope lets them through.
        m_decisions.files.erase(path);
        // The record was erased, not set to denied, so a later request for the file starts
        // undecided. Each read is canceled before its token is reset, as the token is the handle
        // for stopping it.
        for (TaskKey key : matching) {
            auto &request = m_requests.at(key);
            if (request.read) {
                request.read->cancel();
            }
            request.read.reset();
            request.fileApproved = false;
            request.approvedTarget.reset();
        }
    } else {
        m_decisions.files[path] = Decisions::File{.id = row.id,
                                                  .allowed = false,
                                                  .targetPath = pathText(row.target),
                                                  .allowedWhileStopped = std::nullopt};
        for (TaskKey key : matching) {
            reject(key);
        }
    }
    notifyDecisions();
    drainApprovedRequests();

    const bool answeredAlready =
        row.state == State::canceled || row.state == State::failed || row.state == State::denied;
    // An editor page has already had its answer for these rows, so approval alone would show
    // nothing; the caller gets the URL, if the row has one, to request the image again.
    if (allowed && m_policy == Policy::rasterImages && answeredAlready) {
        return row.requestURL;
    }
    return std::nullopt;
}

void PreviewFilePermissions::stop(const Scopes &chosen)
{
    Scopes target;
    const Scopes used = scopes();
    for (Scope scope : chosen) {
        if (used.contains(scope)) {
            target.insert(scope);
        }
    }
    // Stopping also removes the grant, which keeps the two sets disjoint as restoreDecisions does.
    for (Scope scope : target) {
        m_decisions.stopped.insert(scope);
        m_decisions.grants.erase(scope);
    }
    if (m_folder) {
        const auto covered = [&](const std::optional<std::string> &path) {
            if (!path) {
                return false;
            }
            const auto fileScope = scopeInRun(*path);
            return fileScope && target.contains(*fileScope);
        };
        // A new stop overrides allowances made during an earlier one: the mark goes, but the file
        // stays recorded as allowed. A link counts when either its path or its target lies in a
        // stopped scope.
        for (auto &[path, file] : m_decisions.files) {
            if (file.allowedWhileStopped == true && (covered(path) || covered(file.targetPath))) {
                file.allowedWhileStopped.reset();
            }
        }
    }
    notifyDecisions();
    std::vector<TaskKey> rejected;
    for (const auto &[key, request] : m_requests) {
        // A request is also rejected when only its link target is in a stopped scope: a file in
        // the folder that leads to the parent scope ends when the parent is stopped.
        if (target.contains(request.scope) || (request.target && target.contains(request.target->scope))) {
            rejected.push_back(key);
        }
    }
    for (TaskKey key : rejected) {
        reject(key);
    }
    drainApprovedRequests();
}

} // namespace quorvel
