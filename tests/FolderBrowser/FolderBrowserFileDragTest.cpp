/*
 * These tests run the copying, moving and duplicating of files on real temporary folders and check
 * both the returned path and what is left on disk. Refusals are compared by error code through
 * codeOf(). The cases share three promises: an existing item is never overwritten, a taken name
 * leads to a numbered one, and a failed move leaves its source complete. The last test covers the
 * choice of a drop's operation and the life of a staging folder.
 */
#include "FolderBrowser/FolderBrowserFileDrag.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/FileError.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::FolderBrowserFileDrag {
namespace {

// Turns a thrown Error into its code, with 0 for work that finished. Other exceptions pass through
// and fail the test, so an unexpected kind of failure is not mistaken for a refusal.
int codeOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const Error &error) {
        return error.code();
    }
    return 0;
}

TEST(FileTransfer, NumbersCopiesAndDuplicatesWithoutSplittingFolderNames)
{
    test::TemporaryFolder folder;
    const auto a = folder.write("a.txt", "A");
    // The copy goes into the folder the file is already in, so "a.txt" is taken and numbering
    // starts at 2.
    EXPECT_EQ(transfer(a, folder.path(), Operation::copy), folder / "a 2.txt");
    EXPECT_EQ(transfer(a, folder.path(), Operation::copy), folder / "a 3.txt");
    EXPECT_EQ(test::readFile(folder / "a 3.txt"), "A");

    struct Case
    {
        const char *name;
        bool isFolder;
        const char *copy;
    };

    // For files, " copy" goes before the last extension only, so "archive.tar.gz" becomes
    // "archive.tar copy.gz". A folder's name is kept whole, because the dot in "Photos.library"
    // does not start an extension there.
    for (const Case &c :
         {Case{"notes.txt", false, "notes copy.txt"}, Case{"Makefile", false, "Makefile copy"},
          Case{"archive.tar.gz", false, "archive.tar copy.gz"}, Case{"Photos.library", true, "Photos.library copy"}}) {
        const auto source = folder / c.name;
        if (c.isFolder) {
            std::filesystem::create_directory(source);
            std::ofstream(source / "inside.txt") << "in";
        } else {
            folder.write(c.name, "x");
        }
        EXPECT_EQ(duplicate(source), folder / c.copy) << c.name;
    }
    EXPECT_EQ(test::readFile(folder / "Photos.library copy" / "inside.txt"), "in");
    // The loop already made "notes copy.txt", so the next duplicate is numbered.
    EXPECT_EQ(duplicate(folder / "notes.txt"), folder / "notes copy 2.txt");
}

TEST(FileTransfer, MovesNeverOverwriteAndRefuseFoldersIntoThemselvesAndLinks)
{
    test::TemporaryFolder folder;
    const auto source = folder.write("src/a.txt", "mine");
    folder.write("dst/a.txt", "theirs");
    std::filesystem::create_directory(folder / "src" / "sub");

    // Moving into a folder holding the name takes the next number; the existing file is untouched.
    EXPECT_EQ(transfer(source, folder / "dst", Operation::move), folder / "dst" / "a 2.txt");
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(test::readFile(folder / "dst" / "a.txt"), "theirs");

    // Moving an item into its own folder does nothing.
    const auto b = folder.write("dst/b.txt", "b");
    EXPECT_EQ(transfer(b, folder / "dst", Operation::move), b);

    // A plain move never replaces.
    EXPECT_EQ(codeOf([&] { moveItem(b, folder / "dst" / "a.txt"); }), fileWriteFileExists);
    EXPECT_EQ(test::readFile(folder / "dst" / "a.txt"), "theirs");
    EXPECT_EQ(test::readFile(b), "b");

    // Both calls would place a folder inside itself: first below its own subfolder, then directly
    // in it. The check after them shows that the refused move left the tree standing.
    EXPECT_EQ(codeOf([&] { transfer(folder / "src", folder / "src" / "sub", Operation::move); }),
              fileWriteInvalidFileName);
    EXPECT_EQ(codeOf([&] { transfer(folder / "src", folder / "src", Operation::copy); }), fileWriteInvalidFileName);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "src" / "sub"));

    // The link points at an ordinary file that could be duplicated, so the refusal is about the
    // link itself. The linked folder below is likewise refused as a destination.
    std::filesystem::create_symlink(b, folder / "link.txt");
    EXPECT_EQ(codeOf([&] { duplicate(folder / "link.txt"); }), FileError::readNoPermission);
    std::filesystem::create_directory_symlink(folder / "dst", folder / "linked");
    EXPECT_EQ(codeOf([&] { transfer(b, folder / "linked", Operation::copy); }), FileError::readNoPermission);
    // Here the destination is a file, not a folder, and the refusal carries the write code where
    // links gave the read one.
    EXPECT_EQ(codeOf([&] { transfer(b, folder / "dst" / "a.txt", Operation::copy); }), FileError::writeNoPermission);
}

