/*
 * Checks the renderer's canvas arithmetic on plain numbers, then renders a real clip against two
 * size limits. The second test builds a plan by hand from a movie's own tracks, one encoded
 * segment per track, and runs it twice.
 */
#include "Media/MovieRenderer.h"

#include <gtest/gtest.h>

#include "Media/VideoDocumentEdit.h"
#include "Media/VideoFixtures.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

using namespace quorvel::test;

TEST(MovieRendererTest, CanvasGeometry)
{
    // A 1920 by 1080 track turned by a quarter shows as 1080 by 1920.
    const Rect turned = transformedRect(1920, 1080, AffineTransform{0, 1, -1, 0, 1080, 0});
    // The transform maps (x, y) to (1080 - y, x). Corner (0, 0) goes to (1080, 0) and (1920, 1080)
    // to (0, 1920), so the box starts at the origin again.
    EXPECT_EQ(turned, (Rect{0, 0, 1080, 1920}));
    EXPECT_EQ(renderSize(turned), std::make_pair(1080, 1920));
    // Odd sides go up to the next even number, and the even sides below stay as they are.
    EXPECT_EQ(renderSize(Rect{0, 0, 1279, 719}), std::make_pair(1280, 720));
    EXPECT_EQ(renderSize(Rect{0, 0, 1280, 720}), std::make_pair(1280, 720));

    // The smaller ratio wins: 1280 / 640 is 2 but 720 / 480 is 1.5. The picture becomes 960 by
    // 720, and half of the 320 left over gives x = 160.
    const CanvasPlacement small = placeOnCanvas(Rect{0, 0, 640, 480}, 1280, 720);
    EXPECT_DOUBLE_EQ(small.scale, 1.5);
    EXPECT_DOUBLE_EQ(small.x, 160);
    EXPECT_DOUBLE_EQ(small.y, 0);
    const CanvasPlacement same = placeOnCanvas(Rect{0, 0, 1280, 720}, 1280, 720);
    EXPECT_DOUBLE_EQ(same.scale, 1);
    EXPECT_DOUBLE_EQ(same.x, 0);
    EXPECT_DOUBLE_EQ(same.y, 0);
}

// An output that would grow past the size limit fails as too large instead of coming back cut short.
TEST(MovieRendererTest, StopsAtTheSizeLimit)
{
    test::TemporaryFolder folder;
    const MovieBytes clip = encodeClip(VideoClipOptions{.width = 96, .height = 64, .seconds = 1.0});
    const auto source =
        folder.write("source.mp4", std::string_view(reinterpret_cast<const char *>(clip.data()), clip.size()));
    const MovieAsset asset = MovieAsset::open(source);
    RenderPlan plan;
    for (const auto &track : asset.allTracks()) {
        // The segment holds the asset's address, so the asset must outlive the plan. Using the
        // track's start as the output start keeps each track at its own place in time.
        plan.tracks.push_back(RenderTrack{.type = track.type,
                                          .mode = RenderTrack::Mode::encode,
                                          .segments = {RenderSegment{.asset = &asset,
                                                                     .streamIndex = track.streamIndex,
                                                                     .sourceStart = track.start,
                                                                     .sourceEnd = track.end,
                                                                     .outputStart = track.start,
                                                                     .preferredTransform = {}}},
                                          .preferredTransform = {}});
    }
    try {
        renderMovie(plan, folder / "small.mp4", RenderSettings{.muxer = "mp4", .sizeLimit = 2000}, CancellationToken());
        // Records the failure without leaving the test, so the second render still runs.
        ADD_FAILURE() << "rendered past the limit";
    } catch (const VideoDocumentEdit::Failure &failure) {
        EXPECT_EQ(failure, VideoDocumentEdit::Failure::tooLarge);
    }
    // The same plan is rendered again, so the failed run must leave it usable.
    EXPECT_NO_THROW(renderMovie(plan, folder / "whole.mp4", RenderSettings{.muxer = "mp4", .sizeLimit = 1 << 24},
                                CancellationToken()));
}

} // namespace
} // namespace quorvel
