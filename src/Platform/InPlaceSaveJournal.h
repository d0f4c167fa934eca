#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace quorvel {

// A save that rewrites a file in place (see Paths::saveDocumentFile) first keeps a copy of the file's contents in
// the state folder, synced to disk with what identifies the file (its path, device and inode), its old size and a
// checksum of the new contents. The copy goes once the new contents are synced. A crash in between leaves the copy
// behind, and the next start puts the old contents back, unless the file already holds the new ones in full or is
// no longer the file that was being written. So after any crash such a file is wholly old or wholly new.
//
// A journal file: a header of text lines, a blank line, the old contents, and a closing line. One without the
// closing line was cut short before the file was touched.
class InPlaceSaveJournal
{
public:
    // Keeps the contents of `fd`, the regular file at `path` as `info` describes it (open for reading and writing),
    // before `newBytes` replace them. Throws FileError when the copy cannot be kept: the save must not go on then.
    InPlaceSaveJournal(int fd, const std::filesystem::path &path, const struct stat &info, std::string_view newBytes);
    // Without commit() the write failed midway: the old contents go back into the file, and the copy is removed, or
    // kept for the next start when that fails. `fd` must still be open.
    ~InPlaceSaveJournal();
    InPlaceSaveJournal(const InPlaceSaveJournal &) = delete;
    InPlaceSaveJournal &operator=(const InPlaceSaveJournal &) = delete;

    // The new contents are in the file and synced: the copy goes.
    void commit();

    // Where the copies are kept: $XDG_STATE_HOME/quorvel/In-place saves, owner-only.
    static std::filesystem::path folder();

    struct Recovery
    {
        int restored = 0;  // the old contents were put back
        int finished = 0;  // the file held the new contents in full
        int discarded = 0; // cut short before the file was touched, or the file is gone, replaced or changed since
        int failed = 0;    // kept for the next start
        int busy = 0;      // a save under way holds it
    };

    // Undoes every in-place save that a crash interrupted, as described above. Blocking; runs at start, before any
    // document is read. Logs what it did for each file.
    static Recovery recoverInterruptedSaves();

private:
    void removeJournal();

    std::filesystem::path m_path;
    int m_fd;
    int m_folderFD = -1;
    int m_journalFD = -1;
    std::string m_name;
    off_t m_contentsOffset = 0;
    off_t m_oldSize = 0;
    bool m_committed = false;
};

} // namespace quorvel
