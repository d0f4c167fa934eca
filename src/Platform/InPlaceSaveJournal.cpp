/*
 * Keeps a synced copy of a file's old contents while the file is rewritten in place, and settles
 * at the next start what a crash left undone. The constructor writes and locks the journal; then
 * either commit() deletes it or the destructor copies the old contents back first.
 * recoverInterruptedSaves() lists the journals left in the folder and passes them one by one to
 * recoverJournal(), which compares the header with the file now at that path before it writes
 * anything. The helpers report system errors by throwing SystemFailure, which the class's methods
 * catch and turn into an Error or a log entry.
 */
#include "Platform/InPlaceSaveJournal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include "Platform/DisplayName.h"
#include "Platform/Error.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileError.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/PosixWrites.h"
#include "Platform/Uuid.h"

namespace quorvel {

namespace {

// parseHeader() accepts only this exact line, so a journal that starts with another one is
// discarded as unreadable and its old contents are not put back.
constexpr std::string_view firstLine = "quorvel in-place save 1\n";
// Starts with a newline of its own, so it stands on a separate line whatever the old contents end
// with. Its full length, both newlines included, counts towards the size of a complete journal.
constexpr std::string_view closingLine = "\nend of quorvel in-place save\n";
constexpr std::string_view journalExtension = ".journal";
// Longer than any header: a path is at most PATH_MAX bytes, twice that in hexadecimal.
constexpr size_t largestHeader = 16 * 1024;
constexpr size_t chunkSize = 1 << 20;

using SystemFailure = posix::Failure;
using posix::failWith;
using posix::writeAll;

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
std::string readAt(int fd, off_t offset, size_t size)
{
    // pread leaves the descriptor's own position alone and may return less than was asked for, so
    // the loop goes on until the buffer is full or the file ends; the string is then cut to what
    // was read.
    std::string bytes(size, '\0');
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::pread(fd, bytes.data() + filled, size - filled, offset + static_cast<off_t>(filled));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWith(errno);
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

// Copies `length` bytes between two files in the kernel where it can (a file system that shares blocks makes the
// copy nearly free), else through a buffer. A source shorter than that fails: it changed meanwhile.
void copyRange(int from, off_t fromOffset, int to, off_t toOffset, off_t length)
{
    bool inKernel = true;
    while (length > 0) {
        ssize_t n = -1;
        if (inKernel) {
            // The call advances both offsets by what it copied, so when a later round has to fall
            // back to the buffer, it carries on exactly where the kernel stopped.
            n = ::copy_file_range(from, &fromOffset, to, &toOffset, static_cast<size_t>(length), 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // These errors mean that the kernel cannot copy between this pair of files, for
                // instance across file systems; they switch to the buffer for the rest of the
                // range. Other errors are real failures of the copy.
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                    failWith(errno);
                }
                inKernel = false;
                continue;
            }
        } else {
            const std::string chunk =
                readAt(from, fromOffset, std::min<size_t>(chunkSize, static_cast<size_t>(length)));
            writeAll(to, chunk, toOffset);
            n = static_cast<ssize_t>(chunk.size());
            fromOffset += n;
            toOffset += n;
        }
        if (n == 0) {
            // Nothing more came although bytes are still due, so the source ended early. Without
            // this the loop would never finish.
            failWith(EIO);
        }
        length -= n;
    }
}

void sync(int fd)
{
    if (::fsync(fd) != 0) {
        failWith(errno);
    }
}

// Owns a GLib SHA-256 state; copying is disabled because two holders would free the same state
// twice.
class Checksum
{
public:
    Checksum()
        : m_checksum(g_checksum_new(G_CHECKSUM_SHA256))
    {}

    ~Checksum() { g_checksum_free(m_checksum); }

    Checksum(const Checksum &) = delete;
    Checksum &operator=(const Checksum &) = delete;

    void add(std::string_view bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += chunkSize) {
            const size_t length = std::min(chunkSize, bytes.size() - at);
            g_checksum_update(m_checksum, reinterpret_cast<const guchar *>(bytes.data() + at),
                              static_cast<gssize>(length));
        }
    }

