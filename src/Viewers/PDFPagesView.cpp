/*
 * Shows a document as one column of pages scaled to the widget's width, drawing only those that
 * meet the visible stretch. setDocument gathers the page sizes; the next allocation or drawing
 * turns them into frames, which drawing, hit testing and showPage share. Frames and pointer
 * positions are in widget coordinates, and the adjustment's value marks the top of what is
 * visible. Keys and link clicks scroll by setting that value, and its change queues the redraw.
 */
#include "Viewers/PDFPagesView.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>

namespace quorvel {

namespace {

constexpr double margin = 16;
constexpr double gap = 12;
constexpr double largestScale = 2.0;
constexpr size_t keptRenderings = 8;

graphene_rect_t rect(double x, double y, double width, double height)
{
    graphene_rect_t result;
    graphene_rect_init(&result, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                       static_cast<float>(height));
    return result;
}

} // namespace

PDFPagesView::PDFPagesView()
{
    set_focusable(true);
    set_overflow(Gtk::Overflow::HIDDEN);
    auto click = Gtk::GestureClick::create();
    click->signal_released().connect(sigc::mem_fun(*this, &PDFPagesView::onReleased));
    add_controller(click);
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect(sigc::mem_fun(*this, &PDFPagesView::onMotion));
    add_controller(motion);
    auto keys = Gtk::EventControllerKey::create();
    // The false argument connects the handler ahead of the default one rather than after it.
    keys->signal_key_pressed().connect(sigc::mem_fun(*this, &PDFPagesView::onKey), false);
    add_controller(keys);
}

PDFPagesView::~PDFPagesView()
{
    releaseTextures();
}

void PDFPagesView::releaseTextures()
{
    m_renderings.clear();
}

void PDFPagesView::setDocument(std::shared_ptr<PDFDocument> document)
{
    // Renderings are keyed by page index alone, so those of the previous document would otherwise
    // be taken for pages of the new one.
    releaseTextures();
    m_document = std::move(document);
    m_sizes.clear();
    m_widestPage = 0;
    if (m_document) {
        for (int index = 0; index < m_document->pageCount(); ++index) {
            m_sizes.push_back(m_document->pageSize(index));
            m_widestPage = std::max(m_widestPage, m_sizes.back().width);
        }
    }
    // No real width equals -1, so the frames are laid out again even if the width stays the same;
    // until then showPage does nothing.
    m_layoutWidth = -1;
    if (m_adjustment) {
        m_adjustment->set_value(0);
    }
    queue_resize();
    queue_draw();
}

void PDFPagesView::setVerticalAdjustment(Glib::RefPtr<Gtk::Adjustment> adjustment)
{
    // Otherwise a replaced adjustment would go on queueing redraws here.
    m_adjustmentConnection.disconnect();
    m_adjustment = std::move(adjustment);
    if (m_adjustment) {
        m_adjustmentConnection =
            m_adjustment->signal_value_changed().connect(sigc::mem_fun(*this, &PDFPagesView::queue_draw));
    }
}

double PDFPagesView::scaleForWidth(int width) const
{
    // Without pages, or with pages of no width, there is nothing to fit and the division below
    // must not run.
    if (m_widestPage <= 0) {
        return 1;
    }
    // With a widest page of 612 points, a width of 1000 gives 968 / 612, about 1.58; a width of
    // 2000 would give 3.2 and is held to 2. A width below both margins would give a negative scale
    // and is raised to 0.05.
    return std::clamp((width - 2 * margin) / m_widestPage, 0.05, largestScale);
}

std::vector<PDFPagesView::PageFrame> PDFPagesView::layout(int width) const
{
    std::vector<PageFrame> frames;
    const double scale = scaleForWidth(width);
    double y = margin;
    for (const auto &size : m_sizes) {
        // Sizes are rounded to whole units. At width 1000 a page of 612 by 792 becomes 968 by 1253
        // at x 16, y 16, and the next page starts at 16 + 1253 + 12 = 1281.
        PageFrame frame{0, y, std::round(size.width * scale), std::round(size.height * scale)};
        // Centres narrower pages without letting any start left of the margin.
        frame.x = std::max(margin, std::floor((width - frame.width) / 2));
        frames.push_back(frame);
        y += frame.height + gap;
    }
    return frames;
}

Gtk::SizeRequestMode PDFPagesView::get_request_mode_vfunc() const
{
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void PDFPagesView::measure_vfunc(Gtk::Orientation orientation, int forSize, int &minimum, int &natural,
                                 int &minimumBaseline, int &naturalBaseline) const
{
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        minimum = 64;
        natural = static_cast<int>(std::max(m_widestPage, 200.0) + 2 * margin);
        return;
    }
    // Without a given width the height is measured at the widest page's own size plus margins.
    // Using layout() here keeps the requested height in step with the frames later drawn.
    const int width = forSize > 0 ? forSize : static_cast<int>(m_widestPage + 2 * margin);
    const auto frames = layout(width);
    const double height = frames.empty() ? 0 : frames.back().y + frames.back().height + margin;
    minimum = natural = static_cast<int>(std::ceil(height));
}

void PDFPagesView::size_allocate_vfunc(int width, int, int)
{
    // The frames depend on the width alone, so a change of height needs no new layout.
    if (width != m_layoutWidth) {
        m_layoutWidth = width;
        m_frames = layout(width);
    }
}

// Returns a texture owned by m_renderings, which the caller borrows. A kept one is reused only at
// the same pixel width, so a resize or a new scale factor renders the page again: a frame 968 wide
// needs 1936 pixels at factor 2.
GdkTexture *PDFPagesView::texture(int index, const PageFrame &frame)
{
    const int scaleFactor = std::max(1, get_scale_factor());
    const int pixelWidth = std::max(1, static_cast<int>(frame.width) * scaleFactor);
    const int pixelHeight = std::max(1, static_cast<int>(frame.height) * scaleFactor);
    auto found = m_renderings.find(index);
    if (found != m_renderings.end() && found->second.pixelWidth == pixelWidth) {
        found->second.lastUse = ++m_useCounter;
        return found->second.texture.get();
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    cairo_t *cairo = cairo_create(surface);
    // Paints the paper white first, since a PDF page need not paint its own background.
    cairo_set_source_rgb(cairo, 1, 1, 1);
    cairo_paint(cairo);
    const auto &size = m_sizes[static_cast<size_t>(index)];
    // A page without a size would divide by zero here; it stays blank.
    if (size.width > 0 && size.height > 0) {
        cairo_scale(cairo, pixelWidth / size.width, pixelHeight / size.height);
        m_document->render(index, cairo);
    }
    cairo_destroy(cairo);
    // Drawing must be flushed before the pixels are read. g_bytes_new then copies them, so the
    // surface can be destroyed before the texture is made.
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    GBytes *bytes = g_bytes_new(cairo_image_surface_get_data(surface), static_cast<size_t>(stride) * pixelHeight);
    cairo_surface_destroy(surface);
    // Cairo's ARGB32 is GDK's default memory format (premultiplied, native byte order).
    GdkTexture *texture = gdk_memory_texture_new(pixelWidth, pixelHeight, GDK_MEMORY_DEFAULT, bytes, stride);
    g_bytes_unref(bytes);
    m_renderings[index] = Rendering{GObjectPtr<GdkTexture>(texture), pixelWidth, ++m_useCounter};
    // Drops the least recently used textures. The new one has just received the highest use
    // number, so it is not the one erased and the pointer returned stays valid.
    while (m_renderings.size() > keptRenderings) {
        auto oldest = std::min_element(m_renderings.begin(), m_renderings.end(), [](const auto &a, const auto &b) {
            return a.second.lastUse < b.second.lastUse;
        });
        m_renderings.erase(oldest);
    }
    return texture;
}

void PDFPagesView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot> &snapshot)
{
    GtkSnapshot *target = snapshot->gobj();
    const int width = get_width();
    const int height = get_height();
    // Covers a drawing that comes before an allocation has renewed the frames, as after
    // setDocument.
    if (width != m_layoutWidth) {
        m_layoutWidth = width;
        m_frames = layout(width);
    }
    double top = 0, bottom = height;
    if (m_adjustment) {
        top = m_adjustment->get_value();
        bottom = top + m_adjustment->get_page_size();
    }
    const GdkRGBA ground{0.45f, 0.46f, 0.48f, 1.0f};
    auto visible = rect(0, top, width, bottom - top);
    gtk_snapshot_append_color(target, &ground, &visible);
    m_drawnPages.clear();
    for (size_t index = 0; index < m_frames.size(); ++index) {
        const auto &frame = m_frames[index];
        // With top at 1300, a page ending at 1269 is skipped and one starting at 1281 is drawn.
        if (frame.y + frame.height < top || frame.y > bottom) {
            continue;
        }
        const GdkRGBA shadow{0, 0, 0, 0.25f};
        auto shadowRect = rect(frame.x + 1, frame.y + 2, frame.width, frame.height);
        gtk_snapshot_append_color(target, &shadow, &shadowRect);
        auto pageRect = rect(frame.x, frame.y, frame.width, frame.height);
        // The snapshot holds its own reference, so a texture that a later page pushes out of the
        // cache can still be drawn.
        gtk_snapshot_append_texture(target, texture(static_cast<int>(index), frame), &pageRect);
        m_drawnPages.push_back(static_cast<int>(index));
    }
    // Called once per drawing, after m_drawnPages is complete, and not at all when no page was in
    // sight.
    if (!m_drawnPages.empty() && pagesDrawn) {
        pagesDrawn();
    }
}

std::optional<PDFPagesView::PageFrame> PDFPagesView::pageFrame(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= m_frames.size()) {
        return std::nullopt;
    }
    return m_frames[static_cast<size_t>(index)];
}

