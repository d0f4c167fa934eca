/*
 * Answers the page's loads of local files. startTask maps a task's URL to a file and refuses it at
 * once when the URL, the scope or the image policy rules it out. What passes becomes an entry in
 * m_requests, keyed by the task's address, and is then rejected, handed to drainApprovedRequests
 * or left waiting for a decision. stopTask finds the entry by the same address and ends it as
 * canceled.
 */
#include "Preview/PreviewFilePermissions.h"

#include "Platform/TypeRegistry.h"
#include "Preview/PreviewSchemeTask.h"

namespace quorvel {

namespace {

// Whether the name says "raster image" (the read checks the content again).
bool namesRasterImage(const std::filesystem::path &file)
{
    // The extension comes with its dot: "a.png" gives ".png" and the lookup gets "png". "a." gives
    // a lone dot and "a" gives nothing, both too short to name a type.
    std::string extension = file.extension().string();
    if (extension.size() < 2) {
        return false;
    }
    const auto &registry = TypeRegistry::shared();
    const auto type = registry.typeForExtension(extension.substr(1));
    if (!type || !registry.conforms(*type, UTType::data)) {
        return false;
    }
    const auto mime = registry.preferredMIMEType(*type);
    return mime && PreviewFilePermissions::rasterMIMETypes().contains(*mime);
}

} // namespace

void PreviewFilePermissions::startTask(const std::shared_ptr<PreviewSchemeTask> &task)
{
    const auto refuse = [&] { task->fail(PreviewURLError::make(PreviewURLError::noPermissionsToReadFile)); };

    std::optional<std::filesystem::path> file;
    if (m_folder && task->httpMethod() == "GET") {
        if (const auto url = task->url()) {
            file = candidate(*url);
        }
    }
    // Tested before anything is recorded, so a refused task takes up no place in m_requests. A
    // task already there is refused as well, since its address is the key.
    if (!file || m_requests.size() >= liveRequestLimit || m_requests.contains(task.get())) {
        logger().log(LogType::Default, "previewPermissionRejected reason=invalidOrQueueFull");
        refuse();
        return;
    }
    const auto fileScope = scope(*file, *m_folder);
    if (!fileScope || !scopes().contains(*fileScope) ||
        (m_policy == Policy::rasterImages && !namesRasterImage(*file))) {
        logger().log(LogType::Default, "previewPermissionRejected reason=outsideParentFolder");
        refuse();
        return;
    }

    const auto decision = m_decisions.files.find(file->string());
    const bool decided = decision != m_decisions.files.end();
    const bool fileApproved = decided && decision->second.allowed;
    const bool fileDenied = decided && !decision->second.allowed;
    // An absent allowedWhileStopped compares unequal to true, so an approval without it does not
    // lift a stop. fileApproved is tested first because `decision` may be the end iterator.
    const bool allowedWhileStopped =
        m_policy == Policy::rasterImages && fileApproved && decision->second.allowedWhileStopped == true;
    const bool stoppedForRequest = m_decisions.stopped.contains(*fileScope) && !allowedWhileStopped;
    if (stoppedForRequest) {
        logger().log(LogType::Default, "previewPermissionRejected reason=scopeStopped scope=%{public}s",
                     rawValue(*fileScope));
        if (m_policy == Policy::preview) {
            refuse();
            return;
        }
        // Editor pages go on, so that the refusal leaves a row the user can load again.
    }

    Request request;
    request.order = ++m_nextRequestOrder;
    request.task = task;
    request.url = *task->url();
    request.file = *file;
    request.scope = *fileScope;
    request.fileApproved = fileApproved;
    if (fileApproved && decision->second.targetPath) {
        request.approvedTarget = std::filesystem::path(*decision->second.targetPath);
    }
    request.allowedWhileStopped = allowedWhileStopped;
    const TaskKey key = task.get();
    m_requests.emplace(key, std::move(request));

    // The request is entered in the map before this point because reject is given only its key.
    if (stoppedForRequest || fileDenied) {
        reject(key);
        notifyPermissions();
        return;
    }
    if (grants().contains(*fileScope) || fileApproved) {
        drainApprovedRequests();
        return;
    }
    logger().log(LogType::Default, "previewPermissionWaiting scope=%{public}s waiting=%ld", rawValue(*fileScope),
                 static_cast<long>(m_requests.size()));
    notifyPermissions();
}

void PreviewFilePermissions::stopTask(const PreviewSchemeTask &task)
{
    // Not answered: after the web view's stop the task is not touched again.
    if (end(&task, FileRequest::State::canceled)) {
        drainApprovedRequests();
    }
}

} // namespace quorvel
