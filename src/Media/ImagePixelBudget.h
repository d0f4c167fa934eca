#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel {

// How many pixels an image may make us decode, judged from what its headers declare before a pixel is decoded: a
// PNG of a few hundred kilobytes may declare 20000 × 20000 pixels, 1.6 GB once decoded. The image crop refuses an
// image beyond the budget, and the image editor page is not given one to show.
class ImagePixelBudget
{
public:
    // Every common image is within these: a frame of at most 16384 × 16384 pixels, and no more pixels than 1024
    // megapixels in all its frames together.
    static constexpr std::uint64_t maximumFramePixels = std::uint64_t(1) << 28;
    static constexpr std::uint64_t maximumTotalPixels = std::uint64_t(1) << 30;

    // What the headers of a GIF, PNG (animated or not), JPEG or WebP file declare: the canvas every frame is
    // drawn on, and the number of frames.
    struct Declared
    {
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        std::uint64_t frames = 1;

        bool operator==(const Declared &) const = default;
    };

    // None when the bytes are none of those four kinds, or their headers end before they state the size. Walks
    // the headers only (a GIF's blocks, to count its frames); never fails.
    static std::optional<Declared> declared(std::span<const std::uint8_t> bytes);

    // Frames added up one kind at a time: false once a frame is empty or larger than a frame may be, or all the
    // frames so far hold more pixels than the total allows (or more than `frameLimit` frames).
    class Tally
    {
    public:
        explicit Tally(std::uint64_t frameLimit = UINT64_MAX)
            : m_frameLimit(frameLimit)
        {}

        bool add(std::uint64_t width, std::uint64_t height, std::uint64_t count = 1);

    private:
        std::uint64_t m_frameLimit;
        std::uint64_t m_total = 0;
        std::uint64_t m_frames = 0;
    };

    // Whether the declared frames are within the budget.
    static bool fits(const Declared &declared, std::uint64_t frameLimit = UINT64_MAX);

    ImagePixelBudget() = delete;
};

} // namespace quorvel
