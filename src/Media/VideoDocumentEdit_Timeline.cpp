/*
 * Gathers the data for a movie's timeline: audio encodings, a strip of small pictures and a
 * waveform. timeline() publishes them in that order as separate updates, so the quick ones arrive
 * before the sound has been decoded. Pictures come from ThumbnailMaker, which seeks in one reader
 * and returns Base64 JPEG text; the waveform comes from readPCM16(), whose blocks PeakFolder folds
 * into a fixed number of peaks. A picture or waveform that cannot be made is published as missing,
 * while cancellation ends the whole call with an exception.
 */
#include "Media/VideoDocumentEdit.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <vips/vips.h>

#include "Media/AudioStreamDescription.h"
#include "Media/MovieStreamReader.h"
#include "Media/VideoDocumentEditPrivate.h"
#include "Platform/GLibPtr.h"

namespace quorvel {

namespace videoedit {

// Samples are passed on as raw bytes and promised to be little-endian, which holds without
// swapping just on such a host.
static_assert(std::endian::native == std::endian::little, "16-bit samples are handed on in host order");

// Blocks are passed on whole, so the first may begin before `start` and the last may run past
// `end`; the consumer has to clip them by time. The span is valid during the call alone, because
// the memory behind it is reused.
void readPCM16(const MovieAsset &asset, const MovieAsset::Track &track, MediaTime start, MediaTime end,
               const CancellationToken &cancellation, const PCMConsumer &consume)
{
    cancellation.throwIfCancelled();
    // Decoding starts a little early so the first block of the range comes out of a primed decoder.
    StreamReader reader(asset, track.streamIndex, std::max<MediaTime>(0, start - mediaTimescale / 5));
    Resampler converter;
    int converterRate = 0;
    int converterFormat = -1;
    AVChannelLayout converterLayout{};
    std::vector<std::uint8_t> block;

    // Frees the layout on every way out, including exceptions from `consume`. It holds a
    // reference, so it releases whatever the layout contains at that moment.
    struct LayoutRelease
    {
        AVChannelLayout &layout;

        ~LayoutRelease() { av_channel_layout_uninit(&layout); }
    } release{converterLayout};

    while (const AVFrame *frame = reader.nextFrame()) {
        cancellation.throwIfCancelled();
        const int channels = frame->ch_layout.nb_channels;
        const int rate = frame->sample_rate;
        if (channels < 1 || channels > 32 || rate < 1 || rate > 384000) {
            throw Failure(Failure::noSoundtrack);
        }
        const auto time = reader.timeOf(*frame);
        if (!time || frame->nb_samples <= 0) {
            continue;
        }
        // Drops the blocks that the early start produced and that end at or before `start`. The
        // length is counted in media time: 1024 samples at 48000 Hz last about 21 milliseconds.
        if (*time + av_rescale(frame->nb_samples, mediaTimescale, rate) <= start) {
            continue;
        }
        if (*time >= end) {
            break;
        }
        const std::size_t bytes = std::size_t(frame->nb_samples) * std::size_t(channels) * 2;
        // Interleaved 16-bit samples already have the wanted form and go out without a copy.
        // Planar 16-bit is a different format and takes the converter.
        if (frame->format == AV_SAMPLE_FMT_S16) {
            consume(*time, rate, channels, std::span<const std::uint8_t>(frame->data[0], bytes));
            continue;
        }
        // The converter is kept between frames and rebuilt when rate, sample format or channel
        // layout changes, since it is set up for exactly one combination.
        if (!converter || converterRate != rate || converterFormat != frame->format ||
            av_channel_layout_compare(&converterLayout, &frame->ch_layout) != 0) {
            av_channel_layout_uninit(&converterLayout);
            checked(av_channel_layout_copy(&converterLayout, &frame->ch_layout), "channel layout");
            SwrContext *context = nullptr;
            // Layout and rate are the same on both sides, so just the sample format changes and a
            // frame yields no more samples than it had. That is why `block`, sized from the input,
            // is large enough.
            checked(swr_alloc_set_opts2(&context, &converterLayout, AV_SAMPLE_FMT_S16, rate, &converterLayout,
                                        AVSampleFormat(frame->format), rate, 0, nullptr),
                    "converter");
            converter.reset(context);
            checked(swr_init(converter.get()), "converter");
            converterRate = rate;
            converterFormat = frame->format;
        }
        block.resize(bytes);
        std::uint8_t *output[1] = {block.data()};
        const int converted =
            checked(swr_convert(converter.get(), output, frame->nb_samples,
                                const_cast<const std::uint8_t **>(frame->extended_data), frame->nb_samples),
                    "convert samples");
        consume(*time, rate, channels,
                std::span<const std::uint8_t>(block.data(), std::size_t(converted) * std::size_t(channels) * 2));
    }
}

namespace {

constexpr int peakCount = 1024;

// Folds decoded blocks into the largest absolute sample per bucket; the buckets divide the duration evenly.
class PeakFolder
{
public:
    // The duration has to be above 0, as it is divided by; timeline() checks this first. With 8
    // seconds there are 128 buckets per second.
    explicit PeakFolder(MediaTime duration)
        : m_bucketsPerSecond(peakCount / seconds(duration))
        , m_peaks(peakCount, 0)
    {}

