/*
 * Copies, moves, duplicates and trashes files and folders for drag and drop, without replacing
 * what is already there. transfer is the main path: it checks source and folder, then tries one
 * name after another through moveItem or copyItem until one is free. Inside, the copying steps
 * throw Failure with an errno and a path, and errorOf turns that into an Error before it leaves.
 * An existing destination has an error code of its own, which is how transfer knows to go on to
 * the next name. StagingFolder provides a temporary folder that lasts as long as the object.
 */
#include "FolderBrowser/FolderBrowserFileDrag.h"

#include <cerrno>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderBrowser/FolderBrowserModel.h"
#include "Platform/FileError.h"
#include "Platform/GLibPtr.h"
#include "Platform/Uuid.h"

namespace quorvel::FolderBrowserFileDrag {

namespace {

// A failure of one step, with the errno that ended it and the path it concerned.
struct Failure
{
    int error;
    Path path;
};

// EEXIST becomes the error that isFileExists recognizes. Mapped like the other codes, it might not
// match there, and transfer would stop instead of trying the next name.
Error errorOf(const Failure &failure)
{
    if (failure.error == EEXIST) {
        return fileExistsError(failure.path);
    }
    return FileError::fromErrno(failure.error, failure.path, true);
}

// O_EXCL makes creation fail if the destination exists, and O_NOFOLLOW refuses a source that has
// become a symbolic link since copyTree looked at it.
void copyFile(const Path &source, const Path &destination, mode_t mode)
{
    const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (input < 0) {
        throw Failure{errno, source};
    }
    const int output = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (output < 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(input);
        throw Failure{error, destination};
    }
    char buffer[1 << 16];
    int failure = 0;
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            failure = count < 0 ? errno : 0;
            break;
        }
        // A write may take only part of the data: of 65536 bytes read, 40000 may go first and the
        // other 25536 on the next round. An interrupted write is simply repeated.
        for (ssize_t written = 0; written < count && !failure;) {
            const ssize_t step = ::write(output, buffer + written, static_cast<size_t>(count - written));
            if (step < 0 && errno != EINTR) {
                failure = errno;
            } else if (step > 0) {
                written += step;
            }
        }
        if (failure) {
            break;
        }
    }
    ::close(input);
    // Some file systems report a write error only on close, so its result counts too, unless an
    // earlier failure is already recorded.
    if (::close(output) != 0 && !failure) {
        failure = errno;
    }
    if (failure) {
        throw Failure{failure, destination};
    }
}

