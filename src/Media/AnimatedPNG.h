#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "Media/IconFile.h"

namespace quorvel {

// Animated PNG (acTL/fcTL/fdAT chunks), which no library on our platform reads or writes frame by frame. Reading
// rebuilds each frame as a plain PNG for an ordinary decoder and composites it onto the canvas as the frame's
// blend and dispose operations say; writing puts the image data of plain PNG encodings into animation chunks.
class AnimatedPNG
{
public:
    struct Delay
    {
        std::uint16_t numerator = 0;
        std::uint16_t denominator = 100;

        bool operator==(const Delay &) const = default;
    };

    struct Animation
    {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint32_t frameCount = 0;
        std::uint32_t plays = 0; // 0: forever
    };

    // The animation control of a PNG, or nothing for a still PNG (or one whose animation chunks are unusable,
    // which readers show as its still image).
    static std::optional<Animation> animation(std::span<const std::uint8_t> bytes);

    using DecodePNG = std::function<std::optional<RGBAImage>(std::span<const std::uint8_t> png)>;
    using FrameSink = std::function<void(const RGBAImage &canvas, Delay delay)>;

    // Hands every frame of the animation, fully composited, to `sink` in order. Returns false when the animation
    // chunks are inconsistent or a frame cannot be decoded.
    static bool decode(std::span<const std::uint8_t> bytes, const DecodePNG &decodePNG, const FrameSink &sink);

    // An animated PNG of frames that are plain PNG encodings of one size, colour type and depth (as one encoder
    // writes them), each shown whole for its delay. Returns nothing when a frame is not such a PNG.
    static std::optional<std::vector<std::uint8_t>> encode(const std::vector<std::vector<std::uint8_t>> &framePNGs,
                                                           const std::vector<Delay> &delays, std::uint32_t plays);

    AnimatedPNG() = delete;
};

} // namespace quorvel
