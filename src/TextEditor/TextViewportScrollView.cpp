#include "TextEditor/TextViewportScrollView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerscroll.h>

#include "TextEditor/TextBufferAdapter.h"
#include "TextEditor/ViewportTextView.h"
#include "Viewers/ViewController.h"

namespace quorvel {

namespace {

// The shortest text that reads back as the same number, with ".0" for whole numbers.
std::string decimalText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    std::string result(text);
    if (result.find_first_of(".eEn") == std::string::npos) {
        result += ".0";
    }
    return result;
}

} // namespace

TextViewportScrollView::TextViewportScrollView(ViewportTextView &textView, TextBufferAdapter &adapter)
    : Glib::ObjectBase("QuorvelTextViewportScrollView")
    , m_textView(textView)
    , m_adapter(adapter)
{
    set_child(textView);
    set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    m_textAdjustment = Gtk::Adjustment::create(0, 0, 0);
    set_vadjustment(m_textAdjustment);
    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
    scroll->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    scroll->signal_scroll().connect(sigc::mem_fun(*this, &TextViewportScrollView::onScroll), false);
    add_controller(scroll);
    m_scroll = scroll.get();
}

void TextViewportScrollView::setWindowed(bool windowed)
{
    if (windowed == m_windowed) {
        return;
    }
    m_windowed = windowed;
    if (windowed) {
        // Giving the scroll view another adjustment stops its animations of this one; it also gives that one to the
        // text view, which takes its own back.
        m_ownAdjustment = Gtk::Adjustment::create(0, 0, 0);
        set_vadjustment(m_ownAdjustment);
        m_textView.set_vadjustment(m_textAdjustment);
    } else {
        set_vadjustment(m_textAdjustment);
        m_ownAdjustment.reset();
    }
}

// A windowed view's wheel and touchpad scrolling: a touchpad gives pixels, a wheel notches, each the step GTK's
// scroll view takes for one.
bool TextViewportScrollView::onScroll(double, double dy)
{
    if (!m_windowed || dy == 0) {
        return false;
    }
    const auto &adjustment = m_textAdjustment;
    const double step = m_scroll->get_unit() == Gdk::ScrollUnit::SURFACE
                            ? 1.0
                            : std::pow(std::max(1.0, adjustment->get_page_size()), 2.0 / 3.0);
    if (willScroll && willScroll(dy * step)) {
        return true;
    }
    const double maximum = std::max(adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
    adjustment->set_value(std::clamp(adjustment->get_value() + dy * step, adjustment->get_lower(), maximum));
    return true;
}

void TextViewportScrollView::size_allocate_vfunc(int width, int height, int baseline)
{
    const int oldWidth = m_width;
    const int oldHeight = m_height;
    m_width = width;
    m_height = height;
    if (m_isPreservingViewport || (width == oldWidth && height == oldHeight) || oldWidth == 0) {
        Gtk::ScrolledWindow::size_allocate_vfunc(width, height, baseline);
        return;
    }
    m_isPreservingViewport = true;
    const auto &vadjustment = m_textAdjustment;
    Gdk::Rectangle visible;
    m_textView.get_visible_rect(visible);
    const bool widthChanged = width != oldWidth;
    const double scale = get_scale_factor() > 0 ? get_scale_factor() : 2;
    const double onePixel = 1.0 / scale;
    if (m_resizePin && std::abs(vadjustment->get_value() - m_resizePin->restoredY) > onePixel) {
        m_resizePin.reset(); // scrolled since the last restore
    }
    if (widthChanged && !m_resizePin && m_adapter.length() > 0) {
        Gtk::TextBuffer::iterator top;
        if (m_textView.get_iter_at_location(top, 0, visible.get_y()) || !top.is_end()) {
            m_textView.backward_display_line_start(top);
            Gdk::Rectangle line;
            m_textView.get_iter_location(top, line);
            m_resizePin = ResizePin{m_adapter.offsetOf(top), static_cast<double>(visible.get_y() - line.get_y()),
                                    vadjustment->get_value()};
        }
    }

    Gtk::ScrolledWindow::size_allocate_vfunc(width, height, baseline);
    restoreViewport(widthChanged, visible.get_y());
    // The text view lays the rewrapped lines out after this allocation: place the anchor again once it has. A
    // change of height alone rewraps nothing, and a scroll under way since (GTK animates a scroll to a place in the
    // text over several frames) is not put back.
    m_restoreIdle.disconnect();
    if (widthChanged) {
        m_restoreIdle = Glib::signal_idle().connect(
            [this, y = visible.get_y()] {
                restoreViewport(true, y);
                return false;
            },
            GDK_PRIORITY_REDRAW + 10);
    }
    m_isPreservingViewport = false;
}

void TextViewportScrollView::restoreViewport(bool widthChanged, double visibleY)
{
    const auto &vadjustment = m_textAdjustment;
    double target = visibleY;
    if (widthChanged && m_resizePin && m_resizePin->character < m_adapter.length()) {
        Gdk::Rectangle line;
        m_textView.get_iter_location(m_adapter.iterAt(m_resizePin->character), line);
        target = line.get_y() + m_resizePin->offset;
    }
    // The visible rectangle is in buffer coordinates, which sit the top margin away from the scroll position.
    Gdk::Rectangle visible;
    m_textView.get_visible_rect(visible);
    // Setting the value stops a scroll that GTK is animating, also when it leaves the value as it is.
    const double value = target + (vadjustment->get_value() - visible.get_y());
    if (std::abs(value - vadjustment->get_value()) >= 0.5) {
        vadjustment->set_value(value);
    }
    if (m_resizePin) {
        m_resizePin->restoredY = vadjustment->get_value();
    }
    viewerLogger().log(LogType::Debug, "textViewportResized anchor=%ld lineOffset=%s requestedY=%f actualY=%f",
                       m_resizePin ? m_resizePin->character : int64_t{-1},
                       decimalText(m_resizePin ? m_resizePin->offset : 0.0), target, vadjustment->get_value());
}

} // namespace quorvel