    // Reading the digest closes the GLib state, so add() has no effect after this; call it once
    // all the bytes are in. The text is 64 lower-case hexadecimal digits.
    std::string text() const { return g_checksum_get_string(m_checksum); }

private:
    GChecksum *m_checksum;
};

// Hashes the first `size` bytes a chunk at a time, so a large file is not held in memory whole. If
// the file ends sooner, the digest covers only the bytes that were there.
std::string checksumOfFile(int fd, off_t size)
{
    Checksum checksum;
    for (off_t at = 0; at < size;) {
        const std::string chunk = readAt(fd, at, std::min<size_t>(chunkSize, static_cast<size_t>(size - at)));
        if (chunk.empty()) {
            break;
        }
        checksum.add(chunk);
        at += static_cast<off_t>(chunk.size());
    }
    return checksum.text();
}

// Paths are stored this way because a Linux file name may contain spaces or newlines, which would
// break the line format. "/a" followed by a newline becomes "2f610a".
std::string hexadecimal(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0xF];
    }
    return text;
}

std::optional<std::string> fromHexadecimal(std::string_view text)
{
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t at = 0; at < text.size(); at += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
        // The end position is checked as well as the error: for "2g" from_chars reads the 2
        // without an error and stops at the g, which must not pass for a byte.
        if (error != std::errc() || end != text.data() + at + 2) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// What a journal says about the interrupted save. `length` is not written to the journal:
// parseHeader() derives it from where the blank line is, and the destructor fills it in from
// m_contentsOffset.
struct Header
{
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t oldSize = 0;
    off_t newSize = 0;
    std::string newChecksum;
    off_t length = 0; // where the old contents begin
};

// parseHeader() finds the values by these keys, so a key changed here has to change there too. The
// empty line at the end separates the header from the old contents.
std::string headerText(const Header &header)
{
    std::string text(firstLine);
    text += "path " + hexadecimal(header.path.native()) + "\n";
    text += "device " + std::to_string(header.device) + "\n";
    text += "inode " + std::to_string(header.inode) + "\n";
    text += "old-size " + std::to_string(header.oldSize) + "\n";
    text += "new-size " + std::to_string(header.newSize) + "\n";
    text += "new-sha256 " + header.newChecksum + "\n";
    text += "\n";
    return text;
}

// The whole text has to be the number: empty text, "12x" and a value too large for the type are
// all refused.
template <typename Number>
bool readNumber(std::string_view text, Number &value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<Header> parseHeader(std::string_view bytes)
{
    if (!bytes.starts_with(firstLine)) {
        return std::nullopt;
    }
    // The first empty line ends the header. The old contents may contain empty lines too, but they
    // come later and so cannot be mistaken for it.
    const size_t end = bytes.find("\n\n");
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    Header header;
    header.length = static_cast<off_t>(end + 2);
    // Keeps the newline of the last header line, so the search for a line end below succeeds for
    // each line and remove_prefix() stays in range.
    std::string_view lines = bytes.substr(firstLine.size(), end + 1 - firstLine.size());
    int found = 0;
    while (!lines.empty()) {
        const size_t lineEnd = lines.find('\n');
        const std::string_view line = lines.substr(0, lineEnd);
        lines.remove_prefix(lineEnd + 1);
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        // Stays false for an unknown key as well as for a bad value, and either one makes the
        // whole header invalid.
        bool read = false;
        if (key == "path") {
            // Only an absolute path is accepted, since a relative one would depend on the working
            // directory of the process that recovers.
            if (auto path = fromHexadecimal(value); path && !path->empty() && path->front() == '/') {
                header.path = *path;
                read = true;
            }
        } else if (key == "device") {
            read = readNumber(value, header.device);
        } else if (key == "inode") {
            read = readNumber(value, header.inode);
        } else if (key == "old-size") {
            read = readNumber(value, header.oldSize) && header.oldSize >= 0;
        } else if (key == "new-size") {
            read = readNumber(value, header.newSize) && header.newSize >= 0;
        } else if (key == "new-sha256") {
            header.newChecksum = std::string(value);
            read = value.size() == 64 && fromHexadecimal(value).has_value();
        }
        if (!read) {
            return std::nullopt;
        }
        ++found;
    }
    if (found != 6) {
        return std::nullopt;
    }
    return header;
}

// The journal folder, made owner-only; throws FileError.
int openFolder(bool create)
{
    const auto folder = InPlaceSaveJournal::folder();
    // Recovery passes false, so a start without earlier in-place saves creates no folder; the open
    // below then fails, and recovery returns empty counts.
    if (create) {
        Paths::createPrivateFolder(folder.parent_path());
        Paths::createOwnedPrivateFolder(folder);
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw FileError::fromErrno(errno, folder, create);
    }
    return fd;
}

Error journalError(const std::filesystem::path &path, int code, const std::string &reason)
{
    return FileError::withDescription(code, "The file “" + DisplayName::of(path) +
                                                "” couldn’t be saved. It is written in place, and a copy of its "
                                                "current contents couldn’t be kept while that happens (" +
                                                reason + "), so the file was left as it was.");
}

// Picks the FileError code for a failed journal write, so that a full disk or quota, a read-only
// volume and missing permission remain distinguishable to the caller.
int codeOf(int error)
{
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return FileError::writeOutOfSpace;
        case EROFS:
            return FileError::writeVolumeReadOnly;
        case EACCES:
        case EPERM:
            return FileError::writeNoPermission;
        default:
            return FileError::writeUnknown;
    }
}

// Puts the old contents kept in the journal back into the file and syncs it.
void restore(int journal, const Header &header, int target)
{
    // The copy overwrites the file from its start and the cut then drops what the new contents
    // added: with 100 old bytes in a file grown to 150, bytes 0 to 99 are rewritten and the last
    // 50 removed. The sync has to come before the caller deletes the journal, or a crash could
    // lose both copies.
    copyRange(journal, header.length, target, 0, header.oldSize);
    if (::ftruncate(target, header.oldSize) != 0) {
        failWith(errno);
    }
    sync(target);
}

// A journal that is already gone counts as removed. Syncing the folder afterwards is meant to make
// the deletion last, so that the journal does not reappear after a crash.
void removeSynced(int folderFD, const std::string &name)
{
    if (::unlinkat(folderFD, name.c_str(), 0) != 0 && errno != ENOENT) {
        failWith(errno);
    }
    ::fsync(folderFD);
}

// Whether the file's size is one that the interrupted write could have left: the old size grown by the new
// contents written so far, or the new size once the file was cut to it.
bool sizeFitsTheWrite(off_t size, const Header &header)
{
    // With an old size of 100 and a new size of 150, sizes from 100 to 150 fit. With a new size of
    // 40, only 100 (not yet cut) and 40 (cut) fit; 70 does not.
    return size == header.newSize || (size >= header.oldSize && size <= std::max(header.oldSize, header.newSize));
}

// How one journal was dealt with; recoverInterruptedSaves() adds it to the counter of the same
// name.
enum class Outcome
{
    restored,
    finished,
    discarded,
    failed,
    busy,
};

// Goes from checks of the journal itself to checks of the file it names, and writes to that file
// only after all of them have passed. A SystemFailure from a read, a copy or the removal goes
// through to the caller, which counts the journal as failed.
Outcome recoverJournal(int folderFD, const std::string &name)
{
    // Without O_NONBLOCK, opening a special file that happens to have this name could hang the
    // start; O_NOFOLLOW refuses a symbolic link.
    const int fd = ::openat(folderFD, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return Outcome::failed;
    }
    const FileDescriptor journal(fd);

    struct stat info
    {
    };

    // Only a file of the user's own is trusted to name a file to write into.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1) {
        Log::error("inPlaceSaveJournalIgnored", {{"journal", name}});
        return Outcome::failed;
    }
    // The constructor holds this lock for as long as its save runs, so a refusal here means the
    // journal is still in use. The attempt does not wait, because the start must not hang on
    // another instance's save.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return Outcome::busy;
    }
    // Gives up on the journal without touching the file it names; only the journal is deleted.
    auto discard = [&](const std::string &file, const char *reason) {
        Log::event("inPlaceSaveJournalDiscarded", {{"name", file}, {"reason", reason}});
        removeSynced(folderFD, name);
        return Outcome::discarded;
    };
    const auto header = parseHeader(readAt(fd, 0, largestHeader));
    if (!header) {
        return discard(name, "unreadable");
    }
    const std::string file = header->path.filename().string();
    // A header of 300 bytes and 1000 old bytes make a complete journal of 1330 bytes, as the
    // closing line takes 30. Both the size and the closing text must match.
    const off_t complete = header->length + header->oldSize + static_cast<off_t>(closingLine.size());
    if (info.st_size != complete || readAt(fd, header->length + header->oldSize, closingLine.size()) != closingLine) {
        // The copy was never finished, so the file was never touched.
        return discard(file, "unfinished");
    }
    const int targetFD = ::open(header->path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (targetFD < 0) {
        // Nothing is left at the path, or a symbolic link or something like a socket is there now,
        // so there is no file to put the contents into. With other errors, such as missing
        // permission, the journal stays for a later start.
        if (errno == ENOENT || errno == ELOOP || errno == ENXIO) {
            return discard(file, "missing");
        }
        Log::error("inPlaceSaveRecoveryFailed", {{"name", file}, {"error", std::strerror(errno)}});
        return Outcome::failed;
    }
    const FileDescriptor target(targetFD);

    struct stat current
    {
    };

    if (::fstat(targetFD, &current) != 0) {
        Log::error("inPlaceSaveRecoveryFailed", {{"name", file}, {"error", std::strerror(errno)}});
        return Outcome::failed;
    }
    // Another file took its place, or someone else has changed it since: it is theirs now.
    if (!S_ISREG(current.st_mode) || current.st_dev != header->device || current.st_ino != header->inode) {
        return discard(file, "replaced");
    }
    if (!sizeFitsTheWrite(current.st_size, *header)) {
        return discard(file, "changed");
    }
    ::fcntl(targetFD, F_SETFL, ::fcntl(targetFD, F_GETFL) & ~O_NONBLOCK);
    // The size is compared first, so the file is read and hashed only if it could hold the new
    // contents. When both match, the save had written everything, and only the journal is left to
    // remove.
    if (current.st_size == header->newSize && checksumOfFile(targetFD, current.st_size) == header->newChecksum) {
        Log::event("inPlaceSaveRecovered", {{"name", file}, {"contents", "new"}});
        removeSynced(folderFD, name);
        return Outcome::finished;
    }
    // If this throws, the removal below is not reached, and the old contents stay in the journal.
    restore(fd, *header, targetFD);
    Log::event("inPlaceSaveRecovered",
               {{"name", file}, {"contents", "old"}, {"bytes", std::to_string(header->oldSize)}});
    removeSynced(folderFD, name);
    return Outcome::restored;
}

} // namespace

