#pragma once

#include <memory>

#include "Preview/LocalHTMLWebView.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Gtk {
class Paned;
class Widget;
} // namespace Gtk

namespace quorvel {

// The web inspector of one preview, docked in a paned beside or below the page. With web debugging on
// (InspectorServer) it is the inspector's front end served over HTTP, loaded into a web view of its own for the
// page's target, which scripts drive; otherwise WebKit's local inspector, which shows and closes but runs no
// scripts. The inspector's view takes the keyboard focus only once the user clicks into it. Main thread only.
class WebKitInspectorDock
{
public:
    // `page` is the inspected web view, `pageWidget` what shows it; reports go to `*delegate` while it is set.
    WebKitInspectorDock(WebKitWebView *page, Gtk::Widget &pageWidget, LocalHTMLWebViewDelegate *const *delegate);
    ~WebKitInspectorDock();
    WebKitInspectorDock(const WebKitInspectorDock &) = delete;
    WebKitInspectorDock &operator=(const WebKitInspectorDock &) = delete;

    // The widget to install in place of the page's.
    Gtk::Widget &widget();

    bool show(InspectorDockSide side);
    bool close();
    std::shared_ptr<InspectorFrontend> frontend() const;

private:
    class Hosted;
    class Local;

    void dock(Gtk::Widget &inspector, InspectorDockSide side);
    void undock();

    WebKitWebView *m_page;
    LocalHTMLWebViewDelegate *const *m_delegate;
    std::unique_ptr<Gtk::Paned> m_paned;
    Gtk::Widget *m_docked = nullptr;
    std::unique_ptr<Hosted> m_hosted;
    std::unique_ptr<Local> m_local;
};

} // namespace quorvel
