#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "Platform/FileReading.h"

namespace quorvel::Paths {

// The XDG folders and the temporary directory, read from the environment on every call (GLib caches its own
// answers at first use, which would keep tests from pointing them elsewhere).
std::filesystem::path configHome();
std::filesystem::path stateHome();
std::filesystem::path cacheHome();
std::filesystem::path dataHome();
std::filesystem::path temporaryDirectory();

// Creates `folder` and its missing parents; the folders it creates are owner-only (0700).
void createPrivateFolder(const std::filesystem::path &folder);

// Where private temporary folders go: $XDG_RUNTIME_DIR when it names a folder of the user's that no one else may
// enter, else the temporary directory.
std::filesystem::path privateTemporaryDirectory();

// Creates `folder` (its parent must exist) owner-only (0700). A folder already there is used only when lstat shows
// a real folder (not a link) owned by the user with mode 0700, so nobody can have planted it. Throws a file Error
// (FileError) otherwise.
void createOwnedPrivateFolder(const std::filesystem::path &folder);

enum class Durability : uint8_t
{
    // The new contents are on disk before the rename (user documents, settings).
    synced,
    // No fsync: the rename is still atomic, but after a power loss the old contents may come back. For state that
    // is cheap to lose (the recent-documents list) and written on the main thread, where a sync can take long.
    unsynced,
};

// Writes `bytes` to `path` through a temporary file in the same folder that is renamed over it, so readers
// see either the old or the new contents. Keeps the permissions of an existing file (else uses `mode`). For the
// program's own files. Throws Error (domain "QuorvelApp.File") on failure; the old file is then untouched.
void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes, unsigned mode = 0600,
                         Durability durability = Durability::synced);

// Saves a document's bytes into `path` (a file, not a link) so that the file stays what it was, apart from its
// contents:
// - an existing file the user may not write is refused (FileError writeNoPermission), however writable its
//   folder is; nothing is written;
// - otherwise the bytes go to a temporary file in the same folder, which takes the file's owner, group, mode
//   and extended attributes and is renamed over it, so a failure or a kill leaves the old contents whole;
// - where such a copy cannot be made the same (a file with other hard links, an owner or group the user cannot
//   give, attributes that cannot be copied, a folder that takes no new files) the bytes are written into the
//   file itself, after the space for them is reserved and its old contents are kept in a journal
//   (InPlaceSaveJournal) that puts them back should the write be cut short; a save whose journal cannot be kept
//   is refused;
// - a new file gets `newFileMode`.
// Returns the stamp of the file written. Throws FileError on failure.
FileReading::FileStamp saveDocumentFile(const std::filesystem::path &path, std::string_view bytes,
                                        unsigned newFileMode = 0644);

// The names our temporary files have while a write is under way: short, so that a file whose name has the
// longest length a folder allows can still be saved.
bool isTemporaryFileName(std::string_view name);

// Removes from `folder` the temporary files of our writes that were killed before they finished: ours by name,
// owned by the user, untouched for a minute and held by no running write.
void removeStaleTemporaryFiles(const std::filesystem::path &folder);

} // namespace quorvel::Paths
