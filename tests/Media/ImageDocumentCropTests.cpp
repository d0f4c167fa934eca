/*
 * Exercises cropping of images held as encoded bytes, and the pixel budget that judges the sizes
 * their headers declare. Inputs are built in memory: libvips encodes ordinary pictures, while
 * small byte writers assemble icons, PNGs and GIFs with chosen headers. Tests pass the bytes, a
 * rectangle, the shown size and a type identifier to the crop call, then decode the result and
 * compare size, pages, metadata or mean colour. Refusals arrive as exceptions carrying a failure
 * case, which one helper compares. libvips must be started before the first test, which a global
 * environment does.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <vips/vips8>

#include <gtest/gtest.h>

#include "Media/AnimatedPNG.h"
#include "Media/IconFile.h"
#include "Media/ImageDocumentCrop.h"
#include "Media/ImagePixelBudget.h"
#include "Media/TypeSniffer.h"
#include "Platform/TypeRegistry.h"

using namespace quorvel;
using vips::VImage;
using Crop = ImageDocumentCrop;

// The HEVC encoder behind HEIC output keeps a few small allocations for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its unmangled name, hence the extern "C". The pattern hides
    // leaks whose stack passes through this one library; leaks elsewhere are still reported.
    return "leak:libx265.so\n";
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// GoogleTest runs SetUp once before the first test, and a fatal failure there keeps the tests from
// running against an uninitialised libvips.
struct VipsEnvironment : ::testing::Environment
{
    void SetUp() override { ASSERT_EQ(VIPS_INIT("ImageDocumentCropTests"), 0); }
};

// Initialising this namespace-scope constant registers the environment before the tests are run.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto *const vipsEnvironment = ::testing::AddGlobalTestEnvironment(new VipsEnvironment);

// Takes over the caller's reference: the bytes are copied out and the blob is released, so a save
// call can be passed straight in and the blob must not be used afterwards.
Bytes blobBytes(VipsBlob *blob)
{
    const auto *area = VIPS_AREA(blob);
    Bytes bytes(static_cast<const std::uint8_t *>(area->data),
                static_cast<const std::uint8_t *>(area->data) + area->length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// A solid RGB image.
VImage solid(int width, int height, std::vector<double> colour)
{
    // Adding one constant per band to a black image gives floating-point pixels, so the cast
    // brings them back to 8 bits. The copy then tags the bands as sRGB so that savers treat them
    // as colour.
    return (VImage::black(width, height, VImage::option()->set("bands", 3)) + colour)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Left half one colour, right half another.
VImage halves(int width, int height, std::vector<double> left, std::vector<double> right)
{
    // The right part takes the remainder, so an odd width still adds up: 41 gives 20 and 21.
    return solid(width / 2, height, left).join(solid(width - width / 2, height, right), VIPS_DIRECTION_HORIZONTAL);
}

// Decoded at once: the loader reads the bytes lazily, and callers pass temporaries.
VImage load(const Bytes &bytes, const char *options = "")
{
    // The options are libvips loader options; "n=-1" reads all pages of an animation into one tall
    // image, where the default reads the first page.
    return VImage::new_from_buffer(bytes.data(), bytes.size(), options).copy_memory();
}

// The average colour of an image's first three bands.
std::vector<double> meanColour(const VImage &image)
{
    // In the statistics table column 4 is the mean, row 0 covers all bands together and rows 1 to
    // 3 are the single bands. Extracting three bands first drops any alpha and requires at least
    // three to be there.
    const VImage stats = image.extract_band(0, VImage::option()->set("n", 3)).stats();
    return {stats(4, 1)[0], stats(4, 2)[0], stats(4, 3)[0]};
}

// Compares means over the whole image, so a crop that is a few columns off and takes in a
// neighbouring colour shifts the result. Lossless formats are checked with a tolerance of 0.5,
// while lossy ones need far more.
void expectColour(const VImage &image, std::vector<double> colour, double tolerance = 12)
{
    const auto mean = meanColour(image);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(mean[c], colour[c], tolerance) << "band " << c;
    }
}

// Passes when the crop throws a Failure with the expected case. A normal return is recorded as a
// non-fatal failure, so loops over cases carry on; an exception of another type is not caught here
// and reaches GoogleTest.
void expectFailure(Crop::Failure::Case expected, const Bytes &bytes, Crop::Rectangle rectangle, Crop::Size size,
                   std::string_view hint)
{
    try {
        Crop::crop(bytes, rectangle, size, hint);
        ADD_FAILURE() << "no failure";
    } catch (const Crop::Failure &failure) {
        EXPECT_EQ(failure.value(), expected);
    }
}

// Builds an ICO container: a 6-byte header, a 16-byte directory entry for each image, then the
// payloads. Each pair holds an encoded image and the side its directory entry claims, which need
// not match the real size.
Bytes iconFromEntries(const std::vector<std::pair<Bytes, int>> &entries)
{
    // The count is written to a single byte, so this handles at most 255 entries.
    Bytes out = {0, 0, 1, 0, static_cast<std::uint8_t>(entries.size()), 0};
    // Payloads start right behind the directory: with three entries the first one lies at 6 + 16 *
    // 3 = 54. The offset then advances by the length of each payload.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    const auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    for (const auto &[data, side] : entries) {
        // The size fields are one byte wide and the format writes 256 as 0, which the modulo
        // produces.
        out.push_back(static_cast<std::uint8_t>(side % 256));
        out.push_back(static_cast<std::uint8_t>(side % 256));
        out.push_back(0);
        out.push_back(0);
        out.push_back(1);
        out.push_back(0);
        // Bits per pixel, low byte first, after the plane count of 1.
        out.push_back(32);
        out.push_back(0);
        put32(static_cast<std::uint32_t>(data.size()));
        put32(offset);
        offset += static_cast<std::uint32_t>(data.size());
    }
    // The payloads must follow in directory order, because the offsets above were summed in that
    // order.
    for (const auto &entry : entries) {
        out.insert(out.end(), entry.first.begin(), entry.first.end());
    }
    return out;
}

// An icon bitmap: 32-bit BGRA rows bottom-up, then an all-opaque mask.
Bytes iconBitmap(int side, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // The first 40 bytes are the bitmap header; fields not set below stay zero, which also means
    // no compression.
    Bytes out(40, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    put32(0, 40);
    put32(4, static_cast<std::uint32_t>(side));
    // An icon bitmap declares the height of its colour rows and mask rows together, so a side of
    // 16 is written as 32.
    put32(8, static_cast<std::uint32_t>(side * 2));
    out[12] = 1;
    out[14] = 32;
    for (int i = 0; i < side * side; ++i) {
        // The colour is the same everywhere, so the bottom-up row order has no effect on what the
        // tests compare.
        out.insert(out.end(), {b, g, r, 255});
    }
    // The mask has one bit per pixel, with rows padded to 4 bytes: side 16 gives 4 * 16 = 64 bytes
    // and side 32 gives 4 * 32 = 128. Zero bits mean opaque.
    out.resize(out.size() + static_cast<std::size_t>(((side + 31) / 32) * 4 * side), 0);
    return out;
}

// PNG stores its integers with the high byte first.
void appendBE32(Bytes &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// GIF stores its integers with the low byte first, in 16 bits; a value above 65535 would lose its
// upper bits.
void appendLE16(Bytes &out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Writes length, type, data and checksum. The type must point to at least four characters, since
// exactly four are copied.
void appendPNGChunk(Bytes &out, const char *type, const Bytes &data)
{
    appendBE32(out, static_cast<std::uint32_t>(data.size()));
    // The length field counts the data alone, and the checksum covers type and data but not the
    // length, so its range starts here.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = start; i < out.size(); ++i) {
        crc ^= out[i];
        for (int k = 0; k < 8; ++k) {
            // The usual reflected CRC-32 step, one bit at a time; the register starts as all ones
            // and is inverted at the end, as PNG requires.
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    appendBE32(out, crc ^ 0xFFFFFFFFu);
}

// A PNG of a few dozen bytes whose header declares a `width` × `height` RGB image.
Bytes pngDeclaring(std::uint32_t width, std::uint32_t height)
{
    // The image data is the same few bytes whatever size is declared, so the file stays tiny and a
    // reader can learn the size from the header alone.
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    appendBE32(header, width);
    appendBE32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    appendPNGChunk(out, "IHDR", header);
    appendPNGChunk(out, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    appendPNGChunk(out, "IEND", {});
    return out;
}

// A GIF whose logical screen is `width` × `height` and whose `frames` frames each draw one pixel: 23 bytes a
// frame, and libvips renders every frame at the screen's size.
Bytes gifOfSinglePixelFrames(unsigned width, unsigned height, unsigned frames)
{
    // The header, colour table and loop block before the first frame have a fixed total length,
    // and a later test computes a byte position in this layout. A change here has to be carried
    // over there. Width and height must not be zero, since frame positions are taken modulo them.
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    appendLE16(out, width);
    appendLE16(out, height);
    out.insert(out.end(), {0xF0, 0, 0, 0, 0, 0, 255, 255, 255}); // two-colour global table
    // The length is passed explicitly because the block contains zero bytes, at which a plain C
    // string would end: 3 + 11 + 5 = 19.
    const std::string loop("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    out.insert(out.end(), loop.begin(), loop.end());
    for (unsigned frame = 0; frame < frames; ++frame) {
        // An 8-byte graphic control block, followed by the byte that opens the image descriptor.
        out.insert(out.end(), {0x21, 0xF9, 4, 4, 10, 0, 0, 0, 0x2C});
        // The pixel moves along the row and then down, wrapping at the edges, so it stays on the
        // screen and neighbouring frames differ on screens of more than one pixel. On a 300 × 200
        // screen, frame 301 draws at (1, 1).
        appendLE16(out, frame % width);
        appendLE16(out, (frame / width) % height);
        appendLE16(out, 1);
        appendLE16(out, 1);
        out.insert(out.end(), {0, 2, 2, 0x44, 0x01, 0}); // one pixel of colour 0, LZW-coded
    }
    out.push_back(0x3B);
    return out;
}

} // namespace

// Each of these would take minutes, gigabytes or a crash to decode; the header alone refuses them.
TEST(ImageDocumentCropTest, ImagesBeyondThePixelLimitsAreRefusedFromTheirHeaders)
{
    const std::vector<Bytes> onePixel(3000, blobBytes(solid(1, 1, {0, 0, 0}).bandjoin_const({255}).pngsave_buffer()));
    auto apng = AnimatedPNG::encode(onePixel, std::vector<AnimatedPNG::Delay>(onePixel.size()), 0);
    ASSERT_TRUE(apng);
    // The canvas grows to 8000 × 8000 (the frames stay one pixel each, at its corner).
    Bytes largeCanvas = *apng;
    // Offsets 16 and 20 are the width and height in the PNG header, high byte first: 0x1F40 is
    // 8000.
    for (int at : {16, 20}) {
        largeCanvas[at] = largeCanvas[at + 1] = 0;
        largeCanvas[at + 2] = 0x1F;
        largeCanvas[at + 3] = 0x40;
    }
    // Confirms that the patch hit the width field and that the animation reader still accepts the
    // header, whose checksum was not recomputed.
    ASSERT_EQ(AnimatedPNG::animation(largeCanvas)->width, 8000u);

    struct Case
    {
        const char *name;
        Bytes bytes;
        double side;
        const char *type;
    };

    // The 16384 × 16385 picture exceeds the limit for a single frame. The 2000 × 2000 animation
    // has acceptable frames, but 500 * 4,000,000 = 2,000,000,000 pixels exceed the 2^30 allowed in
    // total. The 2 × 2 animation adds up to just 20,000 pixels, so its frame count is what rules
    // it out.
    const Case cases[] = {
        {"a 100000 x 100000 PNG", pngDeclaring(100000, 100000), 100000, UTType::png},
        {"a PNG one row over the frame limit", pngDeclaring(16384, 16385), 16384, UTType::png},
        {"500 frames on a 2000 x 2000 screen", gifOfSinglePixelFrames(2000, 2000, 500), 2000, UTType::gif},
        {"more frames than libvips reads", gifOfSinglePixelFrames(2, 2, 5000), 2, UTType::gif},
        {"3000 frames on an 8000 x 8000 canvas", largeCanvas, 8000, UTType::png},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        // The rectangle is a single pixel on purpose: one covering the whole image would return
        // the input bytes unread and never reach the limits.
        expectFailure(Crop::Failure::cannotCrop, entry.bytes, {0, 0, 1, 1}, {entry.side, entry.side}, entry.type);
    }
}

// What the headers declare is read the way the decoders read it, for each kind the budget judges.
TEST(ImagePixelBudgetTest, TheHeadersDeclareTheCanvasAndTheFrames)
{
    using Declared = ImagePixelBudget::Declared;
    const VImage picture = halves(40, 20, {200, 0, 0}, {0, 0, 200});
    // Three 40 × 20 pages, one tall image as libvips writes animations (each unlike the one before: the WebP
    // encoder merges a frame equal to the previous one).
    VImage pages = picture.join(solid(40, 20, {0, 200, 0}), VIPS_DIRECTION_VERTICAL)
                       .join(solid(40, 20, {200, 200, 0}), VIPS_DIRECTION_VERTICAL)
                       .copy();
    // The page height makes the saver split the 60-row image into three frames of 20 rows; without
    // it this would be one tall picture.
    pages.set(VIPS_META_PAGE_HEIGHT, 20);
    // The segment length sits in bytes 4 and 5, high byte first, and counts itself but not the
    // marker before it. A length of 16 therefore ends the first segment at byte 20.
    const Bytes jpeg = blobBytes(picture.jpegsave_buffer());
    // Stray bytes after the first segment, which decoders pass over.
    const auto firstSegmentEnd = static_cast<std::ptrdiff_t>(4 + (jpeg[4] << 8 | jpeg[5]));
    Bytes strayJPEG(jpeg.begin(), jpeg.begin() + firstSegmentEnd);
    strayJPEG.insert(strayJPEG.end(), {0x12, 0x34, 0x00});
    strayJPEG.insert(strayJPEG.end(), jpeg.begin() + firstSegmentEnd, jpeg.end());
    // A marker has to begin at the computed position; otherwise the stray bytes would lie inside a
    // segment rather than between two.
    ASSERT_EQ(jpeg[static_cast<std::size_t>(firstSegmentEnd)], 0xFF);
    // Writes the two-byte start marker anew, then two stray bytes, then the picture from its first
    // segment on.
    Bytes strayAfterStart = {0xFF, 0xD8, 0xCB, 0xCB};
    strayAfterStart.insert(strayAfterStart.end(), jpeg.begin() + 2, jpeg.end());
    // A frame drawn at (5, 5) reaching past a 10 × 10 screen.
    Bytes pastTheScreen = gifOfSinglePixelFrames(10, 10, 1);
    // Position of the only frame's descriptor: 13 bytes of header and screen, 6 of colour table,
    // 19 of loop block and 8 of graphic control, so 46.
    const std::size_t descriptor = 13 + 6 + 19 + 8;
    ASSERT_EQ(pastTheScreen[descriptor], 0x2C);
    // Sets the low bytes of the frame's left and top to 5, and below those of its width and height
    // to 20. The frame reaches 5 + 20 = 25 both ways, and that is the canvas expected instead of
    // 10 × 10.
    pastTheScreen[descriptor + 1] = pastTheScreen[descriptor + 3] = 5;
    pastTheScreen[descriptor + 5] = pastTheScreen[descriptor + 7] = 20;
    const std::vector<Bytes> frames(3, blobBytes(picture.bandjoin_const({255}).pngsave_buffer()));
    const auto apng = AnimatedPNG::encode(frames, std::vector<AnimatedPNG::Delay>(3), 0);
    ASSERT_TRUE(apng);
    // The slices taken below follow the PNG layout: 33 bytes hold the signature and the complete
    // header chunk, while 20 bytes stop right after the width, before the height.
    const Bytes pngHead = pngDeclaring(30, 20);

    // No expected value means that nothing can be declared: the header is cut short, the kind is
    // not judged, or there are no bytes at all.
    struct Case
    {
        const char *name;
        Bytes bytes;
        std::optional<Declared> expected;
    };

    // The progressive JPEG is listed separately because its frame header carries a different
    // marker from the baseline one, and both have to be recognised.
    const std::vector<Case> cases{
        {"a PNG", blobBytes(picture.pngsave_buffer()), Declared{40, 20, 1}},
        {"an animated PNG", *apng, Declared{40, 20, 3}},
        {"a PNG's header alone", Bytes(pngHead.begin(), pngHead.begin() + 33), Declared{30, 20, 1}},
        {"a PNG cut inside its header", Bytes(pngHead.begin(), pngHead.begin() + 20), std::nullopt},
        {"a JPEG", jpeg, Declared{40, 20, 1}},
        {"a progressive JPEG", blobBytes(picture.jpegsave_buffer(VImage::option()->set("interlace", true))),
         Declared{40, 20, 1}},
        {"a JPEG with stray bytes", strayJPEG, Declared{40, 20, 1}},
        {"a JPEG with stray bytes after its start", strayAfterStart, Declared{40, 20, 1}},
        {"a JPEG cut before its frame", Bytes(jpeg.begin(), jpeg.begin() + 20), std::nullopt},
        {"a GIF", gifOfSinglePixelFrames(300, 200, 7), Declared{300, 200, 7}},
        {"a GIF frame past its screen", pastTheScreen, Declared{25, 25, 1}},
        {"a lossy WebP", blobBytes(picture.webpsave_buffer()), Declared{40, 20, 1}},
        {"a lossless WebP", blobBytes(picture.webpsave_buffer(VImage::option()->set("lossless", true))),
         Declared{40, 20, 1}},
        {"an animated WebP", blobBytes(pages.webpsave_buffer()), Declared{40, 20, 3}},
        {"a TIFF (not judged here)", blobBytes(picture.tiffsave_buffer()), std::nullopt},
        {"nothing", Bytes{}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImagePixelBudget::declared(c.bytes), c.expected);
    }
}

TEST(ImagePixelBudgetTest, AFrameAndAllFramesTogetherHaveTheirLimits)
{
    using Declared = ImagePixelBudget::Declared;
    // 16384 * 16384 = 2^28 pixels is the largest square frame accepted here; one more row goes
    // over.
    EXPECT_TRUE(ImagePixelBudget::fits(Declared{16384, 16384, 1}));
    EXPECT_FALSE(ImagePixelBudget::fits(Declared{16384, 16385, 1}));
    EXPECT_FALSE(ImagePixelBudget::fits(Declared{20000, 20000, 1}));
    // The constant does not fit in 32 bits, so this also needs a width field that is wider than
    // that. An empty side, as in the next check, is refused too.
    EXPECT_FALSE(ImagePixelBudget::fits(Declared{std::uint64_t(1) << 32, 1, 1}));
    EXPECT_FALSE(ImagePixelBudget::fits(Declared{0, 10, 1}));
    // The total is limited as well: 8192 * 8192 * 16 is exactly 2^30 and still fits. A 17th frame
    // goes over, although each frame is well below the limit for one.
    EXPECT_TRUE(ImagePixelBudget::fits(Declared{8192, 8192, 16}));
    EXPECT_FALSE(ImagePixelBudget::fits(Declared{8192, 8192, 17}));
    // Tiny frames pass by their pixels however many there are here; the second argument caps the
    // number of frames, and 5000 exceeds 4096.
    EXPECT_TRUE(ImagePixelBudget::fits(Declared{2, 2, 5000}));
    EXPECT_FALSE(ImagePixelBudget::fits(Declared{2, 2, 5000}, 4096));
}

// libvips 8.14 crashed when one pipeline joined the cuts of a few hundred frames of a loaded animation.
TEST(ImageDocumentCropTest, AnAnimationOfManyFramesWithinTheLimitsIsCropped)
{
    // 300 * 300 * 500 = 45,000,000 pixels, far below the total limit, so the crop has to do the
    // work rather than refuse it.
    const Bytes gif = gifOfSinglePixelFrames(300, 300, 500);
    const Bytes output = Crop::crop(gif, {1, 1, 150, 150}, {300, 300}, UTType::gif);
    // All pages must be requested, or the loader would return just the first frame and the page
    // checks would say nothing about the rest.
    const VImage cropped = load(output, "n=-1");
    EXPECT_EQ(cropped.get_int("n-pages"), 500);
    EXPECT_EQ(cropped.width(), 150);
    EXPECT_EQ(cropped.get_int(VIPS_META_PAGE_HEIGHT), 150);
}

// Compares the exact wording, typographic apostrophes included, so a change to either text has to
// be repeated here.
TEST(ImageDocumentCropTest, FailureTextsAreTheUsersOwn)
{
    EXPECT_EQ(Crop::Failure(Crop::Failure::noEncoder).errorDescription(),
              "This image format can\u2019t be saved by the system image encoder.");
    EXPECT_EQ(Crop::Failure(Crop::Failure::cannotCrop).errorDescription(),
              "Couldn\u2019t crop this image. The original was not changed.");
}

TEST(ImageDocumentCropTest, TheWholeImageComesBackUnchanged)
{
    const Bytes png = blobBytes(solid(30, 20, {1, 2, 3}).pngsave_buffer());
    // A rectangle equal to the shown size returns the input byte for byte, with no second
    // encoding.
    EXPECT_EQ(Crop::crop(png, {0, 0, 30, 20}, {30, 20}, UTType::png), png);
    // This SVG states no size of its own; the shown size passed in is enough to recognise a
    // whole-image crop.
    const Bytes svg = {'<', 's', 'v', 'g', '/', '>'};
    EXPECT_EQ(Crop::crop(svg, {0, 0, 300, 200}, {300, 200}, UTType::svg), svg);
    // Even bytes no decoder reads: nothing is decoded.
    const Bytes garbage = {1, 2, 3};
    EXPECT_EQ(Crop::crop(garbage, {0, 0, 5, 5}, {5, 5}, UTType::png), garbage);
}

TEST(ImageDocumentCropTest, SVGIsWrappedNotRasterised)
{
    const std::string input = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\"/>";
    const Bytes bytes(input.begin(), input.end());
    // Vector crops cut fractions off toward zero instead of rounding outward: 100.9 × 50.5 becomes
    // 100 × 50, and the corner (10.7, 20.2) becomes the offset (-10, -20). The input is embedded
    // whole and unaltered as a data URI, and the smaller outer size does the clipping.
    const Bytes output = Crop::crop(bytes, {10.7, 20.2, 100.9, 50.5}, {300.0, 200.0}, UTType::svg);
    gchar *base64 = g_base64_encode(bytes.data(), bytes.size());
    const std::string expected =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" "
        "height=\"50\">\n"
        "  <image x=\"-10\" y=\"-20\" width=\"300\" height=\"200\"\n"
        "    xlink:href=\"data:image/svg+xml;base64," +
        std::string(base64) + "\"/>\n</svg>";
    // The encoder's result comes from GLib's allocator, so GLib has to free it; the text was
    // copied into the expected string before this.
    g_free(base64);
    EXPECT_EQ(std::string(output.begin(), output.end()), expected);

    // Negative corners truncate toward zero, and their offsets turn positive.
    const Bytes shifted = Crop::crop(bytes, {-5.9, -0.5, 10, 10}, {300, 200}, UTType::svg);
    const std::string text(shifted.begin(), shifted.end());
    // -5.9 becomes -5 and so the offset 5, while -0.5 becomes 0 and has to be printed as "0", not
    // "-0".
    EXPECT_NE(text.find("<image x=\"5\" y=\"0\""), std::string::npos);

    // Values that cannot become whole numbers fail instead of being converted: NaN, an infinite
    // shown size, and 1e300, which no integer type holds.
    expectFailure(Crop::Failure::cannotCrop, bytes, {NAN, 0, 10, 10}, {300, 200}, UTType::svg);
    expectFailure(Crop::Failure::cannotCrop, bytes, {0, 0, 10, 10}, {INFINITY, 200}, UTType::svg);
    expectFailure(Crop::Failure::cannotCrop, bytes, {0, 0, 1e300, 10}, {300, 200}, UTType::svg);
}

TEST(ImageDocumentCropTest, RectanglesOutsideTheFrameOrNotFiniteFail)
{
    const Bytes png = blobBytes(solid(30, 20, {10, 200, 30}).pngsave_buffer());

    struct Case
    {
        const char *name;
        Crop::Rectangle rectangle;
    };

    // The first case ends at 10 + 21 = 31 on a width of 30, and the third at 20.01 on a height of
    // 20, so even a hundredth of a pixel counts. The empty rectangle lies inside the image and is
    // refused all the same.
    const Case cases[] = {
        {"one pixel beyond the right edge", {10, 0, 21, 20}},
        {"above the top", {0, -1, 10, 10}},
        {"a fraction beyond the bottom", {0, 10, 10, 10.01}},
        {"empty", {5, 5, 0, 0}},
        {"NaN", {NAN, 0, 10, 10}},
        {"infinite", {0, 0, INFINITY, 10}},
        {"huge", {0, 0, 1e30, 10}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(Crop::Failure::cannotCrop, png, c.rectangle, {30, 20}, UTType::png);
    }
    // The shown size is 2 × 2 so that the 1 × 1 rectangle is a real crop; a whole-image rectangle
    // would hand these bytes back untouched.
    for (const Bytes &unreadable : {Bytes{}, Bytes(100, 0x42), Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4'}}) {
        expectFailure(Crop::Failure::cannotCrop, unreadable, {0, 0, 1, 1}, {2, 2}, UTType::png);
    }
    // A PNG whose data breaks off after its header.
    Bytes truncated = png;
    // 40 bytes keep the 33-byte signature and header and break off inside the next chunk. The
    // declared size still matches the shown one, so the failure comes from the missing pixel data.
    truncated.resize(40);
    expectFailure(Crop::Failure::cannotCrop, truncated, {0, 0, 1, 1}, {30, 20}, UTType::png);
}

TEST(ImageDocumentCropTest, CropsRoundOutwardToWholePixels)
{
    VImage image = solid(40, 40, {0, 0, 0});
    image = image.insert(solid(10, 10, {250, 250, 250}), 10, 10);
    const Bytes png = blobBytes(image.pngsave_buffer());
    // The left edge 10.5 goes down to 10 and the right edge 19.6 up to 20; vertically 10.2 and
    // 19.7 also give 10 and 20. The crop is then exactly the light square, and one black row or
    // column would break the colour check.
    const VImage output = load(Crop::crop(png, {10.5, 10.2, 9.1, 9.5}, {40, 40}, UTType::png));
    EXPECT_EQ(output.width(), 10);
    EXPECT_EQ(output.height(), 10);
    expectColour(output, {250, 250, 250}, 0.5);
    // Crossing a pixel edge by a hair takes the whole pixel.
    const VImage wider = load(Crop::crop(png, {9.99, 10, 10.02, 10}, {40, 40}, UTType::png));
    // The left edge 9.99 goes down to 9 and the right edge 20.01 up to 21, so 12 columns remain.
    EXPECT_EQ(wider.width(), 12);
}

TEST(ImageDocumentCropTest, OrientationIsAppliedAndDropped)
{
    // Stored 40 x 20, left red and right blue; orientation 6 shows it turned clockwise: 20 x 40, red above blue.
    VImage stored = halves(40, 20, {255, 0, 0}, {0, 0, 255});
    stored.set(VIPS_META_ORIENTATION, 6);
    const Bytes jpeg = blobBytes(stored.jpegsave_buffer(VImage::option()->set("Q", 95)));
    // Makes sure the tag really reached the input; without it the later check that it is gone
    // would prove nothing.
    ASSERT_EQ(load(jpeg).get_int(VIPS_META_ORIENTATION), 6);

    // Upright, red fills rows 0 to 19 and blue rows 20 to 39, so this takes the blue half.
    // Applying the rectangle to the stored pixels instead would run past their 20 rows.
    const Bytes output = Crop::crop(jpeg, {0, 20, 20, 20}, {20, 40}, UTType::jpeg);
    EXPECT_EQ(TypeSniffer::sniff(output), UTType::jpeg);
    const VImage cropped = load(output);
    EXPECT_EQ(cropped.width(), 20);
    EXPECT_EQ(cropped.height(), 20);
    // libvips reports type 0 for a field that is absent. A tag left on pixels already turned would
    // make viewers turn them again.
    EXPECT_EQ(cropped.get_typeof(VIPS_META_ORIENTATION), 0u);
    EXPECT_EQ(cropped.get_typeof(VIPS_META_EXIF_NAME), 0u);
    // The wide tolerance allows for two rounds of JPEG compression.
    expectColour(cropped, {0, 0, 255}, 40);
    // The rectangle is in upright coordinates: the stored width is out of reach.
    expectFailure(Crop::Failure::cannotCrop, jpeg, {0, 0, 40, 20}, {20, 40}, UTType::jpeg);
}

TEST(ImageDocumentCropTest, MetadataOtherThanTheColourProfileIsLeftOut)
{
    VImage image = solid(20, 20, {100, 120, 140});
    // libvips writes fields named this way as PNG text chunks, which gives the input a comment
    // that the crop must not carry over.
    image.set("png-comment-0-Title", "secret location");
    image.set(VIPS_META_ORIENTATION, 1);
    const Bytes png = blobBytes(image.pngsave_buffer());
    // Checks that the comment survived saving, so that its absence after the crop is the crop's
    // doing.
    ASSERT_NE(load(png).get_typeof("png-comment-0-Title"), 0u);
    const VImage output = load(Crop::crop(png, {0, 0, 10, 10}, {20, 20}, UTType::png));
    EXPECT_EQ(output.get_typeof("png-comment-0-Title"), 0u);
    expectColour(output, {100, 120, 140}, 0.5);
}

TEST(ImageDocumentCropTest, GIFAnimationKeepsFramesLoopAndDelays)
{
    std::vector<VImage> frames = {solid(20, 20, {255, 0, 0}), solid(20, 20, {0, 255, 0}), solid(20, 20, {0, 0, 255})};
    // Stacks the frames into one 20 × 60 column, and the page height tells the saver where to cut
    // it back into three.
    VImage animation = VImage::arrayjoin(frames, VImage::option()->set("across", 1));
    animation.set(VIPS_META_PAGE_HEIGHT, 20);
    animation.set("delay", std::vector<int>{100, 200, 300});
    animation.set("loop", 3);
    const Bytes gif = blobBytes(animation.gifsave_buffer());
    const VImage input = load(gif, "n=-1");
    ASSERT_EQ(input.get_int("n-pages"), 3);

    const Bytes output = Crop::crop(gif, {2, 2, 10, 10}, {20, 20}, UTType::gif);
    EXPECT_EQ(TypeSniffer::sniff(output), UTType::gif);
    const VImage cropped = load(output, "n=-1");
    EXPECT_EQ(cropped.width(), 10);
    EXPECT_EQ(cropped.get_int("n-pages"), 3);
    EXPECT_EQ(cropped.get_int(VIPS_META_PAGE_HEIGHT), 10);
    // Delays and loop count are compared with what the loader reads from the input, not with the
    // values set above, so the test does not depend on how the GIF saver stores them.
    EXPECT_EQ(cropped.get_array_int("delay"), input.get_array_int("delay"));
    EXPECT_EQ(cropped.get_int("loop"), input.get_int("loop"));
    // The loaded output is 10 × 30 with the frames one below another, so they start at rows 0, 10
    // and 20. This checks that each frame was cropped and that their order was kept.
    expectColour(cropped.extract_area(0, 0, 10, 10), {255, 0, 0});
    expectColour(cropped.extract_area(0, 10, 10, 10), {0, 255, 0});
    expectColour(cropped.extract_area(0, 20, 10, 10), {0, 0, 255});
}

TEST(ImageDocumentCropTest, AnimatedPNGKeepsItsAnimation)
{
    std::vector<Bytes> framePNGs;
    for (const auto &colour : {std::vector<double>{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}) {
        // The added opaque band makes the pixels RGBA, four bytes each.
        framePNGs.push_back(blobBytes(solid(24, 16, colour).bandjoin_const({255}).pngsave_buffer()));
    }
    const std::vector<AnimatedPNG::Delay> delays = {{1, 10}, {2, 10}, {30, 100}};
    const auto apng = AnimatedPNG::encode(framePNGs, delays, 2);
    ASSERT_TRUE(apng);

    const Bytes output = Crop::crop(*apng, {4, 4, 8, 6}, {24, 16}, UTType::png);
    const auto animation = AnimatedPNG::animation(output);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->frameCount, 3u);
    EXPECT_EQ(animation->plays, 2u);
    EXPECT_EQ(animation->width, 8u);
    EXPECT_EQ(animation->height, 6u);

    std::vector<std::vector<double>> colours;
    std::vector<AnimatedPNG::Delay> outputDelays;
    // The decoder gets two callbacks: the first turns an embedded PNG into pixels, the second
    // receives each finished canvas with its delay, in playing order.
    const bool decoded = AnimatedPNG::decode(
        output,
        [](std::span<const std::uint8_t> png) -> std::optional<RGBAImage> {
            // The image reads from the span lazily, so the pixels have to be written out before
            // this callback returns.
            const VImage image = VImage::new_from_buffer(png.data(), png.size(), "");
            std::size_t size = 0;
            void *memory = image.write_to_memory(&size);
            RGBAImage result{static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height()),
                             std::vector<std::uint8_t>(static_cast<std::uint8_t *>(memory),
                                                       static_cast<std::uint8_t *>(memory) + size)};
            // The buffer is allocated by libvips and belongs to the caller; the vector above
            // already holds a copy.
            g_free(memory);
            return result;
        },
        [&](const RGBAImage &canvas, AnimatedPNG::Delay delay) {
            // The first pixel stands for the whole canvas because the frames are solid, and PNG
            // keeps its values exact.
            colours.push_back({double(canvas.pixels[0]), double(canvas.pixels[1]), double(canvas.pixels[2])});
            outputDelays.push_back(delay);
        });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(colours, (std::vector<std::vector<double>>{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
    EXPECT_EQ(outputDelays, delays);
    // Other readers see the first frame as the still image.
    EXPECT_EQ(load(output).width(), 8);
}

TEST(ImageDocumentCropTest, HEIFKeepsItsMajorBrandAndSequencesAreNotWritten)
{
    const Bytes heic =
        blobBytes(solid(64, 64, {200, 100, 50})
                      .heifsave_buffer(VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)));
    // Bytes 4 to 7 name the leading box and bytes 8 to 11 hold the major brand, which the edits
    // below overwrite.
    ASSERT_EQ(std::string(heic.begin() + 4, heic.begin() + 12), "ftypheic");

    Bytes mif1 = heic;
    std::memcpy(mif1.data() + 8, "mif1", 4);
    ASSERT_EQ(TypeSniffer::sniff(mif1), UTType::heif);
    const Bytes fromMif1 = Crop::crop(mif1, {0, 0, 32, 32}, {64, 64}, UTType::heif);
    // The picture is the same HEVC image in both crops, so the brand written has to follow that of
    // the input.
    EXPECT_EQ(std::string(fromMif1.begin() + 4, fromMif1.begin() + 12), "ftypmif1");
    const VImage cropped = load(fromMif1);
    EXPECT_EQ(cropped.width(), 32);
    expectColour(cropped, {200, 100, 50}, 20);

    const Bytes fromHeic = Crop::crop(heic, {0, 0, 32, 32}, {64, 64}, UTType::heic);
    EXPECT_EQ(std::string(fromHeic.begin() + 4, fromHeic.begin() + 12), "ftypheic");

    Bytes sequence = heic;
    // Marks the file as an image sequence, both in the major brand and in the first compatible
    // brand at offset 16. The picture inside is unchanged, so the refusal rests on the declared
    // kind, and it reports a missing encoder rather than a failed crop.
    std::memcpy(sequence.data() + 8, "msf1", 4);
    std::memcpy(sequence.data() + 16, "msf1", 4);
    expectFailure(Crop::Failure::noEncoder, sequence, {0, 0, 32, 32}, {64, 64}, "public.heics");
}

TEST(ImageDocumentCropTest, OtherWritableTypesRoundTrip)
{
    const VImage image = halves(40, 30, {250, 250, 0}, {0, 0, 250});

    struct Case
    {
        const char *type;
        Bytes bytes;
    };

    // The second page is the mirror image of the first, so the same rectangle finds yellow on one
    // page and blue on the other.
    VImage pages =
        VImage::arrayjoin({image, image.flip(VIPS_DIRECTION_HORIZONTAL)}, VImage::option()->set("across", 1));
    pages.set(VIPS_META_PAGE_HEIGHT, 30);
    const Case cases[] = {
        {UTType::webP, blobBytes(image.webpsave_buffer(VImage::option()->set("lossless", true)))},
        {UTType::tiff, blobBytes(pages.tiffsave_buffer())},
        {UTType::bmp, blobBytes(image.magicksave_buffer(VImage::option()->set("format", "bmp")))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(TypeSniffer::sniff(c.bytes), c.type);
        const Bytes output = Crop::crop(c.bytes, {0, 0, 20, 30}, {40, 30}, c.type);
        EXPECT_EQ(TypeSniffer::sniff(output), c.type);
        // The comparison goes through std::string to compare text rather than pointers. BMP output
        // is not loaded through libvips; the icon reader decodes it below.
        const VImage cropped = c.type == std::string(UTType::bmp) ? VImage() : load(output, "n=-1");
        if (c.type == std::string(UTType::bmp)) {
            const auto bitmap = IconFile::decodeBitmapFile(output);
            ASSERT_TRUE(bitmap);
            EXPECT_EQ(bitmap->width, 20u);
            EXPECT_EQ(bitmap->height, 30u);
            // Index 0 is red and index 2 is blue, so yellow here also shows that the channels were
            // not swapped.
            EXPECT_EQ(bitmap->pixels[0], 250);
            EXPECT_EQ(bitmap->pixels[2], 0);
            continue;
        }
        EXPECT_EQ(cropped.width(), 20);
        expectColour(cropped.extract_area(0, 0, 20, 30), {250, 250, 0}, 3);
        if (c.type == std::string(UTType::tiff)) {
            EXPECT_EQ(cropped.get_int("n-pages"), 2);
            // Page two starts at row 30. Blue there shows that it was cropped on its own, not
            // copied from the first page.
            expectColour(cropped.extract_area(0, 30, 20, 30), {0, 0, 250}, 3);
        }
    }
}

TEST(ImageDocumentCropTest, IconsBecomeOnePNGImage)
{
    const Bytes png48 = blobBytes(
        solid(48, 48, {0, 0, 0}).insert(solid(32, 32, {0, 200, 0}), 8, 8).bandjoin_const({255}).pngsave_buffer());
    // Each size has its own colour, so the colour of the output tells which entry was chosen.
    const Bytes icon = iconFromEntries({{iconBitmap(16, 255, 0, 0), 16}, {iconBitmap(32, 0, 0, 255), 32}, {png48, 48}});
    ASSERT_EQ(TypeSniffer::sniff(icon), UTType::ico);

    // The rectangle matches the green square inside the black border, so an offset of a single
    // pixel would show in the mean.
    const Bytes output = Crop::crop(icon, {8, 8, 32, 32}, {48, 48}, UTType::ico);
    ASSERT_GT(output.size(), 22u);
    // 22 bytes are the 6-byte header and one 16-byte directory entry; the PNG follows directly.
    const Bytes header(output.begin(), output.begin() + 22);
    const auto pngLength = static_cast<std::uint32_t>(output.size() - 22);
    // One image of 32 × 32 with one plane and 32 bits per pixel, then the length of the PNG with
    // the low byte first, and its offset 22.
    const Bytes expectedHeader = {0,
                                  0,
                                  1,
                                  0,
                                  1,
                                  0,
                                  32,
                                  32,
                                  0,
                                  0,
                                  1,
                                  0,
                                  32,
                                  0,
                                  static_cast<std::uint8_t>(pngLength),
                                  static_cast<std::uint8_t>(pngLength >> 8),
                                  static_cast<std::uint8_t>(pngLength >> 16),
                                  static_cast<std::uint8_t>(pngLength >> 24),
                                  22,
                                  0,
                                  0,
                                  0};
    EXPECT_EQ(header, expectedHeader);
    const Bytes png(output.begin() + 22, output.end());
    EXPECT_EQ(TypeSniffer::sniff(png), UTType::png);
    const VImage cropped = load(png);
    EXPECT_EQ(cropped.width(), 32);
    EXPECT_EQ(cropped.height(), 32);
    expectColour(cropped, {0, 200, 0}, 0.5);

    // A bitmap entry: chosen by its size, decoded by our reader.
    const Bytes fromBitmap = Crop::crop(icon, {0, 0, 16, 8}, {32, 32}, UTType::ico);
    // The output may be wider than it is high, and the bitmap entry has been written again as a
    // PNG.
    const VImage blue = load(Bytes(fromBitmap.begin() + 22, fromBitmap.end()));
    EXPECT_EQ(blue.width(), 16);
    EXPECT_EQ(blue.height(), 8);
    expectColour(blue, {0, 0, 255}, 0.5);

    // No image of the shown size.
    expectFailure(Crop::Failure::cannotCrop, icon, {0, 0, 8, 8}, {64, 64}, UTType::ico);
}

TEST(ImageDocumentCropTest, IconCropsStopAt256Pixels)
{
    const Bytes big = blobBytes(solid(300, 300, {9, 9, 9}).pngsave_buffer());
    // The directory says 0, which stands for 256, while the PNG is 300 pixels wide. The crop below
    // succeeds with a shown size of 300, so the entry is matched by its real size and not by the
    // directory byte.
    const Bytes icon = iconFromEntries({{big, 0}});
    const Bytes output = Crop::crop(icon, {10, 10, 256, 256}, {300, 300}, UTType::ico);
    // 256 does not fit in the one-byte size fields and is written as 0, which makes it the largest
    // side an icon entry can state.
    EXPECT_EQ(output[6], 0);
    EXPECT_EQ(output[7], 0);
    EXPECT_EQ(load(Bytes(output.begin() + 22, output.end())).width(), 256);
    // Either side alone is enough to refuse: 257 columns here, and 256.5 rows in the next check,
    // where half a pixel too much already counts.
    expectFailure(Crop::Failure::cannotCrop, icon, {10, 10, 257, 100}, {300, 300}, UTType::ico);
    expectFailure(Crop::Failure::cannotCrop, icon, {0, 0, 100, 256.5}, {300, 300}, UTType::ico);
    // Only the image's edge limits an icon crop: what lies beyond is cut off.
    const Bytes edge = Crop::crop(icon, {250, 250, 100, 100}, {300, 300}, UTType::ico);
    // From 250 to the edge at 300 leaves 50 pixels of the 100 asked for. Other raster formats fail
    // for such a rectangle.
    EXPECT_EQ(edge[6], 50);
}
