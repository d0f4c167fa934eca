// A file written in place (one with other hard links) is never left part old, part new: its old contents are kept
// in a journal until the new ones are on disk, and the recovery that runs at the next start puts them back after a
// crash, unless the file holds the new contents in full or is no longer the file that was written.

#include "Platform/InPlaceSaveJournal.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Error.h"
#include "Platform/Logger.h"
#include "Platform/Paths.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using test::readFile;

class InPlaceSaveJournalTest : public ::testing::Test
{
protected:
    // A file with a second hard link, so that saving it writes into it.
    std::filesystem::path linkedFile(const std::string &bytes)
    {
        const auto path = folder.write("linked.txt", bytes);
        std::filesystem::create_hard_link(path, folder / "other name.txt");
        return path;
    }

    static std::vector<std::string> journals()
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator(InPlaceSaveJournal::folder(), ignored)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::IsolatedEnvironment environment;
    test::TemporaryFolder folder;
};

// A save that a crash cuts short: a child process keeps the journal, does `write` to the file and ends without
// finishing, as a killed one does (nothing of the save's own clean-up runs).
void crashDuringSave(const std::filesystem::path &path, const std::string &newBytes,
                     const std::function<void(int fd)> &write)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);

        struct stat info
        {
        };

        if (fd < 0 || ::fstat(fd, &info) != 0) {
            ::_exit(2);
        }
        try {
            new InPlaceSaveJournal(fd, path, info, newBytes); // never destroyed, as in a crash
            write(fd);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

void writeAt(int fd, std::string_view bytes, off_t offset)
{
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
}

TEST_F(InPlaceSaveJournalTest, TheNextStartPutsBackWhatACrashLeftPartWrittenAndLeavesWhatIsNotOursAlone)
{
    const std::string theirs = "another program's contents";

    struct Case
    {
        const char *what;
        size_t oldSize;
        size_t newSize;
        size_t writtenBeforeTheCrash; // of the new contents, from the start
        bool cutToTheNewSize;         // the write went all the way
        std::function<void(const std::filesystem::path &)> afterwards;
        const char *expected; // "old", "new", "theirs" or "as left"
        const char *outcome;  // the log event's field that says what recovery did
    };

    const auto replace = [&](const std::filesystem::path &path) {
        const auto other = path.parent_path() / "replacement";
        std::ofstream(other) << theirs;
        std::filesystem::rename(other, path);
    };
    const auto shorten = [](const std::filesystem::path &path) { std::filesystem::resize_file(path, 10); };
    const auto remove = [](const std::filesystem::path &path) { std::filesystem::remove(path); };
    const auto cutJournalShort = [](const std::filesystem::path &) {
        for (const auto &entry : std::filesystem::directory_iterator(InPlaceSaveJournal::folder())) {
            std::filesystem::resize_file(entry.path(), std::filesystem::file_size(entry.path()) - 5);
        }
    };
    const Case cases[] = {
        {"cut short in the middle", 100000, 100000, 40000, false, nullptr, "old", "contents=old"},
        {"cut short while growing the file", 1000, 50000, 20000, false, nullptr, "old", "contents=old"},
        {"cut short before the first byte", 5000, 8000, 0, false, nullptr, "old", "contents=old"},
        {"written in full, journal not yet removed", 50000, 1000, 1000, true, nullptr, "new", "contents=new"},
        {"replaced by another program since", 100000, 100000, 40000, false, replace, "theirs", "reason=replaced"},
        {"shortened by another program since", 100000, 100000, 40000, false, shorten, "as left", "reason=changed"},
        {"removed since", 100000, 100000, 40000, false, remove, "gone", "reason=missing"},
        {"the journal itself cut short", 5000, 8000, 0, false, cutJournalShort, "old", "reason=unfinished"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string oldBytes(c.oldSize, 'o');
        const std::string newBytes(c.newSize, 'n');
        const auto path = folder.write(std::string(c.what) + ".txt", oldBytes);
        crashDuringSave(path, newBytes, [&](int fd) {
            writeAt(fd, std::string_view(newBytes).substr(0, c.writtenBeforeTheCrash), 0);
            if (c.cutToTheNewSize) {
                ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.newSize)), 0);
            }
        });
        ASSERT_EQ(journals().size(), 1u) << "the journal outlives the crash";
        if (c.afterwards) {
            c.afterwards(path);
        }
        std::string asLeft;
        if (std::filesystem::exists(path)) {
            asLeft = readFile(path);
        }

        LogCapture log;
        InPlaceSaveJournal::recoverInterruptedSaves();
        const std::string expected = c.expected == std::string("old")      ? oldBytes
                                     : c.expected == std::string("new")    ? newBytes
                                     : c.expected == std::string("theirs") ? theirs
                                                                           : asLeft;
        if (c.expected == std::string("gone")) {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            EXPECT_EQ(readFile(path), expected);
        }
        EXPECT_TRUE(log.contains(c.outcome)) << (log.messages().empty() ? "" : log.messages().back().message);
        EXPECT_TRUE(journals().empty());
    }
}

