/*
 * Cuts a rectangle out of an image document and writes the result back in the document's own
 * format, HEIF as HEIC. crop returns a full-size selection unchanged, wraps SVG in a new SVG, and
 * sends the remaining formats by their sniffed type to cropIcon or reencode. Those load through
 * libvips or IconFile, turn a rectangle into whole pixels with pixelsOf, cut each frame or page,
 * drop the metadata and encode. Declared sizes are counted against a pixel budget before pixels
 * are decoded, because libvips does its work only when a result is needed. Problems surface as a
 * Failure of one of two cases, and libvips' own errors are translated to cannotCrop at the end of
 * crop.
 */
#include "Media/ImageDocumentCrop.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vips/vips8>

#include "Media/AnimatedPNG.h"
#include "Media/IconFile.h"
#include "Media/TypeSniffer.h"
#include "Platform/GLibPtr.h"
#include "Platform/TypeRegistry.h"

namespace quorvel {

namespace {

using vips::VImage;
using Case = ImageDocumentCrop::Failure::Case;

// Never returns, so functions with a result can end in a call to it.
[[noreturn]] void fail(Case failure)
{
    throw ImageDocumentCrop::Failure(failure);
}

// Values beyond this cannot be turned into 64-bit integers (and are no pixel positions anyway).
constexpr double integerLimit = 9.2e18;

bool isUsable(double value)
{
    // Converting a NaN, an infinity or a value beyond the 64-bit range to an integer is undefined,
    // so page values are tested here before truncated or pixelsOf sees them.
    return std::isfinite(value) && std::fabs(value) < integerLimit;
}

// Rounds toward zero: 2.7 gives 2 and -2.7 gives -2. The value must have passed isUsable.
std::int64_t truncated(double value)
{
    return static_cast<std::int64_t>(std::trunc(value));
}

// A rectangle with non-negative width and height covering the same area.
ImageDocumentCrop::Rectangle standardized(ImageDocumentCrop::Rectangle r)
{
    // A selection dragged leftwards from x = 10 with width -4 becomes x = 6 with width 4.
    if (r.width < 0) {
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
    return r;
}

// Whole pixels, with right and bottom just outside the area, so that a width is a plain
// difference.
struct PixelRect
{
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;

    std::int64_t width() const { return right - left; }

    std::int64_t height() const { return bottom - top; }

    bool empty() const { return right <= left || bottom <= top; }
};

// The rectangle rounded outward to whole pixels and intersected with the image.
PixelRect pixelsOf(ImageDocumentCrop::Rectangle r, std::int64_t width, std::int64_t height)
{
    r = standardized(r);
    PixelRect p;
    // x = 1.2 with width 2.5 covers 1.2 to 3.7 and so takes pixels 1 to 3: left is 1, right is 4.
    p.left = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(r.x)));
    p.top = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(r.y)));
    p.right = std::min<std::int64_t>(width, static_cast<std::int64_t>(std::ceil(r.x + r.width)));
    p.bottom = std::min<std::int64_t>(height, static_cast<std::int64_t>(std::ceil(r.y + r.height)));
    // Rounding outward would turn a selection without area into one pixel when it lies between
    // whole positions: x = 1.5 with width 0 would give 1 to 2. Such a selection is made empty
    // instead.
    if (r.width == 0 || r.height == 0) {
        p.right = p.left;
    }
    return p;
}

// The pixels an image's headers declare, counted before anything is decoded.
class PixelBudget
{
public:
    // Calls on one budget add up, so the pages of a document are judged together. Going over the
    // limit ends the crop.
    void addFrames(std::uint64_t width, std::uint64_t height, std::uint64_t count = 1)
    {
        if (!m_tally.add(width, height, count)) {
            fail(Case::cannotCrop);
        }
    }

private:
    ImagePixelBudget::Tally m_tally{ImageDocumentCrop::maximumFrameCount};
};

void checkHeader(const VImage &image)
{
    // Uses a budget of its own, so it suits single images only. A negative size is raised to 0,
    // since it would turn into a huge unsigned number.
    PixelBudget().addFrames(static_cast<std::uint64_t>(std::max(0, image.width())),
                            static_cast<std::uint64_t>(std::max(0, image.height())));
}

