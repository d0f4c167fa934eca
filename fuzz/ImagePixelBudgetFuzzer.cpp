// The header walk that judges an image's pixel budget before any decoder sees it, on arbitrary bytes. Besides
// never crashing, it must recognise every header libvips reads, and never let an image through with fewer pixels
// declared than libvips finds in the same headers, for a frame or for all frames together: a budget judged from
// too small a canvas, or too few frames, would let too large an image through.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vips/vips8>

#include "Media/ImagePixelBudget.h"

namespace {

bool initialised()
{
    static const bool done = [] {
        if (VIPS_INIT("ImagePixelBudgetFuzzer") != 0) {
            std::abort();
        }
        vips_cache_set_max(0);
        vips_concurrency_set(1);
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_MASK, [](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
        return true;
    }();
    return done;
}

// Whether a GIF is laid out as the standard says, block by block up to its trailer: control and application
// extensions of their own sizes (and no extension without data: libvips takes the block that ends it for its
// first), image data of a possible code size, nothing between the blocks. Decoders
// recover from anything else each in its own way (libvips in one, the web view, which gives up, in another), so
// only such a GIF is held to what libvips makes of it.
bool isRegularGIF(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 13) {
        return false;
    }
    const auto tableSize = [](std::uint8_t flags) {
        return (flags & 0x80) ? std::size_t(3) << ((flags & 7) + 1) : std::size_t(0);
    };
    std::size_t at = 13 + tableSize(bytes[10]);
    const auto subBlocks = [&] {
        while (at < bytes.size() && bytes[at] != 0) {
            at += std::size_t(bytes[at]) + 1;
        }
        ++at;
        return at <= bytes.size();
    };
    while (at < bytes.size()) {
        if (bytes[at] == 0x3B) {
            return true;
        }
        if (bytes[at] == 0x21 && at + 2 < bytes.size()) {
            const std::uint8_t label = bytes[at + 1];
            if ((label == 0xF9 && bytes[at + 2] != 4) || (label == 0xFF && bytes[at + 2] != 11) || bytes[at + 2] == 0) {
                return false;
            }
            at += 2;
        } else if (bytes[at] == 0x2C && at + 10 < bytes.size()) {
            at += 10 + tableSize(bytes[at + 9]);
            if (at >= bytes.size() || bytes[at] < 2 || bytes[at] > 8) {
                return false;
            }
            ++at;
        } else {
            return false;
        }
        if (!subBlocks()) {
            return false;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace quorvel;
    (void)initialised();
    const std::span<const std::uint8_t> bytes(data, size);
    const auto declared = ImagePixelBudget::declared(bytes);
    if (declared) {
        (void)ImagePixelBudget::fits(*declared);
    }

    // What libvips reads of the header (it decodes nothing until pixels are asked for).
    const char *loader = vips_foreign_find_load_buffer(data, size);
    if (!loader) {
        vips_error_clear();
        return 0;
    }
    const std::string_view name(loader);
    const bool gif = name.starts_with("VipsForeignLoadNsgif") || name.starts_with("VipsForeignLoadGif");
    const bool animated = gif || name.starts_with("VipsForeignLoadWebp");
    if (!animated && !name.starts_with("VipsForeignLoadPng") && !name.starts_with("VipsForeignLoadJpeg")) {
        return 0;
    }
    if (gif && !isRegularGIF(bytes)) {
        return 0;
    }
    VipsImage *image = vips_image_new_from_buffer(data, size, animated ? "n=-1" : "", nullptr);
    if (!image) {
        vips_error_clear();
        return 0;
    }
    const std::uint64_t width = std::uint64_t(std::max(0, image->Xsize));
    const std::uint64_t pageHeight = std::uint64_t(std::max(0, vips_image_get_page_height(image)));
    const std::uint64_t pages = std::uint64_t(std::max(1, vips_image_get_n_pages(image)));
    g_object_unref(image);
    const auto frame = static_cast<unsigned __int128>(width) * pageHeight;
    const auto declaredFrame = declared ? static_cast<unsigned __int128>(declared->width) * declared->height : 0;
    // A walk that refuses the image (a side of zero pixels, say) is on the safe side whatever libvips read.
    const bool passes = declared && ImagePixelBudget::fits(*declared);
    if (!declared || (passes && (declaredFrame < frame || declaredFrame * declared->frames < frame * pages))) {
        std::abort();
    }
    return 0;
}
