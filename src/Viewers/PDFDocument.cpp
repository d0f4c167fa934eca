/*
 * Wraps a poppler document: load parses the bytes and refuses a document without pages, and the
 * other methods answer for one page at a time. They look the page up afresh by its zero-based
 * index on each call. An index out of range is no error: it gives a zero size, draws nothing or
 * yields no links.
 */
#include "Viewers/PDFDocument.h"

#include <poppler.h>

#include "Viewers/PDFViewController.h"

namespace quorvel {

namespace {

using PageRef = GObjectPtr<PopplerPage>;

PageRef page(PopplerDocument *document, int index)
{
    if (index < 0 || index >= poppler_document_get_n_pages(document)) {
        return nullptr;
    }
    return PageRef(poppler_document_get_page(document, index));
}

// The zero-based page a link action leads to inside the document, or absent.
std::optional<int> targetPage(PopplerDocument *document, const PopplerAction *action, int pageCount)
{
    // Only a jump within the document can give a page; other kinds of action end here as absent.
    if (!action || action->type != POPPLER_ACTION_GOTO_DEST || !action->goto_dest.dest) {
        return std::nullopt;
    }
    const PopplerDest *dest = action->goto_dest.dest;
    int number = dest->page_num;
    if (dest->type == POPPLER_DEST_NAMED) {
        if (!dest->named_dest) {
            return std::nullopt;
        }
        // A named destination has to be resolved through the document first. The result belongs to
        // the caller, so its page number is copied out before it is freed.
        PopplerDest *named = poppler_document_find_dest(document, dest->named_dest);
        if (!named) {
            return std::nullopt;
        }
        number = named->page_num;
        poppler_dest_free(named);
    }
    // Poppler counts destination pages from 1: with 5 pages, 5 becomes index 4, while 0 and 6 give
    // absent.
    if (number < 1 || number > pageCount) {
        return std::nullopt;
    }
    return number - 1;
}

} // namespace

std::shared_ptr<PDFDocument> PDFDocument::load(const std::string &data)
{
    // g_bytes_new copies the data, so the document does not depend on the caller's string
    // afterwards.
    GBytesPtr bytes(g_bytes_new(data.data(), data.size()));
    GError *error = nullptr;
    PopplerDocument *document = poppler_document_new_from_bytes(bytes.get(), nullptr, &error);
    // Takes over the error before the throw below, so it is freed on either path.
    const GErrorPtr failure(error);
    if (!document) {
        throw PDFViewController::unreadablePDF();
    }
    std::shared_ptr<PDFDocument> result(new PDFDocument(document));
    if (result->m_pageCount < 1) {
        throw PDFViewController::unreadablePDF();
    }
    return result;
}

PDFDocument::PDFDocument(PopplerDocument *document)
    : m_document(document)
    , m_pageCount(poppler_document_get_n_pages(document))
{}

PDFDocument::Size PDFDocument::pageSize(int index) const
{
    Size size;
    if (auto ref = page(m_document.get(), index)) {
        poppler_page_get_size(ref.get(), &size.width, &size.height);
    }
    return size;
}

void PDFDocument::render(int index, cairo_t *cairo) const
{
    if (auto ref = page(m_document.get(), index)) {
        poppler_page_render(ref.get(), cairo);
    }
}

void PDFDocument::renderForPrinting(int index, cairo_t *cairo) const
{
    if (auto ref = page(m_document.get(), index)) {
        poppler_page_render_for_printing(ref.get(), cairo);
    }
}

std::vector<PDFDocument::Link> PDFDocument::links(int index) const
{
    std::vector<Link> result;
    auto ref = page(m_document.get(), index);
    if (!ref) {
        return result;
    }
    double width = 0, height = 0;
    poppler_page_get_size(ref.get(), &width, &height);
    // The page height flips the areas: on a page 800 high, an area from 100 to 120 becomes top 680
    // and bottom 700.
    GList *mappings = poppler_page_get_link_mapping(ref.get());
    for (GList *item = mappings; item; item = item->next) {
        const auto *mapping = static_cast<PopplerLinkMapping *>(item->data);
        // Link areas count from the bottom of the page.
        result.push_back(Link{mapping->area.x1, height - mapping->area.y2, mapping->area.x2, height - mapping->area.y1,
                              targetPage(m_document.get(), mapping->action, m_pageCount)});
    }
    poppler_page_free_link_mapping(mappings);
    return result;
}

} // namespace quorvel
