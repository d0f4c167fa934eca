#pragma once

#include <glibmm/refptr.h>
#include <gtkmm/box.h>

namespace Gtk {
class CssProvider;
class Overlay;
} // namespace Gtk

namespace quorvel {

// A small box, rounded at its top-left corner, that holds one content widget and sits in the bottom-left or
// bottom-right corner of a host overlay. It swallows clicks on its background unless told to let them through.
class CornerBubble final : public Gtk::Box
{
public:
    enum class Edge
    {
        left,
        right,
    };

    explicit CornerBubble(Gtk::Widget &contentView);
    ~CornerBubble() override;

    // sRGB components 0...1.
    void setBackgroundColor(double red, double green, double blue);
    void setCapturesBackgroundClicks(bool captures);

    bool capturesBackgroundClicks() const { return m_capturesBackgroundClicks; }

    // Puts the bubble into `host`'s corner at `width` x `height`; a bubble already there keeps its place among
    // the host's overlays.
    void place(Gtk::Overlay &host, int width, int height, Edge edge);
    // Takes the bubble out of its host.
    void removeFromHost();

protected:
    // With background clicks let through, the bubble itself is never hit; its content's widgets still are.
    bool contains_vfunc(double x, double y) const override;

private:
    Glib::RefPtr<Gtk::CssProvider> m_backgroundStyle; // replaced in place on every colour change
    bool m_capturesBackgroundClicks = true;
    Gtk::Overlay *m_host = nullptr;
    void *m_hostObject = nullptr; // the host's GObject while it lives
};

} // namespace quorvel