std::optional<int> PDFPagesView::pageAt(double x, double y) const
{
    for (size_t index = 0; index < m_frames.size(); ++index) {
        const auto &frame = m_frames[index];
        // Right and bottom edges are excluded, and a point in a margin or gap belongs to no page.
        if (x >= frame.x && x < frame.x + frame.width && y >= frame.y && y < frame.y + frame.height) {
            return static_cast<int>(index);
        }
    }
    return std::nullopt;
}

std::optional<int> PDFPagesView::internalLinkAt(double x, double y) const
{
    const auto page = pageAt(x, y);
    if (!page || !m_document) {
        return std::nullopt;
    }
    const auto &frame = m_frames[static_cast<size_t>(*page)];
    const auto &size = m_sizes[static_cast<size_t>(*page)];
    // Undoes the scaling: in a frame 968 wide at x 16, a pointer at 500 falls at 484 * 612 / 968 =
    // 306 points. The hit in pageAt already implies a frame of nonzero width and height.
    const double pageX = (x - frame.x) * size.width / frame.width;
    const double pageY = (y - frame.y) * size.height / frame.height;
    for (const auto &link : m_document->links(*page)) {
        // Links without a target page are passed over, so clicking one that leaves the document
        // does nothing but take the focus.
        if (link.targetPage && pageX >= link.left && pageX <= link.right && pageY >= link.top && pageY <= link.bottom) {
            return link.targetPage;
        }
    }
    return std::nullopt;
}

