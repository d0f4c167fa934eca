#include "Preview/WebKitInspectMenu.h"

#include <webkit/webkit.h>

#include "Platform/Logger.h"
#include "Preview/WebKitSupport.h"

namespace quorvel {

using namespace webkitsupport;

namespace {

// Runs before WebKit's own handler of its inspect action, which WebKit connects when it shows the menu: the viewer
// prepares its inspector, or, when web debugging was switched off while the menu was open, the action stops here.
void willActivate(GSimpleAction *action, GVariant *, gpointer data)
{
    auto *const *delegate = static_cast<LocalHTMLWebViewDelegate *const *>(data);
    bool goesOn = false;
    guarded("inspectElement", [&] { goesOn = *delegate && (*delegate)->webViewWillInspectElement(); });
    if (!goesOn) {
        g_signal_stop_emission_by_name(action, "activate");
        return;
    }
    viewerLogger().log(LogType::Default, "internalInspectorContextActionForwarded success=%{bool}d",
                       g_action_get_enabled(G_ACTION(action)) != FALSE);
}

} // namespace

WebKitInspectMenu::WebKitInspectMenu(WebKitWebView *view, LocalHTMLWebViewDelegate *const *delegate)
    : m_view(view)
    , m_delegate(delegate)
{
    m_handler = g_signal_connect(
        view, "context-menu",
        G_CALLBACK(+[](WebKitWebView *, WebKitContextMenu *menu, WebKitHitTestResult *, gpointer data) -> gboolean {
            auto *self = static_cast<WebKitInspectMenu *>(data);
            guarded("contextMenu", [&] {
                const bool allowed = *self->m_delegate && (*self->m_delegate)->webViewOffersInspectElement();
                adjust(menu, allowed, self->m_delegate);
            });
            return FALSE; // WebKit shows the adjusted menu
        }),
        this);
}

WebKitInspectMenu::~WebKitInspectMenu()
{
    g_signal_handler_disconnect(m_view, m_handler);
}

bool WebKitInspectMenu::adjust(WebKitContextMenu *menu, bool allowed, LocalHTMLWebViewDelegate *const *delegate)
{
    const guint count = webkit_context_menu_get_n_items(menu);
    for (guint index = 0; index < count; ++index) {
        WebKitContextMenuItem *item = webkit_context_menu_get_item_at_position(menu, index);
        if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
            continue;
        }
        GAction *platformAction = webkit_context_menu_item_get_gaction(item);
        if (!allowed) {
            webkit_context_menu_remove(menu, item);
            return true;
        }
        if (G_IS_SIMPLE_ACTION(platformAction)) {
            g_signal_connect(platformAction, "activate", G_CALLBACK(willActivate),
                             const_cast<LocalHTMLWebViewDelegate **>(delegate));
        }
        return true;
    }
    return false;
}

} // namespace quorvel