// Compares the exact values, before rounding. The image's edges are whole numbers, so a rectangle
// that fits here still fits after pixelsOf has rounded it outward.
bool fitsInside(ImageDocumentCrop::Rectangle r, int width, int height)
{
    r = standardized(r);
    return r.x >= 0 && r.y >= 0 && r.x + r.width <= width && r.y + r.height <= height;
}

// Crops without drawing anything: the whole original is embedded as an image and moved so that the
// selection lands in the new document's view. A 100 by 50 selection at (10, 20) gives a 100 by 50
// document with the image at (-10, -20). Fractions are cut off here, not rounded outward as for
// pixels.
std::vector<std::uint8_t> svgWrapper(std::span<const std::uint8_t> bytes, ImageDocumentCrop::Rectangle r,
                                     ImageDocumentCrop::Size size)
{
    // The standard alphabet, padded, on one line.
    const std::string base64 = GCharPtr(g_base64_encode(bytes.data(), bytes.size())).get();
    std::string text;
    text.reserve(base64.size() + 256);
    text += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    text += " width=\"" + std::to_string(truncated(r.width)) + "\" height=\"" + std::to_string(truncated(r.height)) +
            "\">\n";
    text += "  <image x=\"" + std::to_string(-truncated(r.x)) + "\" y=\"" + std::to_string(-truncated(r.y)) +
            "\" width=\"" + std::to_string(truncated(size.width)) + "\" height=\"" +
            std::to_string(truncated(size.height)) + "\"\n";
    text += "    xlink:href=\"data:image/svg+xml;base64," + base64 + "\"/>\n";
    text += "</svg>";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The bytes as a libvips blob. It is a copy: the operation cache may keep a loader (and its blob) after the
// crop returns, and the caller's buffer is not ours to keep.
class Blob
{
public:
    explicit Blob(std::span<const std::uint8_t> bytes)
        : m_blob(vips_blob_copy(bytes.data(), bytes.size()))
    {}

    // Gives up this object's reference only; a loader that is still cached holds its own.
    ~Blob() { vips_area_unref(VIPS_AREA(m_blob)); }

    // A copied Blob would release the same reference twice.
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;

    VipsBlob *get() const { return m_blob; }

private:
    VipsBlob *m_blob;
};

// Copies the bytes out and releases the blob, so it takes over the caller's reference. It is meant
// for the blobs the encoders return, not for one owned by a Blob.
std::vector<std::uint8_t> bytesOf(VipsBlob *blob)
{
    const auto *area = VIPS_AREA(blob);
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t *>(area->data),
                                    static_cast<const std::uint8_t *>(area->data) + area->length);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

VImage fromRGBA(const RGBAImage &image)
{
    VipsImage *raw =
        vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
                                        static_cast<int>(image.height), 4, VIPS_FORMAT_UCHAR);
    // The C function reports failure with null. Throwing the C++ binding's error lets crop handle
    // it like the other libvips failures.
    if (!raw) {
        throw vips::VError();
    }
    // VImage takes over the reference to `raw`. The copy only labels the pixels as sRGB and
    // changes no values.
    return VImage(raw).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Brings an image to the four 8-bit bands that RGBAImage and the frame code count on.
RGBAImage toRGBA(VImage image)
{
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
        image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (image.bands() == 1 || image.bands() == 3) {
        image = image.bandjoin_const({255});
    } else if (image.bands() == 2) {
        // Grey with alpha: the grey is repeated for red, green and blue, and the second band stays
        // alpha.
        image = image[0].bandjoin({image[0], image[0], image[1]});
    }
    image = image.cast(VIPS_FORMAT_UCHAR);
    // Rows are addressed as four bytes per pixel later on, so another layout must not get through.
    // crop reports this error as cannotCrop.
    if (image.bands() != 4) {
        throw vips::VError("unexpected band count");
    }
    std::size_t size = 0;
    // The pixels are actually computed here, so damaged image data may first show up at this call.
    // The returned memory belongs to us and is freed by the pointer.
    const GCharPtr memory(static_cast<gchar *>(image.write_to_memory(&size)));
    RGBAImage result;
    result.width = static_cast<std::uint32_t>(image.width());
    result.height = static_cast<std::uint32_t>(image.height());
    const auto *pixels = reinterpret_cast<const std::uint8_t *>(memory.get());
    result.pixels.assign(pixels, pixels + size);
    return result;
}

// The pixels alone, with no metadata. Encoders write metadata of their own unless told to strip it, and
// stripping takes the colour profile too, so pixels that carry a profile are first converted to sRGB: they look
// the same without it.
VImage withoutMetadata(const VImage &image)
{
    VImage pixels = image;
    if (pixels.get_typeof(VIPS_META_ICC_NAME) != 0) {
        // "embedded" makes the image's own profile the source of the conversion.
        pixels = pixels.icc_transform("srgb", VImage::option()->set("embedded", true));
    }
    // Fields are removed from a separate image header, as the original may be shared with other
    // operations.
    VImage clean = pixels.copy();
    const GStrvPtr fields(vips_image_get_fields(clean.get_image()));
    // The list also names built-in fields such as the width; removal affects only attached
    // metadata, so those stay. Page height, delays and loop count are lost too, and callers that
    // need them must set them afterwards.
    for (gchar **field = fields.get(); field && *field; ++field) {
        vips_image_remove(clean.get_image(), *field);
    }
    return clean;
}

// The strict cut for documents: a rectangle reaching past the frame is refused, where cropIcon
// would trim it.
VImage cropped(const VImage &frame, ImageDocumentCrop::Rectangle rectangle)
{
    if (!fitsInside(rectangle, frame.width(), frame.height())) {
        fail(Case::cannotCrop);
    }
    const PixelRect pixels = pixelsOf(rectangle, frame.width(), frame.height());
    if (pixels.empty()) {
        fail(Case::cannotCrop);
    }
    return frame.extract_area(static_cast<int>(pixels.left), static_cast<int>(pixels.top),
                              static_cast<int>(pixels.width()), static_cast<int>(pixels.height()));
}

// The libvips call that receives the options also deletes them, so each save needs a fresh set.
vips::VOption *stripped()
{
    return VImage::option()->set("strip", true);
}

// The types handled here must match the list in canEncode. A type listed there without a branch
// here would fail only after the image had been loaded and cropped.
std::vector<std::uint8_t> encode(const VImage &image, std::string_view type)
{
    if (type == UTType::png) {
        return bytesOf(image.pngsave_buffer(stripped()));
    }
    if (type == UTType::jpeg) {
        return bytesOf(image.jpegsave_buffer(stripped()));
    }
    if (type == UTType::gif) {
        return bytesOf(image.gifsave_buffer(stripped()));
    }
    if (type == UTType::webP) {
        return bytesOf(image.webpsave_buffer(stripped()));
    }
    if (type == UTType::tiff) {
        return bytesOf(image.tiffsave_buffer(stripped()));
    }
    if (type == UTType::heic) {
        // The HEIF encoder can write several codecs, so the one that belongs to HEIC is named
        // outright.
        return bytesOf(image.heifsave_buffer(stripped()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)));
    }
    if (type == UTType::bmp) {
        return bytesOf(image.magicksave_buffer(stripped()->set("format", "bmp")));
    }
    fail(Case::noEncoder);
}

