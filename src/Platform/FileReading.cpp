#include "Platform/FileReading.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileDescriptor.h"
#include "Platform/FileError.h"
#include "Platform/LargeStorage.h"
#include "Platform/TypeRegistry.h"

namespace quorvel::FileReading {

namespace {

using Descriptor = FileDescriptor;

} // namespace

std::uint64_t largestDocumentSize(const std::string &type)
{
    if (type == UTType::data) {
        return largestDataDocument;
    }
    return TypeRegistry::shared().conforms(type, UTType::text) ? largestTextDocument : largestBinaryDocument;
}

RegularFileContents readRegularFile(const std::filesystem::path &path, std::optional<size_t> limit,
                                    std::optional<std::uint64_t> largest)
{
    // O_NONBLOCK keeps open() itself from waiting for a FIFO's writer; the type check below refuses anything that
    // is not a regular file before a single byte is read.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENXIO || error == EISDIR) {
            throw FileError::make(FileError::readUnsupportedScheme, path);
        }
        throw FileError::fromErrno(error, path, false);
    }

    struct stat info
    {
    };

    if (::fstat(fd.get(), &info) != 0) {
        throw FileError::fromErrno(errno, path, false);
    }
    if (!S_ISREG(info.st_mode)) {
        throw FileError::make(FileError::readUnsupportedScheme, path);
    }
    if (largest && static_cast<std::uint64_t>(info.st_size) > *largest) {
        throw FileError::make(FileError::readTooLarge, path);
    }
    // Regular files ignore O_NONBLOCK, but clear it anyway so a read never reports EAGAIN.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }

    RegularFileContents contents;
    contents.modificationDate = info.st_mtim;
    contents.stamp = FileStamp::of(info);
    std::string &bytes = contents.bytes;
    // Room for one byte more than the size the file claims, so the read that meets the end needs no reallocation.
    // The room is not filled beforehand: the bytes are read a piece at a time and appended, so the file's storage
    // is written once.
    const size_t expected = static_cast<size_t>(info.st_size) + 1;
    try {
        reserveForFilling(bytes, limit ? std::min(*limit, expected) : expected);
    } catch (const std::bad_alloc &) {
        throw FileError::make(FileError::readTooLarge, path);
    } catch (const std::length_error &) {
        throw FileError::make(FileError::readTooLarge, path);
    }
    char piece[65536];
    for (;;) {
        size_t wanted = sizeof piece;
        if (limit) {
            if (bytes.size() >= *limit) {
                break;
            }
            wanted = std::min(wanted, *limit - bytes.size());
        }
        const ssize_t n = ::read(fd.get(), piece, wanted);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw FileError::fromErrno(errno, path, false);
        }
        if (n == 0) {
            break;
        }
        try {
            bytes.append(piece, static_cast<size_t>(n)); // past the room when the file grew since fstat
        } catch (const std::exception &) {
            throw FileError::make(FileError::readTooLarge, path);
        }
        if (largest && bytes.size() > *largest) {
            throw FileError::make(FileError::readTooLarge, path); // it grew past the limit while being read
        }
    }
    const size_t filled = bytes.size();
    if (limit && filled >= *limit) {
        // Find out whether anything follows the limit without reading it into the result.
        char probe = 0;
        ssize_t n = 0;
        do {
            n = ::read(fd.get(), &probe, 1);
        } while (n < 0 && errno == EINTR);
        contents.truncated = n > 0;
    }
    return contents;
}

FileStamp FileStamp::of(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::optional<FileStamp> stamp(const std::filesystem::path &path)
{
    struct stat info
    {
    };

    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp::of(info);
}

std::optional<timespec> modificationDate(const std::filesystem::path &path)
{
    struct stat info
    {
    };

    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mtim;
}

} // namespace quorvel::FileReading
