/*
 * Takes PNG files apart into chunks and puts chunks together again, leaving compression and pixels
 * to an ordinary codec. For reading, chunks splits the bytes, parse groups them into frames, and
 * decode wraps each frame as a small PNG, passes it to the caller's decoder and draws the result
 * on one canvas for the sink. For writing, encode moves the image data of finished PNGs into
 * animation chunks without decoding it. Parsed data are views into the caller's bytes, which must
 * stay alive and unchanged meanwhile.
 */
#include "Media/AnimatedPNG.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "Platform/ByteOrder.h"

namespace quorvel {

namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Animations with a larger canvas are refused: the canvas alone would take a quarter of a gigabyte.
constexpr std::uint64_t maximumCanvasPixels = std::uint64_t(1) << 26;

const std::array<std::uint32_t, 256> &crcTable()
{
    // Built on the first call and shared from then on; the language makes this initialization
    // happen once even with several threads.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            // One step for each bit, lowest first. Entry 128 shifts down to 1 in seven steps, and
            // the eighth turns it into 0xEDB88320.
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Runs over both parts as if they were joined. The register starts with all bits set and is
// inverted at the end, so empty input gives 0.
std::uint32_t crc(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {})
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (const auto part : {a, b}) {
        for (const std::uint8_t byte : part) {
            c = crcTable()[(c ^ byte) & 0xFF] ^ (c >> 8);
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// Both members point into the bytes that were split; nothing is copied.
struct Chunk
{
    std::string_view type;
    std::span<const std::uint8_t> data;
};

// The chunks of a PNG in order, up to IEND or the first chunk that does not fit; nothing without a signature.
std::optional<std::vector<Chunk>> chunks(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 8 || std::memcmp(bytes.data(), signature.data(), 8) != 0) {
        return std::nullopt;
    }
    std::vector<Chunk> result;
    std::size_t offset = 8;
    // Twelve bytes are the least a chunk takes: length, type and checksum, four each. The
    // condition also keeps the subtraction below from wrapping.
    while (offset + 12 <= bytes.size()) {
        const std::uint32_t length = readBigEndian32(bytes.data() + offset);
        // The length comes from the file, so it is compared with the room left instead of being
        // added to the offset first.
        if (length > bytes.size() - offset - 12) {
            break;
        }
        Chunk chunk{std::string_view(reinterpret_cast<const char *>(bytes.data()) + offset + 4, 4),
                    bytes.subspan(offset + 8, length)};
        result.push_back(chunk);
        // A header chunk at offset 8 with 13 bytes of data has its type at 12 and its data at 16,
        // and the next chunk starts at 33.
        offset += 12 + std::size_t(length);
        if (chunk.type == "IEND") {
            break;
        }
    }
    // A file cut short still gives the chunks before the cut, so callers check for those they
    // need.
    return result;
}

void appendBE32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Writes prefix and data as the body of one chunk, which lets encode put a sequence number before
// image data without copying them together first. Neither span may point into out, as the inserts
// can move its memory.
void appendChunk(std::vector<std::uint8_t> &out, std::string_view type, std::span<const std::uint8_t> prefix,
                 std::span<const std::uint8_t> data = {})
{
    appendBE32(out, static_cast<std::uint32_t>(prefix.size() + data.size()));
    // An index and not a pointer, because out may reallocate while it grows. The checksum covers
    // the type and the body but not the length, so it starts here.
    const std::size_t typeStart = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), prefix.begin(), prefix.end());
    out.insert(out.end(), data.begin(), data.end());
    appendBE32(out, crc(std::span<const std::uint8_t>(out).subspan(typeStart)));
}

// One frame's place, timing and drawing rules. In decode, dispose 1 clears the frame's area
// afterwards and 2 restores what was there; blend 0 replaces pixels and other values draw over
// them. A frame's data may be spread over several chunks, hence the list.
struct FrameControl
{
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    AnimatedPNG::Delay delay;
    std::uint8_t dispose = 0, blend = 0;
    std::vector<std::span<const std::uint8_t>> data; // image data streams (fdAT without their sequence numbers)
};

// The header, chunks and frame data are views, so a Parsed must not outlive the bytes given to
// parse.
struct Parsed
{
    AnimatedPNG::Animation animation;
    std::span<const std::uint8_t> header; // IHDR data
    std::vector<Chunk> beforeData;        // chunks a frame decoder needs (palette, transparency, colour)
    std::vector<FrameControl> frames;
};

// Groups the chunks into frames in one pass. Nothing comes back unless the file starts with a
// 13-byte header and its animation chunks agree with each other; the frames' rectangles are left
// for decode to check.
std::optional<Parsed> parse(std::span<const std::uint8_t> bytes)
{
    const auto list = chunks(bytes);
    if (!list || list->empty() || (*list)[0].type != "IHDR" || (*list)[0].data.size() != 13) {
        return std::nullopt;
    }
    Parsed parsed;
    parsed.header = (*list)[0].data;
    parsed.animation.width = readBigEndian32(parsed.header.data());
    parsed.animation.height = readBigEndian32(parsed.header.data() + 4);
    bool sawActl = false;
    bool sawData = false;
    FrameControl *current = nullptr;
    for (std::size_t i = 1; i < list->size(); ++i) {
        const Chunk &chunk = (*list)[i];
        if (chunk.type == "acTL") {
            // The animation control has to come before the image data.
            if (sawData || chunk.data.size() != 8) {
                return std::nullopt;
            }
            sawActl = true;
            parsed.animation.frameCount = readBigEndian32(chunk.data.data());
            parsed.animation.plays = readBigEndian32(chunk.data.data() + 4);
        } else if (chunk.type == "fcTL") {
            if (chunk.data.size() != 26) {
                return std::nullopt;
            }
            // Bytes 0 to 3 hold the sequence number, which is passed over, so the fields start at
            // 4.
            const auto *d = chunk.data.data();
            FrameControl frame;
            frame.width = readBigEndian32(d + 4);
            frame.height = readBigEndian32(d + 8);
            frame.x = readBigEndian32(d + 12);
            frame.y = readBigEndian32(d + 16);
            frame.delay = {readBigEndian16(d + 20), readBigEndian16(d + 22)};
            frame.dispose = d[24], frame.blend = d[25];
            parsed.frames.push_back(frame);
            // Set again after each push_back, which may move the frames and leave the old pointer
            // dangling.
            current = &parsed.frames.back();
        } else if (chunk.type == "IDAT") {
            sawData = true;
            // Image data before any frame control is the default image, not part of the animation.
            if (current && parsed.frames.size() == 1) {
                current->data.push_back(chunk.data);
            }
        } else if (chunk.type == "fdAT") {
            if (!current || chunk.data.size() < 4) {
                return std::nullopt;
            }
            // The first four bytes are the sequence number; the rest is the same kind of data as
            // in IDAT.
            current->data.push_back(chunk.data.subspan(4));
        } else if (!sawData &&
                   (chunk.type == "PLTE" || chunk.type == "tRNS" || chunk.type == "gAMA" || chunk.type == "cHRM" ||
                    chunk.type == "sRGB" || chunk.type == "iCCP" || chunk.type == "sBIT")) {
            parsed.beforeData.push_back(chunk);
        }
    }
    // A file that announces three frames but holds two frame controls is refused here. The
    // announced count is only compared, never used to reserve memory.
    if (!sawActl || parsed.animation.frameCount == 0 || parsed.frames.size() != parsed.animation.frameCount) {
        return std::nullopt;
    }
    return parsed;
}

} // namespace

