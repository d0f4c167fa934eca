/*
 * Renders a plan of tracks into one movie file. A track to be written becomes a pipeline: the
 * copying kind passes packets through with shifted timestamps, the encoding kinds pull frames from
 * a StreamReader, trim them to their segments and queue what the encoder returns. renderMovie
 * holds one packet per pipeline and writes the one with the earliest decoding time until the
 * pipelines run dry. Work is driven by demand, so frames are decoded when next is called and not
 * before. Pipelines keep references to the plan's tracks, so the plan must outlive them.
 */
#include "Media/MovieRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Media/MovieStreamReader.h"
#include "Media/VideoDocumentEdit.h"

namespace quorvel {

namespace {

using Failure = VideoDocumentEdit::Failure;

constexpr AVRational renderTimeBase{1, int(mediaTimescale)};
// Audio is decoded from a little before a segment, so the first kept samples come out of a primed decoder.
constexpr MediaTime audioPreroll = mediaTimescale / 5;

// parameters() and timeBase() must be valid right after construction, because renderMovie sets up
// the streams and writes the header from them before it asks for the first packet.
class TrackPipeline
{
public:
    virtual ~TrackPipeline() = default;

    virtual const AVCodecParameters &parameters() const = 0;
    virtual AVRational timeBase() const = 0;
    // The next packet in decoding order with timestamps in timeBase(), or null when the track is complete.
    virtual Packet next() = 0;
};

// An encoder whose packets get the durations of the frames they came from.
class Encoder
{
public:
    Encoder() = default;

    // The parameters are copied after avcodec_open2, since opening fills in values the muxer
    // needs, such as the extradata. The options dictionary stays the caller's to free, even when
    // this throws.
    void open(CodecContext context, AVDictionary **options)
    {
        m_context = std::move(context);
        checked(avcodec_open2(m_context.get(), m_context->codec, options), "open encoder");
        m_parameters.reset(avcodec_parameters_alloc());
        if (!m_parameters) {
            throw std::bad_alloc();
        }
        checked(avcodec_parameters_from_context(m_parameters.get(), m_context.get()), "encoder parameters");
    }

    AVCodecContext &context() { return *m_context; }

    const AVCodecParameters &parameters() const { return *m_parameters; }

    // Sends one frame, or null to start draining, then collects the packets that are ready.
    // Durations are found by pts because an encoder using B-frames returns packets in another
    // order: frames at 0, 2000 and 4000 may come back as 0, 4000, 2000. Frame timestamps must be
    // distinct, or a later duration replaces an earlier one in the map.
    void send(AVFrame *frame, std::int64_t duration, std::deque<Packet> &out)
    {
        if (frame) {
            m_durations[frame->pts] = duration;
        }
        checked(avcodec_send_frame(m_context.get(), frame), "encode");
        while (true) {
            Packet packet = makePacket();
            const int status = avcodec_receive_packet(m_context.get(), packet.get());
            // EAGAIN means the encoder wants more input first, EOF that draining is complete; both
            // end the call normally.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                break;
            }
            checked(status, "encode");
            const auto found = m_durations.find(packet->pts);
            if (found != m_durations.end()) {
                // A duration set by the encoder is kept. The entry is erased either way, so the
                // map does not grow with the length of the movie.
                if (packet->duration <= 0) {
                    packet->duration = found->second;
                }
                m_durations.erase(found);
            }
            out.push_back(std::move(packet));
        }
    }

private:
    CodecContext m_context;
    CodecParameters m_parameters;
    std::map<std::int64_t, std::int64_t> m_durations;
};

Frame allocateVideoFrame(int width, int height, AVPixelFormat format)
{
    Frame frame = makeFrame();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    checked(av_frame_get_buffer(frame.get(), 0), "allocate frame");
    return frame;
}

// Rounds to the nearest integer, then up to an even one, because 4:2:0 chroma halves both axes:
// 607.5 gives 608, 853 gives 854 and 0 gives 2.
int evenAtLeastTwo(double value)
{
    const int rounded = int(std::lround(value));
    return std::max(2, rounded + (rounded & 1));
}

// Black in limited-range YUV is luma 16 with chroma 128; zeros in all planes would show as green.
// The frame must be planar 4:2:0, and whole lines are filled, padding included.
void fillBlack(AVFrame &frame)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int height = plane == 0 ? frame.height : (frame.height + 1) / 2;
        const int value = plane == 0 ? 16 : 128;
        for (int y = 0; y < height; ++y) {
            std::memset(frame.data[plane] + std::ptrdiff_t(y) * frame.linesize[plane], value,
                        std::size_t(frame.linesize[plane]));
        }
    }
}

// Re-encodes the video segments of one track with libx264: each segment from the keyframe before it, frames
// outside it dropped, the rest restamped to their output times.
// A pipeline that decodes and re-encodes: each step feeds the encoder, whose packets queue up until asked for.
class EncodingPipeline : public TrackPipeline
{
public:
    Packet next() final
    {
        // One step may yield no packet while the encoder is still buffering, or several at once.
        // Packets still queued when m_finished is set are handed out before null is returned.
        while (m_pending.empty() && !m_finished) {
            step();
        }
        if (m_pending.empty()) {
            return nullptr;
        }
        Packet packet = std::move(m_pending.front());
        m_pending.pop_front();
        return packet;
    }

protected:
    // Moves the work on by one frame or segment; sets m_finished once the encoder has been drained.
    virtual void step() = 0;