    // Positions are counted in buckets, not seconds. For an 8 second movie at 48000 Hz a step is
    // 128 / 48000, so a bucket covers 375 frames, and a block at 1 second starts in bucket 128.
    void add(MediaTime time, int rate, int channels, std::span<const std::uint8_t> block)
    {
        const std::size_t length = block.size();
        const std::size_t samples = length / 2;
        const double blockSeconds = seconds(time);
        if (samples < std::size_t(channels) || length % 2 != 0 || !std::isfinite(blockSeconds)) {
            return;
        }
        if (m_scratch.size() < samples) {
            m_scratch.assign(samples, 0);
        }
        // The block is a span of bytes with no promised alignment, so it is copied into real
        // 16-bit storage before being read as samples.
        std::memcpy(m_scratch.data(), block.data(), samples * 2);
        const double start = blockSeconds * m_bucketsPerSecond;
        const double step = m_bucketsPerSecond / rate;
        const std::int64_t frames = std::int64_t(samples) / channels;
        if (!std::isfinite(start) || !std::isfinite(step) || !(step > 0)) {
            return;
        }
        // Skips the frames before time 0: with start -2 and step 0.5 the first useful frame is 4.
        // The bound is applied while the value is still a double, so the conversion cannot
        // overflow.
        auto i = std::int64_t(std::min<double>(double(frames), std::max(0.0, std::ceil(-start / step))));
        while (i < frames) {
            const double position = start + double(i) * step;
            if (position >= peakCount) {
                break;
            }
            // Rounding can still leave the first position just below 0, which would not be a valid
            // bucket.
            if (position < 0) {
                ++i;
                continue;
            }
            const auto bucket = std::int64_t(position);
            // The first frame of the next bucket, or the end of the block. Taking at least i + 1
            // guarantees progress when rounding or a step wider than a bucket would give i again.
            const auto next = std::int64_t(std::min<double>(
                double(frames), std::max<double>(double(i + 1), std::ceil((double(bucket) + 1 - start) / step))));
            int peak = 0;
            // Runs over the interleaved samples of all channels, so the loudest channel decides
            // the peak.
            for (std::int64_t s = i * channels; s < next * channels; ++s) {
                peak = std::max(peak, std::abs(int(m_scratch[std::size_t(s)])));
            }
            // A bucket can be fed by two neighbouring blocks or by several tracks, so the larger
            // value is kept.
            m_peaks[std::size_t(bucket)] = std::max(m_peaks[std::size_t(bucket)], float(peak));
            i = next;
        }
    }

    std::vector<double> peaks() const
    {
        std::vector<double> result(m_peaks.size());
        for (std::size_t i = 0; i < m_peaks.size(); ++i) {
            // Scales to 0 to 1: the largest magnitude, 32768 from the sample -32768, becomes 1.0,
            // and 16384 becomes 0.5.
            result[i] = double(m_peaks[i]) * (1.0 / 32768.0);
        }
        return result;
    }

private:
    double m_bucketsPerSecond;
    std::vector<float> m_peaks;
    std::vector<std::int16_t> m_scratch; // grows to the largest block, never shrinks
};

// Folds all tracks into one set of peaks. A track that fails is passed over as long as another one
// succeeds, though peaks it delivered before failing remain; if none succeeds, the first failure
// is rethrown.
std::vector<double> waveform(const MovieAsset &asset, const std::vector<MovieAsset::Track> &tracks, MediaTime duration,
                             const CancellationToken &cancellation)
{
    PeakFolder folder(duration);
    bool succeeded = false;
    std::exception_ptr firstFailure;
    for (const MovieAsset::Track &track : tracks) {
        try {
            readPCM16(asset, track, 0, duration, cancellation,
                      [&](MediaTime time, int rate, int channels, std::span<const std::uint8_t> block) {
                          folder.add(time, rate, channels, block);
                      });
            succeeded = true;
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            // An error may surface because the work was cancelled, so cancellation is given
            // precedence over recording it.
            cancellation.throwIfCancelled();
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (!succeeded && firstFailure) {
        std::rethrow_exception(firstFailure);
    }
    return folder.peaks();
}

// The library is started once per process. When the start fails, the exception leaves the flag
// unset, so the next call tries again.
void initialiseImageEncoder()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("quorvel")) {
            throw Failure(Failure::exportFailed);
        }
    });
}

// Base64 of a JPEG at quality 72 of a packed RGB picture, or the empty string when encoding fails.
std::string jpegBase64(const std::vector<std::uint8_t> &rgb, int width, int height)
{
    initialiseImageEncoder();
    // The image refers to the caller's pixels without copying them, so `rgb` must stay unchanged
    // until the JPEG has been written.
    const GObjectPtr<VipsImage> image(
        vips_image_new_from_memory(rgb.data(), rgb.size(), width, height, 3, VIPS_FORMAT_UCHAR));
    if (!image) {
        return {};
    }
    void *buffer = nullptr;
    std::size_t length = 0;
    const int status = vips_jpegsave_buffer(image.get(), &buffer, &length, "Q", 72, "strip", TRUE, nullptr);
    // Takes ownership before the status is looked at, so the buffer is freed on every path.
    const GCharPtr jpeg(static_cast<gchar *>(buffer));
    if (status != 0 || !jpeg) {
        return {};
    }
    // The temporary owner lives until the returned string has copied the text.
    return GCharPtr(g_base64_encode(reinterpret_cast<const guchar *>(jpeg.get()), length)).get();
}

// Frames of one video track at requested times, upright and fitted within 160 by 90.
class ThumbnailMaker
{
public:
    ThumbnailMaker(const MovieAsset &asset, const MovieAsset::Track &track)
        : m_reader(asset, track.streamIndex, 0)
        , m_transform(track.preferredTransform)
    {}

