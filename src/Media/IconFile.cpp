/*
 * Reads icon directories and uncompressed bitmaps into RGBA pixels, and writes an icon holding one
 * PNG. Both bitmap entry points describe their input as a BitmapLayout and hand it to
 * decodeBitmap, which reads the header, then the colours, then checks that the stored rows fit the
 * data before it allocates the image. An icon's transparency mask is applied last, because it
 * depends on whether the decoded pixels had any alpha. Sizes and offsets come from the input, so
 * each is compared with the bytes present before it is used, and malformed input gives an empty
 * result instead of an exception.
 */
#include "Media/IconFile.h"

#include <bit>
#include <cstring>

#include "Platform/ByteOrder.h"

namespace quorvel {

namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// One colour channel of a packed pixel, scaled to 8 bits.
struct Channel
{
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t maximum = 0;

    explicit Channel(std::uint32_t value = 0)
        : mask(value)
    {
        // A zero mask means the channel is absent. It must skip this step: countr_zero would give
        // 32, and shifting a 32-bit value by 32 is undefined.
        if (mask != 0) {
            shift = std::countr_zero(mask);
            // The mask 0x03E0, for example, gives a shift of 5 and a maximum of 31.
            maximum = mask >> shift;
        }
    }

    std::uint8_t operator()(std::uint32_t pixel) const
    {
        // An absent channel reads as 0, and the division below is never reached with a zero
        // divisor.
        if (maximum == 0) {
            return 0;
        }
        // 64 bits wide, so that multiplying by 255 cannot overflow even when the mask covers all
        // 32 bits.
        const std::uint64_t value = (pixel & mask) >> shift;
        // The value holds no bits outside the maximum, so the result stays within 0 to 255. A
        // five-bit 16 becomes 16 * 255 / 31 = 131, and 31 becomes 255.
        return static_cast<std::uint8_t>(value * 255 / maximum);
    }
};

// Captures how an icon's bitmap differs from a .bmp file's, so that one decoder serves both.
struct BitmapLayout
{
    std::span<const std::uint8_t> data; // from the info header to the end of the data
    bool icon = false;
    // Counted from the start of data, not from the start of the file.
    std::optional<std::uint64_t> pixelOffset; // files say where the pixels start; icons put them after the colours
};

// What the info header says of the pixels, once it is known to describe a bitmap we read.
struct BitmapHeader
{
    std::uint32_t headerSize = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0; // of the colour image (an icon's height counts its mask too)
    bool topDown = false;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

// Accepts only headers the rest of the decoder can handle, so later steps rely on its limits
// without testing them again. The fields it reads lie within the first 40 bytes, which the first
// size check covers.
std::optional<BitmapHeader> readBitmapHeader(const BitmapLayout &layout)
{
    const auto data = layout.data;
    if (data.size() < 40) {
        return std::nullopt;
    }
    BitmapHeader header;
    header.headerSize = readLittleEndian32(data.data());
    // A header may be longer than 40 bytes but must lie inside the data; readBitmapColours reads
    // masks from the longer ones without another bounds check.
    if (header.headerSize < 40 || header.headerSize > data.size()) {
        return std::nullopt;
    }
    const auto width = static_cast<std::int32_t>(readLittleEndian32(data.data() + 4));
    const auto rawHeight = static_cast<std::int32_t>(readLittleEndian32(data.data() + 8));
    header.bitCount = readLittleEndian16(data.data() + 14);
    header.compression = readLittleEndian32(data.data() + 16);
    header.coloursUsed = readLittleEndian32(data.data() + 32);

    // INT32_MIN has no positive counterpart, so negating it for a top-down bitmap would overflow.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) {
        return std::nullopt;
    }
    header.topDown = rawHeight < 0;
    if (layout.icon && header.topDown) {
        return std::nullopt;
    }
    header.width = static_cast<std::uint32_t>(width);
    header.rows = static_cast<std::uint32_t>(header.topDown ? -rawHeight : rawHeight);
    // A stored height of 64 means 32 rows of colour and 32 of mask. A height of 1 becomes 0 and is
    // refused just below.
    if (layout.icon) {
        header.rows /= 2;
    }
    // With both sides at most 16384, the bit offsets in decodeRows fit 32 bits and the RGBA buffer
    // is at most 1 GiB.
    if (header.rows == 0 || header.width > IconFile::maximumBitmapSide || header.rows > IconFile::maximumBitmapSide) {
        return std::nullopt;
    }
    // Compression 3 means that channel masks are given, which applies to 16 and 32 bits alone.
    // Other compressed forms are refused, so every row has the same stored length.
    switch (header.bitCount) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (header.compression != 0) {
                return std::nullopt;
            }
            break;
        case 16:
        case 32:
            if (header.compression != 0 && header.compression != 3) {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
    }
    return header;
}

// How stored pixel values become colours: channel masks for 16 and 32 bits, a palette up to 8 bits.
struct BitmapColours
{
    Channel red, green, blue, alpha;
    std::vector<std::uint32_t> palette;
    std::uint64_t end = 0; // where the masks and the palette that follow the info header end
};

// Collects the masks and the palette in the order they are stored, moving `end` past each. For an
// icon, the final `end` is where the pixels start.
std::optional<BitmapColours> readBitmapColours(const BitmapHeader &header, std::span<const std::uint8_t> data)
{
    BitmapColours colours;
    colours.end = header.headerSize;
    // Layouts used when no masks are given: five bits per channel at 16 bits, and eight bits per
    // channel with alpha on top at 32 bits.
    if (header.bitCount == 16) {
        colours.red = Channel(0x7C00), colours.green = Channel(0x03E0), colours.blue = Channel(0x001F);
    } else if (header.bitCount == 32) {
        colours.red = Channel(0x00FF0000), colours.green = Channel(0x0000FF00), colours.blue = Channel(0x000000FF),
        colours.alpha = Channel(0xFF000000);
    }
    if (header.compression == 3) {
        const std::uint8_t *masks = nullptr;
        // A header of 52 bytes or more contains the masks itself, so `end` stays put. After a
        // 40-byte header they take 12 bytes of their own and `end` moves from 40 to 52.
        if (header.headerSize >= 52) {
            masks = data.data() + 40;
        } else if (colours.end + 12 <= data.size()) {
            masks = data.data() + colours.end;
            colours.end += 12;
        } else {
            return std::nullopt;
        }
        colours.red = Channel(readLittleEndian32(masks)), colours.green = Channel(readLittleEndian32(masks + 4)),
        colours.blue = Channel(readLittleEndian32(masks + 8));
        // Replaces the default alpha mask as well. Without a stored alpha mask the channel is
        // absent, and decodeRows leaves the pixels opaque.
        colours.alpha = Channel(header.headerSize >= 56 ? readLittleEndian32(data.data() + 52) : 0);
    }
    if (header.bitCount <= 8) {
        // Zero colours used stands for a full palette: 16 entries at 4 bits.
        const std::uint32_t count = header.coloursUsed != 0 ? header.coloursUsed : (1u << header.bitCount);
        // The count is limited before it sizes the palette, and the sum is done in 64 bits so that
        // it cannot wrap.
        if (count > 256 || colours.end + 4ull * count > data.size()) {
            return std::nullopt;
        }
        colours.palette.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            colours.palette[i] = readLittleEndian32(data.data() + colours.end + 4ull * i);
        }
        colours.end += 4ull * count;
    }
    return colours;
}