    std::deque<Packet> m_pending;
    bool m_finished = false;
};

class VideoPipeline final : public EncodingPipeline
{
public:
    // Opens the encoder for the whole track. The track needs at least one segment, which
    // renderMovie ensures by skipping empty ones. Without a composition, size and colour
    // properties come from the first segment's stream, and frames of later segments are scaled to
    // that size.
    VideoPipeline(const RenderTrack &track, const std::optional<VideoComposition> &composition, bool globalHeader)
        : m_track(track)
        , m_composition(composition)
    {
        const RenderSegment &first = m_track.segments.front();
        const AVStream &source = *first.asset->format().streams[first.streamIndex];
        const AVCodec *codec = avcodec_find_encoder_by_name(videoEncoderName);
        if (!codec) {
            throw Failure(Failure::exportFailed);
        }
        CodecContext context(avcodec_alloc_context3(codec));
        if (!context) {
            throw std::bad_alloc();
        }
        AVRational frameRate{0, 1};
        if (m_composition) {
            context->width = m_composition->renderWidth;
            context->height = m_composition->renderHeight;
            context->sample_aspect_ratio = AVRational{1, 1};
            // A frame duration of 2002 ticks gives about 29.97, which av_d2q turns back into the
            // fraction 30000/1001.
            frameRate = av_d2q(double(mediaTimescale) / double(m_composition->frameDuration), 120000);
            m_end = m_composition->duration;
            // A segment may run past the composition's stated duration; the output then lasts as
            // long as the segment does.
            for (const RenderSegment &segment : m_track.segments) {
                m_end = std::max(m_end, segment.outputEnd());
            }
        } else {
            context->width = evenAtLeastTwo(source.codecpar->width);
            context->height = evenAtLeastTwo(source.codecpar->height);
            context->sample_aspect_ratio = source.codecpar->sample_aspect_ratio;
            context->color_range = source.codecpar->color_range;
            context->color_primaries = source.codecpar->color_primaries;
            context->color_trc = source.codecpar->color_trc;
            context->colorspace = source.codecpar->color_space;
            for (const MovieAsset::Track &candidate : first.asset->allTracks()) {
                if (candidate.streamIndex == first.streamIndex && candidate.nominalFrameRate > 0) {
                    frameRate = av_d2q(candidate.nominalFrameRate, 120000);
                }
            }
        }
        if (frameRate.num <= 0 || frameRate.den <= 0) {
            frameRate = AVRational{30, 1};
        }
        context->framerate = frameRate;
        // Timestamps count ticks rather than frames, so frames of uneven length keep their times.
        context->time_base = renderTimeBase;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->thread_count = 0;
        if (globalHeader) {
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary *options = nullptr;
        av_dict_set(&options, "preset", videoEncoderPreset, 0);
        av_dict_set(&options, "crf", videoEncoderQuality, 0);
        // The dictionary is a raw pointer and avcodec_open2 leaves unused entries in it, so it has
        // to be freed on the throwing path as well.
        try {
            m_encoder.open(std::move(context), &options);
        } catch (...) {
            av_dict_free(&options);
            throw;
        }
        av_dict_free(&options);
    }

    const AVCodecParameters &parameters() const override { return m_encoder.parameters(); }

    AVRational timeBase() const override { return renderTimeBase; }

private:
    const RenderSegment &segment() const { return m_track.segments[m_segmentIndex]; }

    // Advances by one decoded frame. How long a frame shows is known once the next one arrives, so
    // a frame is held and shown one step later. For a segment [1000, 5000) with frames at 0, 2000,
    // 4000 and 6000, the steps show [1000, 2000), [2000, 4000) and [4000, 5000); the frame at 6000
    // closes the segment without being held.
    void step() override
    {
        if (m_segmentIndex == m_track.segments.size()) {
            if (m_composition) {
                fillBlackUntil(m_end);
            }
            m_encoder.send(nullptr, 0, m_pending);
            m_finished = true;
            return;
        }
        if (!m_reader) {
            m_reader = std::make_unique<StreamReader>(*segment().asset, segment().streamIndex, segment().sourceStart);
            m_held.reset();
        }
        AVFrame *frame = m_reader->nextFrame();
        const auto time = frame ? m_reader->timeOf(*frame) : std::nullopt;
        // A frame without a time cannot be placed, so it is passed over and the held frame simply
        // shows for longer.
        if (frame && !time) {
            return;
        }
        if (m_held) {
            // The held frame shows until this one starts; at the end of the stream it lasts to the segment's end.
            const MediaTime heldEnd = frame ? *time : segment().sourceEnd;
            show(std::max(m_heldTime, segment().sourceStart), std::min(heldEnd, segment().sourceEnd));
        }
        // This test comes after show, because the frame that lies past the end is the one that
        // tells how long the held frame lasts.
        if (!frame || *time >= segment().sourceEnd) {
            finishSegment();
            return;
        }
        if (!m_held) {
            m_held = makeFrame();
        }
        // av_frame_ref expects an empty destination, so the old reference is dropped first. The
        // new one shares the pixels instead of copying them.
        av_frame_unref(m_held.get());
        checked(av_frame_ref(m_held.get(), frame), "keep frame");
        m_heldTime = *time;
    }

    void finishSegment()
    {
        // The fill must come before the index moves on, since segment() would then mean the next
        // segment. It covers the part of the segment for which the stream had no frames.
        if (m_composition) {
            fillBlackUntil(segment().outputEnd());
        }
        m_reader.reset();
        m_held.reset();
        m_canvas.reset();
        ++m_segmentIndex;
    }

    // Shows the held frame for the source times [from, to) of the current segment.
    void show(MediaTime from, MediaTime to)
    {
        // Frames decoded between the keyframe and the segment's start arrive with an empty range
        // and vanish here: one covering [0, 2000) in a segment starting at 3000 comes in as [3000,
        // 2000).
        if (to <= from) {
            return;
        }
        // The segment's shift is applied to both ends: with sourceStart 1000 and outputStart
        // 10000, the source range [2000, 4000) becomes [11000, 13000).
        const MediaTime outputFrom = segment().outputStart + (from - segment().sourceStart);
        const MediaTime outputTo = segment().outputStart + (to - segment().sourceStart);
        if (m_composition) {
            showOnCanvas(outputFrom, outputTo);
            return;
        }
        Frame converted = toEncoderFormat(*m_held);
        converted->pts = outputFrom;
        converted->pict_type = AV_PICTURE_TYPE_NONE;
        m_encoder.send(converted.get(), outputTo - outputFrom, m_pending);
    }

    // When size and format already match, the result is a new frame sharing the held frame's
    // pixels. Its timestamp can be set without touching m_held.
    Frame toEncoderFormat(const AVFrame &frame)
    {
        AVCodecContext &context = m_encoder.context();
        Frame converted = makeFrame();
        if (frame.format == AV_PIX_FMT_YUV420P && frame.width == context.width && frame.height == context.height) {
            checked(av_frame_ref(converted.get(), &frame), "keep frame");
            return converted;
        }
        converted = allocateVideoFrame(context.width, context.height, AV_PIX_FMT_YUV420P);
        // sws_getCachedContext frees the context it is given when the parameters no longer match,
        // so ownership is released to it and the returned context is taken back.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, AVPixelFormat(frame.format),
                                            context.width, context.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                            nullptr, nullptr));
        if (!m_scaler) {
            throw Failure(Failure::exportFailed);
        }
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, converted->data, converted->linesize);
        return converted;
    }

    MediaTime tickTime(std::int64_t tick) const { return tick * m_composition->frameDuration; }

    // Composed output has a constant frame rate, with times that are multiples of the frame
    // duration. The last frame is cut at the end: with a frame duration of 2000 and m_end at 5000,
    // frames start at 0, 2000 and 4000, and the last one lasts 1000.
    void emitTick(const AVFrame &image)
    {
        const MediaTime time = tickTime(m_nextTick);
        Frame frame = makeFrame();
        checked(av_frame_ref(frame.get(), &image), "keep frame");
        frame->pts = time;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        m_encoder.send(frame.get(), std::min(m_composition->frameDuration, m_end - time), m_pending);
        ++m_nextTick;
    }

    // Emits black for the ticks that start before `end`. With a frame duration of 2000 and an end
    // of 3000, ticks 0 and 2000 are black and the next picture can start at 4000 at the earliest.
    // One black frame is built on first use and shared by reference afterwards.
    void fillBlackUntil(MediaTime end)
    {
        while (tickTime(m_nextTick) < std::min(end, m_end)) {
            if (!m_black) {
                m_black =
                    allocateVideoFrame(m_composition->renderWidth, m_composition->renderHeight, AV_PIX_FMT_YUV420P);
                fillBlack(*m_black);
            }
            emitTick(*m_black);
        }
    }

    // A held frame supplies the ticks that start inside its output range. Compositing waits for
    // the first such tick: at a frame duration of 2000, a frame shown for [2500, 3500) is not
    // composited, while one shown for [2000, 6000) is composited once and emitted twice.
    void showOnCanvas(MediaTime outputFrom, MediaTime outputTo)
    {
        fillBlackUntil(outputFrom);
        bool composed = false;
        while (tickTime(m_nextTick) < std::min(outputTo, m_end)) {
            if (!composed) {
                m_canvas = composite(*m_held, segment().preferredTransform);
                composed = true;
            }
            emitTick(*m_canvas);
        }
    }

    // The frame turned by its transform, scaled to fit the canvas with its aspect ratio kept, centred on black.
    Frame composite(const AVFrame &frame, const AffineTransform &transform)
    {
        const int canvasWidth = m_composition->renderWidth;
        const int canvasHeight = m_composition->renderHeight;
        // A 1920x1080 frame with a quarter turn displays as 1080x1920. On a 1920x1080 canvas the
        // scale is 0.5625, and the shown size is 608x1080 after 607.5 is rounded to an even
        // number.
        const Rect display = transformedRect(frame.width, frame.height, transform);
        const double scale = placeOnCanvas(display, canvasWidth, canvasHeight).scale;
        const Orientation orientation = orientationOf(transform);
        // Rounding up to even could exceed the canvas by a pixel, so the canvas size caps it.
        const int shownWidth = std::min(canvasWidth, evenAtLeastTwo(display.width * scale));
        const int shownHeight = std::min(canvasHeight, evenAtLeastTwo(display.height * scale));
        // Scaling happens before turning, so a quarter turn needs the scaled frame with its sides
        // exchanged: 1080x608 for a shown size of 608x1080.
        const int scaledWidth = orientation.swapsAxes() ? shownHeight : shownWidth;
        const int scaledHeight = orientation.swapsAxes() ? shownWidth : shownHeight;

        Frame scaled = allocateVideoFrame(scaledWidth, scaledHeight, AV_PIX_FMT_YUV420P);
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame.width, frame.height, AVPixelFormat(frame.format),
                                            scaledWidth, scaledHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                            nullptr, nullptr));
        if (!m_scaler) {
            throw Failure(Failure::exportFailed);
        }
        sws_scale(m_scaler.get(), frame.data, frame.linesize, 0, frame.height, scaled->data, scaled->linesize);

        Frame canvas = allocateVideoFrame(canvasWidth, canvasHeight, AV_PIX_FMT_YUV420P);
        if (shownWidth < canvasWidth || shownHeight < canvasHeight) {
            fillBlack(*canvas);
        }
        // Even offsets keep chroma aligned with luma when they are halved: a shown width of 608 on
        // a 1920 canvas starts at 656 in luma and 328 in chroma.
        const int left = ((canvasWidth - shownWidth) / 2) & ~1;
        const int top = ((canvasHeight - shownHeight) / 2) & ~1;
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            blitOriented(scaled->data[plane], scaled->linesize[plane], scaledWidth >> shift, scaledHeight >> shift, 1,
                         orientation, canvas->data[plane], canvas->linesize[plane], left >> shift, top >> shift);
        }
        return canvas;
    }

    const RenderTrack &m_track;
    std::optional<VideoComposition> m_composition;
    Encoder m_encoder;
    std::size_t m_segmentIndex = 0;
    std::unique_ptr<StreamReader> m_reader;
    Frame m_held;
    MediaTime m_heldTime = 0;
    Scaler m_scaler;
    // With a composition: the output end, the next frame tick, the composited held frame and a black frame.
    MediaTime m_end = 0;
    std::int64_t m_nextTick = 0;
    Frame m_canvas;
    Frame m_black;
};

