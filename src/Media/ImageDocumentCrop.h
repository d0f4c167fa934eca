#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Media/ImagePixelBudget.h"

namespace quorvel {

// Crops the bytes of an image document to a rectangle and returns new bytes of the same kind. SVG documents are
// wrapped, not rasterised; icons become an icon file holding one PNG; everything else is decoded and re-encoded
// in its own type frame by frame, keeping the animation (loop count and frame delays) and the colour profile,
// with the orientation applied to the pixels and all other metadata left out. Synchronous and possibly slow:
// run it off the main thread. It keeps no state and logs nothing.
class ImageDocumentCrop
{
public:
    // What the user is told when a crop fails; the document stays as it was.
    class Failure : public std::exception
    {
    public:
        enum Case : std::uint8_t
        {
            noEncoder,
            cannotCrop,
        };

        explicit Failure(Case value)
            : m_case(value)
        {}

        Case value() const { return m_case; }

        const std::string &errorDescription() const;

        const char *what() const noexcept override { return errorDescription().c_str(); }

        bool operator==(const Failure &other) const { return m_case == other.m_case; }

        bool operator==(Case other) const { return m_case == other; }

    private:
        Case m_case;
    };

    // Pixels of the upright image, origin at the top-left pixel.
    struct Rectangle
    {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    struct Size
    {
        double width = 0;
        double height = 0;
    };

    // `imageSize` is the size the page shows; `typeHint` the document's type identifier. Throws Failure.
    static std::vector<std::uint8_t> crop(std::span<const std::uint8_t> bytes, Rectangle rectangle, Size imageSize,
                                          std::string_view typeHint);

    // The types the re-encode path can write.
    static bool canEncode(std::string_view type);

    // Every common image is within these; an image beyond them (a frame larger than 16384 × 16384 pixels, more
    // pixels in all its frames together, or more frames) is refused with `cannotCrop` from its header, before a
    // pixel is decoded.
    static constexpr std::uint64_t maximumFramePixels = ImagePixelBudget::maximumFramePixels;
    static constexpr std::uint64_t maximumTotalPixels = ImagePixelBudget::maximumTotalPixels;
    // libvips reads no more than 4096 frames of a GIF: a longer animation could not be written back whole.
    static constexpr std::uint64_t maximumFrameCount = 4096;

    ImageDocumentCrop() = delete;
};

} // namespace quorvel
