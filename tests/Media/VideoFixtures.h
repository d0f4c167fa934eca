#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Media/MovieAsset.h"
#include "MediaFixtures.h"

namespace quorvel::test {

using MovieBytes = std::vector<std::uint8_t>;

// What a test needs to know about a movie it got back.
struct MovieFacts
{
    double duration = 0;
    int videoTracks = 0;
    int audioTracks = 0;
    int width = 0; // of the first video track
    int height = 0;
    double frameRate = 0;
    AffineTransform transform;
    std::vector<double> audioStarts; // per audio track, seconds
    std::vector<double> audioEnds;
    std::vector<double> videoEnds;
};

MovieFacts factsOf(const MovieBytes &movie);

struct RemuxInput
{
    MovieBytes movie;
    AVMediaType type = AVMEDIA_TYPE_AUDIO; // which streams of it to take
    double offsetSeconds = 0;              // added to their timestamps
};

// A movie made of the chosen streams of other movies, packets copied.
MovieBytes remux(const std::vector<RemuxInput> &inputs, const std::string &container = "mp4");

// The movie with the enabled flag of its `trackIndex`-th track header set or cleared.
MovieBytes withTrackEnabled(MovieBytes movie, int trackIndex, bool enabled);

// The mean luma of a rectangle of the first frame at or after `time` seconds, in coded picture coordinates:
// x, y, width and height are fractions of the picture.
double meanLuma(const MovieBytes &movie, double time, double x, double y, double width, double height);

} // namespace quorvel::test
