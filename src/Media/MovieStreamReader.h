#pragma once

// Reading one stream of a movie file, and turning pictures by a movie's display transform.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "Media/FFmpeg.h"
#include "Media/MovieAsset.h"

namespace quorvel {

// Opens a decoder for the stream that uses as many threads as it likes.
CodecContext openThreadedDecoder(const AVStream &stream);

// Reads one stream of a movie file from the keyframe at or before a time and decodes it.
class StreamReader
{
public:
    StreamReader(const MovieAsset &asset, int streamIndex, MediaTime seekTime, bool decode = true)
        : m_input(asset.reopen())
        , m_index(streamIndex)
        , m_packet(makePacket())
        , m_frame(makeFrame())
    {
        if (m_index < 0 || unsigned(m_index) >= m_input->nb_streams) {
            throw mediaStatusError(AVERROR_STREAM_NOT_FOUND, "find stream");
        }
        for (unsigned i = 0; i < m_input->nb_streams; ++i) {
            m_input->streams[i]->discard = int(i) == m_index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
        if (decode) {
            m_decoder = openThreadedDecoder(stream());
        }
        if (seekTime > 0) {
            // A failed seek leaves the reader at the start, which only costs decoding time.
            av_seek_frame(m_input.get(), m_index, inTimeBase(seekTime, stream().time_base), AVSEEK_FLAG_BACKWARD);
        }
    }

    const AVStream &stream() const { return *m_input->streams[m_index]; }

    // Moves to the keyframe at or before `time` and forgets what the decoder holds.
    void seek(MediaTime time)
    {
        av_seek_frame(m_input.get(), m_index, inTimeBase(std::max<MediaTime>(0, time), stream().time_base),
                      AVSEEK_FLAG_BACKWARD);
        if (m_decoder) {
            avcodec_flush_buffers(m_decoder.get());
        }
        m_drained = false;
    }

    AVCodecContext &decoder() { return *m_decoder; }

    // The next packet of the stream, or null at the end of the file. The packet stays valid until the next call.
    AVPacket *nextPacket()
    {
        while (true) {
            av_packet_unref(m_packet.get());
            const int status = av_read_frame(m_input.get(), m_packet.get());
            if (status == AVERROR_EOF) {
                return nullptr;
            }
            checked(status, "read movie");
            if (m_packet->stream_index == m_index) {
                return m_packet.get();
            }
        }
    }

    // The next decoded frame, or null when the stream is exhausted. The frame stays valid until the next call.
    AVFrame *nextFrame()
    {
        while (true) {
            av_frame_unref(m_frame.get());
            const int status = avcodec_receive_frame(m_decoder.get(), m_frame.get());
            if (status == 0) {
                return m_frame.get();
            }
            if (status == AVERROR_EOF) {
                return nullptr;
            }
            if (status != AVERROR(EAGAIN)) {
                checked(status, "decode");
            }
            if (m_drained) {
                return nullptr;
            }
            AVPacket *packet = nextPacket();
            if (!packet) {
                m_drained = true;
                checked(avcodec_send_packet(m_decoder.get(), nullptr), "drain decoder");
                continue;
            }
            const int sent = avcodec_send_packet(m_decoder.get(), packet);
            // A damaged packet costs its frame, not the whole export.
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                checked(sent, "decode");
            }
        }
    }

    // The frame's presentation time, or nullopt when it has none.
    std::optional<MediaTime> timeOf(const AVFrame &frame) const
    {
        const std::int64_t pts =
            frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
        if (pts == AV_NOPTS_VALUE) {
            return std::nullopt;
        }
        return mediaTime(pts, stream().time_base);
    }

private:
    InputFormat m_input;
    int m_index;
    CodecContext m_decoder;
    Packet m_packet;
    Frame m_frame;
    bool m_drained = false;
};

// The axis-aligned orientation nearest to a transform's linear part, as entries in {-1, 0, 1}.
struct Orientation
{
    int a = 1, b = 0, c = 0, d = 1;

    bool swapsAxes() const { return a == 0; }

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
};

Orientation orientationOf(const AffineTransform &transform);

// Copies a plane of w×h samples of `bytesPerSample` bytes, turned by the orientation, to (left, top) of `dst`.
void blitOriented(const std::uint8_t *src, int srcStride, int w, int h, int bytesPerSample, const Orientation &o,
                  std::uint8_t *dst, int dstStride, int left, int top);

} // namespace quorvel
