#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtkmm/adjustment.h>
#include <gtkmm/widget.h>

#include "Platform/GLibPtr.h"
#include "Platform/ScopedConnection.h"
#include "Viewers/PDFDocument.h"

typedef struct _GdkTexture GdkTexture;

namespace quorvel {

// The pages of a PDF document one below the other, each as wide as the view allows (up to twice its size in
// points), on a grey ground. Only the pages in sight are rendered, and the last few renderings are kept. Lives in a
// scrolled window, whose vertical adjustment it is given. Clicking a link into the document shows its page; keys
// scroll (Page Up/Down, space, Home, End, arrows).
class PDFPagesView final : public Gtk::Widget
{
public:
    PDFPagesView();
    ~PDFPagesView() override;

    void setDocument(std::shared_ptr<PDFDocument> document);
    void setVerticalAdjustment(Glib::RefPtr<Gtk::Adjustment> adjustment);
    void showPage(int index);

    struct PageFrame
    {
        double x = 0, y = 0, width = 0, height = 0; // in the widget's coordinates
    };

    // Where a page lies in the widget at its current width.
    std::optional<PageFrame> pageFrame(int index) const;

    // The zero-based pages drawn by the latest snapshot.
    const std::vector<int> &drawnPages() const { return m_drawnPages; }

    // Called after each snapshot that drew pages (tests and benchmarks watch it).
    std::function<void()> pagesDrawn;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int &minimum, int &natural, int &minimumBaseline,
                       int &naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot> &snapshot) override;

private:
    double scaleForWidth(int width) const;
    std::vector<PageFrame> layout(int width) const;
    GdkTexture *texture(int index, const PageFrame &frame);
    void releaseTextures();
    std::optional<int> pageAt(double x, double y) const;
    void onReleased(int count, double x, double y);
    void onMotion(double x, double y);
    bool onKey(unsigned int keyval, unsigned int keycode, Gdk::ModifierType state);
    std::optional<int> internalLinkAt(double x, double y) const;

    std::shared_ptr<PDFDocument> m_document;
    std::vector<PDFDocument::Size> m_sizes;
    double m_widestPage = 0;
    std::vector<PageFrame> m_frames;
    int m_layoutWidth = -1;
    Glib::RefPtr<Gtk::Adjustment> m_adjustment;
    ScopedConnection m_adjustmentConnection;

    // Rendered pages by index, with the pixel width they were rendered at; at most a few are kept.
    struct Rendering
    {
        GObjectPtr<GdkTexture> texture;
        int pixelWidth = 0;
        uint64_t lastUse = 0;
    };

    std::map<int, Rendering> m_renderings;
    uint64_t m_useCounter = 0;
    std::vector<int> m_drawnPages;
};

} // namespace quorvel
