/*
 * Pins the values of the video editing model that need no media: the size limit derived from
 * memory, the raw names of containers and operations, and the failure texts. Tables give input and
 * expected value side by side, and no movie is opened.
 */
#include <gtest/gtest.h>

#include "Media/VideoDocumentEdit.h"

namespace quorvel {
namespace {

using Edit = VideoDocumentEdit;
constexpr std::uint64_t GiB = 1ull << 30;

TEST(VideoDocumentEditModelTest, LimitFollowsPhysicalMemory)
{
    struct Case
    {
        std::uint64_t memory;
        std::int64_t mebibytes;
    };

    // The rows fit memory divided by 32, rounded down to whole MiB and held between 64 and 512. So
    // 4 GiB gives 128, and 1 GiB would give 32 but is raised to 64. At 8 GiB plus 32 MiB less one
    // byte the result is still 256, as one more byte would be needed for 257. The largest 64-bit
    // value must not overflow on the way.
    const Case cases[] = {
        {0, 64},         {1 * GiB, 64},   {2 * GiB, 64},
        {4 * GiB, 128},  {8 * GiB, 256},  {(8 * GiB) + (32 << 20) - 1, 256},
        {16 * GiB, 512}, {64 * GiB, 512}, {~0ull, 512},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memory);
        EXPECT_EQ(Edit::maximumBytesForMemory(c.memory), c.mebibytes * 1048576);
    }
    EXPECT_EQ(Edit::maximumBytes(), Edit::maximumBytes());
    // The machine's own memory is unknown here, so only the lower bound can be checked.
    EXPECT_GE(Edit::maximumBytes(), 64 * 1048576);
    EXPECT_EQ(Edit::soundtrackClipboardLimit, 67108864);
}

TEST(VideoDocumentEditModelTest, RawValuesMatchExactly)
{
    EXPECT_EQ(Edit::containerFromRawValue("mp4"), Edit::Container::mp4);
    EXPECT_EQ(Edit::containerFromRawValue("mov"), Edit::Container::mov);
    // Matching is by exact bytes: other capitals, a trailing space or a related extension give no
    // container.
    for (const char *text : {"MP4", "Mov", "m4v", "", "mp4 "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Edit::containerFromRawValue(text), std::nullopt);
    }
    EXPECT_EQ(Edit::mimeType(Edit::Container::mp4), "video/mp4");
    EXPECT_EQ(Edit::mimeType(Edit::Container::mov), "video/quicktime");
    EXPECT_EQ(Edit::contentType(Edit::Container::mp4), "public.mpeg-4");
    EXPECT_EQ(Edit::contentType(Edit::Container::mov), "com.apple.quicktime-movie");

    struct Case
    {
        const char *raw;
        Edit::Operation operation;
        const char *undoName;
    };

    // Each row is checked in both directions, from name to operation and back. The two copying
    // operations have an empty undo name.
    const Case cases[] = {
        {"trim", Edit::Operation::trim, "Crop Video"},
        {"remove", Edit::Operation::remove, "Remove Video Section"},
        {"copy", Edit::Operation::copy, ""},
        {"cut", Edit::Operation::cut, "Cut Video"},
        {"paste", Edit::Operation::paste, "Paste Video"},
        {"copySoundtrack", Edit::Operation::copySoundtrack, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(Edit::operationFromRawValue(c.raw), c.operation);
        EXPECT_EQ(Edit::rawValue(c.operation), c.raw);
        EXPECT_EQ(Edit::undoName(c.operation), c.undoName);
    }
    EXPECT_EQ(Edit::operationFromRawValue("Trim"), std::nullopt);
    EXPECT_EQ(Edit::operationFromRawValue("copysoundtrack"), std::nullopt);
}

TEST(VideoDocumentEditModelTest, FailureTexts)
{
    using F = Edit::Failure;
    // The text quotes the limit of the machine running the test, so the number is computed: with 8
    // GiB it reads 256.
    const std::string limit = std::to_string(Edit::maximumBytes() / 1048576);
    EXPECT_EQ(F(F::tooLarge).errorDescription(),
              "The video editor supports files up to " + limit + " MiB on this computer.");
    EXPECT_EQ(F(F::notSelfContained).errorDescription(),
              "Open a self-contained MP4 or MOV. External movie references aren\u2019t allowed.");
    EXPECT_EQ(F(F::noVideo).errorDescription(), "This selection contains no video.");
    EXPECT_EQ(F(F::noClipboardVideo).errorDescription(), "There\u2019s no MP4 or MOV clip on the clipboard.");
    EXPECT_EQ(F(F::noSoundtrack).errorDescription(), "There\u2019s no usable audio in the selected range.");
    EXPECT_EQ(F(F::soundtrackTooLarge).errorDescription(),
              "The soundtrack is too large to copy. Select a shorter range.");
    EXPECT_EQ(F(F::invalidRange).errorDescription(), "Select a valid part of the video.");
    EXPECT_EQ(F(F::exportFailed).errorDescription(),
              "Couldn\u2019t export this video selection. The original is unchanged.");
    // what() is compared by its characters, as comparing two C strings with EXPECT_EQ would
    // compare addresses.
    EXPECT_STREQ(F(F::noVideo).what(), "This selection contains no video.");
    EXPECT_EQ(F(F::noVideo), F(F::noVideo));
    EXPECT_FALSE(F(F::noVideo) == F(F::exportFailed));
}

} // namespace
} // namespace quorvel
