#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Media/FFmpeg.h"

namespace quorvel {

// Times of the video operations: ticks of 1/60000 s, the timescale in which the editor turns seconds into
// media times. 30, 29.97, 25 and 24 fps frames are whole numbers of ticks.
using MediaTime = std::int64_t;
inline constexpr MediaTime mediaTimescale = 60000;

MediaTime mediaTime(double seconds);
double seconds(MediaTime time);
MediaTime mediaTime(std::int64_t value, AVRational timeBase);
std::int64_t inTimeBase(MediaTime time, AVRational timeBase);

// A 2-D affine transform in the movie header's order: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform
{
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    bool operator==(const AffineTransform &) const = default;
};

struct Rect
{
    double x = 0, y = 0, width = 0, height = 0;

    bool operator==(const Rect &) const = default;
};

// The rectangle (0, 0, width, height) transformed and standardised (non-negative size).
Rect transformedRect(double width, double height, const AffineTransform &transform);

// One movie file opened for reading, as every video operation opens it: the QuickTime/MP4 demuxer alone, the
// file protocol alone and external data references refused. Besides FFmpeg's view it carries what the movie's
// own headers say about duration, track ranges and enabled flags.
class MovieAsset
{
public:
    struct Track
    {
        int streamIndex = -1;
        AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
        bool enabled = true;
        MediaTime start = 0; // presentation range of the track in the movie
        MediaTime end = 0;
        AffineTransform preferredTransform;
        int width = 0; // natural size, video only
        int height = 0;
        double nominalFrameRate = 0;

        MediaTime duration() const { return end - start; }
    };

    // Opens a movie file. Throws Error (media status domain) when FFmpeg cannot read it.
    static MovieAsset open(const std::filesystem::path &file);
    // Opens a WAV file with the WAV demuxer alone (a sound pasted from the clipboard is never probed as anything
    // else).
    static MovieAsset openSound(const std::filesystem::path &file);

    MovieAsset(MovieAsset &&) = default;
    MovieAsset &operator=(MovieAsset &&) = default;

    const std::filesystem::path &path() const { return m_path; }

    const char *formatName() const { return m_formatName; }

    AVFormatContext &format() const { return *m_format; }

    MediaTime duration() const { return m_duration; }

    std::vector<Track> tracks(AVMediaType type) const;

    const std::vector<Track> &allTracks() const { return m_tracks; }

    // A further demuxer on the same file, for a reader that seeks on its own.
    InputFormat reopen() const;

private:
    MovieAsset() = default;

    static InputFormat openInput(const std::filesystem::path &file, const char *formatName);

    std::filesystem::path m_path;
    const char *m_formatName = "mov";
    InputFormat m_format;
    MediaTime m_duration = 0;
    std::vector<Track> m_tracks;
};

} // namespace quorvel