TEST(FileTransfer, AMoveAcrossFileSystemsThatFailsMidwayLeavesTheSourceWhole)
{
    test::TemporaryFolder folder;
    folder.write("project/one.txt", "1");
    folder.write("project/deep/two.txt", "2");
    ASSERT_EQ(::mkfifo((folder / "project" / "deep" / "pipe").c_str(), 0600), 0); // cannot be copied
    std::filesystem::create_directory(folder / "there");

    // The pipe lies one level down beside a regular file, so part of the tree may already be
    // copied when the failure comes. The source may be removed only after the whole copy has
    // succeeded.
    EXPECT_NE(codeOf([&] { copyThenRemove(folder / "project", folder / "there" / "project"); }), 0);
    EXPECT_EQ(test::readFile(folder / "project" / "deep" / "two.txt"), "2");
    EXPECT_EQ(test::readFile(folder / "project" / "one.txt"), "1");
    EXPECT_FALSE(std::filesystem::exists(folder / "there" / "project")); // no partial copy is left

    std::filesystem::remove(folder / "project" / "deep" / "pipe");
    // The link's target is relative, and it must arrive as a link, not as a copy of one.txt.
    std::filesystem::create_symlink("one.txt", folder / "project" / "link");
    copyThenRemove(folder / "project", folder / "there" / "project");
    EXPECT_FALSE(std::filesystem::exists(folder / "project"));
    EXPECT_EQ(test::readFile(folder / "there" / "project" / "deep" / "two.txt"), "2");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "there" / "project" / "link"));

    // The destination is never replaced.
    folder.write("c.txt", "c");
    EXPECT_EQ(codeOf([&] { copyThenRemove(folder / "c.txt", folder / "there" / "project"); }), fileWriteFileExists);
    EXPECT_EQ(test::readFile(folder / "c.txt"), "c");
}

TEST(FileTransfer, FailsWhenEveryNumberedNameIsTaken)
{
    test::TemporaryFolder folder;
    const auto source = folder.write("n.txt", "n");
    // Takes every number from 2 to 9999, which leaves 10000 as the last one tried. The first copy
    // gets it and the second finds nothing free.
    for (int n = 2; n <= 9999; ++n) {
        std::ofstream(folder / ("n " + std::to_string(n) + ".txt"));
    }
    EXPECT_EQ(transfer(source, folder.path(), Operation::copy), folder / "n 10000.txt");
    EXPECT_EQ(codeOf([&] { transfer(source, folder.path(), Operation::copy); }), fileWriteFileExists);
}

TEST(FileTransfer, DropOperationAndStagingFolder)
{
    // Reading the arguments by position: the same call moves with the third false and the fourth
    // true, but copies once the third is true or the fourth is false. With the first two false
    // there is no operation.
    EXPECT_EQ(operation(true, true, false, true), Operation::move);
    EXPECT_EQ(operation(true, true, true, true), Operation::copy);
    EXPECT_EQ(operation(true, true, false, false), Operation::copy);
    EXPECT_EQ(operation(false, false, false, true), Operation::none);

    std::filesystem::path kept;
    {
        // The inner block ends the staging folder's life before the last check, which expects its
        // destructor to have deleted the folder with its contents.
        StagingFolder staging;
        kept = staging.url();
        EXPECT_EQ(kept.filename().string().rfind("QuorvelDrop-", 0), 0u);
        // The mask keeps the nine read, write and execute bits. They must equal 0700, so other
        // users cannot look into the folder.
        EXPECT_EQ(std::filesystem::status(kept).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        std::ofstream(kept / "item") << "x";
        std::filesystem::create_directory(kept / "deeper");
        // An item directly in the folder counts, while the folder itself does not.
        EXPECT_TRUE(staging.containsItem(kept / "item"));
        EXPECT_FALSE(staging.containsItem(kept));
        EXPECT_FALSE(staging.containsItem(kept / "deeper" / "two"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

} // namespace
} // namespace quorvel::FolderBrowserFileDrag
