/*
 * Turns an audio file held in memory into one encoding description followed by chunks of peak
 * pairs for drawing a waveform. The scan opens the file, publishes the encoding, settles the total
 * number of frames and then decodes, converting each frame to interleaved floats and reducing them
 * to buckets. The total has to be known before the first bucket, because it fixes the bucket
 * borders; where the container gives no exact length, the whole file is decoded once more just to
 * count. The streaming entry point wraps this scan as a producer and falls back to the bare file
 * header if the scan fails before an encoding was sent.
 */
#include "Media/AudioWaveform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Media/AudioStreamDescription.h"
#include "Media/FFmpeg.h"
#include "Media/MemoryIO.h"
#include "Platform/ByteOrder.h"

namespace quorvel {

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// About 33 ms, the shortest time between two chunks unless many buckets are waiting. The explicit
// cast is needed because a duration in floating-point seconds does not convert implicitly to whole
// clock ticks.
constexpr auto emissionInterval =
    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / 30.0));

// An empty run, or one of NaN samples only, leaves minimum at plus infinity and maximum at minus
// infinity. BucketScan::consume drops both through its isfinite tests.
struct Extremes
{
    float minimum;
    float maximum;
};

// Minimum and maximum of a run of samples. A NaN sample is passed over (the comparison keeps the value held so
// far); infinities count, and the caller then ignores that side of the run.
Extremes extremes(const float *samples, std::size_t count)
{
    float minimum = std::numeric_limits<float>::infinity();
    float maximum = -std::numeric_limits<float>::infinity();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Handles eight samples per step in two independent sets of four lanes and leaves the
    // remainder to the plain loop below: of 19 samples, 16 are done here and 3 there. Loads are
    // unaligned because a run may start at any sample of a buffer.
    if (count >= 8) {
        __m128 lo0 = _mm_set1_ps(minimum), lo1 = lo0;
        __m128 hi0 = _mm_set1_ps(maximum), hi1 = hi0;
        for (; i + 8 <= count; i += 8) {
            const __m128 a = _mm_loadu_ps(samples + i);
            const __m128 b = _mm_loadu_ps(samples + i + 4);
            // minps/maxps return their second operand when either is NaN, so NaN samples leave the accumulators.
            lo0 = _mm_min_ps(a, lo0);
            lo1 = _mm_min_ps(b, lo1);
            hi0 = _mm_max_ps(a, hi0);
            hi1 = _mm_max_ps(b, hi1);
        }
        // The aligned store requires 16-byte alignment. The lanes are then folded into the scalar
        // results, from which the remaining samples continue.
        alignas(16) float lo[4], hi[4];
        _mm_store_ps(lo, _mm_min_ps(lo0, lo1));
        _mm_store_ps(hi, _mm_max_ps(hi0, hi1));
        for (int lane = 0; lane < 4; ++lane) {
            minimum = std::min(minimum, lo[lane]);
            maximum = std::max(maximum, hi[lane]);
        }
    }
#endif
    for (; i < count; ++i) {
        const float value = samples[i];
        minimum = value < minimum ? value : minimum;
        maximum = value > maximum ? value : maximum;
    }
    return {minimum, maximum};
}

