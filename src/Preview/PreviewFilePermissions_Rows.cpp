/*
 * Builds what the user sees of the file requests: the list of rows and the waiting prompt.
 * Request::blockedScope decides whether a request still waits, and the rows, the prompt and the
 * start of reads all depend on it. fileRequests merges live requests, the finished rows kept by
 * remember(), and stored decisions, in that order of precedence. Grants are looked up at each
 * call, so a live row follows a permission change without being updated.
 */
#include "Preview/PreviewFilePermissions.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Preview/PreviewFilePermissionsPrivate.h"

namespace quorvel {

using namespace previewsandbox;

namespace {

// Control and format characters (a tab, a newline, a right-to-left override) in a file name would garble or
// disguise the row; they show as U+FFFD.
std::string replacingControlCharacters(const std::string &text)
{
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    icu::UnicodeString shown;
    // Steps by code point, not by UTF-16 unit: a character above U+FFFF takes two units and must
    // be tested and copied whole. "a", tab, "b" becomes "a", U+FFFD, "b".
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        const int8_t type = u_charType(c);
        shown.append(type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ? UChar32(0xFFFD) : c);
        i += U16_LENGTH(c);
    }
    std::string out;
    shown.toUTF8String(out);
    return out;
}

} // namespace

// Two gates in order: the scope of the requested path, then that of the link target once a read
// has found one. A granted folder request whose link leads to the parent scope therefore returns
// parent until that scope is granted or the target approved.
std::optional<PreviewFilePermissions::Scope> PreviewFilePermissions::Request::blockedScope(const Scopes &grants) const
{
    if (!fileApproved && !grants.contains(scope)) {
        return scope;
    }
    if (!target) {
        return std::nullopt;
    }
    // The approval holds for one exact path. If a later read finds the link leading to another
    // file, it no longer matches and the request blocks again.
    const bool targetApproved = approvedTarget && *approvedTarget == target->file;
    if (!targetApproved && !grants.contains(target->scope)) {
        return target->scope;
    }
    return std::nullopt;
}

// True only when the per-file approval carries the request. With the requested scope granted and
// no target outside the grants, withdrawing the approval would change nothing.
bool PreviewFilePermissions::canRevoke(const Request &request) const
{
    if (!request.fileApproved) {
        return false;
    }
    const Scopes granted = grants();
    if (!granted.contains(request.scope)) {
        return true;
    }
    return request.target && !granted.contains(request.target->scope);
}

PreviewFilePermissions::FileRequest PreviewFilePermissions::row(const Request &request, FileRequest::State state) const
{
    // The row names the scope the user must decide on. When nothing blocks, it names where the
    // file really is, if a target is known, and otherwise the requested scope.
    Scope scope = request.scope;
    if (auto blocked = request.blockedScope(grants())) {
        scope = *blocked;
    } else if (request.target) {
        scope = request.target->scope;
    }
    std::optional<std::filesystem::path> target;
    if (request.target) {
        target = request.target->file;
    }
    return makeRow(request.id, request.order, request.file, target, scope, state, request.url);
}

PreviewFilePermissions::FileRequest PreviewFilePermissions::makeRow(const Uuid &id, std::int64_t order,
                                                                    const std::filesystem::path &file,
                                                                    const std::optional<std::filesystem::path> &target,
                                                                    Scope scope, FileRequest::State state,
                                                                    const std::optional<std::string> &requestURL) const
{
    const auto folderComponents = m_folder ? pathComponents(*m_folder) : std::vector<std::string>();
    const auto fileComponents = pathComponents(file);
    // The title is relative to the folder. For folder /a/b/site and file /a/b/img/x.png the shared
    // part ends at b, which leaves one "../" and then "img/x.png".
    std::size_t common = 0;
    while (common < folderComponents.size() && common < fileComponents.size() &&
           folderComponents[common] == fileComponents[common]) {
        ++common;
    }
    std::string title;
    for (std::size_t i = common; i < folderComponents.size(); ++i) {
        title += "../";
    }
    for (std::size_t i = common; i < fileComponents.size(); ++i) {
        if (i > common) {
            title += "/";
        }
        title += fileComponents[i];
    }
    if (target) {
        title += " \u2192 " + target->string();
    }
    return FileRequest{.id = id,
                       .order = order,
                       .title = replacingControlCharacters(title),
                       .file = file,
                       .target = target,
                       .scope = scope,
                       .state = state,
                       .canRevoke = false,
                       .requestURL = requestURL};
}

