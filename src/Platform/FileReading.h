#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::FileReading {

// What reading a file saw of it.
struct RegularFileContents
{
    std::string bytes;
    timespec modificationDate{};
    bool truncated = false; // more bytes followed the limit
};

// Reads a regular file: opened without blocking (a FIFO or a device swapped in for the path never stalls the
// caller), checked to be a regular file on the open descriptor, then read up to `limit` bytes (all when absent).
// Throws FileError: readUnsupportedScheme when the item is not a regular file, the errno-derived code otherwise.
RegularFileContents readRegularFile(const std::filesystem::path &path, std::optional<size_t> limit = std::nullopt);

// The modification date of the file at `path` (following links), absent when it does not exist or cannot be
// examined.
std::optional<timespec> modificationDate(const std::filesystem::path &path);

inline bool sameDate(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace quorvel::FileReading
