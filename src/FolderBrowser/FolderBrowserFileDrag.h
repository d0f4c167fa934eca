#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Error.h"

// The folder browser's file-system engine: moves, copies and duplicates with names that never overwrite, the
// choice between moving and copying a drop, moving to the Trash and the staging folder for dropped data. It knows
// nothing of the panel; every operation blocks and runs off the main thread.
namespace quorvel::FolderBrowserFileDrag {

using Path = std::filesystem::path;

// Codes of the file domain (FileError::domain) that only the browser raises.
inline constexpr int fileWriteInvalidFileName = 514;
inline constexpr int fileWriteFileExists = 516;

// "The name “…” can’t be used." for the name as it was given (a typed name is named whole, slashes and all).
Error invalidFileNameError(std::string_view name);
Error fileExistsError(const Path &url);
bool isFileExists(const Error &error);

enum class Operation : uint8_t
{
    none,
    copy,
    move,
};

// Move when Alt is not held, file URLs are offered and the source allows moving; else copy when allowed.
Operation operation(bool allowsMove, bool allowsCopy, bool option, bool hasFileURLs);

// Whether `url` lies at or below `folder`, both with symbolic links resolved.
bool contains(const Path &url, const Path &folder);

// Moves an item (a file, a folder or a link) to `destination`, never over an existing item: a rename within one
// file system, else copyThenRemove. Throws Error; a failure leaves the source whole.
void moveItem(const Path &source, const Path &destination);
// The move across file systems: the whole item is copied first (links stay links) and the source removed only
// after the copy succeeded; a failed copy leaves the source and removes the partial copy.
void copyThenRemove(const Path &source, const Path &destination);
// Copies an item to `destination`, which must not exist; a folder with everything in it.
void copyItem(const Path &source, const Path &destination);

// Moves or copies `source` into `folder` under its own name, or the first free numbered one ("a 2.txt" …
// "a 10000.txt"); `nameAddition` goes before the extension ("a copy.txt"). Returns where the item now lies.
Path transfer(const Path &source, const Path &folder, Operation operation, const std::string &nameAddition = {});
// A copy next to the item: "notes copy.txt", "notes copy 2.txt", …
Path duplicate(const Path &source);

// Hands the item to the desktop's Trash. Throws Error.
void moveToTrash(const Path &url);

// A folder "QuorvelDrop-<UUID>" in the temporary directory, owner-only, removed with everything in it when the
// last holder lets it go.
class StagingFolder
{
public:
    StagingFolder();
    ~StagingFolder();
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    const Path &url() const { return m_url; }

    // True only for an item directly inside the folder.
    bool containsItem(const Path &url) const;

private:
    Path m_url;
};

} // namespace quorvel::FolderBrowserFileDrag