void PreviewFilePermissions::remember(const Request &request, FileRequest::State state)
{
    using State = FileRequest::State;
    if (m_policy == Policy::rasterImages) {
        // An image asked for again shows one row; a loaded image is hidden only by a later load, not by a failure.
        std::erase_if(m_finishedFiles, [&](const FileRequest &row) {
            return row.file == request.file && (row.state != State::loaded || state == State::loaded);
        });
    }
    m_finishedFiles.push_back(row(request, state));
    // One row is added per call, so removing one keeps the limit. Oldest means lowest request
    // order, not earliest finish: a slow early request can lose its own row as soon as it is
    // added.
    if (m_finishedFiles.size() > finishedRowLimit) {
        const auto oldest = std::min_element(m_finishedFiles.begin(), m_finishedFiles.end(),
                                             [](const auto &a, const auto &b) { return a.order < b.order; });
        m_finishedFiles.erase(oldest);
    }
}

std::vector<PreviewFilePermissions::FileRequest> PreviewFilePermissions::fileRequests() const
{
    using State = FileRequest::State;
    const Scopes granted = grants();
    std::vector<FileRequest> rows;
    // Filled only for raster images, where a live request hides the finished row of the same file.
    // Under the other policy both rows show.
    std::set<std::filesystem::path> liveFiles;
    for (const auto &[key, request] : m_requests) {
        FileRequest live;
        if (request.blockedScope(granted)) {
            live = row(request, State::waiting);
        } else {
            live = row(request, State::loading);
            live.canRevoke = canRevoke(request);
        }
        rows.push_back(std::move(live));
        if (m_policy == Policy::rasterImages) {
            liveFiles.insert(request.file);
        }
    }
    for (const auto &finished : m_finishedFiles) {
        if (!liveFiles.contains(finished.file)) {
            rows.push_back(finished);
        }
    }
    // Highest order first, so newest requests lead. Stored decisions are appended after the sort
    // and stay below in path order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.order > b.order; });
    // Scopes are worked out relative to the folder, so without one the stored decisions are left
    // out.
    if (!m_folder) {
        return rows;
    }
    // A file that already has a live or finished row gets no second row from its stored decision.
    std::set<std::filesystem::path> shown;
    for (const auto &shownRow : rows) {
        shown.insert(shownRow.file);
    }
    // `files` is a std::map: its paths come in ascending text order.
    for (const auto &[path, decision] : m_decisions.files) {
        const std::filesystem::path file(path);
        if (shown.contains(file)) {
            continue;
        }
        const auto fileScope = scope(file, *m_folder);
        // A stored path that has no scope relative to the current folder is not listed.
        if (!fileScope) {
            continue;
        }
        std::optional<std::filesystem::path> target;
        Scope rowScope = *fileScope;
        if (decision.targetPath) {
            target = std::filesystem::path(*decision.targetPath);
            // A target without a scope leaves the row at the scope of the file itself.
            if (auto targetScope = scope(*target, *m_folder)) {
                rowScope = *targetScope;
            }
        }
        rows.push_back(makeRow(decision.id, 0, file, target, rowScope,
                               decision.allowed ? State::remembered : State::denied, std::nullopt));
    }
    return rows;
}

// Stored grants or stopped scopes alone make this true, so it can be true while fileRequests()
// gives no rows.
bool PreviewFilePermissions::hasFileRequests() const
{
    return !m_requests.empty() || !m_finishedFiles.empty() || m_decisions != Decisions();
}

std::optional<PreviewFilePermissions::Prompt> PreviewFilePermissions::nextPrompt() const
{
    const Scopes granted = grants();
    std::size_t blocked = 0;
    const ParserScript *script = nullptr;
    for (const auto &[key, request] : m_requests) {
        if (!request.blockedScope(granted)) {
            continue;
        }
        ++blocked;
        const auto found = m_parserScripts.find(request.url);
        if (found != m_parserScripts.end() && (!script || found->second.line < script->line)) {
            script = &found->second;
        }
    }
    if (blocked == 0) {
        return std::nullopt;
    }
    if (script) {
        return Prompt{"Waiting for " + script->name + " (line " + std::to_string(script->line) + ")", script->line};
    }
    return Prompt{"Waiting for " + std::to_string(blocked) + " local " + (blocked == 1 ? "request" : "requests"),
                  std::nullopt};
}

} // namespace quorvel
