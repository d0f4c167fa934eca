/*
 * Creates FFmpeg objects directly in their owning pointers and turns FFmpeg's failures into
 * exceptions. A null allocation becomes std::bad_alloc, and a negative status goes through
 * checked, which throws the error built by mediaStatusError.
 */
#include "Media/FFmpeg.h"

#include <new>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "Platform/FileError.h"

namespace quorvel {

Error mediaStatusError(int status, std::string_view what)
{
    // av_strerror writes a generic text for a code it does not know, so some description follows
    // the colon either way.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    std::string description(what);
    description += ": ";
    description += text;
    return Error(mediaStatusErrorDomain, status, description);
}

Error fileReadCorruptFileError()
{
    return FileError::make(FileError::readCorruptFile, {});
}

int checked(int ret, std::string_view what)
{
    if (ret < 0) {
        throw mediaStatusError(ret, what);
    }
    return ret;
}

void limitFFmpegAllocations(std::size_t limit)
{
    av_max_alloc(limit);
}

Packet makePacket()
{
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

Frame makeFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame) {
        throw std::bad_alloc();
    }
    return frame;
}

CodecContext openDecoder(const AVStream &stream, int threadCount)
{
    const AVCodec *codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) {
        throw mediaStatusError(AVERROR_DECODER_NOT_FOUND, "find decoder");
    }
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context) {
        throw std::bad_alloc();
    }
    checked(avcodec_parameters_to_context(context.get(), stream.codecpar), "copy codec parameters");
    // The codec parameters do not include the time base, so it is copied from the stream
    // separately.
    context->pkt_timebase = stream.time_base;
    // Has to be set before avcodec_open2, which sets up the decoder's threads.
    context->thread_count = threadCount;
    checked(avcodec_open2(context.get(), codec, nullptr), "open decoder");
    return context;
}

} // namespace quorvel