// Goes through all the chunks but decodes no pixels, so decode can still fail on a file that has
// an animation here.
std::optional<AnimatedPNG::Animation> AnimatedPNG::animation(std::span<const std::uint8_t> bytes)
{
    const auto parsed = parse(bytes);
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->animation;
}

// Frames go to the sink as they are finished, so it may have received some before false is
// returned. The decoder must give four bytes a pixel, alpha last, with no padding between rows.
bool AnimatedPNG::decode(std::span<const std::uint8_t> bytes, const DecodePNG &decodePNG, const FrameSink &sink)
{
    const auto parsed = parse(bytes);
    if (!parsed) {
        return false;
    }
    const std::uint32_t width = parsed->animation.width;
    const std::uint32_t height = parsed->animation.height;
    // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32. A canvas of 8192 by 8192 is
    // exactly the limit and passes.
    if (width == 0 || height == 0 || std::uint64_t(width) * height > maximumCanvasPixels) {
        return false;
    }
    // Allocated once the first frame has decoded, so that a header alone cannot claim the memory.
    RGBAImage canvas{width, height, {}};
    std::vector<std::uint8_t> saved;
    for (std::size_t index = 0; index < parsed->frames.size(); ++index) {
        const FrameControl &frame = parsed->frames[index];
        // Written with subtractions so that large values can't wrap. On a canvas 100 wide, a frame
        // at x 90 with width 20 is refused, as 20 is more than the 10 left.
        if (frame.width == 0 || frame.height == 0 || frame.x > width || frame.width > width - frame.x ||
            frame.y > height || frame.height > height - frame.y || frame.data.empty()) {
            return false;
        }
        // The frame as a PNG of its own: the header with the frame's size, the colour chunks, its data.
        std::vector<std::uint8_t> png(signature.begin(), signature.end());
        std::array<std::uint8_t, 13> header;
        // The whole header is copied and only the first eight bytes are replaced, so bit depth,
        // colour type and the rest stay those of the file.
        std::memcpy(header.data(), parsed->header.data(), 13);
        for (int i = 0; i < 4; ++i) {
            header[i] = static_cast<std::uint8_t>(frame.width >> (24 - 8 * i));
            header[4 + i] = static_cast<std::uint8_t>(frame.height >> (24 - 8 * i));
        }
        appendChunk(png, "IHDR", header);
        for (const Chunk &chunk : parsed->beforeData) {
            appendChunk(png, chunk.type, chunk.data);
        }
        for (const auto &data : frame.data) {
            appendChunk(png, "IDAT", data);
        }
        appendChunk(png, "IEND", {});
        const auto pixels = decodePNG(png);
        // The copies below step by the frame's size, so an image of another size would be read
        // wrongly or past its end.
        if (!pixels || pixels->width != frame.width || pixels->height != frame.height) {
            return false;
        }
        // Empty pixels mark the first frame. The canvas starts out fully transparent.
        if (canvas.pixels.empty()) {
            canvas.pixels.assign(std::size_t(width) * height * 4, 0);
        }

        // The first frame's "previous" disposal means "background", as there is nothing before it.
        const std::uint8_t dispose = (index == 0 && frame.dispose == 2) ? 1 : frame.dispose;
        const auto rowBytes = std::size_t(frame.width) * 4;
        const auto rowAt = [&](std::vector<std::uint8_t> &image, std::uint32_t row) {
            // With a canvas 100 wide and a frame at x 10, y 5, row 2 starts at (7 * 100 + 10) * 4
            // = 2840 bytes.
            return image.data() + (std::size_t(frame.y + row) * width + frame.x) * 4;
        };
        // The area has to be saved before the frame is drawn, as it is put back after the sink has
        // seen it.
        if (dispose == 2) {
            saved.resize(rowBytes * frame.height);
            for (std::uint32_t row = 0; row < frame.height; ++row) {
                std::memcpy(saved.data() + row * rowBytes, rowAt(canvas.pixels, row), rowBytes);
            }
        }
        for (std::uint32_t row = 0; row < frame.height; ++row) {
            std::uint8_t *target = rowAt(canvas.pixels, row);
            const std::uint8_t *source = pixels->pixels.data() + row * rowBytes;
            if (frame.blend == 0) {
                std::memcpy(target, source, rowBytes);
                continue;
            }
            for (std::uint32_t x = 0; x < frame.width; ++x) {
                const std::uint8_t *s = source + x * 4;
                std::uint8_t *t = target + x * 4;
                const unsigned sa = s[3];
                if (sa == 255) {
                    std::memcpy(t, s, 4);
                } else if (sa != 0) {
                    // Source over destination, non-premultiplied.
                    const unsigned da = t[3] * (255 - sa) / 255;
                    const unsigned oa = sa + da;
                    for (int c = 0; c < 3; ++c) {
                        t[c] = static_cast<std::uint8_t>((s[c] * sa + t[c] * da) / oa);
                    }
                    t[3] = static_cast<std::uint8_t>(oa);
                }
            }
        }
        // The sink sees the canvas before the frame is disposed of. The same canvas is drawn on
        // for the next frame, so a sink that keeps a picture has to copy it.
        sink(canvas, frame.delay);
        if (dispose == 1) {
            // Only the frame's own rectangle is cleared; the rest of the canvas stays for the next
            // frame.
            for (std::uint32_t row = 0; row < frame.height; ++row) {
                std::memset(rowAt(canvas.pixels, row), 0, rowBytes);
            }
        } else if (dispose == 2) {
            for (std::uint32_t row = 0; row < frame.height; ++row) {
                std::memcpy(rowAt(canvas.pixels, row), saved.data() + row * rowBytes, rowBytes);
            }
        }
    }
    return true;
}