std::vector<std::uint8_t> cropIcon(std::span<const std::uint8_t> bytes, ImageDocumentCrop::Rectangle rectangle,
                                   ImageDocumentCrop::Size imageSize)
{
    // crop has tested the rectangle but not the image size, which is about to be converted to
    // integers.
    if (!isUsable(imageSize.width) || !isUsable(imageSize.height)) {
        fail(Case::cannotCrop);
    }
    const auto images = IconFile::images(bytes);
    if (!images || images->empty()) {
        fail(Case::cannotCrop);
    }
    // An icon holds several images, and the size tells which one the selection was made on.
    const std::int64_t wantedWidth = truncated(imageSize.width);
    const std::int64_t wantedHeight = truncated(imageSize.height);
    const IconFile::Image *chosen = nullptr;
    for (const auto &image : *images) {
        // Images of unknown size cannot match. Of several with the same size, the first in the
        // directory is taken.
        if (image.width && image.height && std::int64_t(*image.width) == wantedWidth &&
            std::int64_t(*image.height) == wantedHeight) {
            chosen = &image;
            break;
        }
    }
    if (!chosen) {
        fail(Case::cannotCrop);
    }

    VImage source;
    if (chosen->isPNG) {
        const Blob blob(chosen->data);
        source = VImage::pngload_buffer(blob.get());
        checkHeader(source); // the directory's size says little about the PNG inside
        // Gives PNG images the same form as decoded bitmaps: four 8-bit sRGB bands held in memory.
        source = fromRGBA(toRGBA(source));
    } else {
        const auto bitmap = IconFile::decodeIconBitmap(chosen->data);
        if (!bitmap) {
            fail(Case::cannotCrop);
        }
        source = fromRGBA(*bitmap);
    }
    // Only the image's own bounds limit the rectangle here: it is intersected with them, as the page allows
    // selections that reach past an icon's edge.
    const PixelRect pixels = pixelsOf(rectangle, source.width(), source.height());
    if (pixels.empty()) {
        fail(Case::cannotCrop);
    }
    // An icon's directory has one byte for each side, so 256 is the largest size IconFile::write
    // can record.
    if (pixels.width() > 256 || pixels.height() > 256) {
        fail(Case::cannotCrop);
    }
    const VImage icon = source.extract_area(static_cast<int>(pixels.left), static_cast<int>(pixels.top),
                                            static_cast<int>(pixels.width()), static_cast<int>(pixels.height()));
    // The result is stored as PNG even when the chosen image was a bitmap.
    const auto png = bytesOf(withoutMetadata(icon).pngsave_buffer(stripped()));
    return IconFile::write(png, static_cast<std::uint32_t>(pixels.width()),
                           static_cast<std::uint32_t>(pixels.height()));
}

