#include "Platform/WidgetResponders.h"

#include <array>
#include <memory>

#include <gtk/gtk.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/widget.h>

#include "Platform/Menu.h"
#include "Platform/MenuBar.h"
#include "Platform/Responder.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"

namespace quorvel::platform::WidgetResponders {

namespace {

const char *const responderKey = "quorvel-responder";

// A focused GtkEditable (an entry's text): cut, copy, paste, select all, undo and redo act on it through GTK's
// own widget actions.
class EditableResponder final : public Responder
{
public:
    explicit EditableResponder(GtkWidget *widget)
        : m_widget(widget)
    {}

    bool respondsToAction(std::string_view action) const override
    {
        static constexpr std::array<std::string_view, 6> actions{
            "cut:", "copy:", "paste:", "selectAll:", "undo:", "redo:"};
        for (std::string_view known : actions) {
            if (known == action) {
                return true;
            }
        }
        return false;
    }

    void performAction(std::string_view action, MenuItem *) override
    {
        if (action == "cut:") {
            gtk_widget_activate_action(m_widget, "clipboard.cut", nullptr);
        } else if (action == "copy:") {
            gtk_widget_activate_action(m_widget, "clipboard.copy", nullptr);
        } else if (action == "paste:") {
            gtk_widget_activate_action(m_widget, "clipboard.paste", nullptr);
        } else if (action == "selectAll:") {
            gtk_editable_select_region(GTK_EDITABLE(m_widget), 0, -1);
        } else if (action == "undo:") {
            gtk_widget_activate_action(m_widget, "text.undo", nullptr);
        } else if (action == "redo:") {
            gtk_widget_activate_action(m_widget, "text.redo", nullptr);
        }
    }

    bool validateMenuItem(MenuItem &item) override
    {
        const bool editable = gtk_editable_get_editable(GTK_EDITABLE(m_widget));
        const bool selection = gtk_editable_get_selection_bounds(GTK_EDITABLE(m_widget), nullptr, nullptr);
        const std::string &action = item.action();
        if (action == "cut:") {
            return editable && selection;
        }
        if (action == "copy:") {
            return selection;
        }
        if (action == "paste:" || action == "undo:" || action == "redo:") {
            return editable;
        }
        return true;
    }

private:
    GtkWidget *m_widget;
};

// The adapter of the current focus; valid until the next lookup, which is enough for a chain walk and the send
// or validation that follows it.
std::unique_ptr<EditableResponder> &currentEditable()
{
    static std::unique_ptr<EditableResponder> responder;
    return responder;
}

std::vector<Responder *> focusResponders(Window &window)
{
    std::vector<Responder *> chain;
    Gtk::Widget *focus = WidgetResponders::commandFocus(window);
    if (!focus) {
        return chain;
    }
    GtkWidget *widget = focus->gobj();
    if (GTK_IS_EDITABLE(widget)) {
        currentEditable() = std::make_unique<EditableResponder>(widget);
        chain.push_back(currentEditable().get());
    }
    for (; widget; widget = gtk_widget_get_parent(widget)) {
        if (auto *responder = static_cast<Responder *>(g_object_get_data(G_OBJECT(widget), responderKey))) {
            chain.push_back(responder);
        }
    }
    return chain;
}

} // namespace

void set(Gtk::Widget &widget, Responder *responder)
{
    g_object_set_data(G_OBJECT(widget.gobj()), responderKey, responder);
}

void install()
{
    ResponderChain::setFocusResponders(focusResponders);
}

Gtk::Widget *commandFocus(Window &window)
{
    if (Gtk::Widget *focus = window.focusWidget()) {
        return focus;
    }
    // While a menu of the window is open (or after it closed) the menu bar holds the focus: the commands are meant
    // for the widget that had it before.
    auto *renderer = dynamic_cast<TabGroupRenderer *>(WindowSystem::shared().renderer());
    auto *toplevel = renderer ? renderer->toplevel(window) : nullptr;
    Gtk::Widget *previous = toplevel ? MenuBar::focusBeforeMenu(*toplevel) : nullptr;
    return previous && window.contentView() && previous->is_ancestor(*window.contentView()) ? previous : nullptr;
}

} // namespace quorvel::platform::WidgetResponders