// Fills the image from the stored rows (bottom-up unless the header says otherwise). Returns whether any 32-bit
// pixel has an alpha other than zero.
bool decodeRows(const BitmapHeader &header, const BitmapColours &colours, const std::uint8_t *pixels,
                std::uint64_t stride, RGBAImage &image)
{
    const std::uint16_t bitCount = header.bitCount;
    bool anyAlpha = false;
    for (std::uint32_t y = 0; y < header.rows; ++y) {
        // In a bottom-up bitmap of three rows, output row 0 comes from stored row 2.
        const std::uint32_t sourceRow = header.topDown ? y : header.rows - 1 - y;
        const std::uint8_t *row = pixels + stride * sourceRow;
        std::uint8_t *out = image.pixels.data() + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x, out += 4) {
            std::uint8_t r = 0, g = 0, b = 0, a = 255;
            if (bitCount <= 8) {
                // Pixels are packed from the high bits down. At 4 bits, x = 3 has bit offset 12:
                // byte 1, shifted by 8 - 4 - 4 = 0, which is the low half of that byte.
                const std::uint32_t bitOffset = x * bitCount;
                const std::uint32_t value =
                    (row[bitOffset / 8] >> (8 - bitCount - bitOffset % 8)) & ((1u << bitCount) - 1);
                // A palette may hold fewer entries than the bit count can address; an index past
                // its end becomes black.
                const std::uint32_t colour = value < colours.palette.size() ? colours.palette[value] : 0;
                // Palette entries are stored blue, green, red, so blue ends up in the lowest byte.
                // The fourth byte is ignored and the pixel stays opaque.
                b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = (colour >> 16) & 0xFF;
            } else if (bitCount == 24) {
                b = row[x * 3], g = row[x * 3 + 1], r = row[x * 3 + 2];
            } else if (bitCount == 16) {
                const std::uint32_t pixel = readLittleEndian16(row + x * 2);
                r = colours.red(pixel), g = colours.green(pixel), b = colours.blue(pixel);
            } else {
                const std::uint32_t pixel = readLittleEndian32(row + x * 4);
                r = colours.red(pixel), g = colours.green(pixel), b = colours.blue(pixel);
                if (colours.alpha.mask != 0) {
                    a = colours.alpha(pixel);
                    // One pixel with alpha is enough for decodeBitmap to believe the whole alpha
                    // channel.
                    anyAlpha = anyAlpha || a != 0;
                }
            }
            out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        }
    }
    return anyAlpha;
}