// Copies without ever replacing anything; throws Failure. What was made before a failure stays.
void copyTree(const Path &source, const Path &destination)
{
    struct stat info
    {
    };

    if (::lstat(source.c_str(), &info) != 0) {
        throw Failure{errno, source};
    }
    // lstat does not follow links, so a link is copied as a link with the same target text, even
    // if that target doesn't exist.
    if (S_ISLNK(info.st_mode)) {
        std::error_code code;
        const Path target = std::filesystem::read_symlink(source, code);
        if (code) {
            throw Failure{code.value(), source};
        }
        if (::symlink(target.c_str(), destination.c_str()) != 0) {
            throw Failure{errno, destination};
        }
    } else if (S_ISREG(info.st_mode)) {
        copyFile(source, destination, info.st_mode);
    } else if (S_ISDIR(info.st_mode)) {
        // The owner gets full access while the folder is being filled. A source with mode 0555 is
        // made as 0755 at most, and the chmod at the end sets 0555; without this, nothing could be
        // created inside it.
        if (::mkdir(destination.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) {
            throw Failure{errno, destination};
        }
        DIR *directory = ::opendir(source.c_str());
        if (!directory) {
            throw Failure{errno, source};
        }
        // The names are collected and the directory closed before going deeper, so a deep tree
        // doesn't hold one open directory per level.
        std::vector<std::string> names;
        while (const dirent *item = ::readdir(directory)) {
            const std::string name = item->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(directory);
        for (const auto &name : names) {
            copyTree(source / name, destination / name);
        }
        ::chmod(destination.c_str(), info.st_mode & 07777);
    } else {
        throw Failure{EACCES, source}; // devices, sockets and pipes are not copied
    }
}

void removeTree(const Path &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

struct ItemKind
{
    bool isDirectory = false;
};

// Accepts only absolute paths to regular files and folders. Because of lstat, a symbolic link is
// refused even when it points to one of these.
ItemKind readableItem(const Path &url)
{
    if (!url.is_absolute()) {
        throw FileError::make(FileError::readUnsupportedScheme, url);
    }

    struct stat info
    {
    };

    if (::lstat(url.c_str(), &info) != 0) {
        throw FileError::fromErrno(errno, url, false);
    }
    if (S_ISLNK(info.st_mode) || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
        throw FileError::make(FileError::readNoPermission, url);
    }
    return {S_ISDIR(info.st_mode)};
}

// The path need not exist in full: the existing part is resolved and the rest is kept. If
// resolving fails, the path is used as given.
Path resolved(const Path &url)
{
    std::error_code code;
    Path path = std::filesystem::weakly_canonical(url, code);
    return code ? url : path;
}

} // namespace

Error invalidFileNameError(std::string_view name)
{
    return Error(FileError::domain, fileWriteInvalidFileName, "The name “" + std::string(name) + "” can’t be used.");
}

Error fileExistsError(const Path &url)
{
    return Error(FileError::domain, fileWriteFileExists,
                 "An item named “" + url.filename().string() + "” already exists in this location.");
}

bool isFileExists(const Error &error)
{
    return error.domain() == FileError::domain && error.code() == fileWriteFileExists;
}

// Moving needs file URLs, permission to move and the option key not held. Anything else falls back
// to copying, or to none if copying isn't allowed.
Operation operation(bool allowsMove, bool allowsCopy, bool option, bool hasFileURLs)
{
    if (!option && hasFileURLs && allowsMove) {
        return Operation::move;
    }
    return allowsCopy ? Operation::copy : Operation::none;
}

// Both sides are resolved first, so a link or ".." in either path doesn't hide that one lies
// within the other.
bool contains(const Path &url, const Path &folder)
{
    return FolderBrowser::isInside(resolved(url), resolved(folder));
}

void copyItem(const Path &source, const Path &destination)
{
    try {
        copyTree(source, destination);
    } catch (const Failure &failure) {
        throw errorOf(failure);
    }
}

void copyThenRemove(const Path &source, const Path &destination)
{
    struct stat before
    {
    };

    // An existing destination is refused before anything is copied, which also means the cleanup
    // below has only this call's work to deal with.
    if (::lstat(destination.c_str(), &before) == 0) {
        throw fileExistsError(destination);
    }
    try {
        copyTree(source, destination);
    } catch (const Failure &failure) {
        // Only what this copy made is removed: a destination that existed before failed to be made at all.
        if (!(failure.error == EEXIST && failure.path == destination)) {
            removeTree(destination);
        }
        throw errorOf(failure);
    }
    std::error_code code;
    // The source goes only after the whole copy has succeeded. If removing it fails, the copy
    // stays and the error names the source.
    std::filesystem::remove_all(source, code);
    if (code) {
        throw FileError::fromErrno(code.value(), source, true);
    }
}

// The kernel checks for an existing destination and renames in one step, so nothing can be
// replaced in between. A rename can't cross file systems; that case, EXDEV, is done by copying and
// removing.
void moveItem(const Path &source, const Path &destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    const int error = errno;
    if (error == EXDEV) {
        copyThenRemove(source, destination);
        return;
    }
    throw errorOf({error, error == EEXIST ? destination : source});
}

Path transfer(const Path &source, const Path &folder, Operation operation, const std::string &nameAddition)
{
    const bool isFolder = readableItem(source).isDirectory;
    if (!readableItem(folder).isDirectory) {
        throw FileError::make(FileError::writeNoPermission, folder);
    }
    // A folder copied into its own subtree would keep finding the folders it had just made,
    // without end.
    if (isFolder && contains(folder, source)) {
        throw invalidFileNameError(FolderBrowser::standardized(source).filename().string());
    }
    // Moving an item to the folder it is already in changes nothing and returns the source. A copy
    // to the same folder goes on and gets a new name.
    if (operation == Operation::move &&
        resolved(folder) == resolved(FolderBrowser::standardized(source).parent_path())) {
        return source;
    }
    const std::string fileName = FolderBrowser::standardized(source).filename().string();
    std::string extension;
    if (!isFolder) {
        const auto dot = fileName.rfind('.');
        // The dot must be neither first nor last: "notes.txt" has the extension "txt", while
        // ".profile" and "notes." have none. A folder's name is never split.
        if (dot != std::string::npos && dot > 0 && dot + 1 < fileName.size()) {
            extension = fileName.substr(dot + 1);
        }
    }
    const std::string base = extension.empty() ? fileName : fileName.substr(0, fileName.size() - extension.size() - 1);
    const std::string stem = base + nameAddition;
    const std::string suffix = extension.empty() ? std::string() : "." + extension;
    // With the addition " copy", "notes.txt" is tried as "notes copy.txt", then "notes copy
    // 2.txt", "notes copy 3.txt" and so on.
    for (int n = 1; n <= 10000; ++n) {
        const Path candidate = folder / (n == 1 ? stem + suffix : stem + " " + std::to_string(n) + suffix);

        struct stat info
        {
        };

        // lstat also finds a link whose target is missing, so its name counts as taken.
        if (::lstat(candidate.c_str(), &info) == 0) {
            continue;
        }
        try {
            if (operation == Operation::move) {
                moveItem(source, candidate);
            } else {
                copyItem(source, candidate);
            }
            return candidate;
        } catch (const Error &error) {
            // Something may take the name between the check and the attempt. That leads to the
            // next number; any other error ends the transfer.
            if (!isFileExists(error)) {
                throw;
            }
        }
    }
    throw fileExistsError(folder / (stem + suffix));
}

Path duplicate(const Path &source)
{
    return transfer(source, FolderBrowser::standardized(source).parent_path(), Operation::copy, " copy");
}

void moveToTrash(const Path &url)
{
    const GObjectPtr<GFile> file(g_file_new_for_path(url.c_str()));
    GError *error = nullptr;
    const bool trashed = g_file_trash(file.get(), nullptr, &error);
    if (!trashed) {
        // The message is copied and the error's kind tested before g_clear_error frees it. A
        // missing item gets its own code, so callers can tell it from other failures.
        std::string message = error ? error->message : "The item can’t be moved to the Trash.";
        const bool missing = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
        g_clear_error(&error);
        throw Error(FileError::domain, missing ? FileError::readNoSuchFile : FileError::writeUnknown, message);
    }
}

// Each object gets a new random name, and mkdir fails if it exists, so a folder is never shared.
// Mode 0700 keeps other users out.
StagingFolder::StagingFolder()
    : m_url(Path(g_get_tmp_dir()) / ("QuorvelDrop-" + Uuid::random().uppercaseString()))
{
    if (::mkdir(m_url.c_str(), 0700) != 0) {
        throw FileError::fromErrno(errno, m_url, true);
    }
}

// Whatever is still inside is deleted with the folder, so items to be kept must be moved or copied
// out while the object lives. Errors are ignored, as a destructor should not throw.
StagingFolder::~StagingFolder()
{
    removeTree(m_url);
}

// Only direct children count: an item in the folder matches, one a level deeper does not. The
// parent is resolved rather than the item, so a link lying in the folder is judged by where it
// lies, not by its target.
bool StagingFolder::containsItem(const Path &url) const
{
    return url.is_absolute() && resolved(FolderBrowser::standardized(url).parent_path()) == resolved(m_url);
}

} // namespace quorvel::FolderBrowserFileDrag
