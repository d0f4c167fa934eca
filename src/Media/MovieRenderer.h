#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Media/MovieAsset.h"
#include "Platform/CancellationToken.h"

namespace quorvel {

// One piece of an output track: the source range [sourceStart, sourceEnd) of one stream, shown from
// outputStart on.
struct RenderSegment
{
    const MovieAsset *asset = nullptr;
    int streamIndex = -1;
    MediaTime sourceStart = 0;
    MediaTime sourceEnd = 0;
    MediaTime outputStart = 0;
    // With a video composition: how the source's pixels are turned before they are fitted into the canvas.
    AffineTransform preferredTransform;

    MediaTime outputEnd() const { return outputStart + (sourceEnd - sourceStart); }
};

struct RenderTrack
{
    enum class Mode
    {
        encode, // decode, cut, restamp and encode (H.264 or AAC)
        copy,   // the packets as they are, restamped by the segment's offset
    };

    AVMediaType type = AVMEDIA_TYPE_VIDEO;
    Mode mode = Mode::encode;
    std::vector<RenderSegment> segments;
    // Written as the output track's display matrix (not with a video composition, which renders upright).
    AffineTransform preferredTransform;
};

// Renders every video segment onto one canvas of the render size at a constant frame rate: each source frame
// turned by its preferred transform, scaled to fit with its aspect ratio kept and centred on black.
struct VideoComposition
{
    int renderWidth = 0;
    int renderHeight = 0;
    MediaTime frameDuration = mediaTimescale / 30;
    MediaTime duration = 0; // of the whole output
};

// The canvas of a composition for a track shown in `display`: each side rounded up to an even number.
std::pair<int, int> renderSize(const Rect &display);

// Where a picture shown in `display` lands on a canvas: scaled by `scale` to fit with its aspect ratio kept and
// moved by (x, y) to be centred.
struct CanvasPlacement
{
    double scale = 1;
    double x = 0;
    double y = 0;
};

CanvasPlacement placeOnCanvas(const Rect &display, int canvasWidth, int canvasHeight);

struct RenderPlan
{
    std::vector<RenderTrack> tracks;
    std::optional<VideoComposition> composition; // applies to the (single) video track
};

struct RenderSettings
{
    std::string_view muxer = "mp4"; // "mp4", "mov", or "ipod" for a sound alone
    std::int64_t sizeLimit = 0;     // the output may not reach beyond this many bytes; 0: no limit
};

// The encoder settings of every re-encoded movie (the benchmark compares against the same settings).
inline constexpr const char *videoEncoderName = "libx264";
inline constexpr const char *videoEncoderPreset = "medium";
inline constexpr const char *videoEncoderQuality = "18"; // constant rate factor
inline constexpr std::int64_t audioBitRatePerChannelPair = 256000;

// Writes the plan as a fast-start movie to `output`. Throws VideoDocumentEdit::Failure::tooLarge when the file
// would grow beyond the size limit (the file is then incomplete and must be discarded),
// VideoDocumentEdit::Failure::exportFailed when the container cannot carry a track's codec, CancellationError,
// and Error for FFmpeg failures.
void renderMovie(const RenderPlan &plan, const std::filesystem::path &output, const RenderSettings &settings,
                 const CancellationToken &cancellation);

} // namespace quorvel