// Works through two callbacks: the first turns PNG data into pixels, the second cuts the rectangle
// from a canvas and encodes it at once. Only the cropped, compressed frames are collected, not the
// canvases.
std::vector<std::uint8_t> cropAnimatedPNG(std::span<const std::uint8_t> bytes, const AnimatedPNG::Animation &animation,
                                          ImageDocumentCrop::Rectangle rectangle)
{
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<AnimatedPNG::Delay> delays;
    const bool decoded = AnimatedPNG::decode(
        bytes,
        [](std::span<const std::uint8_t> png) -> std::optional<RGBAImage> {
            const Blob blob(png);
            return toRGBA(VImage::pngload_buffer(blob.get()));
        },
        [&](const RGBAImage &canvas, AnimatedPNG::Delay delay) {
            // Only the rectangle's rows go to libvips: a large canvas is not copied whole for every frame.
            const int width = static_cast<int>(canvas.width);
            const int height = static_cast<int>(canvas.height);
            // fail throws out of the decoder, so the first canvas that cannot hold the rectangle
            // ends the whole crop.
            if (!fitsInside(rectangle, width, height)) {
                fail(Case::cannotCrop);
            }
            const PixelRect pixels = pixelsOf(rectangle, width, height);
            if (pixels.empty()) {
                fail(Case::cannotCrop);
            }
            RGBAImage part{static_cast<std::uint32_t>(pixels.width()), static_cast<std::uint32_t>(pixels.height()), {}};
            const std::size_t rowBytes = std::size_t(part.width) * 4;
            part.pixels.resize(rowBytes * part.height);
            for (std::uint32_t row = 0; row < part.height; ++row) {
                // Copies one row of the selection. With a canvas 100 pixels wide, left 5 and top
                // 2, the first row starts at byte (2 * 100 + 5) * 4 = 820.
                std::memcpy(part.pixels.data() + row * rowBytes,
                            canvas.pixels.data() +
                                ((std::size_t(pixels.top) + row) * canvas.width + std::size_t(pixels.left)) * 4,
                            rowBytes);
            }
            // Frames and delays grow together, so the same index in both belongs to one frame.
            frames.push_back(bytesOf(withoutMetadata(fromRGBA(part)).pngsave_buffer(stripped())));
            delays.push_back(delay);
        });
    if (!decoded) {
        fail(Case::cannotCrop);
    }
    // The number of plays is passed on from the original, so the cropped animation repeats as
    // before.
    auto output = AnimatedPNG::encode(frames, delays, animation.plays);
    if (!output) {
        fail(Case::cannotCrop);
    }
    return std::move(*output);
}

