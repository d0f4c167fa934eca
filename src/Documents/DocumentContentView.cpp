/*
 * Lays out a document window's content: a vertical box holds the viewer's view, and the overlay
 * around it floats the status bubble and the opening label on top. Installing a viewer therefore
 * replaces only what is in the box. install() registers the maker through which
 * DocumentWindowContent obtains these objects.
 */
#include "Documents/DocumentContentView.h"

#include <utility>

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "Viewers/CornerBubble.h"
#include "Viewers/LoggingOnlyViewController.h"
#include "Viewers/PDFViewController.h"
#include "Viewers/ProcessingLabel.h"
#include "Viewers/SplitView.h"

namespace quorvel {

DocumentContentView::DocumentContentView()
    : m_overlay(std::make_unique<Gtk::Overlay>())
    , m_statusLabel(std::make_unique<ProcessingLabel>())
{
    m_viewerContainer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    m_viewerContainer->set_hexpand(true);
    m_viewerContainer->set_vexpand(true);
    m_overlay->set_child(*m_viewerContainer);
    m_overlay->set_hexpand(true);
    m_overlay->set_vexpand(true);
}

DocumentContentView::~DocumentContentView()
{
    // The window controller hands the viewer's view back (installViewerView(nullptr)) while the viewer lives.
    m_statusBubble.reset();
}

Gtk::Widget *DocumentContentView::widget()
{
    return m_overlay.get();
}

bool DocumentContentView::isShown() const
{
    return m_overlay->get_mapped();
}

// Views shown in passing (each of a group of new windows is made key in turn, in one turn of the main loop) do
// not count: the check runs when the loop next turns, before it handles input or paints.
void DocumentContentView::whenFirstShown(std::function<void()> shown)
{
    m_whenFirstShown = std::move(shown);
    m_mapped = m_overlay->signal_map().connect([this] {
        m_shownCheck = Glib::signal_idle().connect(
            [this] {
                // A view unmapped again before this turn fails the test and keeps its callback, so
                // a later map schedules another check.
                if (m_overlay->get_mapped() && m_whenFirstShown) {
                    m_mapped = sigc::connection();
                    // The member is emptied before the call, so the callback runs once and may
                    // itself register a new one.
                    std::exchange(m_whenFirstShown, nullptr)();
                }
                return false;
            },
            Glib::PRIORITY_HIGH);
    });
}

void DocumentContentView::installViewerView(Gtk::Widget *view)
{
    // GTK does not append a widget that still has a parent, so the view is detached first, even
    // from this very box.
    if (view && view->get_parent()) {
        view->unparent();
    }
    while (Gtk::Widget *child = m_viewerContainer->get_first_child()) {
        m_viewerContainer->remove(*child);
    }
    m_viewerView = view;
    if (view) {
        view->set_hexpand(true);
        view->set_vexpand(true);
        m_viewerContainer->append(*view);
    }
}

void DocumentContentView::showViewerStatus(const std::optional<std::string> &message)
{
    if (!m_statusBubble) {
        m_statusBubble = std::make_unique<CornerBubble>(*m_statusLabel);
    }
    // Taken down before every update, so a new message replaces the old one; without a message,
    // the work ends here.
    m_statusBubble->removeFromHost();
    if (!message) {
        return;
    }
    m_statusLabel->set_text(*message);
    m_statusLabel->setTextColor(1.0, 0.23, 0.23);
    m_statusBubble->setBackgroundColor(1.0, 0.82, 0.82);
    m_statusBubble->setCapturesBackgroundClicks(false);
    int minimum = 0, natural = 0, baselineMinimum = 0, baselineNatural = 0;
    // The label is measured unconstrained for its width, then for its height at the padded width.
    // The second call overwrites `natural`, so `width` is computed in between. A natural width of
    // 100 gives 112, and a height of 18 then gives a bubble 112 by 22.
    m_statusLabel->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, baselineMinimum, baselineNatural);
    const int width = natural + 12;
    m_statusLabel->measure(Gtk::Orientation::VERTICAL, width, minimum, natural, baselineMinimum, baselineNatural);
    m_statusBubble->place(*m_overlay, width, natural + 4, CornerBubble::Edge::right);
}

Gtk::Widget *DocumentContentView::loggingOnlyView(LoggingOnlyViewController &viewer)
{
    return viewer.view();
}

Gtk::Widget *DocumentContentView::pdfView(PDFViewController &viewer)
{
    return viewer.view();
}

std::unique_ptr<SplitViewHost> DocumentContentView::makeSplitView()
{
    return std::make_unique<SplitView>();
}

void DocumentContentView::showOpeningPlaceholder(bool opening)
{
    // Hidden rather than removed, so the viewer's view stays installed and reappears when opening
    // ends.
    for (Gtk::Widget *child = m_viewerContainer->get_first_child(); child; child = child->get_next_sibling()) {
        child->set_visible(!opening);
    }
    if (opening && !m_openingLabel) {
        m_openingLabel = Gtk::make_managed<Gtk::Label>("Opening…");
        m_openingLabel->add_css_class("dim-label");
        m_openingLabel->set_halign(Gtk::Align::CENTER);
        m_openingLabel->set_valign(Gtk::Align::CENTER);
        m_overlay->add_overlay(*m_openingLabel);
    } else if (!opening && m_openingLabel) {
        m_overlay->remove_overlay(*m_openingLabel);
        // The overlay held the managed label, so the pointer is cleared with its removal and the
        // next opening makes a new one.
        m_openingLabel = nullptr;
    }
}

double DocumentContentView::width() const
{
    return m_overlay->get_width();
}

void DocumentContentView::setViewerInset(double inset)
{
    // The fraction is dropped: 220.7 becomes 220. Only the box moves; the bubble and the opening
    // label are placed against the whole overlay.
    m_viewerContainer->set_margin_start(static_cast<int>(inset));
}

void DocumentContentView::install()
{
    DocumentWindowContent::setMaker([] { return std::make_unique<DocumentContentView>(); });
}

} // namespace quorvel
