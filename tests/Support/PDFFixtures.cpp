#include "Support/PDFFixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>

namespace quorvel::test {

std::string makePDF(int pages)
{
    std::string bytes;
    cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(
        +[](void *closure, const unsigned char *data, unsigned int length) {
            static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes, 612, 792);
    cairo_t *cairo = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        const auto &colour = pdfPageColours[static_cast<size_t>(page) % pdfPageColours.size()];
        cairo_set_source_rgb(cairo, colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0);
        cairo_rectangle(cairo, 36, 120, 540, 636);
        cairo_fill(cairo);
        cairo_set_source_rgb(cairo, 0, 0, 0);
        cairo_select_font_face(cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cairo, 28);
        cairo_move_to(cairo, 36, 100);
        const std::string title = "Page " + std::to_string(page + 1);
        cairo_show_text(cairo, title.c_str());
        if (page == 2) {
            cairo_tag_begin(cairo, CAIRO_TAG_DEST, "name='third'");
            cairo_tag_end(cairo, CAIRO_TAG_DEST);
        }
        if (page == 0) {
            if (pages >= 3) {
                cairo_tag_begin(cairo, CAIRO_TAG_LINK, "rect=[36 20 270 40] dest='third'");
                cairo_tag_end(cairo, CAIRO_TAG_LINK);
            }
            cairo_tag_begin(cairo, CAIRO_TAG_LINK, "rect=[306 20 270 40] uri='https://example.org/elsewhere'");
            cairo_tag_end(cairo, CAIRO_TAG_LINK);
        }
        cairo_show_page(cairo);
    }
    cairo_destroy(cairo);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

} // namespace quorvel::test
