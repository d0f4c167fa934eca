// What a save keeps of the file it writes: owner, group, mode, extended attributes, hard links and long names,
// as an ordinary user and as root.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "DocumentTestSupport.h"
#include "Platform/FileError.h"
#include "Platform/Paths.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using test::readFile;

struct stat statOf(const std::filesystem::path &path)
{
    struct stat info
    {
    };

    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

void writeFile(const std::filesystem::path &path, const std::string &bytes, unsigned mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

// The checks of a child process: each failed one adds a line.
struct Report
{
    std::string text;

    void check(bool held, const std::string &what)
    {
        if (!held) {
            text += what + "\n";
        }
    }
};

TEST(Saving, HardLinksStayOneFile)
{
    test::IsolatedEnvironment environment; // the in-place write keeps its journal in the state folder
    test::TemporaryFolder folder;
    const auto path = folder.write("a.txt", "old");
    const auto other = folder / "b.txt";
    std::filesystem::create_hard_link(path, other);
    const ino_t inode = statOf(path).st_ino;
    Paths::saveDocumentFile(path, "new and longer");
    EXPECT_EQ(readFile(other), "new and longer");
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(statOf(path).st_nlink, 2u);
    Paths::saveDocumentFile(path, "new"); // shorter: the rest is cut off
    EXPECT_EQ(readFile(other), "new");
}

TEST(Saving, ExtendedAttributesAreKept)
{
    test::TemporaryFolder folder;
    const auto path = folder.write("a.txt", "old");
    const std::string value = "from the web";
    if (::setxattr(path.c_str(), "user.quorvel.origin", value.data(), value.size(), 0) != 0) {
        GTEST_SKIP() << "the file system of " << folder.path() << " keeps no user attributes";
    }
    Paths::saveDocumentFile(path, "new");
    std::string read(64, '\0');
    const ssize_t size = ::getxattr(path.c_str(), "user.quorvel.origin", read.data(), read.size());
    ASSERT_GE(size, 0) << "the attribute was dropped";
    read.resize(static_cast<size_t>(size));
    EXPECT_EQ(read, value);
    EXPECT_EQ(readFile(path), "new");
}

// The temporary file's name does not grow with the file's: 255 bytes is the longest name ext4 and most others
// allow.
TEST(Saving, NamesOfTheLongestLengthSave)
{
    test::TemporaryFolder folder;
    for (size_t length : {200, 248, 250, 255}) {
        SCOPED_TRACE(length);
        const auto path = folder / (std::string(length - 4, 'n') + ".txt");
        EXPECT_NO_THROW(Paths::saveDocumentFile(path, "first"));
        EXPECT_NO_THROW(Paths::saveDocumentFile(path, "second"));
        EXPECT_EQ(readFile(path), "second");
    }
}

TEST(Saving, AnotherUsersFileSavedByRootKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can make a file owned by another user";
    }
    test::TemporaryFolder folder;
    const auto path = folder.write("theirs.txt", "old");
    ASSERT_EQ(::chown(path.c_str(), test::SharedFolder::ordinaryUser, test::SharedFolder::ordinaryUser), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    Paths::saveDocumentFile(path, "new");
    const auto info = statOf(path);
    EXPECT_EQ(info.st_uid, test::SharedFolder::ordinaryUser);
    EXPECT_EQ(info.st_gid, test::SharedFolder::ordinaryUser);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), "new");
}

// An ordinary user cannot give a new file someone else's ownership: such a file is written in place.
TEST(Saving, AFileWritableThroughItsGroupKeepsItsOwner)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs a file owned by another user, which only root can make";
    }
    test::SharedFolder shared;
    const auto path = shared / "group.txt";
    writeFile(path, "old", 0664);
    ASSERT_EQ(::chown(path.c_str(), 0, test::SharedFolder::ordinaryUser), 0);
    const ino_t inode = statOf(path).st_ino;
    EXPECT_EQ(test::asOrdinaryUser([&] {
                  Paths::saveDocumentFile(path, "new");
                  return std::string();
              }),
              "");
    const auto info = statOf(path);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, test::SharedFolder::ordinaryUser);
    EXPECT_EQ(info.st_mode & 07777, 0664u);
    EXPECT_EQ(info.st_ino, inode);
    EXPECT_EQ(readFile(path), "new");
}

// Whether a file may be saved is the file's own permission, not its folder's: a read-only file in a writable
// folder is refused, a writable file in a folder that takes no new files is written in place.
TEST(Saving, TheFilesOwnPermissionDecides)
{
    test::SharedFolder shared;
    const auto writableFolder = shared / "writable";
    const auto closedFolder = shared / "closed";
    const std::string report = test::asOrdinaryUser([&] {
        Report checks;
        std::filesystem::create_directory(writableFolder);
        std::filesystem::create_directory(closedFolder);
        const auto readOnly = writableFolder / "read-only.txt";
        writeFile(readOnly, "old", 0444);
        const ino_t readOnlyInode = statOf(readOnly).st_ino;
        writeFile(closedFolder / "writable.txt", "old", 0644);
        writeFile(closedFolder / "read-only.txt", "old", 0444);
        ::chmod(closedFolder.c_str(), 0555);

        for (const auto &path : {readOnly, closedFolder / "read-only.txt"}) {
            try {
                Paths::saveDocumentFile(path, "new");
                checks.check(false, path.string() + " was saved");
            } catch (const Error &error) {
                checks.check(FileError::is(error, FileError::writeNoPermission),
                             path.string() + " failed with " + error.description());
            }
            checks.check(readFile(path) == "old", path.string() + " changed");
        }
        checks.check(statOf(readOnly).st_ino == readOnlyInode && (statOf(readOnly).st_mode & 07777) == 0444,
                     "the read-only file was replaced");
        try {
            Paths::saveDocumentFile(closedFolder / "writable.txt", "new");
        } catch (const Error &error) {
            checks.check(false, "the writable file was refused: " + error.description());
        }
        checks.check(readFile(closedFolder / "writable.txt") == "new", "the writable file kept its contents");
        return checks.text;
    });
    EXPECT_EQ(report, "");
}

} // namespace
} // namespace quorvel