// The decoding front end: one audio stream of a document in memory, decoded to frames.
class AudioSource
{
public:
    // Opens the container and picks the audio stream FFmpeg rates best, without a decoder yet. It
    // throws when the data cannot be probed or has no audio stream.
    explicit AudioSource(std::span<const std::uint8_t> bytes)
        : m_input(bytes, audioDemuxers)
    {
        AVFormatContext *context = m_input.context();
        checked(avformat_find_stream_info(context, nullptr), "read stream information");
        const int index =
            checked(av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0), "find audio stream");
        m_stream = context->streams[index];
    }

    AVFormatContext *context() const { return m_input.context(); }

    const AVStream &stream() const { return *m_stream; }

    // Must run before decode, which uses the decoder, packet and frame made here. It is separate
    // from the constructor so that scan can publish the encoding before any decoder is opened.
    void openDecoder()
    {
        // The namespace is spelled out because this method hides the free function of the same
        // name.
        m_decoder = quorvel::openDecoder(*m_stream);
        m_packet = makePacket();
        m_frame = makeFrame();
    }

    // Decodes to the end of the data, handing every frame to `deliver` until it returns false. Cancellation is
    // checked before every packet read. A damaged packet is skipped and a read error ends the data, as a short
    // file does; the caller judges what is missing.
    template <typename Deliver>
    void decode(const CancellationToken &cancellation, Deliver &&deliver)
    {
        AVCodecContext *decoder = m_decoder.get();
        bool draining = false;
        while (true) {
            cancellation.throwIfCancelled();
            if (!draining) {
                const int status = av_read_frame(context(), m_packet.get());
                // Running out of memory is reported as an error; treated like other read failures,
                // it would pass for the end of the file.
                if (status == AVERROR(ENOMEM)) {
                    throw mediaStatusError(status, "read");
                }
                if (status < 0) {
                    draining = true;
                    // A null packet tells the decoder that no more input follows, so it hands out
                    // the frames it still holds. From then on the loop only receives, until
                    // AVERROR_EOF.
                    avcodec_send_packet(decoder, nullptr);
                } else {
                    const bool ours = m_packet->stream_index == m_stream->index;
                    // Packets of other streams, such as video or cover art, are read but not
                    // decoded.
                    const int sent = ours ? avcodec_send_packet(decoder, m_packet.get()) : 0;
                    // Released before the result is examined, so the throw and the continue below
                    // leave no packet data held.
                    av_packet_unref(m_packet.get());
                    if (sent == AVERROR(ENOMEM)) {
                        throw mediaStatusError(sent, "decode");
                    }
                    if (!ours || sent < 0) {
                        continue;
                    }
                }
            }
            // One packet may yield no frame or several, so the decoder is emptied until it asks
            // for more input. This also makes room for the next packet.
            while (true) {
                const int status = avcodec_receive_frame(decoder, m_frame.get());
                if (status == AVERROR_EOF) {
                    return;
                }
                if (status == AVERROR(EAGAIN)) {
                    break;
                }
                if (status == AVERROR(ENOMEM)) {
                    throw mediaStatusError(status, "decode");
                }
                if (status < 0) {
                    // After the last packet there is nothing to resume with, so an error ends
                    // decoding. Earlier, it only leads on to the next packet.
                    if (draining) {
                        return;
                    }
                    break;
                }
                // The frame's samples are released right after this call, so deliver must finish
                // with them or copy them before it returns.
                const bool more = deliver(*m_frame);
                av_frame_unref(m_frame.get());
                if (!more) {
                    return;
                }
            }
        }
    }

private:
    MemoryInput m_input;
    AVStream *m_stream = nullptr;
    CodecContext m_decoder;
    Packet m_packet;
    Frame m_frame;
};

// Converts decoded frames to interleaved 32-bit floats at the stream's channel count and rate.
class FloatConverter
{
public:
    FloatConverter(int channels, int sampleRate)
        : m_channels(channels)
        , m_sampleRate(sampleRate)
    {}