std::filesystem::path InPlaceSaveJournal::folder()
{
    return Paths::stateHome() / "quorvel" / "In-place saves";
}

// Returns only once the journal and its folder entry are synced, which is what allows the caller
// to start overwriting the file. The destructor does not run when a constructor throws, so the
// failure path closes the descriptors and deletes the partial journal itself.
InPlaceSaveJournal::InPlaceSaveJournal(int fd, const std::filesystem::path &path, const struct stat &info,
                                       std::string_view newBytes)
    : m_path(path)
    , m_fd(fd)
    , m_oldSize(info.st_size)
{
    try {
        m_folderFD = openFolder(true);
    } catch (const Error &error) {
        throw journalError(path, error.code() == FileError::writeOutOfSpace ? error.code() : FileError::writeUnknown,
                           error.description());
    }
    try {
        // O_EXCL makes the open fail if the name is taken; each further attempt uses a new random
        // name, and after ten clashes the save is refused.
        for (int attempt = 0; attempt < 10 && m_journalFD < 0; ++attempt) {
            m_name = Uuid::random().lowercaseString() + std::string(journalExtension);
            m_journalFD =
                ::openat(m_folderFD, m_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_journalFD < 0 && errno != EEXIST) {
                failWith(errno);
            }
        }
        if (m_journalFD < 0) {
            failWith(EEXIST);
        }
        // Held while the save runs: the recovery of another instance leaves a journal alone while it is held.
        ::flock(m_journalFD, LOCK_EX);
        Checksum checksum;
        checksum.add(newBytes);
        Header header;
        std::error_code ignored;
        // Made absolute because recovery runs in another process, whose working directory may
        // differ, and parseHeader() refuses a path that does not begin with a slash.
        header.path = std::filesystem::absolute(path, ignored).lexically_normal();
        header.device = info.st_dev;
        header.inode = info.st_ino;
        header.oldSize = info.st_size;
        header.newSize = static_cast<off_t>(newBytes.size());
        header.newChecksum = checksum.text();
        const std::string text = headerText(header);
        // The old contents start right after the header, so its length is the offset from which
        // the destructor reads them back.
        m_contentsOffset = static_cast<off_t>(text.size());
        writeAll(m_journalFD, text, 0);
        copyRange(m_fd, 0, m_journalFD, m_contentsOffset, m_oldSize);
        // Written last, after the old contents, so that a process stopped during the copy leaves a
        // journal that recovery recognises as unfinished.
        writeAll(m_journalFD, closingLine, m_contentsOffset + m_oldSize);
        sync(m_journalFD);
        // A new file's name is an entry in its folder, so the folder is synced as well; otherwise
        // a crash could leave the contents on disk without a name to find them by.
        sync(m_folderFD);
    } catch (const SystemFailure &failure) {
        if (m_journalFD >= 0) {
            ::unlinkat(m_folderFD, m_name.c_str(), 0);
            ::close(m_journalFD);
        }
        ::close(m_folderFD);
        throw journalError(path, codeOf(failure.error), std::strerror(failure.error));
    }
    Log::event("inPlaceSaveJournalWritten", {{"name", path.filename().string()}, {"bytes", std::to_string(m_oldSize)}});
}

