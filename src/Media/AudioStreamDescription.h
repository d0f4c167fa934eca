#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "Media/AudioEncoding.h"

namespace quorvel {

// Describes an FFmpeg audio stream the way AudioEncoding::source expects: PCM as 'lpcm' with its float flag and
// sample width, the lossless formats with their source depth in the flags, AAC by profile, and so on. Codecs
// without a four-character code of their own get formatID 0.
AudioStreamDescription streamDescription(const AVCodecParameters &parameters);

} // namespace quorvel
