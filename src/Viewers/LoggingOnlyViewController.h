#pragma once

#include <memory>

#include "Viewers/ViewController.h"

namespace quorvel {

// The viewer of last resort: an empty view, one diagnostic line per call it receives, and readiness whenever
// data arrives. It never reports anything else back.
class LoggingOnlyViewController final : public ViewController
{
public:
    LoggingOnlyViewController();
    ~LoggingOnlyViewController() override;

    // The empty view the window installs; made on first use (only in builds with the user interface).
    Gtk::Widget *view();

    void viewerReceiveData(const std::string &data) override;
    void viewerReceiveScroll(double x, double y) override;
    void viewerReceiveSelection(int64_t location, int64_t length, bool backwards) override;
    void viewerReceiveFocus(bool hasFocus) override;
    void viewerReceiveRestorationValue(const std::string &value) override;
    void viewerDisconnect() override;

    // User-perceived characters (grapheme clusters) of a UTF-8 text.
    static int64_t characterCount(const std::string &text);

private:
    std::unique_ptr<Gtk::Widget, void (*)(Gtk::Widget *)> m_view;
};

} // namespace quorvel
