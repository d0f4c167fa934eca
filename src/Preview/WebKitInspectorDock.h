#pragma once

#include <memory>
#include <optional>

#include "Platform/Liveness.h"
#include "Platform/ScopedSource.h"
#include "Preview/LocalHTMLWebView.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace Gtk {
class Box;
class Button;
class Paned;
class Widget;
class Window;
} // namespace Gtk

namespace quorvel {

class DocumentWindow;

// The web inspector of one preview, docked in a paned beside or below the page, or in a window of its own. With web
// debugging on (InspectorServer) it is the inspector's front end served over HTTP, loaded into a web view of its
// own for the page's target, which scripts drive; otherwise WebKit's local inspector, which shows and closes but
// runs no scripts. A bar above the inspector moves it to the other side, into its own window and back. While it is
// docked in a document window, that window's guard decides whether the inspector's view may take the keyboard
// (DocumentWindow::allowsFirstResponder). Main thread only.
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

    bool show(const InspectorPlacement &placement);
    bool close();
    std::shared_ptr<InspectorFrontend> frontend() const;
    // Where the shown inspector is; none while no inspector view is shown.
    std::optional<InspectorPlacement> placement() const;

    // The toplevel that shows the inspector, null while none is shown.
    Gtk::Window *window() const;
    // The user asked for the inspector: its view may take the keyboard without a click first.
    void allowFocus();
    // Brings the inspector's toplevel to the front with the keyboard in the inspector; false while none is shown.
    bool focus();
    // Inspects the page's element at a point of the page once the scriptable front end is ready.
    bool inspectElementAt(double x, double y);
    // The keyboard focus of the page's window, kept for a hand-back after the inspector opened; the document
    // window keeps it as the editing view that holds the keyboard meanwhile.
    bool recordFocus();
    // Gives the keyboard back to the recorded widget, unless the user pressed a mouse button in the window since
    // (or another opening took over) or the window is not the active one; `forget` also ends the window's hold.
    std::optional<bool> restoreFocus(bool forget);

    // The bar's commands (also the local inspector's own dock buttons).
    void setDetached(bool detached);
    void setSide(InspectorDockSide side);

private:
    class Hosted;
    class Local;
    struct RecordedFocus;
    class FocusGuard;

    void present(Gtk::Widget &inspector);
    void remove();
    void place();
    void scheduleExtent();
    void logBar(int attempts = 20);
    void applyExtent();
    void readExtent();
    int panedSize() const;
    void placementDidChange();
    void reportPlacementNow();
    void updateBar();
    // The document window whose content holds the page, if any.
    DocumentWindow *documentWindow() const;
    // Whether `widget` is the docked inspector's view or lies in it.
    bool isInDockedInspector(GtkWidget *widget) const;

    WebKitWebView *m_page;
    LocalHTMLWebViewDelegate *const *m_delegate;
    std::unique_ptr<Gtk::Paned> m_paned;
    std::unique_ptr<Gtk::Box> m_container; // the bar and the inspector's view
    std::unique_ptr<Gtk::Button> m_sideButton;
    std::unique_ptr<Gtk::Button> m_detachButton;
    std::unique_ptr<Gtk::Window> m_window; // while detached
    Gtk::Widget *m_inspector = nullptr;
    InspectorPlacement m_placement;
    bool m_extentIsPending = false;
    int m_appliedSize = 0;
    bool m_orientationIsSettling = false;
    bool m_isPlacing = false;
    ScopedSource m_reportSource;
    std::unique_ptr<Hosted> m_hosted;
    std::unique_ptr<Local> m_local;
    std::unique_ptr<RecordedFocus> m_recordedFocus;
    std::unique_ptr<FocusGuard> m_focusGuard;
    Liveness m_liveness;
};

} // namespace quorvel