// Every frame of an animation that the loader renders whole (GIF, WebP): one tall image of equal pages.
std::vector<std::uint8_t> cropAnimation(const VImage &all, std::string_view type,
                                        ImageDocumentCrop::Rectangle rectangle)
{
    const int pageHeight = vips_image_get_page_height(all.get_image());
    // An image 2400 high with a page height of 200 has 12 pages. The inner maximum prevents a
    // division by zero, the outer one keeps at least one page.
    const int pages = std::max(1, all.height() / std::max(1, pageHeight));
    // Counted from the header, before copy_memory makes libvips decode any frame.
    PixelBudget().addFrames(static_cast<std::uint64_t>(all.width()), static_cast<std::uint64_t>(pageHeight),
                            static_cast<std::uint64_t>(pages));
    std::vector<VImage> croppedPages;
    for (int page = 0; page < pages; ++page) {
        const VImage frame = all.extract_area(0, page * pageHeight, all.width(), pageHeight);
        // Each cropped page is computed before the next is cut: libvips 8.14 crashes when one pipeline joins a
        // few hundred lazy cuts of a loader's frames.
        croppedPages.push_back(cropped(frame, rectangle).copy_memory());
    }
    // "across" 1 stacks the pages in one column, the layout the encoders expect for several
    // frames.
    VImage joined = withoutMetadata(pages == 1 ? croppedPages[0]
                                               : VImage::arrayjoin(croppedPages, VImage::option()->set("across", 1)));
    if (pages > 1) {
        // Must follow withoutMetadata, which would remove it. Without a page height the encoder
        // would take the stack for one tall still image.
        joined.set(VIPS_META_PAGE_HEIGHT, croppedPages[0].height());
    }
    if (all.get_typeof("delay") != 0) {
        // No frame is dropped or reordered, so the original list of delays still fits. It is read
        // from `all`, since the joined image has lost its metadata.
        joined.set("delay", all.get_array_int("delay"));
    }
    if (all.get_typeof("loop") != 0) {
        joined.set("loop", all.get_int("loop"));
    }
    return encode(joined, type);
}

// Whatever is not TIFF goes to the HEIF loader, so callers may pass only TIFF, HEIF and HEIC.
VImage loadPage(std::string_view type, const Blob &blob, int page)
{
    auto *options = VImage::option()->set("page", page);
    if (type == UTType::tiff) {
        return VImage::tiffload_buffer(blob.get(), options);
    }
    return VImage::heifload_buffer(blob.get(), options);
}