void PDFPagesView::onReleased(int, double x, double y)
{
    grab_focus();
    if (auto target = internalLinkAt(x, y)) {
        showPage(*target);
    }
}

void PDFPagesView::onMotion(double x, double y)
{
    // Uses the same test as onReleased, so the pointer cursor shows just where a click would find
    // a target.
    set_cursor(internalLinkAt(x, y) ? "pointer" : "");
}

bool PDFPagesView::onKey(unsigned int keyval, unsigned int, Gdk::ModifierType state)
{
    // Combinations with Control or Alt are reported as unhandled, as are keys not listed below.
    if (!m_adjustment ||
        (state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK)) != Gdk::ModifierType{}) {
        return false;
    }
    const double page = m_adjustment->get_page_size();
    double value = m_adjustment->get_value();
    switch (keyval) {
        case GDK_KEY_Page_Down:
        case GDK_KEY_space:
            // Moves by nine tenths of the visible height, so with 800 visible, 80 of the previous
            // view remain in sight.
            value += page * 0.9;
            break;
        case GDK_KEY_Page_Up:
            value -= page * 0.9;
            break;
        case GDK_KEY_Down:
            value += 40;
            break;
        case GDK_KEY_Up:
            value -= 40;
            break;
        case GDK_KEY_Home:
            value = m_adjustment->get_lower();
            break;
        case GDK_KEY_End:
            value = m_adjustment->get_upper();
            break;
        default:
            return false;
    }
    // The last position is a page short of the upper end: with upper 5000 and 800 visible, End
    // stops at 4200.
    m_adjustment->set_value(std::clamp(value, m_adjustment->get_lower(), m_adjustment->get_upper() - page));
    return true;
}

void PDFPagesView::showPage(int index)
{
    if (!m_adjustment || index < 0) {
        return;
    }
    if (m_layoutWidth < 0 || static_cast<size_t>(index) >= m_frames.size()) {
        return;
    }
    // Leaves half a margin above the page: a frame at y 1281 scrolls to 1273, unless the range
    // ends earlier.
    m_adjustment->set_value(std::clamp(m_frames[static_cast<size_t>(index)].y - margin / 2, m_adjustment->get_lower(),
                                       m_adjustment->get_upper() - m_adjustment->get_page_size()));
}

} // namespace quorvel
