// The whole waveform scan on arbitrary bytes: demuxers, decoders, the frame count and the bucket reduction must
// end in updates or an error, never a crash; under the program's limit on what FFmpeg allocates at once.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

extern "C" {
#include <libavutil/log.h>
}

#include "Media/AudioWaveform.h"
#include "Media/FFmpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        quorvel::limitFFmpegAllocations();
        return true;
    }();
    (void)quiet;
    std::size_t pairs = 0;
    try {
        quorvel::AudioWaveform::scan(
            std::span<const std::uint8_t>(data, size),
            [&](quorvel::AudioWaveform::Update update) {
                if (auto *chunk = std::get_if<quorvel::AudioWaveform::Chunk>(&update)) {
                    pairs += chunk->peaks.size() / 2;
                }
            },
            quorvel::CancellationToken());
    } catch (const std::exception &) {
    }
    if (pairs > quorvel::AudioWaveform::maximumBuckets) {
        __builtin_trap();
    }
    return 0;
}