std::vector<std::uint8_t> reencode(std::span<const std::uint8_t> bytes, const std::string &sourceType,
                                   ImageDocumentCrop::Rectangle rectangle)
{
    // HEIF has no entry among the writable types and is saved as HEIC. Asking canEncode first
    // refuses a format before any loading is done.
    const std::string outputType = sourceType == UTType::heif ? std::string(UTType::heic) : sourceType;
    if (!ImageDocumentCrop::canEncode(outputType)) {
        fail(Case::noEncoder);
    }

    // What the headers declare is judged before libvips reads them; loading then gives the header alone, and
    // pixels are decoded when an operation first needs them.
    if (const auto declared = ImagePixelBudget::declared(bytes);
        declared && !ImagePixelBudget::fits(*declared, ImageDocumentCrop::maximumFrameCount)) {
        // When no size could be determined the crop goes on, and the libvips branches below do
        // their own count from the headers they load.
        fail(Case::cannotCrop);
    }
    std::vector<std::uint8_t> output;
    if (sourceType == UTType::png) {
        if (const auto animation = AnimatedPNG::animation(bytes)) {
            // Each frame counts at the animation's full size, however little the rectangle leaves
            // of it.
            PixelBudget().addFrames(animation->width, animation->height, animation->frameCount);
            output = cropAnimatedPNG(bytes, *animation, rectangle);
        } else {
            const Blob blob(bytes);
            const VImage image = VImage::pngload_buffer(blob.get());
            checkHeader(image);
            // The order matters: the rectangle refers to the upright picture, so the orientation
            // is applied before the cut. A photo stored as 4000 by 3000 with a quarter turn is
            // cropped as 3000 by 4000. The metadata holds that orientation and can go only
            // afterwards.
            output = encode(withoutMetadata(cropped(image.autorot(), rectangle)), outputType);
        }
    } else if (sourceType == UTType::jpeg) {
        const Blob blob(bytes);
        const VImage image = VImage::jpegload_buffer(blob.get());
        checkHeader(image);
        output = encode(withoutMetadata(cropped(image.autorot(), rectangle)), outputType);
    } else if (sourceType == UTType::gif || sourceType == UTType::webP) {
        const Blob blob(bytes);
        // -1 asks for all frames; the loader would otherwise return only the first.
        auto *options = VImage::option()->set("n", -1);
        const VImage all = sourceType == UTType::gif ? VImage::gifload_buffer(blob.get(), options)
                                                     : VImage::webpload_buffer(blob.get(), options);
        output = cropAnimation(all, outputType, rectangle);
    } else if (sourceType == UTType::tiff || sourceType == UTType::heif || sourceType == UTType::heic) {
        // Pages may differ in size and orientation, so each is loaded, turned upright and cropped on its own.
        const Blob blob(bytes);
        const VImage first = loadPage(sourceType, blob, 0);
        const int pages = std::max(1, vips_image_get_n_pages(first.get_image()));
        // Tested before the loop, so a file claiming a huge number of pages does not cause a load
        // for each of them.
        if (static_cast<std::uint64_t>(pages) > ImageDocumentCrop::maximumFrameCount) {
            fail(Case::cannotCrop);
        }
        std::vector<VImage> loadedPages{first};
        // One budget for all pages: many pages that fit singly can still be too much together.
        PixelBudget budget;
        budget.addFrames(static_cast<std::uint64_t>(first.width()), static_cast<std::uint64_t>(first.height()));
        for (int page = 1; page < pages; ++page) {
            loadedPages.push_back(loadPage(sourceType, blob, page));
            budget.addFrames(static_cast<std::uint64_t>(loadedPages.back().width()),
                             static_cast<std::uint64_t>(loadedPages.back().height()));
        }
        std::vector<VImage> croppedPages;
        for (const VImage &page : loadedPages) {
            // The same rectangle must fit every page after turning. One page that is too small
            // fails the whole crop, so no page is silently left out.
            croppedPages.push_back(cropped(page.autorot(), rectangle));
        }
        VImage joined =
            pages == 1 ? croppedPages[0] : VImage::arrayjoin(croppedPages, VImage::option()->set("across", 1));
        joined = withoutMetadata(joined);
        if (pages > 1) {
            // One height describes all pages, because the same rectangle was cut from each.
            joined.set(VIPS_META_PAGE_HEIGHT, croppedPages[0].height());
        }
        output = encode(joined, outputType);
    } else if (sourceType == UTType::bmp) {
        // Our own reader limits the sides of the bitmap, so this branch needs no budget check
        // after loading.
        const auto bitmap = IconFile::decodeBitmapFile(bytes);
        if (!bitmap) {
            fail(Case::cannotCrop);
        }
        output = encode(withoutMetadata(cropped(fromRGBA(*bitmap), rectangle)), outputType);
    } else {
        fail(Case::cannotCrop);
    }

    // An image that came with the major brand "mif1" keeps it, though the encoder writes "heic".
    if (bytes.size() >= 20 && output.size() >= 20 && std::memcmp(bytes.data() + 4, "ftypmif1", 8) == 0 &&
        std::memcmp(output.data() + 4, "ftypheic", 8) == 0) {
        // Both brands are four bytes long, so nothing after them moves and the sizes stored in the
        // file stay right.
        std::memcpy(output.data() + 8, "mif1", 4);
    }
    return output;
}

