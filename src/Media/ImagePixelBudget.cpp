#include "Media/ImagePixelBudget.h"

#include <algorithm>
#include <cstring>

#include "Platform/ByteOrder.h"

namespace quorvel {

namespace {

using Declared = ImagePixelBudget::Declared;
using Bytes = std::span<const std::uint8_t>;

bool startsWith(Bytes bytes, std::size_t at, const char *text)
{
    const std::size_t count = std::strlen(text);
    return at <= bytes.size() && bytes.size() - at >= count && std::memcmp(bytes.data() + at, text, count) == 0;
}

// The first chunk states the size; an animation control before the image data states the frames.
std::optional<Declared> png(Bytes bytes)
{
    if (bytes.size() < 24 || !startsWith(bytes, 12, "IHDR") || readBigEndian32(bytes.data() + 8) < 8) {
        return std::nullopt;
    }
    Declared declared{readBigEndian32(bytes.data() + 16), readBigEndian32(bytes.data() + 20), 1};
    std::uint64_t at = 8;
    while (at <= bytes.size() && bytes.size() - at >= 12) {
        const std::uint32_t length = readBigEndian32(bytes.data() + at);
        const std::uint8_t *type = bytes.data() + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            break;
        }
        if (std::memcmp(type, "acTL", 4) == 0 && length >= 8 && bytes.size() - at - 8 >= 8) {
            declared.frames = std::max<std::uint32_t>(1, readBigEndian32(bytes.data() + at + 8));
            break;
        }
        at += 12 + std::uint64_t(length);
    }
    return declared;
}

// The logical screen, grown to every frame's extent (decoders draw a frame that reaches past the screen whole),
// and the frames counted by walking the blocks up to the trailer.
std::optional<Declared> gif(Bytes bytes)
{
    if (bytes.size() < 13) {
        return std::nullopt;
    }
    Declared declared{readLittleEndian16(bytes.data() + 6), readLittleEndian16(bytes.data() + 8), 0};
    const auto tableSize = [](std::uint8_t flags) {
        return (flags & 0x80) ? std::size_t(3) << ((flags & 7) + 1) : std::size_t(0);
    };
    std::size_t at = 13 + tableSize(bytes[10]);
    const auto skipSubBlocks = [&] {
        while (at < bytes.size() && bytes[at] != 0) {
            at += std::size_t(bytes[at]) + 1;
        }
        ++at;
    };
    while (at < bytes.size()) {
        const std::uint8_t introducer = bytes[at];
        if (introducer == 0x21 && at + 1 < bytes.size()) {
            at += 2;
            skipSubBlocks();
        } else if (introducer == 0x2C && at + 10 <= bytes.size()) {
            const std::uint8_t *descriptor = bytes.data() + at + 1;
            declared.width = std::max<std::uint64_t>(declared.width, std::uint64_t(readLittleEndian16(descriptor)) +
                                                                         readLittleEndian16(descriptor + 4));
            declared.height =
                std::max<std::uint64_t>(declared.height, std::uint64_t(readLittleEndian16(descriptor + 2)) +
                                                             readLittleEndian16(descriptor + 6));
            ++declared.frames;
            at += 10 + tableSize(bytes[at + 9]) + 1; // the descriptor, a local table, the code size
            skipSubBlocks();
        } else if (introducer == 0x3B) {
            break; // the trailer
        } else {
            ++at; // damage, which some decoders pass over to the next block
        }
    }
    declared.frames = std::max<std::uint64_t>(1, declared.frames); // the screen is drawn even with no frame
    return declared;
}

bool isStartOfFrame(std::uint8_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The first start-of-frame segment, found as a decoder finds it: from marker to marker, past stray bytes.
std::optional<Declared> jpeg(Bytes bytes)
{
    std::size_t at = 2;
    while (at < bytes.size()) {
        if (bytes[at] != 0xFF) {
            ++at;
            continue;
        }
        while (at < bytes.size() && bytes[at] == 0xFF) {
            ++at;
        }
        if (at >= bytes.size()) {
            break;
        }
        const std::uint8_t marker = bytes[at++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue; // no segment follows
        }
        if (marker == 0xD9 || marker == 0xDA || bytes.size() - at < 2) {
            break; // the image ends, or its data begins, before any frame
        }
        const std::uint16_t length = readBigEndian16(bytes.data() + at);
        if (isStartOfFrame(marker)) {
            if (length < 7 || bytes.size() - at < 7) {
                break;
            }
            return Declared{readBigEndian16(bytes.data() + at + 5), readBigEndian16(bytes.data() + at + 3), 1};
        }
        if (length < 2) {
            break;
        }
        at += length;
    }
    return std::nullopt;
}

std::uint32_t readLittleEndian24(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
}

// The frames of an animated WebP, counted as its demuxer counts them: a frame's chunk size only bounds the frame,
// whose image chunks are read one after another, and the next chunk starts where they end.
std::uint64_t webPFrameCount(Bytes bytes)
{
    std::uint64_t frames = 0;
    std::uint64_t at = 12;
    const auto chunkAt = [&](std::uint64_t offset, std::uint32_t &size) {
        if (offset > bytes.size() || bytes.size() - offset < 8) {
            return false;
        }
        size = readLittleEndian32(bytes.data() + offset + 4);
        return true;
    };
    std::uint32_t size = 0;
    while (chunkAt(at, size)) {
        const std::uint64_t padded = std::uint64_t(size) + (size & 1);
        if (std::memcmp(bytes.data() + at, "ANMF", 4) != 0) {
            at += 8 + padded;
            continue;
        }
        ++frames;
        at += 8 + 16; // the frame's header: its place, size, duration and flags
        bool image = false;
        while (chunkAt(at, size)) {
            const std::uint8_t *type = bytes.data() + at;
            const bool isImage = std::memcmp(type, "VP8 ", 4) == 0 || std::memcmp(type, "VP8L", 4) == 0;
            if ((!isImage && std::memcmp(type, "ALPH", 4) != 0) || (isImage && image)) {
                break;
            }
            image = image || isImage;
            at += 8 + std::uint64_t(size) + (size & 1);
        }
    }
    return frames;
}

// The first chunk states the size of a still image, or the canvas of an extended one, whose frames are counted.
std::optional<Declared> webP(Bytes bytes)
{
    constexpr std::size_t first = 12;
    if (bytes.size() < first + 8) {
        return std::nullopt;
    }
    const std::uint8_t *payload = bytes.data() + first + 8;
    const std::size_t available = bytes.size() - first - 8;
    if (startsWith(bytes, first, "VP8 ")) {
        if (available < 10 || payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) {
            return std::nullopt;
        }
        return Declared{std::uint64_t(readLittleEndian16(payload + 6) & 0x3FFF),
                        std::uint64_t(readLittleEndian16(payload + 8) & 0x3FFF), 1};
    }
    if (startsWith(bytes, first, "VP8L")) {
        if (available < 5 || payload[0] != 0x2F) {
            return std::nullopt;
        }
        const std::uint32_t bits = readLittleEndian32(payload + 1);
        return Declared{std::uint64_t(bits & 0x3FFF) + 1, std::uint64_t((bits >> 14) & 0x3FFF) + 1, 1};
    }
    if (!startsWith(bytes, first, "VP8X") || available < 10) {
        return std::nullopt;
    }
    Declared declared{std::uint64_t(readLittleEndian24(payload + 4)) + 1,
                      std::uint64_t(readLittleEndian24(payload + 7)) + 1, 1};
    if (payload[0] & 0x02) {
        declared.frames = std::max<std::uint64_t>(1, webPFrameCount(bytes));
    }
    return declared;
}

} // namespace

std::optional<ImagePixelBudget::Declared> ImagePixelBudget::declared(std::span<const std::uint8_t> bytes)
{
    static constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), pngSignature, 8) == 0) {
        return png(bytes);
    }
    if (startsWith(bytes, 0, "GIF")) { // some decoders read any version
        return gif(bytes);
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) { // decoders pass stray bytes to the next marker
        return jpeg(bytes);
    }
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) {
        return webP(bytes);
    }
    return std::nullopt;
}

bool ImagePixelBudget::Tally::add(std::uint64_t width, std::uint64_t height, std::uint64_t count)
{
    if (width == 0 || height == 0 || width > maximumFramePixels || height > maximumFramePixels) {
        return false;
    }
    const std::uint64_t frame = width * height; // both at most 2^28: no overflow
    if (frame > maximumFramePixels || count > m_frameLimit - m_frames ||
        count > (maximumTotalPixels - m_total) / frame) {
        return false;
    }
    m_total += frame * count;
    m_frames += count;
    return true;
}

bool ImagePixelBudget::fits(const Declared &declared, std::uint64_t frameLimit)
{
    return Tally(frameLimit).add(declared.width, declared.height, declared.frames);
}

} // namespace quorvel