// Re-encodes the audio segments of one track as AAC, sample-accurately, with silence where no segment plays.
class AudioPipeline final : public EncodingPipeline
{
public:
    // The output rate and channel count are fixed by the first segment's stream; frames that
    // arrive in another form are resampled to them. As for video, the track must have at least one
    // segment.
    AudioPipeline(const RenderTrack &track, bool globalHeader)
        : m_track(track)
    {
        const RenderSegment &first = m_track.segments.front();
        const AVCodecParameters &source = *first.asset->format().streams[first.streamIndex]->codecpar;
        const AVCodec *codec = avcodec_find_encoder_by_name("aac");
        if (!codec || source.sample_rate <= 0 || source.ch_layout.nb_channels <= 0) {
            throw Failure(Failure::exportFailed);
        }
        CodecContext context(avcodec_alloc_context3(codec));
        if (!context) {
            throw std::bad_alloc();
        }
        context->sample_rate = source.sample_rate;
        // A source may state just a number of channels without saying which they are. The default
        // layout for that number is used then, so that the encoder gets a definite one.
        if (source.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&context->ch_layout, source.ch_layout.nb_channels);
        } else {
            checked(av_channel_layout_copy(&context->ch_layout, &source.ch_layout), "channel layout");
        }
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        // The bit rate grows with channel pairs, rounded up: one or two channels count as one
        // pair, six as three.
        context->bit_rate = audioBitRatePerChannelPair * std::max(1, (source.ch_layout.nb_channels + 1) / 2);
        context->time_base = AVRational{1, source.sample_rate};
        if (globalHeader) {
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        m_encoder.open(std::move(context), nullptr);
        AVCodecContext &encoder = m_encoder.context();
        m_rate = encoder.sample_rate;
        m_channels = encoder.ch_layout.nb_channels;
        // The frame size is set by the encoder when it opens, so it is read after open. The queue
        // starts with room for four frames and grows when a write needs more.
        m_frameSize = encoder.frame_size > 0 ? encoder.frame_size : 1024;
        m_fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, m_channels, m_frameSize * 4));
        if (!m_fifo) {
            throw std::bad_alloc();
        }
    }

    ~AudioPipeline() override { av_channel_layout_uninit(&m_resamplerLayout); }

    const AVCodecParameters &parameters() const override { return m_encoder.parameters(); }

    AVRational timeBase() const override { return AVRational{1, m_rate}; }

