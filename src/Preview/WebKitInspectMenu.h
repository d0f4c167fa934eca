#pragma once

#include "Preview/LocalHTMLWebView.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitContextMenu WebKitContextMenu;

namespace quorvel {

// The preview's context menu as WebKit proposes it holds an item that inspects the element under the pointer.
// While the viewer does not allow web debugging the item is taken out; otherwise choosing it lets the viewer
// prepare its inspector first (or refuse, when debugging was switched off while the menu was open), and then WebKit
// inspects the element. Main thread only; menus are adjusted for as long as the object lives.
class WebKitInspectMenu
{
public:
    WebKitInspectMenu(WebKitWebView *view, LocalHTMLWebViewDelegate *const *delegate);
    ~WebKitInspectMenu();
    WebKitInspectMenu(const WebKitInspectMenu &) = delete;
    WebKitInspectMenu &operator=(const WebKitInspectMenu &) = delete;

    // Adjusts a proposed menu as above; `allowed` is whether web debugging is allowed. Answers whether the item
    // was found.
    static bool adjust(WebKitContextMenu *menu, bool allowed, LocalHTMLWebViewDelegate *const *delegate);

private:
    WebKitWebView *m_view;
    LocalHTMLWebViewDelegate *const *m_delegate;
    unsigned long m_handler = 0;
};

} // namespace quorvel
