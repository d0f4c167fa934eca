#pragma once

#include <filesystem>

namespace quorvel {

// Moves a file or a symbolic link (the link itself) to `destination`, never over an existing item: a rename
// within one file system, else a copy followed by removing the original (a failed copy leaves the original and
// no partial copy). Throws Error (the file domain) on failure. Blocking; for single documents on the main thread.
void moveItem(const std::filesystem::path &source, const std::filesystem::path &destination);

} // namespace quorvel
