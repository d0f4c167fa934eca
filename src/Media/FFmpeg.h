#pragma once

// Owners for FFmpeg's C objects and the one place where its negative return codes become our Error.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Platform/Error.h"

namespace quorvel {

// Domain of errors that carry an FFmpeg status (an AVERROR value) as their code: the decoder's counterpart of
// an operating-system status.
inline constexpr const char *mediaStatusErrorDomain = "QuorvelApp.MediaStatus";

Error mediaStatusError(int status, std::string_view what);

// "The file is damaged or not in a format we read" (FileError::readCorruptFile), shown to the user as it stands.
Error fileReadCorruptFileError();

// Returns ret when it is not negative, else throws a media status error naming what failed. AVERROR(EAGAIN) and
// AVERROR_EOF are flow, not failures: test for them before calling this.
int checked(int ret, std::string_view what);

struct InputFormatCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

// Closes the output file (unless the muxer needs none) and frees the context.
struct OutputFormatCloser
{
    void operator()(AVFormatContext *context) const
    {
        if (context->oformat && !(context->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};

struct CodecContextFree
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};

struct PacketFree
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

struct FrameFree
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

struct ResamplerFree
{
    void operator()(SwrContext *context) const { swr_free(&context); }
};

// Frees the context and the buffer it owns at the time (FFmpeg may have replaced the one we gave it).
struct IOContextFree
{
    void operator()(AVIOContext *context) const
    {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

struct CodecParametersFree
{
    void operator()(AVCodecParameters *parameters) const { avcodec_parameters_free(&parameters); }
};

struct ScalerFree
{
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};

struct AudioFifoFree
{
    void operator()(AVAudioFifo *fifo) const { av_audio_fifo_free(fifo); }
};

struct DictionaryFree
{
    void operator()(AVDictionary *dictionary) const { av_dict_free(&dictionary); }
};

using InputFormat = std::unique_ptr<AVFormatContext, InputFormatCloser>;
using OutputFormat = std::unique_ptr<AVFormatContext, OutputFormatCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Resampler = std::unique_ptr<SwrContext, ResamplerFree>;
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersFree>;
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;
using IOContext = std::unique_ptr<AVIOContext, IOContextFree>;
using AudioFifo = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

// The most FFmpeg may allocate at once. Demuxers believe the sizes a file states and allocate them before they
// read that far; no allocation of FFmpeg's while a real movie or sound is decoded comes near this (its largest are
// frame planes and index tables, tens of megabytes for an 8K frame or hours of packets).
inline constexpr std::size_t ffmpegAllocationLimit = std::size_t(256) << 20;

// Sets FFmpeg's limit for one allocation (av_max_alloc) to `limit`. The program calls it once at start, before
// any media work; the fuzzers of media code too.
void limitFFmpegAllocations(std::size_t limit = ffmpegAllocationLimit);

// Allocation helpers that throw instead of returning null.
Packet makePacket();
Frame makeFrame();

// Opens a decoder for one stream of an open input, with its parameters copied in. A thread count of 0 lets the
// decoder use as many threads as it likes.
CodecContext openDecoder(const AVStream &stream, int threadCount = 1);

} // namespace quorvel
