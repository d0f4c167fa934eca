#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::FileReading {

// The largest documents the program opens; larger files are refused before they are read. A text document takes
// about eight times its size in memory once it is shown; other documents about their size.
inline constexpr std::uint64_t largestTextDocument = std::uint64_t(128) << 20;
inline constexpr std::uint64_t largestBinaryDocument = std::uint64_t(1) << 30;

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
