#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "Media/FFmpeg.h"

namespace quorvel {

// Demuxers that may read a sound document, and those that may read a video document. Every other demuxer is
// refused before it parses anything.
inline constexpr std::string_view audioDemuxers = "wav,w64,aiff,mp3,aac,ac3,eac3,ogg,flac,mov,caf,au,amr";
inline constexpr std::string_view videoDemuxers = "mov";

// An FFmpeg input reading a document's bytes straight from memory, without a temporary file. Only the listed
// demuxers may open it, and a demuxer that follows references to other resources may use the file protocol
// only. A chunked sound file is read only as far as its chunks' sizes fit in it (SoundFileChunks). The bytes are
// borrowed: they must outlive this object.
class MemoryInput
{
public:
    MemoryInput(std::span<const std::uint8_t> bytes, std::string_view demuxerWhitelist);
    MemoryInput(const MemoryInput &) = delete;
    MemoryInput &operator=(const MemoryInput &) = delete;

    AVFormatContext *context() const { return m_format.get(); }

private:
    static int read(void *opaque, std::uint8_t *buffer, int size);
    static std::int64_t seek(void *opaque, std::int64_t offset, int whence);

    std::span<const std::uint8_t> m_bytes;
    std::int64_t m_position = 0;
    IOContext m_io;
    // Declared last so it closes before the I/O context it reads through is freed.
    InputFormat m_format;
};

} // namespace quorvel