TEST_F(InPlaceSaveJournalTest, AJournalIsPrivateAndLeftAloneWhileItsSaveRuns)
{
    const auto path = linkedFile("old contents");
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);

    struct stat info
    {
    };

    ASSERT_EQ(::fstat(fd, &info), 0);
    {
        InPlaceSaveJournal journal(fd, path, info, "new contents");

        struct stat folderInfo
        {
        };

        ASSERT_EQ(::lstat(InPlaceSaveJournal::folder().c_str(), &folderInfo), 0);
        EXPECT_EQ(folderInfo.st_mode & 07777, 0700u);
        ASSERT_EQ(journals().size(), 1u);
        EXPECT_EQ(std::filesystem::status(InPlaceSaveJournal::folder() / journals().front()).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

        // Another start while this save writes (a torn file at this moment) does not undo it.
        writeAt(fd, "new", 0);
        const auto recovery = InPlaceSaveJournal::recoverInterruptedSaves();
        EXPECT_EQ(recovery.busy, 1);
        EXPECT_EQ(readFile(path), "new contents");
        writeAt(fd, "new contents", 0);
        journal.commit();
    }
    ::close(fd);
    EXPECT_TRUE(journals().empty());
    EXPECT_EQ(readFile(folder / "other name.txt"), "new contents");
}

// A journal folder that others could write into might name any file: recovery does not follow it.
TEST_F(InPlaceSaveJournalTest, AJournalFolderThatIsNotPrivateIsNotFollowed)
{
    const std::string oldBytes(4000, 'o');
    const std::string newBytes(4000, 'n');
    const auto path = folder.write("a.txt", oldBytes);
    crashDuringSave(path, newBytes, [&](int fd) { writeAt(fd, std::string_view(newBytes).substr(0, 100), 0); });
    ASSERT_EQ(::chmod(InPlaceSaveJournal::folder().c_str(), 0755), 0);
    const auto recovery = InPlaceSaveJournal::recoverInterruptedSaves();
    EXPECT_EQ(recovery.restored, 0);
    EXPECT_EQ(readFile(path), newBytes.substr(0, 100) + oldBytes.substr(100));
}