private:
    const RenderSegment &segment() const { return m_track.segments[m_segmentIndex]; }

    // Output positions are whole samples rounded to the nearest: at 44100 Hz, 60000 ticks give
    // 44100 and 2000 ticks give 1470.
    std::int64_t outputSample(MediaTime time) const { return av_rescale(time, m_rate, mediaTimescale); }

    // Advances by one decoded frame or ends a segment. After the last segment, the remainder
    // shorter than a full frame is encoded first, and then the encoder is drained.
    void step() override
    {
        if (m_segmentIndex == m_track.segments.size()) {
            encodeQueued(true);
            m_encoder.send(nullptr, 0, m_pending);
            m_finished = true;
            return;
        }
        if (!m_reader) {
            m_reader = std::make_unique<StreamReader>(*segment().asset, segment().streamIndex,
                                                      std::max<MediaTime>(0, segment().sourceStart - audioPreroll));
            // The running position is cleared so that the first kept frame of the new segment sets
            // it afresh.
            m_position.reset();
            m_segmentEndSample = outputSample(segment().outputEnd());
        }
        AVFrame *frame = m_reader->nextFrame();
        if (!frame || !consume(*frame)) {
            // The resampler still holds a few samples of this segment. They must come out while
            // m_position and m_segmentEndSample belong to it, before the index moves on.
            flushResampler();
            m_reader.reset();
            m_resampler.reset();
            ++m_segmentIndex;
        }
        encodeQueued(false);
    }

    // Queues the part of a decoded frame that lies in the segment; false once the frame lies past its end.
    bool consume(const AVFrame &frame)
    {
        const auto time = m_reader->timeOf(frame);
        const int sourceRate = frame.sample_rate;
        if (!time || sourceRate <= 0 || frame.nb_samples <= 0) {
            return true;
        }
        // Trimming is done in source samples. With a segment starting at 60000 ticks and 48000 Hz,
        // keepFrom is 48000; a frame of 1024 samples starting at 47104 ends at 48128, so first is
        // 896 and its last 128 samples are kept. Earlier frames from the preroll are decoded but
        // contribute nothing.
        const std::int64_t start = av_rescale(*time, sourceRate, mediaTimescale);
        const std::int64_t keepFrom = av_rescale(segment().sourceStart, sourceRate, mediaTimescale);
        const std::int64_t keepTo = av_rescale(segment().sourceEnd, sourceRate, mediaTimescale);
        if (start >= keepTo) {
            return false;
        }
        const std::int64_t first = std::max<std::int64_t>(0, keepFrom - start);
        const std::int64_t last = std::min<std::int64_t>(frame.nb_samples, keepTo - start);
        if (last <= first) {
            return true;
        }
        // The position is derived from a timestamp once per segment and then advances by sample
        // counts, so rounding in later timestamps cannot open small gaps or overlaps.
        if (!m_position) {
            const MediaTime firstTime =
                segment().outputStart + av_rescale(start + first - keepFrom, mediaTimescale, sourceRate);
            m_position = outputSample(firstTime);
        }
        ensureResampler(frame);
        const int bytesPerSample = av_get_bytes_per_sample(AVSampleFormat(frame.format));
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame.format));
        const int channels = frame.ch_layout.nb_channels;
        const int planes = planar ? channels : 1;
        std::vector<const std::uint8_t *> pointers(static_cast<std::size_t>(planes));
        for (int p = 0; p < planes; ++p) {
            // Planar data has one pointer per channel, while interleaved data has a single pointer
            // that must skip whole groups of channels. For 16-bit stereo interleaved, skipping 896
            // samples means 896 * 2 * 2 = 3584 bytes.
            pointers[std::size_t(p)] =
                frame.extended_data[p] + first * std::int64_t(bytesPerSample) * (planar ? 1 : channels);
        }
        resample(pointers.data(), int(last - first));
        return true;
    }

    void ensureResampler(const AVFrame &frame)
    {
        // The resampler is kept while rate, format and layout stay the same, because its internal
        // delay must carry over from frame to frame; rebuilding it for each frame would break the
        // sound at the seams.
        if (m_resampler && frame.sample_rate == m_resamplerRate && frame.format == m_resamplerFormat &&
            av_channel_layout_compare(&frame.ch_layout, &m_resamplerLayout) == 0) {
            return;
        }
        // The old resampler's tail is queued before it is replaced, so the samples stay in order
        // when the format changes in mid-stream.
        flushResampler();
        AVChannelLayout input{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&input, frame.ch_layout.nb_channels);
        } else {
            checked(av_channel_layout_copy(&input, &frame.ch_layout), "channel layout");
        }
        SwrContext *context = nullptr;
        const int status = swr_alloc_set_opts2(&context, &m_encoder.context().ch_layout, AV_SAMPLE_FMT_FLTP, m_rate,
                                               &input, AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&input);
        // The context is owned before the status is checked, so a failure does not leak it.
        m_resampler.reset(context);
        checked(status, "resampler");
        checked(swr_init(m_resampler.get()), "resampler");
        m_resamplerRate = frame.sample_rate;
        m_resamplerFormat = frame.format;
        av_channel_layout_uninit(&m_resamplerLayout);
        // The frame's own layout is remembered rather than the substituted default, because the
        // next frame is compared in its own form.
        checked(av_channel_layout_copy(&m_resamplerLayout, &frame.ch_layout), "channel layout");
    }

    void resample(const std::uint8_t *const *input, int count)
    {
        if (!m_resampler) {
            return;
        }
        // This is an upper bound that includes samples buffered inside the resampler; swr_convert
        // reports how many it really produced. With null input and a count of 0, as flushResampler
        // passes them, the call drains that buffer.
        const int capacity = swr_get_out_samples(m_resampler.get(), count);
        if (capacity <= 0) {
            return;
        }
        std::vector<std::vector<float>> planes(static_cast<std::size_t>(m_channels),
                                               std::vector<float>(static_cast<std::size_t>(capacity)));
        std::vector<std::uint8_t *> output(static_cast<std::size_t>(m_channels));
        for (int c = 0; c < m_channels; ++c) {
            output[std::size_t(c)] = reinterpret_cast<std::uint8_t *>(planes[std::size_t(c)].data());
        }
        const int produced = checked(
            swr_convert(m_resampler.get(), output.data(), capacity, const_cast<const std::uint8_t **>(input), count),
            "resample");
        queue(output.data(), produced);
    }

    void flushResampler()
    {
        if (m_resampler) {
            resample(nullptr, 0);
        }
    }

    // Places `count` samples at the segment's running position: silence before them fills a gap, what overlaps
    // earlier output or runs past the segment's end is dropped.
    void queue(std::uint8_t *const *samples, int count)
    {
        if (count <= 0 || !m_position) {
            return;
        }
        // With m_queued at 1000, a block of 1024 at position 900 loses its first 100 samples and
        // adds 924, while a block at position 1500 is preceded by 500 samples of silence. The
        // running position advances by the full count even when samples are dropped, so the next
        // block still lands in its place.
        std::int64_t position = *m_position;
        *m_position += count;
        std::int64_t skip = std::max<std::int64_t>(0, m_queued - position);
        if (position > m_queued) {
            queueSilence(position - m_queued);
        }
        // Counted from the block's start, so skip applies to the same origin: a block of 1024 at
        // position 1500 with the segment ending at 2000 has 500 samples available.
        const std::int64_t available = std::min<std::int64_t>(count, m_segmentEndSample - position);
        if (available <= skip) {
            return;
        }
        std::vector<void *> offset(static_cast<std::size_t>(m_channels));
        for (int c = 0; c < m_channels; ++c) {
            offset[std::size_t(c)] = samples[c] + skip * std::int64_t(sizeof(float));
        }
        checked(av_audio_fifo_write(m_fifo.get(), offset.data(), int(available - skip)), "queue samples");
        m_queued += available - skip;
    }

    // Writes in chunks of at most 8192 samples, so a long gap needs no large buffer. The channels
    // can share one block of zeros because the queue copies from it.
    void queueSilence(std::int64_t count)
    {
        std::vector<float> zeros(std::size_t(std::min<std::int64_t>(count, 8192)), 0.0f);
        while (count > 0) {
            const int chunk = int(std::min<std::int64_t>(count, std::int64_t(zeros.size())));
            std::vector<void *> planes(std::size_t(m_channels), zeros.data());
            checked(av_audio_fifo_write(m_fifo.get(), planes.data(), chunk), "queue silence");
            m_queued += chunk;
            count -= chunk;
        }
    }

    // Takes full encoder frames from the queue and, with `all`, a shorter last one. From 2500
    // queued samples at a frame size of 1024, two frames are encoded and 452 samples wait. `all`
    // is for the very end of the track, since an encoder with a fixed frame size accepts a short
    // frame just as its last.
    void encodeQueued(bool all)
    {
        while (av_audio_fifo_size(m_fifo.get()) >= m_frameSize || (all && av_audio_fifo_size(m_fifo.get()) > 0)) {
            const int count = std::min(m_frameSize, av_audio_fifo_size(m_fifo.get()));
            Frame frame = makeFrame();
            frame->nb_samples = count;
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = m_rate;
            checked(av_channel_layout_copy(&frame->ch_layout, &m_encoder.context().ch_layout), "channel layout");
            checked(av_frame_get_buffer(frame.get(), 0), "allocate frame");
            checked(av_audio_fifo_read(m_fifo.get(), reinterpret_cast<void **>(frame->extended_data), count),
                    "dequeue samples");
            // The time base is one sample, so the running sample count serves as the timestamp: 0,
            // 1024, 2048 and so on. Gaps were already turned into silence in the queue, which is
            // why no jump is needed here.
            frame->pts = m_encoded;
            m_encoded += count;
            m_encoder.send(frame.get(), count, m_pending);
        }
    }

    const RenderTrack &m_track;
    Encoder m_encoder;
    int m_rate = 0;
    int m_channels = 0;
    int m_frameSize = 1024;
    AudioFifo m_fifo;
    std::int64_t m_queued = 0;  // output samples queued so far (silence included)
    std::int64_t m_encoded = 0; // output samples handed to the encoder
    std::size_t m_segmentIndex = 0;
    std::unique_ptr<StreamReader> m_reader;
    std::optional<std::int64_t> m_position; // output sample of the segment's next resampled sample
    std::int64_t m_segmentEndSample = 0;
    Resampler m_resampler;
    int m_resamplerRate = 0;
    int m_resamplerFormat = -1;
    AVChannelLayout m_resamplerLayout{};
};