    // Returns the converted samples of the frame and their frame count; valid until the next call.
    std::pair<const float *, std::int64_t> convert(const AVFrame &frame)
    {
        // The buckets step through samples with one fixed channel count, so a stream that changes
        // it midway is refused rather than remixed.
        if (frame.ch_layout.nb_channels != m_channels) {
            throw fileReadCorruptFileError();
        }
        // Interleaved floats at the right rate are returned without a copy. The pointer then leads
        // into the frame itself and is valid only as long as the frame holds its data. Planar
        // floats do not qualify and go through the resampler.
        if (frame.format == AV_SAMPLE_FMT_FLT && frame.sample_rate == m_sampleRate) {
            return {reinterpret_cast<const float *>(frame.data[0]), frame.nb_samples};
        }
        configure(frame);
        // An upper bound that includes samples the resampler still holds from earlier calls. The
        // actual number comes from swr_convert and may be smaller, so the buffer's size must not
        // be taken as the frame count.
        const int capacity = checked(swr_get_out_samples(m_resampler.get(), frame.nb_samples), "convert samples");
        m_buffer.resize(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(m_channels));
        auto *output = reinterpret_cast<std::uint8_t *>(m_buffer.data());
        const int converted =
            checked(swr_convert(m_resampler.get(), &output, capacity,
                                const_cast<const std::uint8_t **>(frame.extended_data), frame.nb_samples),
                    "convert samples");
        return {m_buffer.data(), converted};
    }

private:
    // Keeps the resampler as long as format, rate and layout of the input stay the same, since a
    // new one would lose the samples held inside. Input and output share the layout, so only
    // sample format and rate are converted and no channels are mixed.
    void configure(const AVFrame &frame)
    {
        if (m_resampler && frame.format == m_inputFormat && frame.sample_rate == m_inputRate &&
            av_channel_layout_compare(&frame.ch_layout, &m_inputLayout.layout) == 0) {
            return;
        }
        SwrContext *raw = nullptr;
        // FFmpeg 5.1 takes the layouts through non-const pointers but only reads them.
        auto *layout = const_cast<AVChannelLayout *>(&frame.ch_layout);
        checked(swr_alloc_set_opts2(&raw, layout, AV_SAMPLE_FMT_FLT, m_sampleRate, layout,
                                    static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr),
                "set up sample conversion");
        // Takes ownership before swr_init, whose failure throws and would otherwise leak the
        // context. The members are replaced only once the new resampler works.
        Resampler resampler(raw);
        checked(swr_init(resampler.get()), "set up sample conversion");
        m_resampler = std::move(resampler);
        m_inputFormat = frame.format;
        m_inputRate = frame.sample_rate;
        m_inputLayout.assign(frame.ch_layout);
    }

    // Owns a copy of a channel layout, which may hold allocated memory for custom channel orders.
    // The copy is needed because the frame's own layout does not outlast the frame.
    struct Layout
    {
        AVChannelLayout layout = {};

        ~Layout() { av_channel_layout_uninit(&layout); }

        void assign(const AVChannelLayout &other)
        {
            av_channel_layout_uninit(&layout);
            checked(av_channel_layout_copy(&layout, &other), "copy channel layout");
        }
    };

    const int m_channels;
    const int m_sampleRate;
    Resampler m_resampler;
    int m_inputFormat = -1;
    int m_inputRate = 0;
    Layout m_inputLayout;
    std::vector<float> m_buffer;
};

// The reduction of frames to bucket peaks and their throttled emission.
class BucketScan
{
public:
    // Stores publish and clock by reference, so both must outlive the object. The bucket count is
    // limited to the number of frames, which gives each bucket at least one frame and keeps the
    // borders strictly rising.
    BucketScan(std::int64_t totalFrames, int channels, const std::function<void(AudioWaveform::Update)> &publish,
               const AudioWaveform::Clock &clock)
        : m_totalFrames(totalFrames)
        , m_bucketCount(std::min(AudioWaveform::maximumBuckets, totalFrames))
        , m_channels(channels)
        , m_publish(publish)
        , m_clock(clock)
    {
        m_pending.reserve(512);
    }

    // Frames beyond the stated total are not looked at; scan uses this to stop decoding as soon as
    // the last bucket is closed.
    bool complete() const { return m_bucketIndex >= m_bucketCount; }

