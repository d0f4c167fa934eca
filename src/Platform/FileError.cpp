/*
 * Builds the Error values for failed file operations, with sentences meant for a reader.
 * defaultDescription supplies the wording by code; make uses it unchanged, while fromErrno first
 * maps errno to a code and adds the system's text when that code says nothing specific.
 * fromSystemErrno skips the mapping and keeps the raw errno in the second domain, so is() does not
 * match its results.
 */
#include "Platform/FileError.h"

#include <cerrno>
#include <cstring>

#include "Platform/DisplayName.h"

namespace quorvel::FileError {

namespace {

std::string quoted(const std::filesystem::path &path)
{
    return "“" + DisplayName::of(path) + "”";
}

} // namespace

std::string defaultDescription(int code, const std::filesystem::path &path)
{
    // An empty path gives the bare subject, so each ending below has to read well after either
    // form.
    const std::string name = path.empty() ? std::string("The file") : "The file " + quoted(path);
    switch (code) {
        case readNoPermission:
            return name + " couldn’t be opened because you don’t have permission to view it.";
        case readCorruptFile:
            return name + " couldn’t be opened because it isn’t in the correct format.";
        case readNoSuchFile:
            return name + " couldn’t be opened because there is no such file.";
        case readInapplicableStringEncoding:
            return name + " couldn’t be opened because the text encoding of its contents can’t be determined.";
        case readUnsupportedScheme:
            return name + " couldn’t be opened because it isn’t a regular file.";
        case readTooLarge:
            return name + " couldn’t be opened because it is too large.";
        case writeNoPermission:
            return name + " couldn’t be saved because you don’t have permission.";
        case writeOutOfSpace:
            return name + " couldn’t be saved because there isn’t enough space.";
        case writeVolumeReadOnly:
            return name + " couldn’t be saved because the volume is read only.";
        case fileChangedOnDisk:
            return name + " has been changed by another application since it was opened or saved.";
        case writeUnknown:
            return name + " couldn’t be saved.";
        // Codes without a case, readInvalidFileName among them, get this general read wording.
        case readUnknown:
        default:
            return name + " couldn’t be opened.";
    }
}

Error make(int code, const std::filesystem::path &path)
{
    return Error(domain, code, defaultDescription(code, path));
}

Error withDescription(int code, std::string description)
{
    return Error(domain, code, std::move(description));
}

Error fromErrno(int error, const std::filesystem::path &path, bool writing)
{
    // Errors without a case below keep this value: EIO gives 512 for a write and 256 for a read.
    int code = writing ? writeUnknown : readUnknown;
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            // Only a read has a code for a missing item. A write keeps the general code, and the
            // system's text then tells the cause.
            code = writing ? writeUnknown : readNoSuchFile;
            break;
        case EACCES:
        case EPERM:
            code = writing ? writeNoPermission : readNoPermission;
            break;
        case ENOSPC:
        case EDQUOT:
            code = writing ? writeOutOfSpace : readUnknown;
            break;
        case EROFS:
            code = writing ? writeVolumeReadOnly : readUnknown;
            break;
        case EFBIG:
        case ENOMEM:
            code = writing ? writeOutOfSpace : readTooLarge;
            break;
        default:
            break;
    }
    std::string description = defaultDescription(code, path);
    // Only the general codes need the cause spelled out. For ENOENT on a write, "couldn’t be
    // saved." becomes "couldn’t be saved (No such file or directory)."; this relies on both
    // sentences ending in a one-byte point.
    if (code == readUnknown || code == writeUnknown) {
        description.pop_back(); // the point
        description += " (" + std::string(std::strerror(error)) + ").";
    }
    return Error(domain, code, std::move(description));
}

Error fromSystemErrno(int error, std::string_view what, const std::filesystem::path &path)
{
    return Error(systemDomain, error, std::string(what) + " " + quoted(path) + ": " + std::strerror(error));
}

bool is(const Error &error, int code)
{
    // The domain is compared too, since numbers from another domain may coincide.
    return error.domain() == domain && error.code() == code;
}

} // namespace quorvel::FileError
