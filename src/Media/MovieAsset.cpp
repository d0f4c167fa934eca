/*
 * Opens a movie or WAV file through FFmpeg and builds a list of tracks with times in 1/60000 s
 * ticks. A movie is read twice: FFmpeg demuxes it, and a separate pass loads its moov box for
 * durations, enabled flags and leading empty edits. open merges the two, preferring the header's
 * values and falling back to FFmpeg's where the header gives none. openSound takes its ranges from
 * FFmpeg alone. The path and demuxer name stay in the asset so that reopen can repeat the same
 * restricted opening.
 */
#include "Media/MovieAsset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "Media/MovieBoxes.h"

namespace quorvel {

// Rounds to the nearest tick: 0.5 s gives 30000, and one frame of 1001/30000 s gives exactly 2002.
MediaTime mediaTime(double seconds)
{
    return MediaTime(std::llround(seconds * double(mediaTimescale)));
}

double seconds(MediaTime time)
{
    return double(time) / double(mediaTimescale);
}

// Rescales in integers, so long times lose nothing to floating point: 1024 samples at 1/48000
// become 1280 ticks. The pass-through flag leaves INT64_MIN and INT64_MAX as they are, so
// AV_NOPTS_VALUE survives the conversion.
MediaTime mediaTime(std::int64_t value, AVRational timeBase)
{
    return av_rescale_q_rnd(value, timeBase, AVRational{1, int(mediaTimescale)},
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A base coarser than a tick loses precision here: 1280 ticks in 1/48000 give 1024, but 1000 ticks
// in 1/25 round to 0.
std::int64_t inTimeBase(MediaTime time, AVRational timeBase)
{
    return av_rescale_q_rnd(time, AVRational{1, int(mediaTimescale)}, timeBase,
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// Maps the four corners and takes their bounding box. A quarter turn with a = 0, b = 1, c = -1, d
// = 0 and tx = 1080 takes 1920x1080 to x from 0 to 1080 and y from 0 to 1920.
Rect transformedRect(double width, double height, const AffineTransform &t)
{
    const double xs[4] = {0, width, 0, width};
    const double ys[4] = {0, 0, height, height};
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < 4; ++i) {
        const double x = t.a * xs[i] + t.c * ys[i] + t.tx;
        const double y = t.b * xs[i] + t.d * ys[i] + t.ty;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
    return Rect{minX, minY, maxX - minX, maxY - minY};
}

namespace {

// What the movie header says, read with our own bounds-checked walker: the movie's duration and, per track,
// the enabled flag and the presentation range (leading empty edits, then the track header's duration).
struct MovieHeader
{
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;

    struct TrackHeader
    {
        std::uint32_t flags = 0;
        std::uint64_t duration = 0;
        std::uint64_t emptyEdit = 0;
    };

    std::map<std::uint32_t, TrackHeader> tracks; // by track ID
};

// Steps over the top-level boxes by their headers and loads just the body of the first moov, so
// large media data is passed by seeking. The result is nullopt when the file cannot be opened, a
// box size is impossible, or no moov turns up within the budget.
std::optional<std::vector<std::uint8_t>> readMovieBox(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    in.seekg(0, std::ios::end);
    const std::uint64_t fileSize = std::uint64_t(in.tellg());
    std::uint64_t offset = 0;
    for (int count = 0; offset + 8 <= fileSize && count < MovieBoxes::defaultBudget; ++count) {
        // Zero-filled, so a last box with 8 to 15 bytes left can still be examined. If such a box
        // announces a 64-bit size, the check below rejects it, since it cannot hold the 16-byte
        // header.
        std::uint8_t header[16] = {};
        in.seekg(std::streamoff(offset));
        in.read(reinterpret_cast<char *>(header), std::streamsize(std::min<std::uint64_t>(16, fileSize - offset)));
        MovieBoxes headerBoxes(std::span<const std::uint8_t>(header, 16));
        const std::uint32_t sizeField = headerBoxes.word(0);
        std::uint64_t size = sizeField;
        std::uint64_t headerLength = 8;
        if (sizeField == 0) {
            size = fileSize - offset;
        } else if (sizeField == 1) {
            size = headerBoxes.doubleWord(8);
            headerLength = 16;
        }
        // Refusing a size below the header length keeps the offset moving forward, and comparing
        // with the bytes left limits the allocation below to the file's size.
        if (size < headerLength || size > fileSize - offset) {
            return std::nullopt;
        }
        if (std::memcmp(header + 4, "moov", 4) == 0) {
            std::vector<std::uint8_t> body(size - headerLength);
            in.seekg(std::streamoff(offset + headerLength));
            in.read(reinterpret_cast<char *>(body.data()), std::streamsize(body.size()));
            if (!in) {
                return std::nullopt;
            }
            return body;
        }
        offset += size;
    }
    return std::nullopt;
}

// A structural fault found while parsing discards the whole header, so the caller gets either a
// finished parse or nullopt.
std::optional<MovieHeader> readMovieHeader(const std::filesystem::path &file)
{
    const auto moov = readMovieBox(file);
    if (!moov) {
        return std::nullopt;
    }
    try {
        MovieBoxes walker(*moov);
        MovieHeader header;
        for (const auto &child : walker.boxes(0, moov->size())) {
            if (child.is("mvhd")) {
                // Version 1 stores the creation and modification times in 64 bits, version 0 in
                // 32, which puts the timescale at 4 + 16 = 20 or 4 + 8 = 12.
                const std::size_t p = child.bodyBegin;
                if (walker.byte(p) == 1) {
                    header.timescale = walker.word(p + 20);
                    header.duration = walker.doubleWord(p + 24);
                } else {
                    header.timescale = walker.word(p + 12);
                    header.duration = walker.word(p + 16);
                }
            } else if (child.is("trak")) {
                MovieHeader::TrackHeader track;
                std::optional<std::uint32_t> trackID;
                for (const auto &part : walker.children(child)) {
                    if (part.is("tkhd")) {
                        const std::size_t p = part.bodyBegin;
                        track.flags = walker.word(p) & 0xFFFFFF;
                        // The times widen as in mvhd, and four reserved bytes separate the track
                        // ID from the duration.
                        if (walker.byte(p) == 1) {
                            trackID = walker.word(p + 20);
                            track.duration = walker.doubleWord(p + 28);
                        } else {
                            trackID = walker.word(p + 12);
                            track.duration = walker.word(p + 20);
                        }
                    } else if (part.is("edts")) {
                        for (const auto &list : walker.children(part)) {
                            if (!list.is("elst")) {
                                continue;
                            }
                            const std::size_t p = list.bodyBegin;
                            const bool wide = walker.byte(p) == 1;
                            const std::uint32_t count = walker.word(p + 4);
                            std::size_t entry = p + 8;
                            // The count comes from the file and may be huge, but the entry offset
                            // moves forward and the walker throws once a read leaves the moov
                            // bytes. An empty edit has media time -1; the first edit with real
                            // media ends the sum, so later gaps are not counted.
                            for (std::uint32_t i = 0; i < count; ++i) {
                                const std::uint64_t duration = wide ? walker.doubleWord(entry) : walker.word(entry);
                                const bool empty = wide ? walker.doubleWord(entry + 8) == ~std::uint64_t(0)
                                                        : walker.word(entry + 4) == 0xFFFFFFFFu;
                                if (!empty) {
                                    break;
                                }
                                track.emptyEdit += duration;
                                entry += wide ? 20 : 12;
                            }
                        }
                    }
                }
                // Without a tkhd there is no ID to match to a stream, so the track is left out. A
                // repeated ID keeps the last track read.
                if (trackID) {
                    header.tracks[*trackID] = track;
                }
            }
        }
        return header;
    } catch (const MovieBoxes::Malformed &) {
        return std::nullopt;
    }
}

AffineTransform transformOf(const AVStream &stream)
{
    const auto *matrix =
        reinterpret_cast<const std::int32_t *>(av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix) {
        return {};
    }
    const double unit = 65536.0;
    return AffineTransform{matrix[0] / unit, matrix[1] / unit, matrix[3] / unit,
                           matrix[4] / unit, matrix[6] / unit, matrix[7] / unit};
}

} // namespace

InputFormat MovieAsset::openInput(const std::filesystem::path &file, const char *formatName)
{
    const AVInputFormat *format = av_find_input_format(formatName);
    if (!format) {
        throw mediaStatusError(AVERROR_DEMUXER_NOT_FOUND, "find demuxer");
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", format->name, 0);
    if (std::string_view(formatName) == "mov") {
        // Data references to other files stay unresolved, whatever the movie asks for.
        av_dict_set(&options, "enable_drefs", "0", 0);
        av_dict_set(&options, "use_absolute_path", "0", 0);
    }
    AVFormatContext *context = nullptr;
    // The explicit prefix keeps a path containing a colon from being taken for another protocol.
    const std::string url = "file:" + file.string();
    const int status = avformat_open_input(&context, url.c_str(), format, &options);
    av_dict_free(&options);
    checked(status, "open movie");
    return InputFormat(context);
}

MovieAsset MovieAsset::open(const std::filesystem::path &file)
{
    MovieAsset asset;
    asset.m_path = file;
    asset.m_formatName = "mov";
    asset.m_format = openInput(file, "mov");
    const auto header = readMovieHeader(file);
    AVFormatContext &format = *asset.m_format;

    if (header && header->timescale > 0) {
        asset.m_duration = mediaTime(std::int64_t(header->duration), AVRational{1, int(header->timescale)});
    } else if (format.duration != AV_NOPTS_VALUE) {
        asset.m_duration = mediaTime(format.duration, AV_TIME_BASE_Q);
    }

    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream &stream = *format.streams[i];
        Track track;
        track.streamIndex = int(i);
        track.type = stream.codecpar->codec_type;
        // The range begins as the whole movie and is replaced by FFmpeg's stream range, then by
        // the header's range if that has a duration. With a timescale of 600, an empty edit of 300
        // and a header duration of 1500, the track runs from 30000 to 150000: the header duration
        // already includes the empty edit.
        track.start = 0;
        track.end = asset.m_duration;
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
            const std::int64_t start =
                stream.start_time != AV_NOPTS_VALUE ? std::max<std::int64_t>(0, stream.start_time) : 0;
            track.start = mediaTime(start, stream.time_base);
            track.end = mediaTime(start + stream.duration, stream.time_base);
        }
        if (header && header->timescale > 0) {
            const auto found = header->tracks.find(std::uint32_t(stream.id));
            if (found != header->tracks.end()) {
                const AVRational movieBase{1, int(header->timescale)};
                track.enabled = (found->second.flags & 1) != 0;
                if (found->second.duration > 0) {
                    track.start = mediaTime(std::int64_t(found->second.emptyEdit), movieBase);
                    track.end = mediaTime(std::int64_t(found->second.duration), movieBase);
                }
            }
        }
        // Contradictory headers could put the end before the start; this keeps duration() from
        // going negative.
        track.end = std::max(track.start, track.end);
        if (track.type == AVMEDIA_TYPE_VIDEO) {
            track.preferredTransform = transformOf(stream);
            track.width = stream.codecpar->width;
            track.height = stream.codecpar->height;
            // The average counts the last frame's duration, which writers often leave at zero; the real base
            // rate is exact for constant-rate video, so it wins when the two roughly agree.
            const double average = stream.avg_frame_rate.den > 0 ? av_q2d(stream.avg_frame_rate) : 0;
            const double base = stream.r_frame_rate.den > 0 ? av_q2d(stream.r_frame_rate) : 0;
            track.nominalFrameRate = average;
            // A base of 30 against an average of 29.5 differs by less than 2.95 and wins; a base
            // of 60 against 30 does not.
            if (base > 0 && (average <= 0 || std::abs(base - average) <= 0.1 * average)) {
                track.nominalFrameRate = base;
            }
        }
        asset.m_tracks.push_back(track);
    }
    return asset;
}

MovieAsset MovieAsset::openSound(const std::filesystem::path &file)
{
    MovieAsset asset;
    asset.m_path = file;
    asset.m_formatName = "wav";
    asset.m_format = openInput(file, "wav");
    AVFormatContext &format = *asset.m_format;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream &stream = *format.streams[i];
        Track track;
        track.streamIndex = int(i);
        track.type = stream.codecpar->codec_type;
        if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
            track.end = mediaTime(stream.duration, stream.time_base);
        } else if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
            track.end = mediaTime(format.duration, AV_TIME_BASE_Q);
        }
        asset.m_duration = std::max(asset.m_duration, track.end);
        asset.m_tracks.push_back(track);
    }
    return asset;
}

std::vector<MovieAsset::Track> MovieAsset::tracks(AVMediaType type) const
{
    std::vector<Track> found;
    std::copy_if(m_tracks.begin(), m_tracks.end(), std::back_inserter(found),
                 [type](const Track &track) { return track.type == type; });
    return found;
}

// The new context has its own read position, so seeking in it leaves m_format undisturbed.
InputFormat MovieAsset::reopen() const
{
    return openInput(m_path, m_formatName);
}

} // namespace quorvel