InPlaceSaveJournal::~InPlaceSaveJournal()
{
    if (!m_committed) {
        // The write failed midway (or before it began): the file gets its old contents back at once.
        try {
            Header header;
            // restore() uses just these two fields; the path and the identity are not needed,
            // because m_fd is still open on the file itself.
            header.length = m_contentsOffset;
            header.oldSize = m_oldSize;
            restore(m_journalFD, header, m_fd);
            // Reached only when the old contents are back and synced. If restoring fails, the
            // journal stays, and the catch below keeps the exception from leaving the destructor,
            // which would end the program.
            removeJournal();
            Log::event("inPlaceSaveRolledBack", {{"name", m_path.filename().string()}});
        } catch (const SystemFailure &failure) {
            Log::error("inPlaceSaveRollbackFailed",
                       {{"name", m_path.filename().string()}, {"error", std::strerror(failure.error)}});
        }
    }
    ::close(m_journalFD);
    ::close(m_folderFD);
}

void InPlaceSaveJournal::commit()
{
    // Set before the removal, so that a removal that fails cannot make the destructor put the old
    // contents over the new ones.
    m_committed = true;
    try {
        removeJournal();
    } catch (const SystemFailure &failure) {
        // The file holds the new contents, which the next start sees by their checksum.
        Log::error("inPlaceSaveJournalNotRemoved",
                   {{"name", m_path.filename().string()}, {"error", std::strerror(failure.error)}});
    }
}

