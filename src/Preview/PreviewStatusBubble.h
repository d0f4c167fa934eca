#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/SignalHandler.h"
#include "Preview/LocalHTMLWebView.h"

namespace Gtk {
class Overlay;
class Widget;
} // namespace Gtk

namespace quorvel {

// The status bubble of one web view, in the bottom-left corner of the web view's overlay, or in the bottom-right
// corner of the anchor (the source text beside the page) while that is shown: one line of text in a colour scheme;
// for the permission statuses a "Load All" or "Stop" button, a chevron that unfolds the list of permission rows
// above the text, and the rows themselves. Presses go to `onAction`. Main thread only.
class PreviewStatusBubble
{
public:
    explicit PreviewStatusBubble(Gtk::Overlay &host);
    ~PreviewStatusBubble();
    PreviewStatusBubble(const PreviewStatusBubble &) = delete;
    PreviewStatusBubble &operator=(const PreviewStatusBubble &) = delete;

    // Shows the status (none removes the bubble) and answers its size. Showing the same status in a host of the
    // same size again touches no widget.
    LocalHTMLWebView::Size show(const std::optional<LocalHTMLWebView::Status> &status);
    // Slides the bubble down out of the corner (0.22 s) when the host is visible and animations are on; otherwise
    // removes it at once.
    void slideAway();
    // The anchor's overlay (none: the web view only). It may go before the bubble does.
    void setAnchor(Gtk::Overlay *anchor);

    // The bubble is in the anchor's corner now.
    bool isOnAnchor() const { return m_inHost && m_anchorObject && m_current != &m_host; }

    std::function<void(const StatusAction &)> onAction;

private:
    struct Widgets;

    void layOut(const LocalHTMLWebView::Status &status);
    void rebuildRows(const std::vector<PermissionRow> &rows);
    void removeFromHost();
    void send(StatusAction action);
    // Where the next status goes: the anchor while it is shown, else the web view.
    Gtk::Overlay &chosenHost() const;
    void forgetGoneAnchor();
    SignalHandler watchPosition(Gtk::Overlay &overlay);

    Gtk::Overlay &m_host;
    Gtk::Overlay *m_current = nullptr; // the overlay the bubble is in or was last laid out for
    void *m_anchorObject = nullptr;    // the anchor's GObject while it lives (weak)
    SignalHandler m_anchorPositionHandler;
    std::unique_ptr<Widgets> m_widgets;
    std::optional<LocalHTMLWebView::Status> m_shown;
    LocalHTMLWebView::Size m_hostSize{-1, -1};
    LocalHTMLWebView::Size m_size;
    std::optional<LocalHTMLWebView::Status::Scheme> m_scheme;
    bool m_inHost = false;
    // The slide: its start (frame clock, microseconds), its tick callback, and how far it has come (0...1).
    std::int64_t m_slideStart = 0;
    unsigned m_slideTick = 0;
    double m_slideProgress = 0;
    SignalHandler m_positionHandler;
};

} // namespace quorvel
