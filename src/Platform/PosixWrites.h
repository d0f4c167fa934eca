#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

// For the platform layer's own file writing: system calls that throw their errno, which the callers turn into their
// own kind of error.
namespace quorvel::posix {

struct Failure
{
    int error;
};

[[noreturn]] inline void failWith(int error)
{
    throw Failure{error};
}

// Writes all of `bytes` at `offset`, going on after interrupted and partial writes.
inline void writeAll(int fd, std::string_view bytes, off_t offset)
{
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + written, bytes.size() - written, offset + static_cast<off_t>(written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        written += static_cast<std::size_t>(n);
    }
}

} // namespace quorvel::posix
