#include "Platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Platform/Error.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileError.h"
#include "Platform/InPlaceSaveJournal.h"
#include "Platform/PosixWrites.h"

namespace quorvel::Paths {

namespace {

constexpr std::string_view temporaryPrefix = ".quorvel-save-";
constexpr size_t temporarySuffixLength = 6;
constexpr std::string_view suffixCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A temporary file younger than this may belong to a write that has not locked it yet.
constexpr time_t staleAfterSeconds = 60;

using SystemFailure = posix::Failure;
using posix::failWith;
using posix::writeAll;

std::filesystem::path folderOf(const std::filesystem::path &path)
{
    const auto folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string randomTemporaryName()
{
    std::string name(temporaryPrefix);
    for (size_t i = 0; i < temporarySuffixLength; ++i) {
        name += suffixCharacters[g_random_int_range(0, static_cast<gint32>(suffixCharacters.size()))];
    }
    return name;
}

// A file for new contents in the folder of the file they replace, locked while it lives, so that a write killed
// midway can be told from one under way. Where the file system allows it the file has no name until it is
// complete, and a kill leaves nothing behind.
class TemporaryFile
{
public:
    explicit TemporaryFile(const std::filesystem::path &folder)
        : m_folder(folder)
    {
        m_folderFD = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFD < 0) {
            failWith(errno);
        }
        static const bool canNameUnnamedFiles = ::access("/proc/self/fd", X_OK) == 0;
        if (canNameUnnamedFiles) {
            m_fd = ::openat(m_folderFD, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        }
        if (m_fd < 0) {
            // No unnamed files here (or no way to name them later): a named one.
            for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
                m_name = randomTemporaryName();
                m_fd = ::openat(m_folderFD, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (m_fd < 0 && errno != EEXIST) {
                    break;
                }
            }
            if (m_fd < 0) {
                const int error = errno;
                m_name.clear();
                ::close(m_folderFD);
                failWith(error);
            }
        }
        ::flock(m_fd, LOCK_EX | LOCK_NB);
    }

    ~TemporaryFile()
    {
        if (!m_name.empty() && !m_placed) {
            ::unlinkat(m_folderFD, m_name.c_str(), 0);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        ::close(m_folderFD);
    }

    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    int fd() const { return m_fd; }

    // Renames the complete file over `target` (a name in the same folder).
    void placeOver(const std::filesystem::path &target)
    {
        if (m_name.empty()) {
            const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
            for (int attempt = 0; attempt < 100; ++attempt) {
                const std::string name = randomTemporaryName();
                if (::linkat(AT_FDCWD, self.c_str(), m_folderFD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    m_name = name;
                    break;
                }
                if (errno != EEXIST) {
                    failWith(errno);
                }
            }
            if (m_name.empty()) {
                failWith(EEXIST);
            }
        }
        if (::renameat(m_folderFD, m_name.c_str(), AT_FDCWD, target.c_str()) != 0) {
            failWith(errno);
        }
        m_placed = true;
    }

private:
    std::filesystem::path m_folder;
    int m_folderFD = -1;
    int m_fd = -1;
    std::string m_name;
    bool m_placed = false;
};

void finish(int fd, bool sync)
{
    if (sync && ::fsync(fd) != 0) {
        failWith(errno);
    }
}

std::vector<std::string> attributeNames(const std::function<ssize_t(char *, size_t)> &list)
{
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return names;
            }
            failWith(errno);
        }
        std::string buffer(static_cast<size_t>(size), '\0');
        const ssize_t filled = list(buffer.data(), buffer.size());
        if (filled < 0) {
            if (errno == ERANGE) {
                continue; // the list grew in between
            }
            failWith(errno);
        }
        for (size_t at = 0; at < static_cast<size_t>(filled);) {
            const size_t end = buffer.find('\0', at);
            names.push_back(buffer.substr(at, end - at));
            at = end == std::string::npos ? buffer.size() : end + 1;
        }
        return names;
    }
    failWith(ERANGE);
}

// Gives the temporary file the owner, group and extended attributes of `original`; false when one of them cannot
// be given (the caller then writes in place).
bool takeIdentity(int fd, const std::filesystem::path &original, const struct stat &info)
{
    struct stat own
    {
    };

    if (::fstat(fd, &own) != 0) {
        return false;
    }
    if (own.st_uid != info.st_uid || own.st_gid != info.st_gid) {
        const uid_t owner = own.st_uid == info.st_uid ? static_cast<uid_t>(-1) : info.st_uid;
        const gid_t group = own.st_gid == info.st_gid ? static_cast<gid_t>(-1) : info.st_gid;
        if (::fchown(fd, owner, group) != 0) {
            return false;
        }
    }
    try {
        const auto names =
            attributeNames([&](char *buffer, size_t size) { return ::listxattr(original.c_str(), buffer, size); });
        for (const auto &name : names) {
            std::string value;
            ssize_t size = ::getxattr(original.c_str(), name.c_str(), nullptr, 0);
            if (size < 0) {
                return false;
            }
            value.resize(static_cast<size_t>(size));
            size = ::getxattr(original.c_str(), name.c_str(), value.data(), value.size());
            if (size < 0 || ::fsetxattr(fd, name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0) {
                return false;
            }
        }
        // What the new file got by itself (a folder's default access list) and the original does not have.
        const std::set<std::string> wanted(names.begin(), names.end());
        for (const auto &name :
             attributeNames([&](char *buffer, size_t size) { return ::flistxattr(fd, buffer, size); })) {
            if (!wanted.contains(name) && ::fremovexattr(fd, name.c_str()) != 0) {
                return false;
            }
        }
    } catch (const SystemFailure &) {
        return false;
    }
    return true;
}

FileReading::FileStamp stampOf(int fd)
{
    struct stat info
    {
    };

    if (::fstat(fd, &info) != 0) {
        failWith(errno);
    }
    return FileReading::FileStamp::of(info);
}

// Writes into the file itself, keeping everything about it but its contents. The space the new contents need is
// reserved first, so that a full disk fails the save before the old contents are touched, and the old contents are
// kept in a journal until the new ones are synced, so that a crash midway leaves nothing half written (the next
// start puts them back).
FileReading::FileStamp writeInPlace(const std::filesystem::path &path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failWith(errno);
    }

    const FileDescriptor closer(fd);

    struct stat info
    {
    };

    if (::fstat(fd, &info) != 0) {
        failWith(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        failWith(EINVAL);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!bytes.empty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        failWith(errno);
    }
    // Destroyed before `closer`: a write that fails midway puts the old contents back through `fd`.
    InPlaceSaveJournal journal(fd, path, info, bytes);
    writeAll(fd, bytes, 0);
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
        failWith(errno);
    }
    finish(fd, true);
    journal.commit();
    return stampOf(fd);
}

} // namespace

bool isTemporaryFileName(std::string_view name)
{
    if (name.size() != temporaryPrefix.size() + temporarySuffixLength || !name.starts_with(temporaryPrefix)) {
        return false;
    }
    return name.substr(temporaryPrefix.size()).find_first_not_of(suffixCharacters) == std::string_view::npos;
}

void removeStaleTemporaryFiles(const std::filesystem::path &folder)
{
    DIR *directory = ::opendir(folder.c_str());
    if (!directory) {
        return;
    }
    const int folderFD = ::dirfd(directory);
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(directory)) {
        if (!isTemporaryFileName(entry->d_name)) {
            continue;
        }
        const int fd = ::openat(folderFD, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            continue;
        }

        struct stat info
        {
        };

        // A write under way holds its lock; one killed midway held it only while it lived.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            now - info.st_mtim.tv_sec > staleAfterSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(folderFD, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(directory);
}

void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes, unsigned mode,
                         Durability durability)
{
    try {
        struct stat existing
        {
        };

        if (::stat(path.c_str(), &existing) == 0) {
            mode = existing.st_mode & 07777;
        }
        const auto folder = folderOf(path);
        removeStaleTemporaryFiles(folder);
        TemporaryFile temporary(folder);
        writeAll(temporary.fd(), bytes, 0);
        if (::fchmod(temporary.fd(), mode) != 0) {
            failWith(errno);
        }
        finish(temporary.fd(), durability == Durability::synced);
        temporary.placeOver(path);
    } catch (const SystemFailure &failure) {
        throw FileError::fromSystemErrno(failure.error, "Couldn’t save", path);
    }
}