bool initialiseVips()
{
    // A static initialiser runs once, even when several threads arrive together. Its result is
    // kept, so a failed start is not tried again and later crops that need libvips fail too.
    static const bool initialised = [] { return VIPS_INIT("quorvel") == 0; }();
    return initialised;
}

} // namespace

const std::string &ImageDocumentCrop::Failure::errorDescription() const
{
    static const std::string noEncoderText = "This image format can’t be saved by the system image encoder.";
    static const std::string cannotCropText = "Couldn’t crop this image. The original was not changed.";
    // The texts are static, so the returned reference stays valid after the exception is gone.
    return m_case == noEncoder ? noEncoderText : cannotCropText;
}

bool ImageDocumentCrop::canEncode(std::string_view type)
{
    // HEIF is absent, so the answer for it is no, although crop accepts it: reencode changes the
    // type to HEIC before asking.
    static constexpr std::array<std::string_view, 7> writable = {
        UTType::png, UTType::jpeg, UTType::gif, UTType::webP, UTType::tiff, UTType::heic, UTType::bmp,
    };
    return std::find(writable.begin(), writable.end(), type) != writable.end();
}

std::vector<std::uint8_t> ImageDocumentCrop::crop(std::span<const std::uint8_t> bytes, Rectangle rectangle,
                                                  Size imageSize, std::string_view typeHint)
{
    // Nothing to cut, so the original bytes come back without a loss from encoding them again.
    // This is decided before the type is looked at, so it holds for any bytes, even those that
    // could not be cropped.
    if (rectangle.x == 0 && rectangle.y == 0 && rectangle.width == imageSize.width &&
        rectangle.height == imageSize.height) {
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    if (!isUsable(rectangle.x) || !isUsable(rectangle.y) || !isUsable(rectangle.width) || !isUsable(rectangle.height)) {
        fail(Failure::cannotCrop);
    }
    // SVG is recognised by the caller's hint alone; for the other formats the hint is ignored and
    // the bytes decide.
    if (typeHint == UTType::svg) {
        if (!isUsable(imageSize.width) || !isUsable(imageSize.height)) {
            fail(Failure::cannotCrop);
        }
        return svgWrapper(bytes, rectangle, imageSize);
    }

    const auto type = TypeSniffer::sniff(bytes);
    if (!type) {
        fail(Failure::cannotCrop);
    }
    if (!initialiseVips()) {
        fail(Failure::cannotCrop);
    }
    // The image types that get past this point. Image sequences and AVIF are included so that they
    // reach the clearer noEncoder failure below, not the general one.
    static constexpr std::array<std::string_view, 11> images = {
        UTType::png,  UTType::jpeg, UTType::gif, UTType::webP,        UTType::tiff,       UTType::heic,
        UTType::heif, UTType::bmp,  UTType::ico, heicsTypeIdentifier, avifTypeIdentifier,
    };
    if (std::find(images.begin(), images.end(), *type) == images.end()) {
        fail(Failure::cannotCrop);
    }
    try {
        if (*type == UTType::ico) {
            return cropIcon(bytes, rectangle, imageSize);
        }
        if (*type == heicsTypeIdentifier || *type == avifTypeIdentifier) {
            // Readable, but an image sequence or AV1 image cannot be written back faithfully.
            fail(Failure::noEncoder);
        }
        return reencode(bytes, *type, rectangle);
    } catch (const vips::VError &) {
        // libvips gathers its messages in a buffer shared by the process. Emptying it keeps this
        // crop's messages out of the next error's text.
        vips_error_clear();
        fail(Failure::cannotCrop);
    }
}

} // namespace quorvel