    std::string thumbnail(MediaTime time, MediaTime tolerance)
    {
        Frame frame = frameAt(time, tolerance);
        if (!frame) {
            return {};
        }
        return encode(*frame);
    }

private:
    // The first frame within the tolerance of `time`, else the frame shown at `time`.
    Frame frameAt(MediaTime time, MediaTime tolerance)
    {
        // Seeking can land on an earlier frame, so the loop below walks forward and remembers the
        // last frame before the window.
        m_reader.seek(time - tolerance);
        Frame previous;
        while (const AVFrame *frame = m_reader.nextFrame()) {
            const auto frameTime = m_reader.timeOf(*frame);
            if (!frameTime) {
                continue;
            }
            // For time 2.5 and tolerance 0.12 the window is 2.38 to 2.62. Frames at 2.3 and 2.7
            // both miss it, so 2.3, still on screen at 2.5, is returned below. If 2.7 is the first
            // frame seen, it is taken for want of an earlier one.
            if (*frameTime >= time - tolerance && (*frameTime <= time + tolerance || !previous)) {
                return reference(*frame);
            }
            if (*frameTime >= time - tolerance) {
                return previous;
            }
            previous = reference(*frame);
        }
        return previous;
    }

    // Takes a new reference to the frame's buffers instead of copying the pixels, so the result
    // remains usable while decoding goes on.
    static Frame reference(const AVFrame &frame)
    {
        Frame copy = makeFrame();
        checked(av_frame_ref(copy.get(), &frame), "keep frame");
        return copy;
    }

    std::string encode(const AVFrame &frame)
    {
        const Rect display = transformedRect(frame.width, frame.height, m_transform);
        if (!(display.width > 0) || !(display.height > 0)) {
            return {};
        }
        // The cap of 1.0 keeps small pictures from being enlarged. A very long or narrow one could
        // round to 0 on one side, hence the minimum of 1 below.
        const double scale = std::min({1.0, 160.0 / display.width, 90.0 / display.height});
        const int width = std::max(1, int(std::lround(display.width * scale)));
        const int height = std::max(1, int(std::lround(display.height * scale)));
        const Orientation orientation = orientationOf(m_transform);
        // Scaling comes before turning, so a quarter turn needs the sides exchanged. A 1920 by
        // 1080 frame shown upright as 1080 by 1920 fits as 51 by 90, and is therefore scaled to 90
        // by 51 and then turned.
        const int scaledWidth = orientation.swapsAxes() ? height : width;
        const int scaledHeight = orientation.swapsAxes() ? width : height;
        const Scaler scaler(sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), scaledWidth,
                                           scaledHeight, AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
        if (!scaler) {
            return {};
        }
        std::vector<std::uint8_t> scaled(std::size_t(scaledWidth) * std::size_t(scaledHeight) * 3);
        std::uint8_t *planes[4] = {scaled.data(), nullptr, nullptr, nullptr};
        int strides[4] = {scaledWidth * 3, 0, 0, 0};
        sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
        std::vector<std::uint8_t> upright(std::size_t(width) * std::size_t(height) * 3);
        blitOriented(scaled.data(), scaledWidth * 3, scaledWidth, scaledHeight, 3, orientation, upright.data(),
                     width * 3, 0, 0);
        return jpegBase64(upright, width, height);
    }