    void consume(const float *samples, std::int64_t frames)
    {
        std::int64_t used = 0;
        while (m_bucketIndex < m_bucketCount && used < frames) {
            // The border is (index + 1) * total / count, rounded up. With 10 frames and 4 buckets
            // the borders are 3, 5, 8 and 10, so sizes differ by at most one and the last bucket
            // ends exactly at the total. The product has to fit in 64 bits, which matters if the
            // limits on frames or buckets are raised.
            const std::int64_t end = ((m_bucketIndex + 1) * m_totalFrames + m_bucketCount - 1) / m_bucketCount;
            // Stops at the border or at the end of the input, whichever comes first. A bucket may
            // span several calls; the running extremes and m_framesConsumed carry it over.
            const std::int64_t take = std::min(end - m_framesConsumed, frames - used);
            const Extremes run = extremes(samples + used * m_channels, static_cast<std::size_t>(take * m_channels));
            // One infinite sample discards that side of the whole run, so the bucket keeps what
            // earlier runs gave it.
            if (std::isfinite(run.minimum)) {
                m_runningMinimum = std::min(m_runningMinimum, run.minimum);
            }
            if (std::isfinite(run.maximum)) {
                m_runningMaximum = std::max(m_runningMaximum, run.maximum);
            }
            used += take;
            m_framesConsumed += take;
            if (m_framesConsumed == end) {
                // Peaks are stored as maximum then minimum, two floats per bucket; finish must add
                // its pairs in the same order.
                m_pending.push_back(m_runningMaximum);
                m_pending.push_back(m_runningMinimum);
                m_runningMaximum = 0;
                m_runningMinimum = 0;
                ++m_bucketIndex;
                // The sizes count floats: at least 16 buckets are gathered before a timed
                // emission, and 128 are sent whatever the clock says. This avoids tiny chunks and
                // also bounds what is held back when decoding is fast.
                if (m_pending.size() >= 32 && (now() >= m_nextEmission || m_pending.size() >= 256)) {
                    emit();
                }
            }
        }
    }

    // The end of the data: fails when too much is missing, else completes the waveform with silent buckets.
    void finish()
    {
        // Checked on its own because the tolerance below would let a short file pass with nothing
        // decoded: a total of 1000 frames is under 4096.
        if (m_framesConsumed == 0) {
            throw fileReadCorruptFileError();
        }
        const std::int64_t missing = m_totalFrames - m_framesConsumed;
        // The larger of 4096 frames and one percent may be missing: 4096 for a total of 100000
        // frames, 10000 for a total of 1000000.
        if (missing > std::max<std::int64_t>(4096, m_totalFrames / 100)) {
            throw fileReadCorruptFileError();
        }
        if (m_bucketIndex < m_bucketCount) {
            // Closes the bucket in progress with what it has so far, then adds zero pairs for the
            // rest. With 4 buckets and index 2, that is one pair for bucket 2 and two zeros for
            // bucket 3.
            m_pending.push_back(m_runningMaximum);
            m_pending.push_back(m_runningMinimum);
            m_pending.insert(m_pending.end(), static_cast<std::size_t>(2 * (m_bucketCount - m_bucketIndex - 1)), 0.0f);
        }
        // Also needed when all buckets are complete, because the last few may be waiting below the
        // emission threshold.
        emit();
    }

private:
    // An empty clock means the steady clock; a supplied one lets the caller control the
    // throttling.
    TimePoint now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }

    void emit()
    {
        if (m_pending.empty()) {
            return;
        }
        const auto pairs = static_cast<std::int64_t>(m_pending.size() / 2);
        // The offset is the number of buckets sent before this chunk, so chunks follow each other
        // without gaps and a receiver can place each one directly.
        m_publish(AudioWaveform::Chunk{.offset = m_bucketsSent, .total = m_bucketCount, .peaks = m_pending});
        m_bucketsSent += pairs;
        m_pending.clear();
        // Measured after publish has returned, so time spent there does not shorten the pause.
        m_nextEmission = now() + emissionInterval;
    }

    const std::int64_t m_totalFrames;
    const std::int64_t m_bucketCount;
    const int m_channels;
    const std::function<void(AudioWaveform::Update)> &m_publish;
    const AudioWaveform::Clock &m_clock;

    std::int64_t m_bucketIndex = 0;
    std::int64_t m_framesConsumed = 0;
    // Both extremes start from zero, so each bucket includes the centre line: samples between 0.2
    // and 0.5 give a maximum of 0.5 and a minimum of 0.
    float m_runningMaximum = 0;
    float m_runningMinimum = 0;
    std::vector<float> m_pending;
    std::int64_t m_bucketsSent = 0;
    // The earliest possible time, so the first chunk goes out as soon as 16 buckets are ready.
    TimePoint m_nextEmission = TimePoint::min();
};

