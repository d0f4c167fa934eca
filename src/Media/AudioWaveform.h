#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <variant>
#include <vector>

#include "Media/AudioEncoding.h"
#include "Media/MediaStream.h"
#include "Platform/CancellationToken.h"

namespace quorvel {

// Turns the bytes of a sound document into what the sound editor page draws: the stream's encoding, then a
// waveform of at most 2048 buckets, each reduced to its largest and smallest sample, in chunks while the sound
// is decoded.
class AudioWaveform
{
public:
    struct Chunk
    {
        std::int64_t offset = 0;  // first bucket of this chunk: the buckets sent before it
        std::int64_t total = 0;   // buckets of the whole waveform, the same in every chunk
        std::vector<float> peaks; // maximum, then minimum, of each bucket in order

        bool operator==(const Chunk &) const = default;
    };

    // An element of the stream: the encoding (at most once, before any chunk) or the next chunk.
    using Update = std::variant<AudioEncoding, Chunk>;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::int64_t maximumBuckets = 2048;
    static constexpr std::int64_t framesPerRead = 8192;
    static constexpr int maximumChannels = 64;
    static constexpr std::int64_t maximumFrames = (std::int64_t(1) << 51) - 2;

    // Starts decoding on a worker thread; the handlers run on `context` (the caller's thread-default context when
    // null). When the scan fails before it described the encoding, an encoding read from the file's header is
    // delivered first where the header is recognised. Dropping the stream cancels the scan.
    static MediaStream<Update> updates(std::vector<std::uint8_t> bytes, MediaStream<Update>::Handlers handlers,
                                       Clock clock = {}, GMainContext *context = nullptr);

    // The whole analysis, synchronously on the calling thread; every update goes to `publish`. Throws the media
    // status error of a decoder failure, the corrupt-file error, or CancellationError.
    static void scan(std::span<const std::uint8_t> bytes, const std::function<void(Update)> &publish,
                     const CancellationToken &cancellation, const Clock &clock = {});

    AudioWaveform() = delete;
};

} // namespace quorvel
