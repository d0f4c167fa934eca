#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"

typedef struct _PopplerDocument PopplerDocument;
typedef struct _cairo cairo_t;

namespace quorvel {

// A parsed PDF file, read-only, rendered by poppler. Nothing in it runs: poppler neither executes a document's
// scripts nor fetches anything. Made on any thread; used afterwards by one thread at a time (the main thread).
class PDFDocument
{
public:
    // Parses the bytes; throws Error (PDFViewController::unreadablePDF) when they are no PDF poppler can show, or
    // one without pages.
    static std::shared_ptr<PDFDocument> load(const std::string &data);

    PDFDocument(const PDFDocument &) = delete;
    PDFDocument &operator=(const PDFDocument &) = delete;

    int pageCount() const { return m_pageCount; }

    struct Size
    {
        double width = 0;  // points
        double height = 0; // points
        bool operator==(const Size &) const = default;
    };

    Size pageSize(int index) const;

    // Draws the page into `cairo`, whose user space is the page's in points (origin top left).
    void render(int index, cairo_t *cairo) const;
    // The same for a printer: no annotations meant only for the screen.
    void renderForPrinting(int index, cairo_t *cairo) const;

    // A link area of a page, in the page's points (origin top left), and the page it leads to: absent for every
    // link that leaves the document (web addresses, other files, programs, scripts).
    struct Link
    {
        double left = 0, top = 0, right = 0, bottom = 0;
        std::optional<int> targetPage;
        bool operator==(const Link &) const = default;
    };

    std::vector<Link> links(int index) const;

private:
    explicit PDFDocument(PopplerDocument *document);

    GObjectPtr<PopplerDocument> m_document;
    int m_pageCount = 0;
};

} // namespace quorvel
