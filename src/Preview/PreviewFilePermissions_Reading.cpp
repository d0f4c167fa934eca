/*
 * Takes file requests from approval through a read to a response or a failure.
 * drainApprovedRequests starts the requests that nothing blocks, startReading hands the runner a
 * copy of the permission state, and completeRead checks the outcome against the current state
 * before it answers the task. A handled outcome drains again, so a freed slot goes to the next
 * startable request. Requests finished here leave m_requests through end(), which cancels their
 * read and remembers a row.
 */
#include "Preview/PreviewFilePermissions.h"

#include "Platform/FileError.h"
#include "Preview/PreviewSchemeTask.h"

namespace quorvel {

namespace {

// Call this before the bytes are moved out of `data`: Content-Length is taken from their count, so
// 2048 bytes give "2048".
PreviewSchemeResponse makeResponse(const std::string &url, const PreviewFilePermissions::Data &data,
                                   PreviewFilePermissions::Policy policy)
{
    PreviewSchemeResponse response{.url = url,
                                   .mimeType = data.mimeType,
                                   .headers = {
                                       {"Content-Type", data.mimeType},
                                       {"Content-Length", std::to_string(data.bytes.size())},
                                       // Every load reads the file again: a withdrawn permission holds at once.
                                       {"Cache-Control", "no-store"},
                                       {"X-Content-Type-Options", "nosniff"},
                                   }};
    if (policy == PreviewFilePermissions::Policy::preview) {
        // Lets the page, loaded from a file:// URL (origin "null"), fetch and import what it was allowed to read.
        response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    }
    return response;
}

} // namespace

void PreviewFilePermissions::drainApprovedRequests()
{
    std::size_t reading = 0;
    for (const auto &[key, request] : m_requests) {
        reading += request.read ? 1 : 0;
    }
    const Scopes granted = grants();
    // Keys are collected first and looked up again in startReading, so no iterator into m_requests
    // is held while reads start.
    std::vector<TaskKey> startable;
    for (const auto &[key, request] : m_requests) {
        if (!request.read && !request.blockedScope(granted)) {
            startable.push_back(key);
        }
    }
    for (TaskKey key : startable) {
        // Reads already running count too: with a limit of 4 and 3 running, one of two startable
        // requests starts and the other stays for a later drain.
        if (reading >= concurrentReadLimit) {
            break;
        }
        startReading(key);
        ++reading;
    }
    notifyPermissions();
}

// Gives none for an unknown key, so a second end of the same request has no effect. Otherwise the
// caller owns the removed request and must still answer its task.
std::optional<PreviewFilePermissions::Request> PreviewFilePermissions::end(TaskKey key, FileRequest::State state)
{
    const auto found = m_requests.find(key);
    if (found == m_requests.end()) {
        return std::nullopt;
    }
    Request request = std::move(found->second);
    m_requests.erase(found);
    if (request.read) {
        // The completion lambda holds a copy of this token and drops its outcome once the token is
        // cancelled.
        request.read->cancel();
    }
    remember(request, state);
    return request;
}

void PreviewFilePermissions::reject(TaskKey key)
{
    if (auto request = end(key, FileRequest::State::canceled)) {
        request->task->fail(PreviewURLError::make(PreviewURLError::noPermissionsToReadFile));
    }
}

void PreviewFilePermissions::startReading(TaskKey key)
{
    const auto found = m_requests.find(key);
    if (found == m_requests.end() || found->second.read || !m_folder) {
        return;
    }
    Request &request = found->second;
    // The read works on copies and touches no member, so later permission changes do not reach it;
    // completeRead checks the stopped scopes again for that reason.
    ReadInputs inputs{
        .url = request.file,
        .folder = *m_folder,
        .requestedScope = request.scope,
        .approved = grants(),
        .stopped = request.allowedWhileStopped ? Scopes() : stoppedScopes(),
        .fileApproved = request.fileApproved,
        .approvedTarget = request.approvedTarget,
        .policy = m_policy,
    };
    const CancellationToken cancellation;
    // Token and number must be set before run(): completeRead ignores an outcome whose request has
    // no token or carries another number.
    request.read = cancellation;
    // One key can be read more than once. If read 7 asks for a target permission and read 8
    // follows, a late outcome numbered 7 no longer matches.
    request.readNumber = ++m_lastReadNumber;

    // Exceptions become an Error outcome here, so a failed read reaches completeRead as a value.
    auto read = [inputs = std::move(inputs), cancellation]() -> PreviewReadRunner::Outcome {
        try {
            return readFile(inputs, cancellation);
        } catch (const Error &error) {
            return error;
        } catch (const CancellationError &) {
            return Error("QuorvelApp.Cancelled", 0, "The read was cancelled."); // dropped by the completion
        } catch (const std::exception &exception) {
            return FileError::withDescription(FileError::readUnknown, exception.what());
        }
    };
    // The weak pointer lets the object go away during a read; the outcome is then dropped.
    auto completion = [weakSelf = weak_from_this(), key, cancellation,
                       readNumber = request.readNumber](PreviewReadRunner::Outcome outcome) {
        if (cancellation.isCancelled()) {
            return; // stopped, rejected or reset while it was read
        }
        if (auto self = weakSelf.lock()) {
            self->completeRead(key, readNumber, std::move(outcome));
        }
    };
    m_readRunner->run(std::move(read), std::move(completion));
}

void PreviewFilePermissions::completeRead(TaskKey key, std::uint64_t readNumber, PreviewReadRunner::Outcome outcome)
{
    const auto found = m_requests.find(key);
    if (found == m_requests.end() || !found->second.read || found->second.readNumber != readNumber) {
        return;
    }
    if (const auto *error = std::get_if<Error>(&outcome)) {
        // The lookup above proves the key exists, so the result of end() can be dereferenced.
        // `found` is invalid from here on.
        auto request = *end(key, FileRequest::State::failed);
        request.task->fail(PreviewURLError::make(PreviewURLError::cannotOpenFile));
        errorLogger().log(LogType::Error, "previewPermissionReadFailed scope=%{public}s domain=%{public}s code=%ld",
                          rawValue(request.scope), error->domain(), static_cast<long>(error->code()));
    } else if (auto *needed = std::get_if<Requires>(&std::get<ReadResult>(outcome))) {
        if (stoppedScopes().contains(needed->scope)) {
            reject(key);
        } else {
            Request &request = found->second;
            // The link's real destination is now known. Clearing the token puts the request back
            // among those not being read; it starts again once blockedScope finds neither scope
            // blocking, which can be in the drain below if the grant arrived meanwhile.
            request.target = Target{needed->scope, needed->file};
            request.read.reset();
            if (!grants().contains(needed->scope)) {
                logger().log(LogType::Default, "previewPermissionSymlinkNeedsGrant scope=%{public}s",
                             rawValue(needed->scope));
            }
        }
    } else {
        auto &data = std::get<Data>(std::get<ReadResult>(outcome));
        if (stoppedScopes().contains(data.scope) && !found->second.allowedWhileStopped) {
            reject(key); // the scope was stopped while the file was read
        } else {
            auto request = *end(key, FileRequest::State::loaded);
            // The size and the response are taken before respond() receives the moved bytes.
            const auto byteCount = static_cast<long>(data.bytes.size());
            const auto response = makeResponse(request.url, data, m_policy);
            request.task->respond(response, std::move(data.bytes));
            logger().log(LogType::Default, "previewPermissionServed scope=%{public}s bytes=%ld",
                         rawValue(request.scope), byteCount);
        }
    }
    drainApprovedRequests();
}

} // namespace quorvel
