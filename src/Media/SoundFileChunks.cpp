/*
 * Decides how many leading bytes of a sound file can be passed on before some chunk claims more
 * than the file holds. The first bytes select a layout that records where chunks start, how wide
 * their fields are and how their sizes count, so one loop can walk all the families. The loop hops
 * from header to header without looking into bodies, apart from the "ds64" chunk, whose size it
 * carries forward to the data chunk. Bytes that match no layout are passed in full.
 */
#include "Media/SoundFileChunks.h"

#include <cstring>
#include <optional>

#include "Platform/ByteOrder.h"

namespace quorvel {

namespace {

constexpr std::uint8_t wave64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                         0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::uint8_t wave64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                         0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr std::uint8_t wave64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                         0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// How one family of files lays out its chunks: an identifier, then a size, then the chunk's body.
struct Layout
{
    // Offset of the first chunk header, just past the file's own header.
    std::uint64_t firstChunk = 0;
    std::size_t identifierLength = 4;
    std::size_t sizeLength = 4;
    bool bigEndian = false;
    bool sizeCountsHeader = false; // Wave64: the size includes the identifier and the size
    // Chunk starts are rounded up to a multiple of this, counted from the start of the file. It is
    // used as a divisor, so 1 means no padding and 0 is not allowed.
    std::uint64_t alignment = 2;
    // Must point to at least identifierLength bytes that outlive the layout, hence the static
    // arrays.
    const std::uint8_t *dataIdentifier = nullptr;
    bool wave = false; // RIFF WAVE rules for the data chunk's size
    bool rf64 = false; // the data chunk's size may be in the "ds64" chunk
    bool caf = false;  // a data chunk of size -1 runs to the end
};

std::optional<Layout> layoutOf(std::span<const std::uint8_t> bytes)
{
    // The length is tested before the comparison, so a short or empty input is simply no match.
    const auto is = [&](std::size_t at, const char *text) {
        const std::size_t count = std::strlen(text);
        return bytes.size() >= at + count && std::memcmp(bytes.data() + at, text, count) == 0;
    };
    static constexpr std::uint8_t waveData[4] = {'d', 'a', 't', 'a'};
    static constexpr std::uint8_t aiffData[4] = {'S', 'S', 'N', 'D'};
    if (is(8, "WAVE") && (is(0, "RIFF") || is(0, "RIFX") || is(0, "RF64") || is(0, "BW64"))) {
        return Layout{.firstChunk = 12,
                      .bigEndian = is(0, "RIFX"),
                      .dataIdentifier = waveData,
                      .wave = true,
                      .rf64 = is(0, "RF64") || is(0, "BW64")};
    }
    // The 40 bytes are a 16-byte identifier, an 8-byte size and a 16-byte form identifier at 24.
    // The size in between is not examined.
    if (bytes.size() >= 40 && std::memcmp(bytes.data(), wave64Riff, 16) == 0 &&
        std::memcmp(bytes.data() + 24, wave64Wave, 16) == 0) {
        return Layout{.firstChunk = 40,
                      .identifierLength = 16,
                      .sizeLength = 8,
                      .sizeCountsHeader = true,
                      .alignment = 8,
                      .dataIdentifier = wave64Data};
    }
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) {
        return Layout{.firstChunk = 12, .bigEndian = true, .dataIdentifier = aiffData};
    }
    if (is(0, "caff")) {
        return Layout{.firstChunk = 8,
                      .sizeLength = 8,
                      .bigEndian = true,
                      .alignment = 1,
                      .dataIdentifier = waveData,
                      .caf = true};
    }
    return std::nullopt;
}

} // namespace

std::size_t SoundFileChunks::trustedLength(std::span<const std::uint8_t> bytes)
{
    const auto layout = layoutOf(bytes);
    if (!layout) {
        return bytes.size();
    }
    const std::uint64_t length = bytes.size();
    const std::uint64_t headerLength = layout->identifierLength + layout->sizeLength;
    std::optional<std::uint64_t> rf64DataSize;
    std::uint64_t offset = layout->firstChunk;
    // Padding can carry offset past the end: an odd chunk ending at 45 in a 45-byte file gives 46.
    // Testing offset first keeps the unsigned subtraction from wrapping.
    while (offset <= length && length - offset >= headerLength) {
        const std::uint8_t *header = bytes.data() + offset;
        const std::uint8_t *sizeField = header + layout->identifierLength;
        std::uint64_t size = 0;
        if (layout->sizeLength == 8) {
            size = layout->bigEndian ? readBigEndian64(sizeField) : readLittleEndian64(sizeField);
        } else {
            size = layout->bigEndian ? readBigEndian32(sizeField) : readLittleEndian32(sizeField);
        }
        const bool isData = std::memcmp(header, layout->dataIdentifier, layout->identifierLength) == 0;
        if (isData) {
            // The sizes that mean "to the end of the file": nothing after the data is read.
            if (layout->caf && size == UINT64_MAX) {
                return bytes.size();
            }
            if (layout->rf64) {
                // The "ds64" chunk counts only if it was met before the data chunk.
                if (!rf64DataSize) {
                    return bytes.size();
                }
                size = *rf64DataSize; // the demuxer takes the "ds64" chunk's size, whatever this one says
            } else if (layout->wave && (size == 0 || size == 0xFFFFFFFF)) {
                return bytes.size();
            }
        }
        // From here on size means the body alone. A stated 24 is an empty Wave64 body, and
        // anything less would wrap below zero.
        if (layout->sizeCountsHeader) {
            if (size < headerLength) {
                return bytes.size(); // damage the demuxer refuses by itself
            }
            size -= headerLength;
        }
        // Comparing with the remaining room, rather than adding size to offset, cannot overflow
        // even for a huge 64-bit size.
        const std::uint64_t room = length - offset - headerLength;
        if (size > room) {
            return isData ? bytes.size() : static_cast<std::size_t>(offset);
        }
        // The body is known to fit by now, so 16 stated bytes guarantee that bytes 8 to 15 can be
        // read.
        if (layout->rf64 && std::memcmp(header, "ds64", 4) == 0 && size >= 16) {
            rf64DataSize = readLittleEndian64(header + headerLength + 8);
        }
        const std::uint64_t end = offset + headerLength + size;
        // With alignment 2, an end of 45 gets 1 byte of padding and an end of 46 gets 0; the outer
        // remainder turns a full step into none.
        const std::uint64_t padding = (layout->alignment - end % layout->alignment) % layout->alignment;
        offset = end + padding;
    }
    return bytes.size();
}

} // namespace quorvel