// The size of the "data" chunk of a RIFF or RF64 WAVE file as its header states it, whether or not that much
// data follows. FFmpeg only estimates the length of a PCM WAVE file from the bytes present, which would hide a
// truncated file from the length check.
std::optional<std::uint64_t> declaredWaveDataSize(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return std::nullopt;
    }
    const bool rf64 = std::memcmp(bytes.data(), "RF64", 4) == 0;
    if (!rf64 && std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> rf64DataSize;
    std::uint64_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        const std::uint8_t *header = bytes.data() + offset;
        const std::uint32_t size = readLittleEndian32(header + 4);
        // The "ds64" chunk starts with the 64-bit size of the whole file, followed by the 64-bit
        // data size that is read here.
        if (std::memcmp(header, "ds64", 4) == 0 && size >= 16 && offset + 8 + 16 <= bytes.size()) {
            rf64DataSize = readLittleEndian64(header + 8 + 8);
        }
        if (std::memcmp(header, "data", 4) == 0) {
            // In RF64 a 32-bit size of all ones means the real size is in "ds64". That chunk has
            // to come first; without it the result is empty and the caller turns to the stream's
            // duration.
            if (rf64 && size == 0xFFFFFFFF) {
                return rf64DataSize;
            }
            return size;
        }
        // Chunks are padded to an even length: a size of 5 advances by 8 + 5 + 1 = 14 bytes. The
        // 64-bit sum keeps a large stated size from wrapping back into the file.
        offset += 8 + std::uint64_t(size) + (size & 1);
    }
    return std::nullopt;
}

// The frame count the container states, when it is exact: not an estimate from the bit rate.
std::optional<std::int64_t> statedFrameCount(std::span<const std::uint8_t> bytes, const AudioSource &source,
                                             int sampleRate)
{
    const AVStream &stream = source.stream();
    const AVCodecParameters &parameters = *stream.codecpar;
    // Only codecs with a fixed number of bits per sample qualify, because there block_align is the
    // size of one frame over all channels. A data size of 176400 bytes with 4-byte frames gives
    // 44100 frames.
    if (std::strcmp(source.context()->iformat->name, "wav") == 0 && parameters.block_align > 0 &&
        av_get_exact_bits_per_sample(parameters.codec_id) > 0) {
        if (const auto dataSize = declaredWaveDataSize(bytes)) {
            return static_cast<std::int64_t>(
                std::min<std::uint64_t>(*dataSize / std::uint64_t(parameters.block_align), std::uint64_t(INT64_MAX)));
        }
    }
    // MP3 and Ogg state a length that includes the encoder delay which the decoder trims (and an MP3 without an
    // information frame only has an estimate), so those are counted like every length estimated from the bit rate.
    const char *demuxer = source.context()->iformat->name;
    if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0 ||
        source.context()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE ||
        std::strcmp(demuxer, "mp3") == 0 || std::strcmp(demuxer, "ogg") == 0) {
        return std::nullopt;
    }
    // Converts from the stream's time base to frames, rounded to the nearest: 1500 units of 1/1000
    // s at 44100 Hz are 66150 frames.
    return av_rescale_q_rnd(stream.duration, stream.time_base, AVRational{1, sampleRate}, AV_ROUND_NEAR_INF);
}

// Counts the frames by decoding everything once, for containers that only estimate their length.
std::int64_t countedFrameCount(std::span<const std::uint8_t> bytes, int channels, int sampleRate,
                               const CancellationToken &cancellation)
{
    // Opens the data a second time, so the caller's source keeps its reading position for the real
    // pass.
    AudioSource source(bytes);
    source.openDecoder();
    FloatConverter converter(channels, sampleRate);
    std::int64_t frames = 0;
    source.decode(cancellation, [&](const AVFrame &frame) {
        // At the expected rate the number of samples is known without converting them. The channel
        // check is repeated because convert, which otherwise makes it, is skipped.
        if (frame.sample_rate == sampleRate) {
            if (frame.ch_layout.nb_channels != channels) {
                throw fileReadCorruptFileError();
            }
            frames += frame.nb_samples;
        } else {
            // A frame at another rate is counted by its length after resampling, as the total must
            // be in the same frames that BucketScan consumes.
            frames += converter.convert(frame).second;
        }
        return true;
    });
    return frames;
}

} // namespace

