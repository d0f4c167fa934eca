#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace quorvel::FileReading {

// The largest documents the program opens; larger files are refused before they are read. A text document takes
// about ten times its size in memory once it is shown; media about their size. Bytes that are neither (plain data,
// shown byte by byte) go to their page all at once, several times their size, so they get the smallest limit.
inline constexpr std::uint64_t largestTextDocument = std::uint64_t(128) << 20;
inline constexpr std::uint64_t largestBinaryDocument = std::uint64_t(1) << 30;
inline constexpr std::uint64_t largestDataDocument = std::uint64_t(16) << 20;
// The largest file opened as a document of `type`: text types get the text limit, plain data the data limit.
std::uint64_t largestDocumentSize(const std::string &type);

// What tells one state of a file from another: a file replaced by another (a new inode), rewritten to another
// length or touched (the modification time, to the nanosecond) has a new stamp.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modificationDate{};

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               modificationDate.tv_sec == other.modificationDate.tv_sec &&
               modificationDate.tv_nsec == other.modificationDate.tv_nsec;
    }

    static FileStamp of(const struct stat &info);
};

// The stamp of the file at `path` (following links), absent when it does not exist or cannot be examined.
std::optional<FileStamp> stamp(const std::filesystem::path &path);

// What reading a file saw of it.
struct RegularFileContents
{
    std::string bytes;
    timespec modificationDate{};
    FileStamp stamp;        // of the file as it was opened
    bool truncated = false; // more bytes followed the limit
};

// Reads a regular file: opened without blocking (a FIFO or a device swapped in for the path never stalls the
// caller), checked to be a regular file on the open descriptor, then read up to `limit` bytes (all when absent).
// A file larger than `largest` is refused before a byte is read, or as soon as it grows past it.
// Throws FileError: readUnsupportedScheme when the item is not a regular file, readTooLarge, the errno-derived code
// otherwise.
RegularFileContents readRegularFile(const std::filesystem::path &path, std::optional<size_t> limit = std::nullopt,
                                    std::optional<std::uint64_t> largest = std::nullopt);

// The modification date of the file at `path` (following links), absent when it does not exist or cannot be
// examined.
std::optional<timespec> modificationDate(const std::filesystem::path &path);

} // namespace quorvel::FileReading
