/*
 * Attaches a rounded box to one Gtk::Overlay at a time and takes it out again, whichever of the
 * two is destroyed first. place() applies size and corner on every call but joins the overlay only
 * when the host changes; removeFromHost() undoes that and also serves the destructor. Two pointers
 * describe the host: m_host, and m_hostObject, a GLib weak pointer that tells whether the widget
 * behind m_host still exists.
 */
#include "Viewers/CornerBubble.h"

#include <cstdio>

#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stylecontext.h>

namespace quorvel {

CornerBubble::CornerBubble(Gtk::Widget &contentView)
{
    append(contentView);
    contentView.set_hexpand(true);
    contentView.set_vexpand(true);
    // Clips the content to the rounded corner; without it the content would paint over the curve.
    set_overflow(Gtk::Overflow::HIDDEN);
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data("box { border-top-left-radius: 5px; }");
    get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Clicks on the bubble end here; they never reach the view underneath.
    auto swallow = Gtk::GestureClick::create();
    // Button 0 stands for every mouse button; a click gesture otherwise answers only to the
    // primary one.
    swallow->set_button(0);
    swallow->signal_pressed().connect(
        [swallow = swallow.get()](int, double, double) { swallow->set_state(Gtk::EventSequenceState::CLAIMED); });
    add_controller(swallow);
    set_cursor("default");
}

CornerBubble::~CornerBubble()
{
    removeFromHost();
}

void CornerBubble::setBackgroundColor(double red, double green, double blue)
{
    char css[128];
    // Adding 0.5 before the cast rounds to the nearest integer: 0.5 gives 127.5 + 0.5 = 128.
    std::snprintf(css, sizeof css, "box { background-color: rgb(%d, %d, %d); }", int(red * 255 + 0.5),
                  int(green * 255 + 0.5), int(blue * 255 + 0.5));
    if (!m_backgroundStyle) {
        m_backgroundStyle = Gtk::CssProvider::create();
        get_style_context()->add_provider(m_backgroundStyle, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    m_backgroundStyle->load_from_data(css);
}

void CornerBubble::setCapturesBackgroundClicks(bool captures)
{
    m_capturesBackgroundClicks = captures;
}

bool CornerBubble::contains_vfunc(double x, double y) const
{
    return m_capturesBackgroundClicks && Gtk::Box::contains_vfunc(x, y);
}

void CornerBubble::place(Gtk::Overlay &host, int width, int height, Edge edge)
{
    set_size_request(width, height);
    set_halign(edge == Edge::left ? Gtk::Align::START : Gtk::Align::END);
    set_valign(Gtk::Align::END);
    if (m_host != &host) {
        removeFromHost();
        host.add_overlay(*this);
        m_host = &host;
        // A host that goes first (it takes the bubble out as it goes) clears this pointer.
        g_object_add_weak_pointer(G_OBJECT(host.gobj()), reinterpret_cast<gpointer *>(&m_hostObject));
        m_hostObject = host.gobj();
    }
}

void CornerBubble::removeFromHost()
{
    if (m_host) {
        // A null m_hostObject means the host is already gone, so m_host is cleared without being
        // called.
        if (m_hostObject) {
            g_object_remove_weak_pointer(G_OBJECT(m_hostObject), reinterpret_cast<gpointer *>(&m_hostObject));
            m_hostObject = nullptr;
            m_host->remove_overlay(*this);
        }
        m_host = nullptr;
    }
}

} // namespace quorvel
