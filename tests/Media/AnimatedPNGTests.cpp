#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Media/AnimatedPNG.h"

using namespace quorvel;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes &out, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A chunk with a placeholder CRC: the reader does not check CRCs (the frame decoder does, and ours is a stub).
void chunk(Bytes &out, std::string_view type, const Bytes &data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    put32(out, 0);
}

struct FrameSpec
{
    std::uint32_t width, height, x, y;
    std::uint8_t dispose, blend;
    std::array<std::uint8_t, 4> colour; // what the stub decoder paints the frame with
};

// An animation on a 4 x 1 canvas whose frame data is simply the frame's RGBA colour.
Bytes animation(const std::vector<FrameSpec> &frames)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, 4);
    put32(header, 1);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", header);
    Bytes control;
    put32(control, static_cast<std::uint32_t>(frames.size()));
    put32(control, 0);
    chunk(out, "acTL", control);
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto &f = frames[i];
        Bytes fc;
        put32(fc, sequence++);
        put32(fc, f.width);
        put32(fc, f.height);
        put32(fc, f.x);
        put32(fc, f.y);
        fc.insert(fc.end(), {0, 1, 0, 10, f.dispose, f.blend});
        chunk(out, "fcTL", fc);
        Bytes data(f.colour.begin(), f.colour.end());
        if (i == 0) {
            chunk(out, "IDAT", data);
        } else {
            Bytes fd;
            put32(fd, sequence++);
            fd.insert(fd.end(), data.begin(), data.end());
            chunk(out, "fdAT", fd);
        }
    }
    chunk(out, "IEND", {});
    return out;
}

// Decodes a rebuilt frame PNG: its size from IHDR, its colour from its one IDAT payload.
std::optional<RGBAImage> stubDecode(std::span<const std::uint8_t> png)
{
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               png[at + 3];
    };
    const std::uint32_t width = be32(16), height = be32(20);
    // After the signature and the 25-byte IHDR chunk comes the IDAT chunk.
    const std::size_t idat = 8 + 25;
    if (png.size() < idat + 12 + 4 || std::memcmp(png.data() + idat + 4, "IDAT", 4) != 0) {
        return std::nullopt;
    }
    RGBAImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), png.begin() + idat + 8, png.begin() + idat + 12);
    }
    return image;
}

std::vector<Bytes> canvases(const Bytes &bytes)
{
    std::vector<Bytes> result;
    EXPECT_TRUE(AnimatedPNG::decode(
        bytes, stubDecode, [&](const RGBAImage &canvas, AnimatedPNG::Delay) { result.push_back(canvas.pixels); }));
    return result;
}

Bytes pixels(std::initializer_list<std::array<std::uint8_t, 4>> list)
{
    Bytes out;
    for (const auto &p : list) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

constexpr std::array<std::uint8_t, 4> red = {255, 0, 0, 255};
constexpr std::array<std::uint8_t, 4> blue = {0, 0, 255, 255};
constexpr std::array<std::uint8_t, 4> clear = {0, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> halfGreen = {0, 255, 0, 128};

} // namespace

TEST(AnimatedPNGTest, FramesAreCompositedAsTheirOperationsSay)
{
    // Red everywhere (kept), blue over pixel 1 (then cleared), half-transparent green over pixels 1-2 (blended).
    const auto frames = canvases(animation({
        {4, 1, 0, 0, 0, 0, red},
        {1, 1, 1, 0, 1, 0, blue},
        {2, 1, 1, 0, 2, 1, halfGreen},
        {1, 1, 3, 0, 0, 0, blue},
    }));
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], pixels({red, red, red, red}));
    EXPECT_EQ(frames[1], pixels({red, blue, red, red}));
    // Pixel 1 was cleared to transparent, so the green lands on nothing there and over red at pixel 2.
    EXPECT_EQ(frames[2], pixels({red, halfGreen, {127, 128, 0, 255}, red}));
    // The blended frame is disposed back to what was there before it.
    EXPECT_EQ(frames[3], pixels({red, clear, red, blue}));
}

TEST(AnimatedPNGTest, InconsistentAnimationsAreRefused)
{
    struct Case
    {
        const char *name;
        std::vector<FrameSpec> frames;
    };

    const Case cases[] = {
        {"frame beyond the canvas", {{4, 1, 0, 0, 0, 0, red}, {2, 1, 3, 0, 0, 0, blue}}},
        {"empty frame", {{4, 1, 0, 0, 0, 0, red}, {0, 1, 0, 0, 0, 0, blue}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(
            AnimatedPNG::decode(animation(c.frames), stubDecode, [](const RGBAImage &, AnimatedPNG::Delay) {}));
    }
    // A frame count that does not match the frames makes the file a still PNG.
    Bytes wrongCount = animation({{4, 1, 0, 0, 0, 0, red}});
    wrongCount[8 + 25 + 8 + 3] = 2;
    EXPECT_FALSE(AnimatedPNG::animation(wrongCount));
    EXPECT_TRUE(AnimatedPNG::animation(animation({{4, 1, 0, 0, 0, 0, red}})));
}
