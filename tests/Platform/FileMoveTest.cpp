/*
 * Moves items about inside one temporary folder and checks that contents, mode bits and links
 * survive the move, while an existing target or a missing source raises Error.
 */
#include "Platform/FileMove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Error.h"
#include "Support/TemporaryFolder.h"

namespace quorvel::platform {
namespace {

TEST(FileMove, MovesAFileAndALinkButNeverReplacesAnItem)
{
    test::TemporaryFolder folder;
    const auto source = folder.write("a.txt", "A");
    const auto taken = folder.write("b.txt", "B");
    ::chmod(source.c_str(), 0640);

    EXPECT_THROW(moveItem(source, taken), Error);
    EXPECT_EQ(test::readFile(source), "A");
    EXPECT_EQ(test::readFile(taken), "B");

    std::filesystem::create_directories(folder / "inner");
    moveItem(source, folder / "inner" / "a.txt");
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(test::readFile(folder / "inner" / "a.txt"), "A");
    EXPECT_EQ(std::filesystem::status(folder / "inner" / "a.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));

    // The link's text is relative, so from inside "inner" it points at nothing. is_symlink looks
    // at the link itself and still holds, where exists would follow it and report false.
    std::filesystem::create_symlink("b.txt", folder / "link");
    moveItem(folder / "link", folder / "inner" / "link");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "inner" / "link"));
    EXPECT_THROW(moveItem(folder / "missing", folder / "elsewhere"), Error);
}

} // namespace
} // namespace quorvel::platform
