/*
 * Lets FFmpeg demux a byte span through a custom I/O context whose callbacks read and seek over
 * that span. The constructor attaches the I/O context to a format context before opening the
 * input, because opening already calls back into read and seek. Both callbacks receive the object
 * itself as their opaque pointer and share m_position, so its address must not change while FFmpeg
 * holds it.
 */
#include "Media/MemoryIO.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "Media/SoundFileChunks.h"

namespace quorvel {

namespace {

constexpr int ioBufferSize = 64 * 1024;

} // namespace

MemoryInput::MemoryInput(std::span<const std::uint8_t> bytes, std::string_view demuxerWhitelist)
    : m_bytes(bytes.first(SoundFileChunks::trustedLength(bytes)))
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(ioBufferSize));
    if (!buffer) {
        throw std::bad_alloc();
    }
    AVIOContext *io =
        avio_alloc_context(buffer, ioBufferSize, 0, this, &MemoryInput::read, nullptr, &MemoryInput::seek);
    if (!io) {
        // avio_alloc_context takes over the buffer only when it succeeds, so here it is still ours
        // to free.
        av_free(buffer);
        throw std::bad_alloc();
    }
    m_io.reset(io);

    AVFormatContext *format = avformat_alloc_context();
    if (!format) {
        throw std::bad_alloc();
    }
    format->pb = m_io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", std::string(demuxerWhitelist).c_str(), 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // On failure avformat_open_input frees the format context itself, but never our custom I/O context.
    const int status = avformat_open_input(&format, "", nullptr, &options);
    av_dict_free(&options);
    checked(status, "open input");
    m_format.reset(format);
}

int MemoryInput::read(void *opaque, std::uint8_t *buffer, int size)
{
    auto *self = static_cast<MemoryInput *>(opaque);
    const auto length = static_cast<std::int64_t>(self->m_bytes.size());
    if (size <= 0 || self->m_position < 0 || self->m_position >= length) {
        return AVERROR_EOF;
    }
    // The minimum is taken in 64 bits before narrowing: with 100 bytes, position 90 and a size of
    // 64, it yields 10.
    const auto count = static_cast<int>(std::min<std::int64_t>(size, length - self->m_position));
    std::memcpy(buffer, self->m_bytes.data() + self->m_position, static_cast<std::size_t>(count));
    self->m_position += count;
    return count;
}

std::int64_t MemoryInput::seek(void *opaque, std::int64_t offset, int whence)
{
    auto *self = static_cast<MemoryInput *>(opaque);
    const auto length = static_cast<std::int64_t>(self->m_bytes.size());
    // A size query must leave the read position where it is.
    if (whence & AVSEEK_SIZE) {
        return length;
    }
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = self->m_position;
            break;
        case SEEK_END:
            base = length;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // The first test keeps the addition from overflowing upward, the second rejects a target
    // before byte 0.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        return AVERROR(EINVAL);
    }
    // A position past the end is allowed, as for files; reads there report the end.
    self->m_position = base + offset;
    return self->m_position;
}

} // namespace quorvel
