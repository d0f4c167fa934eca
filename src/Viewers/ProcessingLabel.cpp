/*
 * Sets up a one-line label and lets its alignment, end margin, row height and colour be changed,
 * the colour through a style provider of its own.
 */
#include "Viewers/ProcessingLabel.h"

#include <cstdio>

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace quorvel {

ProcessingLabel::ProcessingLabel()
{
    set_single_line_mode(true);
    set_ellipsize(Pango::EllipsizeMode::END);
    set_xalign(0.5);
    set_margin_start(3);
    set_margin_end(3);
    set_can_target(false);
    add_css_class("caption");
    setTextColor(1.0, 0.23, 0.23);
}

void ProcessingLabel::setMessageAlignment(Gtk::Align alignment)
{
    set_xalign(alignment == Gtk::Align::START ? 0.0f : alignment == Gtk::Align::END ? 1.0f : 0.5f);
}

void ProcessingLabel::setTrailingAccessoryWidth(int width)
{
    m_trailingAccessoryWidth = width;
    // The accessory's width is added to the basic margin of 3, so a width of 20 gives 23.
    set_margin_end(3 + width);
}

void ProcessingLabel::setMessageRowHeight(std::optional<int> height)
{
    if (height == m_messageRowHeight) {
        return;
    }
    m_messageRowHeight = height;
    // -1 stands for no request, so without a height the label takes its natural one.
    set_size_request(-1, height.value_or(-1));
    queue_draw();
}

void ProcessingLabel::setTextColor(double red, double green, double blue)
{
    char css[128];
    // Adding 0.5 before the cut to int rounds to the nearest value: 0.23 * 255 + 0.5 = 59.15 gives
    // 59.
    std::snprintf(css, sizeof css, "label { color: rgb(%d, %d, %d); }", int(red * 255 + 0.5), int(green * 255 + 0.5),
                  int(blue * 255 + 0.5));
    // The provider is attached once and then reloaded, so colour changes don't pile up providers.
    if (!m_colorStyle) {
        m_colorStyle = Gtk::CssProvider::create();
        get_style_context()->add_provider(m_colorStyle, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    m_colorStyle->load_from_data(css);
}

} // namespace quorvel