// An icon's 1-bit transparency mask, stored bottom-up after the colours: a set bit makes the pixel transparent.
void applyTransparencyMask(const std::uint8_t *mask, std::uint64_t maskStride, RGBAImage &image)
{
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // The mask is read bottom-up whatever the colours do; readBitmapHeader refuses top-down
        // icons, so the two always agree.
        const std::uint8_t *maskRow = mask + maskStride * (image.height - 1 - y);
        std::uint8_t *out = image.pixels.data() + std::size_t(y) * image.width * 4;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
            if ((maskRow[x / 8] >> (7 - x % 8)) & 1) {
                out[x * 4 + 3] = 0;
            }
        }
    }
}

std::optional<RGBAImage> decodeBitmap(const BitmapLayout &layout)
{
    const auto data = layout.data;
    const std::optional<BitmapHeader> header = readBitmapHeader(layout);
    if (!header) {
        return std::nullopt;
    }
    const std::optional<BitmapColours> colours = readBitmapColours(*header, data);
    if (!colours) {
        return std::nullopt;
    }
    const std::uint32_t rows = header->rows;
    const std::uint64_t pixelStart = layout.pixelOffset.value_or(colours->end);
    // Stored rows are padded to a multiple of four bytes. Five pixels at 24 bits take 15 bytes,
    // and (120 + 31) / 32 * 4 gives 16.
    const std::uint64_t stride = ((std::uint64_t(header->width) * header->bitCount + 31) / 32) * 4;
    // The start is tested first, so the subtraction cannot wrap below zero.
    if (pixelStart > data.size() || stride * rows > data.size() - pixelStart) {
        return std::nullopt;
    }
    const std::uint64_t maskStart = pixelStart + stride * rows;
    const std::uint64_t maskStride = ((std::uint64_t(header->width) + 31) / 32) * 4;
    // A missing or cut-off mask is no failure; the image is then decoded without it.
    const bool hasMask = layout.icon && maskStart <= data.size() && maskStride * rows <= data.size() - maskStart;

    RGBAImage image;
    image.width = header->width;
    image.height = rows;
    image.pixels.resize(std::size_t(image.width) * rows * 4);
    const bool anyAlpha = decodeRows(*header, *colours, data.data() + pixelStart, stride, image);
    const bool hasAlpha = header->bitCount == 32 && colours->alpha.mask != 0;
    // 32-bit pixels whose alpha is zero everywhere carry no alpha at all: they are opaque.
    if (hasAlpha && !anyAlpha) {
        for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
            image.pixels[i] = 255;
        }
    }
    // The transparency mask applies where the colours have no alpha of their own.
    if (hasMask && !(header->bitCount == 32 && anyAlpha)) {
        applyTransparencyMask(data.data() + maskStart, maskStride, image);
    }
    return image;
}

} // namespace

