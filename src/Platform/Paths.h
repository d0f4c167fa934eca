#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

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
// see either the old or the new contents. Keeps the permissions of an existing file (else uses `mode`).
// Throws Error (domain "QuorvelApp.File") on failure; the old file is then untouched.
void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes, unsigned mode = 0600,
                         Durability durability = Durability::synced);

} // namespace quorvel::Paths