void AudioWaveform::scan(std::span<const std::uint8_t> bytes, const std::function<void(Update)> &publish,
                         const CancellationToken &cancellation, const Clock &clock)
{
    AudioSource source(bytes);
    const AVCodecParameters &parameters = *source.stream().codecpar;

    // The stream's own bit rate is preferred; the container's figure covers everything in the file
    // and serves as a substitute.
    std::optional<double> bitRate;
    if (parameters.bit_rate > 0) {
        bitRate = static_cast<double>(parameters.bit_rate);
    } else if (source.context()->bit_rate > 0) {
        bitRate = static_cast<double>(source.context()->bit_rate);
    }
    AudioEncoding encoding = AudioEncoding::source(streamDescription(parameters), bitRate);
    // The header is consulted only when the format identifier gave no name, and rate and channels
    // from FFmpeg take precedence over those it states.
    if (!encoding.codec) {
        if (const auto header = AudioEncoding::fromHeader(bytes)) {
            encoding.codec = header->codec;
            if (!encoding.sampleRate) {
                encoding.sampleRate = header->sampleRate;
            }
            if (!encoding.channels) {
                encoding.channels = header->channels;
            }
        }
    }
    // Sent before the checks and the decoder, so a file whose waveform cannot be made still gets
    // its description. Receivers can rely on it coming before any chunk.
    publish(encoding);

    const int channels = parameters.ch_layout.nb_channels;
    const int sampleRate = parameters.sample_rate;
    if (channels < 1 || channels > maximumChannels || sampleRate <= 0) {
        throw fileReadCorruptFileError();
    }
    source.openDecoder();

    std::int64_t totalFrames = 0;
    if (const auto stated = statedFrameCount(bytes, source, sampleRate)) {
        totalFrames = *stated;
    } else {
        totalFrames = countedFrameCount(bytes, channels, sampleRate, cancellation);
    }
    // At least one frame is needed because BucketScan divides by a bucket count derived from this
    // total. The upper limit also stops absurd lengths stated by a header before decoding starts.
    if (totalFrames < 1 || totalFrames > maximumFrames) {
        throw fileReadCorruptFileError();
    }

    BucketScan buckets(totalFrames, channels, publish, clock);
    FloatConverter converter(channels, sampleRate);
    source.decode(cancellation, [&](const AVFrame &frame) {
        const auto [samples, frames] = converter.convert(frame);
        buckets.consume(samples, frames);
        // Returning false ends decoding once the waveform is full, even if more data follows.
        return !buckets.complete();
    });
    // Has to follow decode: it judges whether enough was decoded and sends the remaining buckets.
    buckets.finish();
}

MediaStream<AudioWaveform::Update> AudioWaveform::updates(std::vector<std::uint8_t> bytes,
                                                          MediaStream<Update>::Handlers handlers, Clock clock,
                                                          GMainContext *context)
{
    // The producer owns the bytes and the clock, so they last as long as it does and scan can work
    // on a view of them.
    auto producer = [bytes = std::move(bytes), clock = std::move(clock)](const MediaStream<Update>::Publish &publish,
                                                                         const CancellationToken &cancellation) {
        bool encodingSent = false;
        const std::function<void(Update)> forward = [&](Update update) {
            if (std::holds_alternative<AudioEncoding>(update)) {
                // Set before publishing, so an exception from publish does not cause a second
                // encoding to be sent below.
                encodingSent = true;
            }
            publish(std::move(update));
        };
        try {
            scan(bytes, forward, cancellation, clock);
        } catch (...) {
            // Covers files that FFmpeg cannot open: a recognised header still yields a
            // description. After cancellation nothing more is published, and an encoding already
            // sent is not replaced by a poorer one.
            if (!cancellation.isCancelled() && !encodingSent) {
                if (auto header = AudioEncoding::fromHeader(bytes)) {
                    publish(std::move(*header));
                }
            }
            // The original error is passed on even when the header gave a description, because the
            // waveform itself is still missing.
            throw;
        }
    };
    return MediaStream<Update>(std::move(producer), std::move(handlers), context);
}

} // namespace quorvel