// Passes the packets of one stream through unchanged, moved by the segment's offset.
class CopyPipeline final : public TrackPipeline
{
public:
    // The parameters and time base of the first segment's stream stand for the whole track, so
    // later segments must hold the same kind of stream; only their timestamps are converted.
    explicit CopyPipeline(const RenderTrack &track)
        : m_track(track)
    {
        const RenderSegment &first = m_track.segments.front();
        const AVStream &source = *first.asset->format().streams[first.streamIndex];
        m_parameters.reset(avcodec_parameters_alloc());
        if (!m_parameters) {
            throw std::bad_alloc();
        }
        checked(avcodec_parameters_copy(m_parameters.get(), source.codecpar), "copy parameters");
        // Tags differ between containers, so the tag is cleared and the muxer picks its own for
        // the codec.
        m_parameters->codec_tag = 0;
        m_timeBase = source.time_base;
    }

    const AVCodecParameters &parameters() const override { return *m_parameters; }

    AVRational timeBase() const override { return m_timeBase; }

    Packet next() override
    {
        while (m_segmentIndex < m_track.segments.size()) {
            const RenderSegment &segment = m_track.segments[m_segmentIndex];
            if (!m_reader) {
                m_reader = std::make_unique<StreamReader>(*segment.asset, segment.streamIndex, 0, false);
            }
            AVPacket *packet = m_reader->nextPacket();
            if (!packet) {
                m_reader.reset();
                ++m_segmentIndex;
                continue;
            }
            const AVRational base = m_reader->stream().time_base;
            const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            // Packets past the end are skipped rather than ending the segment, because they come
            // in decoding order: with timestamps 0, 3, 1, 2 and an end at 3, the second packet is
            // dropped but the two after it are still needed.
            if (stamp == AV_NOPTS_VALUE || mediaTime(stamp, base) >= segment.sourceEnd) {
                continue;
            }
            Packet copy = makePacket();
            checked(av_packet_ref(copy.get(), packet), "copy packet");
            // Segments may come from streams with different time bases, while the output stream
            // has one. Presentation and decoding times then move by the same offset, which
            // preserves the distance between them.
            av_packet_rescale_ts(copy.get(), base, m_timeBase);
            const std::int64_t offset = inTimeBase(segment.outputStart - segment.sourceStart, m_timeBase);
            if (copy->pts != AV_NOPTS_VALUE) {
                copy->pts += offset;
            }
            if (copy->dts != AV_NOPTS_VALUE) {
                copy->dts += offset;
            }
            // The byte position refers to the source file and means nothing in the output, so it
            // is marked unknown.
            copy->pos = -1;
            return copy;
        }
        return nullptr;
    }

private:
    const RenderTrack &m_track;
    CodecParameters m_parameters;
    AVRational m_timeBase{1, 1};
    std::size_t m_segmentIndex = 0;
    std::unique_ptr<StreamReader> m_reader;
};

