/*
 * Moves one item by renaming it, and falls back to copying and unlinking when the two paths lie on
 * different file systems. Each way leaves the refusal of an existing destination to the system
 * call that creates the name, so there is no gap between a check and its use. The original goes
 * last, after the copy is complete.
 */
#include "Platform/FileMove.h"

#include <cerrno>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileError.h"

namespace quorvel {

namespace {

// Copies a regular file into a destination that must not exist yet, with the source's permission bits.
void copyNew(const std::filesystem::path &source, const std::filesystem::path &destination)
{
    // O_NOFOLLOW makes this fail if the path has become a link since moveItem examined it.
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (input < 0) {
        throw FileError::fromErrno(errno, source, false);
    }

    struct stat info
    {
    };

    if (fstat(input, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno ? errno : EINVAL;
        ::close(input);
        throw FileError::fromErrno(error, source, false);
    }
    const int output = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (output < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(input);
        throw FileError::fromErrno(error, destination, true);
    }
    char buffer[1 << 16];
    int failure = 0;
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        // A write may take only part: after 40000 of 65536 bytes, the next asks for the remaining
        // 25536.
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = ::write(output, buffer + written, static_cast<size_t>(count - written));
            if (step < 0) {
                if (errno == EINTR) {
                    continue;
                }
                failure = errno;
                break;
            }
            written += step;
        }
        if (failure) {
            break;
        }
    }
    // The caller unlinks the source next, so the data must have reached the disk by now.
    if (!failure && ::fsync(output) != 0) {
        failure = errno;
    }
    ::close(input);
    // Closing can report a late write error; an earlier failure takes precedence.
    if (::close(output) != 0 && !failure) {
        failure = errno;
    }
    if (failure) {
        ::unlink(destination.c_str());
        throw FileError::fromErrno(failure, destination, true);
    }
}

} // namespace

void moveItem(const std::filesystem::path &source, const std::filesystem::path &destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    const int error = errno;
    // Only EXDEV leads to the copy; any other error ends the move with the source untouched.
    if (error != EXDEV) {
        throw FileError::fromErrno(error, error == EEXIST ? destination : source, true);
    }

    struct stat info
    {
    };

    if (::lstat(source.c_str(), &info) != 0) {
        throw FileError::fromErrno(errno, source, false);
    }
    if (S_ISLNK(info.st_mode)) {
        std::error_code code;
        const auto target = std::filesystem::read_symlink(source, code);
        if (code || ::symlink(target.c_str(), destination.c_str()) != 0) {
            throw FileError::fromErrno(code ? code.value() : errno, destination, true);
        }
    } else {
        copyNew(source, destination);
    }
    // If the original cannot be removed, the new copy is withdrawn so the item does not exist
    // twice.
    if (::unlink(source.c_str()) != 0) {
        const int unlinkError = errno;
        ::unlink(destination.c_str());
        throw FileError::fromErrno(unlinkError, source, true);
    }
}

} // namespace quorvel
