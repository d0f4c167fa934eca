#include "Preview/PreviewFilePermissions.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Media/TypeSniffer.h"
#include "Platform/AsciiCase.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileError.h"
#include "Platform/TypeRegistry.h"
#include "Preview/PreviewFilePermissionsPrivate.h"

namespace quorvel {

using namespace previewsandbox;

namespace {

using Descriptor = FileDescriptor;

std::optional<std::filesystem::path> realLocation(const std::filesystem::path &path)
{
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        return std::nullopt;
    }
    std::filesystem::path real(resolved);
    std::free(resolved);
    return real;
}

std::filesystem::path parentOf(const std::filesystem::path &folder)
{
    auto components = pathComponents(folder);
    if (components.size() > 1) {
        components.pop_back();
    }
    return pathFromComponents(components);
}

Error noPermission(const std::filesystem::path &path)
{
    return FileError::make(FileError::readNoPermission, path);
}

std::string rasterMIMEType(std::span<const std::uint8_t> bytes)
{
    const auto type = TypeSniffer::sniff(bytes);
    if (!type) {
        return {};
    }
    if (*type == avifTypeIdentifier) {
        return "image/avif";
    }
    return TypeRegistry::shared().preferredMIMEType(*type).value_or("");
}

} // namespace

std::string PreviewFilePermissions::previewMIMEType(const std::filesystem::path &requestedFile)
{
    const std::string dotted = requestedFile.extension().string();
    const std::string extension = dotted.empty() ? std::string() : asciiLowercase(dotted.substr(1));
    if (extension == "js" || extension == "mjs") {
        return "text/javascript";
    }
    if (extension == "css") {
        return "text/css";
    }
    const auto &registry = TypeRegistry::shared();
    if (const auto type = registry.typeForExtension(extension); type && registry.conforms(*type, UTType::data)) {
        if (auto mime = registry.preferredMIMEType(*type)) {
            return *mime;
        }
    }
    return "application/octet-stream";
}

PreviewFilePermissions::ReadResult PreviewFilePermissions::readFile(const ReadInputs &inputs,
                                                                    const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    auto resolved = resolveRead(inputs);
    if (auto *needed = std::get_if<Requires>(&resolved)) {
        return std::move(*needed);
    }
    return readResolved(std::get<ResolvedRead>(resolved), inputs, cancellation);
}

std::variant<PreviewFilePermissions::Requires, PreviewFilePermissions::ResolvedRead>
PreviewFilePermissions::resolveRead(const ReadInputs &inputs)
{
    const std::filesystem::path folderParent = parentOf(inputs.folder);
    const auto realFile = realLocation(inputs.url);
    const auto realFolder = realLocation(inputs.folder);
    const auto realParent = realLocation(folderParent);
    if (!realFile || !realFolder || !realParent) {
        throw noPermission(inputs.url);
    }
    // Where the file really is decides, not where the page said it was.
    const auto realScope = scope(*realFile, *realFolder, *realParent);
    if (!realScope || inputs.stopped.contains(*realScope) ||
        (inputs.policy == Policy::rasterImages && *realScope == Scope::parent)) {
        throw noPermission(inputs.url);
    }
    if (!inputs.approved.contains(*realScope) && inputs.approvedTarget != *realFile) {
        // A per-file approval covers the approved file itself, reached without a link below the folder (or the
        // parent folder for parent-scope requests): the requested path rebuilt on the real base.
        const bool inParent = inputs.requestedScope == Scope::parent;
        const auto baseComponents = pathComponents(inParent ? folderParent : inputs.folder);
        auto expected = pathComponents(inParent ? *realParent : *realFolder);
        const auto requested = pathComponents(inputs.url);
        if (requested.size() >= baseComponents.size()) {
            expected.insert(expected.end(), requested.begin() + static_cast<std::ptrdiff_t>(baseComponents.size()),
                            requested.end());
        }
        if (!inputs.fileApproved || pathComponents(*realFile) != expected) {
            return Requires{*realScope, *realFile};
        }
    }
    return ResolvedRead{*realFile, *realScope};
}

PreviewFilePermissions::Data PreviewFilePermissions::readResolved(const ResolvedRead &resolved,
                                                                  const ReadInputs &inputs,
                                                                  const CancellationToken &cancellation)
{
    auto components = pathComponents(resolved.realFile);
    if (!components.empty() && components.front() == "/") {
        components.erase(components.begin());
    }
    if (components.empty()) {
        throw FileError::make(FileError::readInvalidFileName, resolved.realFile);
    }
    // Walk down from the root along exactly the resolved path. O_PATH needs no read permission (a folder the user
    // may only pass through still works) and O_NOFOLLOW with O_DIRECTORY refuses a link, so a link put on the path
    // after the resolution fails the read instead of leading elsewhere.
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        throw noPermission(inputs.url);
    }
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        cancellation.throwIfCancelled();
        Descriptor next(::openat(folder.get(), components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            throw noPermission(inputs.url);
        }
        folder = std::move(next);
    }

    // Look before opening: a FIFO or a device node is never opened (opening one can block or act on a device).
    const std::string &leaf = components.back();

    struct stat before
    {
    };

    if (::fstatat(folder.get(), leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(before.st_mode)) {
        throw noPermission(inputs.url);
    }
    if (!S_ISREG(before.st_mode) || static_cast<std::uint64_t>(before.st_size) > byteLimit) {
        throw FileError::make(FileError::readUnknown, inputs.url);
    }
    Descriptor file(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) {
        throw noPermission(inputs.url);
    }

    struct stat opened
    {
    };

    if (::fstat(file.get(), &opened) != 0) {
        throw FileError::make(FileError::readUnknown, inputs.url);
    }
    if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        throw noPermission(inputs.url); // replaced between the look and the open
    }
    if (!S_ISREG(opened.st_mode) || static_cast<std::uint64_t>(opened.st_size) > byteLimit) {
        throw FileError::make(FileError::readUnknown, inputs.url);
    }

    // Never more than one byte past the limit, however much the file grew since it was measured.
    constexpr std::size_t readLimit = byteLimit + 1;
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(opened.st_size) + 1, readLimit));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() == readLimit) {
                break;
            }
            bytes.resize(std::min(bytes.size() * 2, readLimit));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError::fromErrno(errno, inputs.url, false);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    if (filled > byteLimit) {
        throw FileError::make(FileError::readTooLarge, inputs.url);
    }
    cancellation.throwIfCancelled();

    std::string mimeType;
    if (inputs.policy == Policy::rasterImages) {
        // The content decides, never the name: a ".png" holding script text is refused.
        mimeType = rasterMIMEType(bytes);
        if (!rasterMIMETypes().contains(mimeType)) {
            throw FileError::make(FileError::readCorruptFile, inputs.url);
        }
    } else {
        mimeType = previewMIMEType(inputs.url);
    }
    return Data{std::move(bytes), std::move(mimeType), resolved.scope};
}

} // namespace quorvel