FileReading::FileStamp saveDocumentFile(const std::filesystem::path &path, std::string_view bytes, unsigned newFileMode)
{
    try {
        struct stat existing
        {
        };

        const bool exists = ::stat(path.c_str(), &existing) == 0;
        if (!exists && errno != ENOENT) {
            failWith(errno);
        }
        const bool regular = exists && S_ISREG(existing.st_mode);
        // Renaming over a file takes only a writable folder: ask about the file itself, as writing into it would.
        if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            failWith(errno);
        }
        const auto folder = folderOf(path);
        removeStaleTemporaryFiles(folder);
        if (!regular || existing.st_nlink == 1) {
            std::optional<TemporaryFile> temporary;
            try {
                temporary.emplace(folder);
            } catch (const SystemFailure &failure) {
                // A folder that takes no new files, holding a file the user may write: write into the file.
                if (!regular || (failure.error != EACCES && failure.error != EPERM)) {
                    throw;
                }
            }
            if (temporary && (!regular || takeIdentity(temporary->fd(), path, existing))) {
                const int fd = temporary->fd();
                writeAll(fd, bytes, 0);
                // After the write, which clears set-user-ID and set-group-ID bits.
                if (::fchmod(fd, regular ? existing.st_mode & 07777 : newFileMode) != 0) {
                    failWith(errno);
                }
                finish(fd, true);
                const auto stamp = stampOf(fd);
                temporary->placeOver(path);
                return stamp;
            }
        }
        return writeInPlace(path, bytes);
    } catch (const SystemFailure &failure) {
        throw FileError::fromErrno(failure.error, path, true);
    }
}

} // namespace quorvel::Paths
