/*
 * These tests cover the parts of the folder browser that work without a window: reading and
 * sorting a folder, comparing paths, checking and inventing item names, and the history behind the
 * Back command. Listings and new items are tried on real temporary folders, while path and history
 * cases use plain strings and need nothing on disk. Missing answers come back as empty optionals,
 * and a failed creation throws.
 */
#include "FolderBrowser/FolderBrowserModel.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Error.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::FolderBrowser {
namespace {

std::vector<std::string> names(const std::vector<FileItem> &items)
{
    std::vector<std::string> result;
    for (const auto &item : items) {
        result.push_back(item.name);
    }
    return result;
}

TEST(FolderListing, ListsFoldersFirstInTheFileManagersOrderAndLeavesOutHiddenLinksAndSpecialFiles)
{
    test::TemporaryFolder folder;
    // The names are chosen for the sorting: numbers compare by value, so a2 precedes a10, and case
    // does not separate b.txt from B2.txt.
    for (const char *name : {"b.txt", "a10.txt", "a2.txt", "B2.txt", "secret.txt"}) {
        folder.write(name, "x");
    }
    // secret.txt exists but is named in this list, so it is left out. The second line matches no
    // file and must do no harm.
    folder.write(".hidden", "secret.txt\nnot here\n"); // the desktop's list of hidden names
    std::filesystem::create_directory(folder / "zeta");
    std::filesystem::create_directory(folder / "Alpha");
    std::filesystem::create_symlink(folder / "b.txt", folder / "link.txt");
    std::filesystem::create_directory_symlink(folder / "zeta", folder / "linked folder");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);

    const auto items = FileItem::contents(folder.path(), FolderSortOrder::foldersFirst, false);
    ASSERT_TRUE(items);
    EXPECT_EQ(names(*items), (std::vector<std::string>{"Alpha", "zeta", "a2.txt", "a10.txt", "b.txt", "B2.txt"}));
    EXPECT_TRUE((*items)[0].isFolder);
    EXPECT_EQ((*items)[2].url, folder / "a2.txt");

    const auto last = FileItem::contents(folder.path(), FolderSortOrder::foldersLast, false);
    EXPECT_EQ(names(*last).back(), "zeta");
    const auto mixed = FileItem::contents(folder.path(), FolderSortOrder::alphabetical, false);
    // With folders mixed in, a2.txt comes ahead of the folder Alpha, which led the first listing.
    EXPECT_EQ(names(*mixed).front(), "a2.txt");

    // An unreadable folder gives no list at all, which callers can tell from the empty list of an
    // empty folder.
    EXPECT_FALSE(FileItem::contents(folder / "missing", FolderSortOrder::foldersFirst, false));
}

TEST(FolderPaths, ContainmentAndRenameMappingGoByWholeComponents)
{
    // A folder counts as inside itself, and a trailing slash or a ".." changes nothing. "/a/src2"
    // is not inside "/a/src" although its text begins the same way.
    EXPECT_TRUE(isInside("/a/src/x.txt", "/a/src"));
    EXPECT_TRUE(isInside("/a/src", "/a/src/"));
    EXPECT_FALSE(isInside("/a/src2/x.txt", "/a/src"));
    EXPECT_FALSE(isInside("/a/src2", "/a/src"));
    EXPECT_FALSE(isInside("/a", "/a/src"));
    EXPECT_TRUE(isInside("/a/b/../src/x", "/a/src"));

    struct Case
    {
        const char *url;
        std::optional<std::string> mapped;
    };

    for (const Case &c : std::vector<Case>{{"/a/b/c.txt", "/a/x/c.txt"},
                                           {"/a/bc", std::nullopt},
                                           {"/a/b", "/a/x"},
                                           {"/a/b/d/e", "/a/x/d/e"},
                                           {"relative/b", std::nullopt},
                                           {"/other", std::nullopt}}) {
        // Renaming "/a/b" to "/a/x" swaps the leading components and keeps the rest, so "/a/b/d/e"
        // becomes "/a/x/d/e". "/a/bc" merely shares letters and gives no value, which means the
        // path is not affected.
        const auto mapped = pathAfterBrowserRename(c.url, "/a/b", "/a/x");
        EXPECT_EQ(mapped ? std::optional<std::string>(mapped->string()) : std::nullopt, c.mapped) << c.url;
    }
}

