/*
 * Builds the scrolled pages once and fills in the callbacks through which the controller acts on
 * them. Those callbacks hold plain pointers to widgets that m_view owns, so they are valid only as
 * long as m_view is.
 */
#include "Viewers/PDFViewController.h"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "Viewers/PDFPagesView.h"
#include "Viewers/PDFPrintJob.h"

namespace quorvel {

Gtk::Widget *PDFViewController::view()
{
    if (m_view) {
        return m_view.get();
    }
    auto *scrolled = new Gtk::ScrolledWindow();
    scrolled->set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    scrolled->set_expand(true);
    auto *pages = Gtk::make_managed<PDFPagesView>();
    pages->setVerticalAdjustment(scrolled->get_vadjustment());
    scrolled->set_child(*pages);
    m_view = std::unique_ptr<Gtk::Widget, void (*)(Gtk::Widget *)>(scrolled, [](Gtk::Widget *view) { delete view; });
    m_present = [pages](const std::shared_ptr<PDFDocument> &document) { pages->setDocument(document); };
    m_focus = [pages] { pages->grab_focus(); };
    m_runPrintJob = [scrolled](PDFPrintJob &job, const std::optional<std::filesystem::path> &pdf,
                               std::function<void(const std::optional<Error> &)> completion) {
        // The window is looked up when printing starts, since the view may be installed after it
        // is built; outside a window the parent is null.
        auto *window = dynamic_cast<Gtk::Window *>(scrolled->get_root());
        job.run(pdf, std::move(completion), window ? window->gobj() : nullptr);
    };
    if (m_document) {
        pages->setDocument(m_document);
    }
    return scrolled;
}

} // namespace quorvel