    StreamReader m_reader;
    AffineTransform m_transform;
};

} // namespace

} // namespace videoedit

using namespace videoedit;

// Keeps the count from 8 to 32: a request for 5 gives 8, one for 100 gives 32. It is therefore
// never 0 where it is divided by.
int VideoDocumentEdit::filmstripCount(int requested)
{
    return std::min(32, std::max(8, requested));
}

// At most a quarter of the spacing between two pictures, before rounding, so their windows do not
// meet. Two seconds with 10 pictures give 0.05; a minute with 10 gives the cap of 0.12.
double VideoDocumentEdit::thumbnailTolerance(double durationSeconds, int count)
{
    // A media time at timescale 600, as the frame generator takes it.
    return std::round(std::min(0.12, durationSeconds / (4.0 * count)) * 600.0) / 600.0;
}

void VideoDocumentEdit::timeline(ByteView bytes, Container container, int thumbnailCount,
                                 const std::function<void(TimelineUpdate)> &publish,
                                 const CancellationToken &cancellation)
{
    withLocalSource(bytes, container, cancellation, [&](const MovieAsset &asset, const std::filesystem::path &) {
        const MediaTime duration = asset.duration();
        const double durationSeconds = seconds(duration);
        if (!std::isfinite(durationSeconds) || !(durationSeconds > 0)) {
            throw Failure(Failure::noVideo);
        }

        std::vector<MovieAsset::Track> soundtracks;
        for (const MovieAsset::Track &track : asset.tracks(AVMEDIA_TYPE_AUDIO)) {
            if (track.enabled) {
                soundtracks.push_back(track);
            }
        }
        TimelineUpdate::Soundtrack list;
        for (const MovieAsset::Track &track : soundtracks) {
            cancellation.throwIfCancelled();
            const AVCodecParameters &parameters = *asset.format().streams[track.streamIndex]->codecpar;
            if (parameters.sample_rate <= 0 || parameters.ch_layout.nb_channels <= 0) {
                // A track without usable parameters still gets an entry, so the list stays in step
                // with the enabled audio tracks.
                list.encodings.push_back(std::nullopt);
                continue;
            }
            std::optional<double> bitRate;
            if (parameters.bit_rate > 0) {
                bitRate = double(parameters.bit_rate);
            }
            list.encodings.push_back(AudioEncoding::source(streamDescription(parameters), bitRate));
        }
        publish(TimelineUpdate{std::move(list)});

        const int count = filmstripCount(thumbnailCount);
        const MediaTime tolerance = mediaTime(thumbnailTolerance(durationSeconds, count));
        TimelineUpdate::Filmstrip filmstrip;
        std::vector<MovieAsset::Track> videoTracks;
        for (const MovieAsset::Track &track : asset.tracks(AVMEDIA_TYPE_VIDEO)) {
            if (track.enabled) {
                videoTracks.push_back(track);
            }
        }
        std::optional<ThumbnailMaker> maker;
        for (int i = 0; i < count; ++i) {
            cancellation.throwIfCancelled();
            // Times are the starts of equal sections, so the end itself is never asked for: 20
            // seconds with 8 pictures give 0, 2.5 and so on up to 17.5.
            const MediaTime time = mediaTime(durationSeconds * i / count);
            std::string thumbnail;
            try {
                // Made at the first picture and reused, which saves opening a reader for each.
                // Being inside the try block, a failure here costs one picture, and the next round
                // tries again.
                if (!maker && !videoTracks.empty()) {
                    maker.emplace(asset, videoTracks.front());
                }
                if (maker) {
                    thumbnail = maker->thumbnail(time, tolerance);
                }
            } catch (const Error &) {
                thumbnail.clear();
            } catch (const Failure &) {
                thumbnail.clear();
            }
            // An empty string is stored for a failed picture, so the index still tells its time.
            filmstrip.thumbnails.push_back(std::move(thumbnail));
        }
        publish(TimelineUpdate{std::move(filmstrip)});

        // Without enabled sound the call ends after two updates, and no waveform update of either
        // kind follows.
        if (soundtracks.empty()) {
            return;
        }
        std::optional<std::vector<double>> peaks;
        try {
            peaks = waveform(asset, soundtracks, duration, cancellation);
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            cancellation.throwIfCancelled();
        }
        if (peaks) {
            publish(TimelineUpdate{TimelineUpdate::Waveform{std::move(*peaks)}});
        } else {
            publish(TimelineUpdate{TimelineUpdate::WaveformUnavailable{}});
        }
    });
}

} // namespace quorvel
