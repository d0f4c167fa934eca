#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct RGBAImage
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// Windows icon files (.ico) and the device-independent bitmaps inside them and inside .bmp files: our own reader,
// so that neither reaches a general-purpose image loader, and the one-image icon writer of the crop.
class IconFile
{
public:
    struct Image
    {
        // The pixel size of the image data itself (PNG header or bitmap header), not the directory's byte values.
        // Absent when the data is unreadable.
        std::optional<std::uint32_t> width;
        std::optional<std::uint32_t> height;
        bool isPNG = false;
        std::span<const std::uint8_t> data;
    };

    // The images of an icon file in directory order, or nothing when the bytes are not an icon file. Entries whose
    // data lies outside the file are skipped.
    static std::optional<std::vector<Image>> images(std::span<const std::uint8_t> bytes);

    // Decodes an icon's bitmap image (a BITMAPINFOHEADER, colours and the transparency mask, at twice the height).
    static std::optional<RGBAImage> decodeIconBitmap(std::span<const std::uint8_t> data);

    // Decodes a .bmp file.
    static std::optional<RGBAImage> decodeBitmapFile(std::span<const std::uint8_t> bytes);

    // An icon file holding one PNG image of the given size: the 6-byte header, one 16-byte directory entry (sizes
    // of 256 written as 0) and the PNG data at offset 22.
    static std::vector<std::uint8_t> write(std::span<const std::uint8_t> png, std::uint32_t width,
                                           std::uint32_t height);

    // The largest bitmap either side may have.
    static constexpr std::uint32_t maximumBitmapSide = 16384;

    IconFile() = delete;
};

} // namespace quorvel
