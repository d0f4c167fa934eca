#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel {

// The chunked sound files (RIFF, RIFX, RF64 and BW64 WAVE; Wave64; AIFF and AIFF-C; CAF) state the size of every
// chunk in its header, and FFmpeg's demuxers believe it: a chunk of metadata that claims a gigabyte in a file of a
// hundred bytes has them allocate (and zero) a gigabyte before they find that the file ends.
class SoundFileChunks
{
public:
    // How much of the document FFmpeg is given: all of it, unless it is one of those files and a chunk's stated
    // size runs past its end; then the bytes before that chunk. The sound data chunk may run past the end (a
    // recording cut short is read as far as it goes), and whatever follows it then is never reached anyway.
    // Reads headers only; never fails.
    static std::size_t trustedLength(std::span<const std::uint8_t> bytes);

    SoundFileChunks() = delete;
};

} // namespace quorvel
