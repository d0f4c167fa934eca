#include "Preview/WebKitInspectMenu.h"

#include <algorithm>

#include <webkit/webkit.h>

#include "Platform/GLibPtr.h"
#include "Platform/Logger.h"
#include "Preview/InspectorServer.h"
#include "Preview/WebKitInspectorDock.h"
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

WebKitInspectMenu::WebKitInspectMenu(WebKitWebView *view, LocalHTMLWebViewDelegate *const *delegate,
                                     WebKitInspectorDock &dock)
    : m_view(view)
    , m_delegate(delegate)
    , m_dock(dock)
{
    // Where the pointer is over the page: the element our own item inspects.
    GtkEventController *motion = gtk_event_controller_motion_new();
    m_pointerMoved =
        SignalHandler(motion, "motion", G_CALLBACK(+[](GtkEventControllerMotion *, double x, double y, gpointer data) {
                          auto *self = static_cast<WebKitInspectMenu *>(data);
                          self->m_pointerX = x;
                          self->m_pointerY = y;
                      }),
                      this);
    gtk_widget_add_controller(GTK_WIDGET(view), motion);
    m_motion = motion;
    m_contextMenu = SignalHandler(
        view, "context-menu",
        G_CALLBACK(+[](WebKitWebView *, WebKitContextMenu *menu, WebKitHitTestResult *, gpointer data) -> gboolean {
            auto *self = static_cast<WebKitInspectMenu *>(data);
            guarded("contextMenu", [&] {
                const bool allowed = *self->m_delegate && (*self->m_delegate)->webViewOffersInspectElement();
                if (allowed && InspectorServer::port()) {
                    // WebKit's own item would inspect with its local inspector, which is off: ours instead.
                    adjust(menu, false, self->m_delegate);
                    self->addHostedItem(menu);
                } else {
                    adjust(menu, allowed, self->m_delegate);
                }
            });
            return FALSE; // WebKit shows the adjusted menu
        }),
        this);
}

WebKitInspectMenu::~WebKitInspectMenu()
{
    m_liveness.end();
    m_contextMenu.disconnect();
    m_pointerMoved.disconnect();
    gtk_widget_remove_controller(GTK_WIDGET(m_view), m_motion);
}

void WebKitInspectMenu::addHostedItem(WebKitContextMenu *menu)
{
    struct Request
    {
        WebKitInspectMenu *menu;
        Liveness::Token alive;
        double x;
        double y;
    };

    const double zoom = std::max(webkit_web_view_get_zoom_level(m_view), 0.01);
    GObjectPtr<GSimpleAction> action(g_simple_action_new("quorvel-inspect-element", nullptr));
    // The request goes with the action (and the menu that holds it); it checks that this menu is still there.
    SignalHandler::connectForEmitterLifetime<void(GSimpleAction *, GVariant *)>(
        action.get(), "activate",
        [request = Request{this, m_liveness.token(), m_pointerX / zoom, m_pointerY / zoom}](GSimpleAction *,
                                                                                            GVariant *) {
            if (!request.alive) {
                return;
            }
            WebKitInspectMenu *self = request.menu;
            guarded("inspectElement", [&] {
                if (!*self->m_delegate || !(*self->m_delegate)->webViewWillInspectElement()) {
                    return;
                }
                viewerLogger().log(LogType::Default, "internalInspectorContextActionForwarded success=%{bool}d",
                                   self->m_dock.inspectElementAt(request.x, request.y));
            });
        });
    if (webkit_context_menu_get_n_items(menu) > 0) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
    }
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), "Inspect Element", nullptr));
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
            // WebKit makes the action for this menu only.
            SignalHandler::connectForEmitterLifetime(platformAction, "activate", G_CALLBACK(willActivate),
                                                     const_cast<LocalHTMLWebViewDelegate **>(delegate));
        }
        return true;
    }
    return false;
}

} // namespace quorvel
