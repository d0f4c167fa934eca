#include "Media/IconFile.h"

#include <bit>
#include <cstring>

namespace quorvel {

namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint16_t le16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// One colour channel of a packed pixel, scaled to 8 bits.
struct Channel
{
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;

    explicit Channel(std::uint32_t value = 0)
        : mask(value)
    {
        if (mask != 0) {
            shift = std::countr_zero(mask);
            maximum = mask >> shift;
        }
    }

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (maximum == 0) {
            return 0;
        }
        const std::uint64_t value = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>(value * 255 / maximum);
    }
};

struct BitmapLayout
{
    std::span<const std::uint8_t> data; // from the info header to the end of the data
    bool icon = false;
    std::optional<std::uint64_t> pixelOffset; // files say where the pixels start; icons put them after the colours
};

std::optional<RGBAImage> decodeBitmap(const BitmapLayout &layout)
{
    const auto data = layout.data;
    if (data.size() < 40) {
        return std::nullopt;
    }
    const std::uint32_t headerSize = le32(data.data());
    if (headerSize < 40 || headerSize > data.size()) {
        return std::nullopt;
    }
    const auto width = static_cast<std::int32_t>(le32(data.data() + 4));
    const auto rawHeight = static_cast<std::int32_t>(le32(data.data() + 8));
    const std::uint16_t bitCount = le16(data.data() + 14);
    const std::uint32_t compression = le32(data.data() + 16);
    const std::uint32_t coloursUsed = le32(data.data() + 32);

    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) {
        return std::nullopt;
    }
    const bool topDown = rawHeight < 0;
    if (layout.icon && topDown) {
        return std::nullopt;
    }
    std::uint32_t rows = static_cast<std::uint32_t>(topDown ? -rawHeight : rawHeight);
    if (layout.icon) {
        rows /= 2;
    }
    if (rows == 0 || std::uint32_t(width) > IconFile::maximumBitmapSide || rows > IconFile::maximumBitmapSide) {
        return std::nullopt;
    }
    switch (bitCount) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (compression != 0) {
                return std::nullopt;
            }
            break;
        case 16:
        case 32:
            if (compression != 0 && compression != 3) {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
    }

    std::uint64_t colourTable = headerSize;
    Channel red, green, blue, alpha;
    if (bitCount == 16) {
        red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
    } else if (bitCount == 32) {
        red = Channel(0x00FF0000), green = Channel(0x0000FF00), blue = Channel(0x000000FF), alpha = Channel(0xFF000000);
    }
    if (compression == 3) {
        const std::uint8_t *masks = nullptr;
        if (headerSize >= 52) {
            masks = data.data() + 40;
        } else if (colourTable + 12 <= data.size()) {
            masks = data.data() + colourTable;
            colourTable += 12;
        } else {
            return std::nullopt;
        }
        red = Channel(le32(masks)), green = Channel(le32(masks + 4)), blue = Channel(le32(masks + 8));
        alpha = Channel(headerSize >= 56 ? le32(data.data() + 52) : 0);
    }

    std::vector<std::uint32_t> palette;
    if (bitCount <= 8) {
        const std::uint32_t count = coloursUsed != 0 ? coloursUsed : (1u << bitCount);
        if (count > 256 || colourTable + 4ull * count > data.size()) {
            return std::nullopt;
        }
        palette.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            palette[i] = le32(data.data() + colourTable + 4ull * i);
        }
        colourTable += 4ull * count;
    }

    const std::uint64_t pixelStart = layout.pixelOffset.value_or(colourTable);
    const std::uint64_t stride = ((std::uint64_t(width) * bitCount + 31) / 32) * 4;
    if (pixelStart > data.size() || stride * rows > data.size() - pixelStart) {
        return std::nullopt;
    }
    const std::uint64_t maskStart = pixelStart + stride * rows;
    const std::uint64_t maskStride = ((std::uint64_t(width) + 31) / 32) * 4;
    const bool hasMask = layout.icon && maskStart <= data.size() && maskStride * rows <= data.size() - maskStart;

    RGBAImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = rows;
    image.pixels.resize(std::size_t(image.width) * rows * 4);
    bool anyAlpha = false;
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint32_t sourceRow = topDown ? y : rows - 1 - y;
        const std::uint8_t *row = data.data() + pixelStart + stride * sourceRow;
        std::uint8_t *out = image.pixels.data() + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x, out += 4) {
            std::uint8_t r = 0, g = 0, b = 0, a = 255;
            if (bitCount <= 8) {
                const std::uint32_t bitOffset = x * bitCount;
                const std::uint32_t value =
                    (row[bitOffset / 8] >> (8 - bitCount - bitOffset % 8)) & ((1u << bitCount) - 1);
                const std::uint32_t colour = value < palette.size() ? palette[value] : 0;
                b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
            } else if (bitCount == 24) {
                b = row[x * 3], g = row[x * 3 + 1], r = row[x * 3 + 2];
            } else if (bitCount == 16) {
                const std::uint32_t pixel = le16(row + x * 2);
                r = red(pixel), g = green(pixel), b = blue(pixel);
            } else {
                const std::uint32_t pixel = le32(row + x * 4);
                r = red(pixel), g = green(pixel), b = blue(pixel);
                if (alpha.mask != 0) {
                    a = alpha(pixel);
                    anyAlpha = anyAlpha || a != 0;
                }
            }
            out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        }
    }
    // 32-bit pixels whose alpha is zero everywhere carry no alpha at all: they are opaque.
    if (bitCount == 32 && alpha.mask != 0 && !anyAlpha) {
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
            image.pixels[i] = 255;
        }
    }
    // The transparency mask applies where the colours have no alpha of their own.
    if (hasMask && !(bitCount == 32 && anyAlpha)) {
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::uint8_t *maskRow = data.data() + maskStart + maskStride * (rows - 1 - y);
            std::uint8_t *out = image.pixels.data() + std::size_t(y) * image.width * 4;
            for (std::uint32_t x = 0; x < image.width; ++x) {
                if ((maskRow[x / 8] >> (7 - x % 8)) & 1) {
                    out[x * 4 + 3] = 0;
                }
            }
        }
    }
    return image;
}

} // namespace

