// The image parsers of our own: icon directories, icon and file bitmaps, and animated PNG chunks with their
// compositing (frames "decode" to blank pixels of the size their header states).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "Media/AnimatedPNG.h"
#include "Media/IconFile.h"

namespace {

std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto images = quorvel::IconFile::images(bytes)) {
        for (const auto &image : *images) {
            if (!image.isPNG) {
                (void)quorvel::IconFile::decodeIconBitmap(image.data);
            }
        }
    }
    (void)quorvel::IconFile::decodeBitmapFile(bytes);

    // The decoder accepts canvases of up to 2^26 pixels; clearing one that size for every frame is a real cost,
    // not a fault, and only slows the search down under the sanitizers.
    const auto animation = quorvel::AnimatedPNG::animation(bytes);
    if (animation && std::uint64_t(animation->width) * animation->height <= (1u << 20)) {
        std::size_t frames = 0;
        quorvel::AnimatedPNG::decode(
            bytes,
            [](std::span<const std::uint8_t> png) -> std::optional<quorvel::RGBAImage> {
                if (png.size() < 24) {
                    return std::nullopt;
                }
                const std::uint32_t width = be32(png.data() + 16);
                const std::uint32_t height = be32(png.data() + 20);
                if (std::uint64_t(width) * height > (1u << 20)) {
                    return std::nullopt;
                }
                return quorvel::RGBAImage{width, height,
                                          std::vector<std::uint8_t>(std::size_t(width) * height * 4, 128)};
            },
            [&](const quorvel::RGBAImage &, quorvel::AnimatedPNG::Delay) { ++frames; });
    }
    return 0;
}