TEST(FolderPaths, ItemNamesRule)
{
    // Kept whole, spaces and all; a zero-width space is a character, not white space.
    for (const char *name : {"notes.md", " spaced ", "a:b", "...", "\u3000a\u3000", "\u200b", "\xff"}) {
        EXPECT_TRUE(isValidItemName(name)) << name;
    }
    // Blank once Unicode white space and line breaks are trimmed, or not a name at all.
    for (const std::string &name :
         std::vector<std::string>{"", "   ", "\n", "\t\r\v\f", "\u00a0", "\u3000", "\u2003\u200a", "\u2028", "\u2029",
                                  "\u0085", " \u202f\n", ".", "..", "a/b", std::string("a\0b", 3)}) {
        // The names are std::string here, not character pointers, so the one with an embedded null
        // keeps its full length of three and is refused for that byte.
        EXPECT_FALSE(isValidItemName(name)) << name;
    }
}

TEST(CreatingItems, NumbersUntitledNamesFromTwoAndTakesTheFirstGap)
{
    test::TemporaryFolder folder;
    EXPECT_EQ(createUntitledItem(NewItem::folder, folder.path()), "untitled folder");
    EXPECT_EQ(createUntitledItem(NewItem::folder, folder.path()), "untitled folder 2");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "untitled folder 2"));

    EXPECT_EQ(createUntitledItem(NewItem::file, folder.path()), "untitled.txt");
    // With 3 taken beforehand, the next file fills the gap at 2 and the one after it skips to 4.
    // The existing file keeps its contents.
    folder.write("untitled 3.txt", "kept");
    EXPECT_EQ(createUntitledItem(NewItem::file, folder.path()), "untitled 2.txt");
    EXPECT_EQ(createUntitledItem(NewItem::file, folder.path()), "untitled 4.txt");
    EXPECT_EQ(std::filesystem::file_size(folder / "untitled.txt"), 0u);
    EXPECT_EQ(test::readFile(folder / "untitled 3.txt"), "kept");

    // A folder standing at a file's name counts as taken too.
    std::filesystem::create_directory(folder / "untitled 5.txt");
    EXPECT_EQ(createUntitledItem(NewItem::file, folder.path()), "untitled 6.txt");

    EXPECT_THROW(createUntitledItem(NewItem::file, folder / "missing"), Error);
}

TEST(BackHistory, BackFollowsTheChainAndUnpinsOnlyTheActiveDocumentsFolder)
{
    FolderHistory history;
    EXPECT_FALSE(history.nextBackIndex());
    // Each entry holds the folder being left and whether it was pinned. Going back uses that flag
    // to choose between pinning the folder and following the active document.
    history.recordLeaving("/r", false);  // R (following) → S
    history.recordLeaving("/r/s", true); // S → T
    EXPECT_EQ(history.nextBackIndex(), 1u);

    // Back to S: it was pinned, so it is pinned again.
    auto back = history.goBack(1, std::optional<Path>("/r/file.txt"));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::optional<Path>("/r/s"));
    EXPECT_EQ(history.nextBackIndex(), 0u);
    // Back to R while the active document lies in R: follow it again (no pin).
    back = history.goBack(0, std::optional<Path>("/r/file.txt"));
    // Two optionals are nested: the outer one says that the entry exists, and the empty inner one
    // says to go there without a pin.
    EXPECT_EQ(*back, std::optional<Path>());
    EXPECT_FALSE(history.nextBackIndex());
    // The same entry while the document lies elsewhere pins R.
    EXPECT_EQ(*history.goBack(0, std::optional<Path>("/elsewhere/f.txt")), std::optional<Path>("/r"));
    // An index beyond the list gives an empty outer optional and leaves the entries alone.
    EXPECT_FALSE(history.goBack(7, std::nullopt));
    EXPECT_EQ(history.items().size(), 2u);

    history.recordLeaving("/r", false);
    // The entries are now /r, /r/s, /r. The menu runs from newest to oldest and shows a folder
    // once, so index 0 gives way to 2; index 1 is also dropped while /r/s is the current folder.
    EXPECT_EQ(history.backMenuIndices(std::optional<Path>("/r/s")), (std::vector<size_t>{2}));
    EXPECT_EQ(history.backMenuIndices(std::nullopt), (std::vector<size_t>{2, 1}));

    // Only entries at or below the renamed folder change, so /r stays as it was.
    history.mapThroughRename("/r/s", "/r/t");
    EXPECT_EQ(history.items()[1].url, "/r/t");
    EXPECT_EQ(history.items()[0].url, "/r");
}

} // namespace
} // namespace quorvel::FolderBrowser