// Needs one delay for each frame and at least one frame. Any unsuitable frame gives up the whole
// result.
std::optional<std::vector<std::uint8_t>> AnimatedPNG::encode(const std::vector<std::vector<std::uint8_t>> &framePNGs,
                                                             const std::vector<Delay> &delays, std::uint32_t plays)
{
    if (framePNGs.empty() || framePNGs.size() != delays.size()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(signature.begin(), signature.end());
    std::span<const std::uint8_t> header;
    // Frame controls and fdAT chunks share one count. For two frames with one data chunk each, the
    // controls get 0 and 1 and the second frame's data gets 2; the first frame's IDAT carries no
    // number.
    std::uint32_t sequence = 0;
    for (std::size_t index = 0; index < framePNGs.size(); ++index) {
        const auto list = chunks(framePNGs[index]);
        if (!list || list->empty() || (*list)[0].type != "IHDR" || (*list)[0].data.size() != 13) {
            return std::nullopt;
        }
        const auto frameHeader = (*list)[0].data;
        if (index == 0) {
            header = frameHeader;
            appendChunk(out, "IHDR", header);
            std::array<std::uint8_t, 8> control{};
            const auto count = static_cast<std::uint32_t>(framePNGs.size());
            for (int i = 0; i < 4; ++i) {
                control[i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
                control[4 + i] = static_cast<std::uint8_t>(plays >> (24 - 8 * i));
            }
            appendChunk(out, "acTL", control);
            // Palette and colour chunks come from the first frame alone and apply to the later
            // ones too, so indexed frames must share a palette.
            for (const Chunk &chunk : *list) {
                if (chunk.type == "PLTE" || chunk.type == "tRNS" || chunk.type == "sRGB" || chunk.type == "gAMA" ||
                    chunk.type == "iCCP") {
                    appendChunk(out, chunk.type, chunk.data);
                }
            }
        } else if (!std::equal(header.begin(), header.end(), frameHeader.begin(), frameHeader.end())) {
            return std::nullopt;
        }

        std::array<std::uint8_t, 26> control{};
        const auto put32 = [&](std::size_t at, std::uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                control[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
            }
        };
        put32(0, sequence++);
        // The header already holds both numbers in big-endian order, so they are copied as they
        // are.
        std::memcpy(control.data() + 4, header.data(), 8); // the whole canvas: width and height
        put32(12, 0);
        put32(16, 0);
        control[20] = static_cast<std::uint8_t>(delays[index].numerator >> 8);
        control[21] = static_cast<std::uint8_t>(delays[index].numerator);
        control[22] = static_cast<std::uint8_t>(delays[index].denominator >> 8);
        control[23] = static_cast<std::uint8_t>(delays[index].denominator);
        control[24] = 0; // leave the frame in place
        control[25] = 0; // replace what was there
        appendChunk(out, "fcTL", control);

        bool sawData = false;
        for (const Chunk &chunk : *list) {
            if (chunk.type != "IDAT") {
                continue;
            }
            sawData = true;
            if (index == 0) {
                // The first frame stays in IDAT, so a reader that knows nothing of animations
                // shows it as a still image.
                appendChunk(out, "IDAT", chunk.data);
            } else {
                std::array<std::uint8_t, 4> number;
                for (int i = 0; i < 4; ++i) {
                    number[i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
                }
                ++sequence;
                appendChunk(out, "fdAT", number, chunk.data);
            }
        }
        // A frame control without image data would make a file that decode refuses.
        if (!sawData) {
            return std::nullopt;
        }
    }
    appendChunk(out, "IEND", {});
    return out;
}

} // namespace quorvel