// Only a malformed directory makes the whole result empty. The images returned are views into
// `bytes`, which must outlive them.
std::optional<std::vector<IconFile::Image>> IconFile::images(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 6 || readLittleEndian16(bytes.data()) != 0 || readLittleEndian16(bytes.data() + 2) != 1) {
        return std::nullopt;
    }
    const std::uint16_t count = readLittleEndian16(bytes.data() + 4);
    // The directory itself must be complete: three images need 6 + 3 * 16 = 54 bytes.
    if (count == 0 || 6 + 16ull * count > bytes.size()) {
        return std::nullopt;
    }
    std::vector<Image> images;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t *entry = bytes.data() + 6 + 16 * i;
        const std::uint64_t size = readLittleEndian32(entry + 8);
        const std::uint64_t offset = readLittleEndian32(entry + 12);
        // One entry pointing outside the file does not spoil the others.
        if (size == 0 || offset > bytes.size() || size > bytes.size() - offset) {
            continue;
        }
        Image image;
        image.data = bytes.subspan(offset, size);
        const auto *data = image.data.data();
        // 24 bytes reach exactly to the end of the height: 8 of signature, 8 of chunk length and
        // name, then two 4-byte sizes.
        if (size >= 24 && std::memcmp(data, pngSignature, 8) == 0) {
            image.isPNG = true;
            if (std::memcmp(data + 12, "IHDR", 4) == 0) {
                image.width = readBigEndian32(data + 16);
                image.height = readBigEndian32(data + 20);
            }
        } else if (size >= 40 && readLittleEndian32(data) >= 40) {
            const auto width = static_cast<std::int32_t>(readLittleEndian32(data + 4));
            const auto height = static_cast<std::int32_t>(readLittleEndian32(data + 8));
            // The height counts the mask too, so at least 2 is needed for one row of colour.
            if (width > 0 && height >= 2) {
                image.width = static_cast<std::uint32_t>(width);
                image.height = static_cast<std::uint32_t>(height / 2);
            }
        }
        // An image of unknown size is still listed; callers have to test width and height before
        // using them.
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
    // The 14-byte file header and the smallest info header must both be there.
    if (bytes.size() < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') {
        return std::nullopt;
    }
    const std::uint32_t pixelOffset = readLittleEndian32(bytes.data() + 10);
    // A smaller offset would point into the file header and wrap around in the subtraction below.
    if (pixelOffset < 14) {
        return std::nullopt;
    }
    // The file header is cut off, so the offset moves with it: the usual 54 becomes 40.
    return decodeBitmap({.data = bytes.subspan(14), .icon = false, .pixelOffset = pixelOffset - 14});
}

// Neither the PNG nor the size is checked here. Width and height must be between 1 and 256, as the
// directory has one byte for each.
std::vector<std::uint8_t> IconFile::write(std::span<const std::uint8_t> png, std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> out;
    out.reserve(22 + png.size());
    // Writing byte by byte gives little-endian output whatever the machine's own byte order.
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
    // 256 becomes 0, which icon readers take as 256.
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