void InPlaceSaveJournal::removeJournal()
{
    removeSynced(m_folderFD, m_name);
}

InPlaceSaveJournal::Recovery InPlaceSaveJournal::recoverInterruptedSaves()
{
    Recovery result;
    int folderFD = -1;
    try {
        folderFD = openFolder(false);
    } catch (const Error &) {
        return result; // no save was ever written in place here
    }

    struct stat folderInfo
    {
    };

    // A folder someone else could have put journals into names files they chose: it is not followed.
    if (::fstat(folderFD, &folderInfo) != 0 || folderInfo.st_uid != ::geteuid() || (folderInfo.st_mode & 077) != 0) {
        Log::error("inPlaceSaveJournalFolderIgnored");
        ::close(folderFD);
        return result;
    }
    std::vector<std::string> names;
    // closedir() also closes the descriptor given to fdopendir(), so the listing gets a duplicate
    // and folderFD stays open for recoverJournal().
    const int listing = ::dup(folderFD);
    if (DIR *directory = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        while (const dirent *entry = ::readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name.size() > journalExtension.size() && name.ends_with(journalExtension)) {
                // Names are copied and collected first: readdir() may reuse its entry on the next
                // call, and recovery deletes files from this same folder.
                names.emplace_back(name);
            }
        }
        ::closedir(directory);
    } else if (listing >= 0) {
        ::close(listing);
    }
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        // Starts as failed so that an exception counts the journal as failed, and the loop
        // continues with the next one.
        Outcome outcome = Outcome::failed;
        try {
            outcome = recoverJournal(folderFD, name);
        } catch (const SystemFailure &failure) {
            Log::error("inPlaceSaveRecoveryFailed", {{"journal", name}, {"error", std::strerror(failure.error)}});
        }
        switch (outcome) {
            case Outcome::restored:
                ++result.restored;
                break;
            case Outcome::finished:
                ++result.finished;
                break;
            case Outcome::discarded:
                ++result.discarded;
                break;
            case Outcome::failed:
                ++result.failed;
                break;
            case Outcome::busy:
                ++result.busy;
                break;
        }
    }
    ::close(folderFD);
    return result;
}

} // namespace quorvel
