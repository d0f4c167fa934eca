/*
 * Creates an empty box on the first request, keeps ownership of it and returns the same pointer on
 * later calls.
 */
#include "Viewers/LoggingOnlyViewController.h"

#include <gtkmm/box.h>

namespace quorvel {

Gtk::Widget *LoggingOnlyViewController::view()
{
    if (!m_view) {
        m_view = std::unique_ptr<Gtk::Widget, void (*)(Gtk::Widget *)>(new Gtk::Box(),
                                                                       [](Gtk::Widget *view) { delete view; });
    }
    return m_view.get();
}

} // namespace quorvel
