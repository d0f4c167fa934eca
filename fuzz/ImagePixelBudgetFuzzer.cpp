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

// Whether every graphic control and application extension of a GIF has the size the standard gives it. Decoders
// recover from other sizes each in its own way (libvips's in one, the web view's in another), so such a GIF is
// not held to what libvips makes of it. Looked for anywhere, so that a few regular GIFs go unchecked too.
bool hasStandardExtensions(std::span<const std::uint8_t> bytes)
{
    for (std::size_t at = 0; at + 2 < bytes.size(); ++at) {
        if (bytes[at] == 0x21 &&
            ((bytes[at + 1] == 0xF9 && bytes[at + 2] != 4) || (bytes[at + 1] == 0xFF && bytes[at + 2] != 11))) {
            return false;
        }
    }
    return true;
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
    if (gif && !hasStandardExtensions(bytes)) {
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
