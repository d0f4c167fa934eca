#pragma once

#include <optional>

#include <glibmm/refptr.h>
#include <gtkmm/label.h>

namespace Gtk {
class CssProvider;
}

namespace quorvel {

// A one-line status message: tail-truncated, in a row of chosen height beside a reserved trailing area, drawn in
// the small system font and red unless told otherwise. It never takes a click itself.
class ProcessingLabel final : public Gtk::Label
{
public:
    ProcessingLabel();

    void setMessageAlignment(Gtk::Align alignment);
    void setTrailingAccessoryWidth(int width);

    int trailingAccessoryWidth() const { return m_trailingAccessoryWidth; }

    void setMessageRowHeight(std::optional<int> height);

    std::optional<int> messageRowHeight() const { return m_messageRowHeight; }

    // sRGB components 0...1.
    void setTextColor(double red, double green, double blue);

private:
    Glib::RefPtr<Gtk::CssProvider> m_colorStyle; // replaced in place on every colour change
    int m_trailingAccessoryWidth = 0;
    std::optional<int> m_messageRowHeight;
};

} // namespace quorvel
