#pragma once

#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace quorvel::Trash {

// Where the item that was at `original`, with this device and inode, lies now in a freedesktop Trash: the user's
// own ($XDG_DATA_HOME/Trash) or the one at the top of the item's file system. The Trash's info files say what was
// at `original` or at a folder above it; a move into the Trash within one file system keeps the inode, which tells
// the item from others trashed from the same place. Absent when no Trash holds it.
std::optional<std::filesystem::path> locate(const std::filesystem::path &original, dev_t device, ino_t inode);

// Whether `url` lies inside the part of a Trash that holds the trashed items.
bool contains(const std::filesystem::path &url);

} // namespace quorvel::Trash
