/*
 * Draws a PDF with cairo straight into memory: the stream callback appends each piece that cairo
 * hands over to one string. Each page is drawn and ended in turn, and the string is returned only
 * after the surface is finished.
 */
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
    // Units are points from the top left corner. The coloured area spans x 36 to 576 and y 120 to
    // 756; the squares and links stay in the band above it.
    cairo_t *cairo = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        const auto &colour = pdfPageColours[static_cast<size_t>(page) % pdfPageColours.size()];
        cairo_set_source_rgb(cairo, colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0);
        cairo_rectangle(cairo, 36, 120, 540, 636);
        cairo_fill(cairo);
        // The page's number as a row of black squares (no text: fonts would bring fontconfig's caches in).
        cairo_set_source_rgb(cairo, 0, 0, 0);
        // The third page (index 2) gets squares at x 36, 60 and 84.
        for (int square = 0; square <= page; ++square) {
            cairo_rectangle(cairo, 36 + square * 24, 76, 16, 16);
        }
        cairo_fill(cairo);
        if (page == 2) {
            cairo_tag_begin(cairo, CAIRO_TAG_DEST, "name='third'");
            cairo_tag_end(cairo, CAIRO_TAG_DEST);
        }
        if (page == 0) {
            // The link's target is only defined while drawing index 2, so shorter documents leave
            // the link out.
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
    // Finishing writes the rest of the document through the callback, so `bytes` must still be
    // alive here.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

} // namespace quorvel::test