// Writes the transform in the layout that transformOf reads back. The identity adds no side data,
// since a missing matrix already means that.
void setDisplayMatrix(AVStream &stream, const AffineTransform &t)
{
    if (t == AffineTransform{}) {
        return;
    }
    auto *matrix = reinterpret_cast<std::int32_t *>(
        av_stream_new_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (!matrix) {
        throw std::bad_alloc();
    }
    const auto fixed = [](double v) { return std::int32_t(std::lround(v * 65536.0)); };
    matrix[0] = fixed(t.a);
    matrix[1] = fixed(t.b);
    matrix[2] = 0;
    matrix[3] = fixed(t.c);
    matrix[4] = fixed(t.d);
    matrix[5] = 0;
    matrix[6] = fixed(t.tx);
    matrix[7] = fixed(t.ty);
    // The last element is 2.30 fixed point, unlike the 16.16 used for the others, so 1 << 30
    // stands for 1.0.
    matrix[8] = 1 << 30;
}

std::int64_t decodeStamp(const AVPacket &packet)
{
    return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

} // namespace

// Rounds the sides up to even numbers so that nothing of the picture is cut: 1919 gives 2 * 960 =
// 1920, and 1080 stays 1080.
std::pair<int, int> renderSize(const Rect &display)
{
    return {2 * int(std::ceil(display.width * 0.5)), 2 * int(std::ceil(display.height * 0.5))};
}

// The smaller of the two ratios makes the whole picture fit, and half the leftover on each axis
// centres it. A 1080x1920 display on a 1920x1080 canvas gives a scale of 0.5625 and offsets of
// 656.25 and 0. Both sides of the display must be positive.
CanvasPlacement placeOnCanvas(const Rect &display, int canvasWidth, int canvasHeight)
{
    const double scale = std::min(canvasWidth / display.width, canvasHeight / display.height);
    return CanvasPlacement{scale, (canvasWidth - display.width * scale) / 2,
                           (canvasHeight - display.height * scale) / 2};
}

void renderMovie(const RenderPlan &plan, const std::filesystem::path &output, const RenderSettings &settings,
                 const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    const std::string muxer(settings.muxer);
    const AVOutputFormat *format = av_guess_format(muxer.c_str(), nullptr, nullptr);
    if (!format) {
        throw Failure(Failure::exportFailed);
    }
    const bool globalHeader = (format->flags & AVFMT_GLOBALHEADER) != 0;

    // These lists, and the streams and heads below, share one index. A skipped track therefore has
    // to be left out of both lists here.
    std::vector<std::unique_ptr<TrackPipeline>> pipelines;
    std::vector<const RenderTrack *> tracks;
    for (const RenderTrack &track : plan.tracks) {
        if (track.segments.empty()) {
            continue;
        }
        if (track.mode == RenderTrack::Mode::copy) {
            pipelines.push_back(std::make_unique<CopyPipeline>(track));
        } else if (track.type == AVMEDIA_TYPE_VIDEO) {
            pipelines.push_back(std::make_unique<VideoPipeline>(track, plan.composition, globalHeader));
        } else if (track.type == AVMEDIA_TYPE_AUDIO) {
            pipelines.push_back(std::make_unique<AudioPipeline>(track, globalHeader));
        } else {
            continue;
        }
        tracks.push_back(&track);
        // A result of 1 means the container can hold the codec; both 0 and a negative answer, for
        // unknown, are refused before the output file is created.
        if (avformat_query_codec(format, pipelines.back()->parameters().codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            throw Failure(Failure::exportFailed);
        }
    }

    AVFormatContext *context = nullptr;
    checked(avformat_alloc_output_context2(&context, format, nullptr, output.c_str()), "create movie");
    OutputFormat movie(context);
    std::vector<AVStream *> streams;
    for (std::size_t i = 0; i < pipelines.size(); ++i) {
        AVStream *stream = avformat_new_stream(movie.get(), nullptr);
        if (!stream) {
            throw std::bad_alloc();
        }
        checked(avcodec_parameters_copy(stream->codecpar, &pipelines[i]->parameters()), "stream parameters");
        stream->codecpar->codec_tag = 0;
        stream->time_base = pipelines[i]->timeBase();
        // Composited video already has the transform in its pixels, so a matrix would turn it a
        // second time. Copied video, and video encoded without a composition, keeps its stored
        // orientation and needs the matrix.
        if (tracks[i]->type == AVMEDIA_TYPE_VIDEO &&
            !(plan.composition && tracks[i]->mode == RenderTrack::Mode::encode)) {
            setDisplayMatrix(*stream, tracks[i]->preferredTransform);
        }
        streams.push_back(stream);
    }
    const std::string url = "file:" + output.string();
    checked(avio_open(&movie->pb, url.c_str(), AVIO_FLAG_WRITE), "create movie file");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    // From here on the muxer may have replaced the time bases suggested above, which is why
    // packets are rescaled to each stream's own time base before writing.
    const int header = avformat_write_header(movie.get(), &options);
    av_dict_free(&options);
    checked(header, "write movie header");

    std::vector<Packet> heads;
    for (auto &pipeline : pipelines) {
        heads.push_back(pipeline->next());
    }
    while (true) {
        std::optional<std::size_t> earliest;
        for (std::size_t i = 0; i < heads.size(); ++i) {
            if (!heads[i]) {
                continue;
            }
            // The comparison works across different time bases. On a tie the track with the lower
            // index goes first, because a later one must be strictly earlier to replace it.
            if (!earliest || av_compare_ts(decodeStamp(*heads[i]), pipelines[i]->timeBase(),
                                           decodeStamp(*heads[*earliest]), pipelines[*earliest]->timeBase()) < 0) {
                earliest = i;
            }
        }
        if (!earliest) {
            break;
        }
        const std::size_t i = *earliest;
        Packet packet = std::move(heads[i]);
        packet->stream_index = streams[i]->index;
        av_packet_rescale_ts(packet.get(), pipelines[i]->timeBase(), streams[i]->time_base);
        checked(av_interleaved_write_frame(movie.get(), packet.get()), "write movie");
        // Stop before the file grows past the limit rather than hand back a movie cut short.
        if (settings.sizeLimit > 0 && avio_tell(movie->pb) > settings.sizeLimit) {
            throw Failure(Failure::tooLarge);
        }
        cancellation.throwIfCancelled();
        // The pipeline just written from is the one to refill, so the heads hold the next packet
        // of each unfinished track. A null head takes its track out of the choice.
        heads[i] = pipelines[i]->next();
    }
    checked(av_write_trailer(movie.get()), "finish movie");
    movie.reset();
    // The trailer writes the movie's index after the last check in the loop, so the finished file
    // can be larger than what was measured there.
    if (settings.sizeLimit > 0 && std::int64_t(std::filesystem::file_size(output)) > settings.sizeLimit) {
        throw Failure(Failure::tooLarge);
    }
    cancellation.throwIfCancelled();
}

} // namespace quorvel
