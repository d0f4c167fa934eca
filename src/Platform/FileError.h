#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Error.h"

namespace quorvel::FileError {

// File errors of the document layer. The codes follow the desktop platform's file error codes, so callers and
// logs can tell the kinds apart the way the rest of the program expects.
inline constexpr const char *domain = "QuorvelApp.FileError";

enum Code : int
{
    readUnknown = 256,
    readNoPermission = 257,
    readInvalidFileName = 258,
    readCorruptFile = 259,
    readNoSuchFile = 260,
    readInapplicableStringEncoding = 261,
    readUnsupportedScheme = 262,
    readTooLarge = 263,
    writeUnknown = 512,
    writeNoPermission = 513,
    writeOutOfSpace = 640,
    writeVolumeReadOnly = 642,
    // The file on disk changed after the document last read or wrote it; saving would overwrite that change.
    fileChangedOnDisk = 4097,
};

// The description a code has when nothing more specific is known.
std::string defaultDescription(int code, const std::filesystem::path &path);

Error make(int code, const std::filesystem::path &path);
Error withDescription(int code, std::string description);

// Maps an errno value of a read or a write to the matching code and description.
Error fromErrno(int error, const std::filesystem::path &path, bool writing);

// The program's own files (settings, state, caches) report the errno value itself as the code in this domain.
inline constexpr const char *systemDomain = "QuorvelApp.File";

// "<what> “<name>”: <the system's message>" in systemDomain, with `error` as the code.
Error fromSystemErrno(int error, std::string_view what, const std::filesystem::path &path);

// Whether `error` is a file error of this domain with `code`.
bool is(const Error &error, int code);

} // namespace quorvel::FileError