// Without its journal an in-place save is not made: the user hears why, and the file stays as it was.
TEST_F(InPlaceSaveJournalTest, ASaveWhoseJournalCannotBeKeptIsRefusedAndChangesNothing)
{
    struct Case
    {
        const char *what;
        std::function<void()> spoil;
    };

    const Case cases[] = {
        {"the journal folder is not private",
         [] {
             std::filesystem::create_directories(InPlaceSaveJournal::folder());
             std::filesystem::permissions(InPlaceSaveJournal::folder(), std::filesystem::perms(0755));
         }},
        {"the state folder is a file",
         [] {
             std::filesystem::remove_all(Paths::stateHome());
             std::ofstream(Paths::stateHome()) << "not a folder";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::IsolatedEnvironment isolated;
        test::TemporaryFolder files;
        const auto path = files.write("linked.txt", "old contents");
        std::filesystem::create_hard_link(path, files / "other.txt");
        c.spoil();
        try {
            Paths::saveDocumentFile(path, "new contents");
            ADD_FAILURE() << "saved without a journal";
        } catch (const Error &error) {
            EXPECT_NE(error.description().find("“linked.txt” couldn’t be saved. It is written in place, and a copy of "
                                               "its current contents couldn’t be kept"),
                      std::string::npos)
                << error.description();
        }
        EXPECT_EQ(readFile(path), "old contents");
        EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
    }
}

// A write that fails after it began (here: the file may not grow that far) puts the old contents back at once.
TEST_F(InPlaceSaveJournalTest, AWriteThatFailsMidwayPutsTheOldContentsBack)
{
    const std::string oldBytes(64 * 1024, 'o');
    const auto path = linkedFile(oldBytes);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        LogCapture log;
        std::string report;
        try {
            Paths::saveDocumentFile(path, std::string(1024 * 1024, 'n'));
            report = "saved";
        } catch (const Error &error) {
            report = log.contains("inPlaceSaveRolledBack") ? "rolled back" : "failed: " + error.description();
        }
        const ssize_t ignored = ::write(pipeEnds[1], report.data(), report.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(report, "rolled back");
    EXPECT_EQ(readFile(path), oldBytes);
    EXPECT_TRUE(journals().empty());
}

// The writer is killed at random moments of in-place saves of a large file, half of the kills aimed at its write
// into the file: after the recovery the program runs at start, the file is always wholly old or wholly new.
TEST_F(InPlaceSaveJournalTest, KillingAnInPlaceSaveAtAnyMomentLeavesTheFileWhollyOldOrWhollyNew)
{
    constexpr size_t oldSize = 24 << 20;
    const std::string oldBytes(oldSize, 'o');
    const auto path = linkedFile(oldBytes);
    const auto newContents = [](int run) { return std::string(run % 2 == 0 ? (32 << 20) : (16 << 20), 'n'); };
    // The child writes what it is given: the parent knows the bytes too, so it can tell what the file holds.
    const auto startSave = [&](int run) {
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                Paths::saveDocumentFile(path, newContents(run));
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        return child;
    };
    const auto firstByte = [&] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        char byte = 0;
        const ssize_t n = fd >= 0 ? ::pread(fd, &byte, 1, 0) : -1;
        if (fd >= 0) {
            ::close(fd);
        }
        return n == 1 ? byte : '\0';
    };

    // How long a whole save takes here, for the unaimed kills.
    const auto started = std::chrono::steady_clock::now();
    const pid_t timed = startSave(0);
    ASSERT_GT(timed, 0);
    int status = 0;
    ::waitpid(timed, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::random_device seed;
    const unsigned start = seed();
    std::mt19937 random(start);
    int torn = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(start));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << oldBytes; // the same file, through both names
        const std::string newBytes = newContents(run);
        const pid_t child = startSave(run);
        ASSERT_GT(child, 0);
        if (run % 2 == 0) {
            // Aimed: once the new contents have begun to arrive in the file, within the write.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (firstByte() != 'n' && std::chrono::steady_clock::now() < deadline) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, static_cast<long>(whole.count() * 6 / 5))(random)));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        const std::string left = readFile(path);
        torn += left != oldBytes && left != newBytes ? 1 : 0;

        InPlaceSaveJournal::recoverInterruptedSaves();
        const std::string recovered = readFile(path);
        EXPECT_TRUE(recovered == oldBytes || recovered == newBytes)
            << "size " << recovered.size() << ", starts with " << recovered.substr(0, 1) << ", ends with "
            << recovered.substr(recovered.size() - 1);
        EXPECT_TRUE(journals().empty());
        EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
    }
    EXPECT_GT(torn, 0) << "no kill came during a write into the file";
}

} // namespace
} // namespace quorvel