std::optional<std::vector<IconFile::Image>> IconFile::images(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 6 || le16(bytes.data()) != 0 || le16(bytes.data() + 2) != 1) {
        return std::nullopt;
    }
    const std::uint16_t count = le16(bytes.data() + 4);
    if (count == 0 || 6 + 16ull * count > bytes.size()) {
        return std::nullopt;
    }
    std::vector<Image> images;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t *entry = bytes.data() + 6 + 16 * i;
        const std::uint64_t size = le32(entry + 8);
        const std::uint64_t offset = le32(entry + 12);
        if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) {
            continue;
        }
        Image image;
        image.data = bytes.subspan(offset, size);
        const auto *data = image.data.data();
        if (size >= 24 && std::memcmp(data, pngSignature, 8) == 0) {
            image.isPNG = true;
            if (std::memcmp(data + 12, "IHDR", 4) == 0) {
                image.width = be32(data + 16);
                image.height = be32(data + 20);
            }
        } else if (size >= 40 && le32(data) >= 40) {
            const auto width = static_cast<std::int32_t>(le32(data + 4));
            const auto height = static_cast<std::int32_t>(le32(data + 8));
            if (width > 0 && height >= 2) {
                image.width = static_cast<std::uint32_t>(width);
                image.height = static_cast<std::uint32_t>(height / 2);
            }
        }
        images.push_back(image);
    }
    return images;
}

std::optional<RGBAImage> IconFile::decodeIconBitmap(std::span<const std::uint8_t> data)
{
    return decodeBitmap({.data = data, .icon = true, .pixelOffset = std::nullopt});
}

std::optional<RGBAImage> IconFile::decodeBitmapFile(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') {
        return std::nullopt;
    }
    const std::uint32_t pixelOffset = le32(bytes.data() + 10);
    if (pixelOffset < 14) {
        return std::nullopt;
    }
    return decodeBitmap({.data = bytes.subspan(14), .icon = false, .pixelOffset = pixelOffset - 14});
}

std::vector<std::uint8_t> IconFile::write(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> out;
    out.reserve(22 + png.size());
    const auto put16 = [&](std::uint16_t value) {
        out.push_back(value & 0xFF);
        out.push_back(value >> 8);
    };
    const auto put32 = [&](std::uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    put16(0); // reserved
    put16(1); // icon
    put16(1); // one image
    out.push_back(static_cast<std::uint8_t>(width % 256));
    out.push_back(static_cast<std::uint8_t>(height % 256));
    out.push_back(0); // no palette
    out.push_back(0); // reserved
    put16(1);         // colour planes
    put16(32);        // bits per pixel
    put32(static_cast<std::uint32_t>(png.size()));
    put32(22);
    out.insert(out.end(), png.begin(), png.end());
    return out;
}

} // namespace quorvel
