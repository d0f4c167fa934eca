#pragma once

#include <memory>

#include "Platform/Liveness.h"
#include "Platform/SignalHandler.h"
#include "Preview/LocalHTMLWebView.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitContextMenu WebKitContextMenu;
typedef struct _GtkEventController GtkEventController;

namespace quorvel {

class WebKitInspectorDock;

// The preview's context menu as WebKit proposes it holds an item that inspects the element under the pointer.
// While the viewer does not allow web debugging the item is taken out; otherwise choosing it lets the viewer
// prepare its inspector first (or refuse, when debugging was switched off while the menu was open), and then WebKit
// inspects the element. With web debugging on, WebKit's item (when it proposes one) would use its local inspector,
// which is off then: the menu gets an item of ours instead, which has the scriptable inspector select the element
// under the pointer. Main thread only;
// menus are adjusted for as long as the object lives.
class WebKitInspectMenu
{
public:
    WebKitInspectMenu(WebKitWebView *view, LocalHTMLWebViewDelegate *const *delegate, WebKitInspectorDock &dock);
    ~WebKitInspectMenu();
    WebKitInspectMenu(const WebKitInspectMenu &) = delete;
    WebKitInspectMenu &operator=(const WebKitInspectMenu &) = delete;

    // Adjusts a proposed menu as above; `allowed` is whether web debugging is allowed. Answers whether the item
    // was found.
    static bool adjust(WebKitContextMenu *menu, bool allowed, LocalHTMLWebViewDelegate *const *delegate);

private:
    void addHostedItem(WebKitContextMenu *menu);

    WebKitWebView *m_view;
    LocalHTMLWebViewDelegate *const *m_delegate;
    WebKitInspectorDock &m_dock;
    GtkEventController *m_motion = nullptr;
    double m_pointerX = 0;
    double m_pointerY = 0;
    Liveness m_liveness;
    SignalHandler m_pointerMoved;
    SignalHandler m_contextMenu;
};

} // namespace quorvel
