/*
 * Checks that file names and paths become valid UTF-8 before they are shown, first through the
 * conversion functions and then through an error text and a window title. Bytes that form no
 * character turn into U+FFFD, and the rest of the name stays as it is.
 */
#include "Platform/DisplayName.h"

#include <gtest/gtest.h>

#include "Platform/FileError.h"
#include "Platform/Window.h"

namespace quorvel {
namespace {

TEST(DisplayName, NamesAreAlwaysValidUTF8)
{
    struct Case
    {
        const char *path;
        const char *shown;
    };

    // In "caf\xE9.txt" the byte E9 announces a longer sequence but a full stop follows, so that
    // one byte is replaced and ".txt" survives. A trailing slash is ignored, while the root and
    // the empty path come back unchanged.
    const Case cases[] = {
        {"/home/a/notes.txt", "notes.txt"},
        {"/home/a/caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"/home/a/caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},   // Latin-1
        {"/home/a/\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // no character at all
        {"/home/a/folder/", "folder"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(DisplayName::of(entry.path), entry.shown);
    }
    EXPECT_EQ(DisplayName::ofPath("/home/\xE9t\xE9/a.txt"), "/home/\xEF\xBF\xBDt\xEF\xBF\xBD/a.txt");
    // The length 3 keeps the NUL inside the string, and it is replaced too. The expected text is
    // split because "\xBDb" would be read as one hex escape.
    EXPECT_EQ(DisplayName::valid(std::string("a\0b", 3)), "a\xEF\xBF\xBD"
                                                          "b");
}

// The texts that reach widgets are made of names: each of them shows the name in its readable form.
TEST(DisplayName, ErrorsAndWindowTitlesShowTheReadableName)
{
    const std::filesystem::path path = "/tmp/caf\xE9.txt";
    EXPECT_EQ(FileError::make(FileError::writeNoPermission, path).description(),
              "The file \xE2\x80\x9C"
              "caf\xEF\xBF\xBD.txt\xE2\x80\x9D couldn\xE2\x80\x99t be saved because you "
              "don\xE2\x80\x99t have permission.");
    platform::Window window;
    window.setTitle("caf\xE9.txt");
    EXPECT_EQ(window.title(), "caf\xEF\xBF\xBD.txt");
}

} // namespace
} // namespace quorvel
