#include "Platform/TabGroupRenderer.h"

#include <algorithm>
#include <vector>

#include <gdkmm/toplevel.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>

#include "Platform/X11Placement.h"

namespace quorvel::platform {

namespace {

// An ellipsizing label asks only for the ellipsis: reserve the title's own width, up to about 24 characters, so a
// short title with wide letters is not cut.
void reserveTitleWidth(Gtk::Label &label)
{
    int width = 0;
    int height = 0;
    label.create_pango_layout(label.get_text())->get_pixel_size(width, height);
    // Through the C call: pangomm 2.48's Context::get_metrics takes another reference to the metrics it is given and
    // never lets go of the first, so every call leaked one.
    const Glib::RefPtr<Pango::Context> context = label.get_pango_context();
    PangoFontMetrics *metrics =
        pango_context_get_metrics(context->gobj(), pango_context_get_font_description(context->gobj()), nullptr);
    const int limit = pango_font_metrics_get_approximate_char_width(metrics) * 24 / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    label.set_size_request(std::min(width, limit), -1);
}

constexpr const char *notebookGroupName = "org.quorvel.Quorvel.documents";

} // namespace

struct TabGroupRenderer::Host
{
    // Owned here, not managed: the toplevel is destroyed when its group disappears.
    std::unique_ptr<Gtk::ApplicationWindow> toplevel;
    Gtk::Notebook *notebook = nullptr; // child of the toplevel
    TabGroup *group = nullptr;
    bool placed = false;
    // The toplevel is minimized, or was asked to be: what the window manager reports or the group's windows ask.
    bool minimized = false;
    sigc::connection surfaceState; // while realized
};

struct TabGroupRenderer::Page
{
    Window *window = nullptr;
    // The page and its tab label are plain (not managed) so that they survive moves between notebooks.
    std::unique_ptr<Gtk::Box> box;
    std::unique_ptr<Gtk::Box> tab;
    Gtk::Label *title = nullptr;
    Gtk::Widget *content = nullptr;
};

TabGroupRenderer::TabGroupRenderer(Gtk::Application &application)
    : m_application(application)
{}

TabGroupRenderer::~TabGroupRenderer()
{
    m_liveness.end();
    ++m_syncing;
    for (auto &[group, host] : m_hosts) {
        host->toplevel->hide();
    }
    m_hosts.clear();
    m_pages.clear();
}

TabGroupRenderer::Host &TabGroupRenderer::hostFor(TabGroup &group)
{
    auto found = m_hosts.find(&group);
    if (found != m_hosts.end()) {
        return *found->second;
    }
    auto host = makeHost(group);
    connectToplevel(*host);
    connectNotebook(*host);
    return *m_hosts.emplace(&group, std::move(host)).first->second;
}

std::unique_ptr<TabGroupRenderer::Host> TabGroupRenderer::makeHost(TabGroup &group)
{
    auto host = std::make_unique<Host>();
    host->group = &group;
    host->toplevel = std::make_unique<Gtk::ApplicationWindow>();
    host->toplevel->set_hide_on_close(false);
    auto *notebook = Gtk::make_managed<Gtk::Notebook>();
    notebook->set_scrollable(true);
    notebook->set_show_border(false);
    notebook->set_group_name(notebookGroupName);
    host->notebook = notebook;
    host->toplevel->set_child(*notebook);
    // The C call, not Gtk::Application::add_window: gtkmm's removes a window from the application when it is
    // hidden, and the application would end once every toplevel is hidden. The toplevel belongs to the
    // application until it is destroyed with its group.
    gtk_application_add_window(m_application.gobj(), GTK_WINDOW(host->toplevel->gobj()));
    return host;
}

// The handlers reach the host through a plain pointer: the toplevel and the notebook whose signals call them are
// the host's own and go away with it.
void TabGroupRenderer::connectToplevel(Host &host)
{
    Host *raw = &host;
    Gtk::ApplicationWindow &toplevel = *host.toplevel;
    toplevel.signal_close_request().connect([this, raw] { return closeRequested(*raw); }, false);
    toplevel.property_is_active().signal_changed().connect([this, raw] { activeChanged(*raw); });
    toplevel.property_focus_widget().signal_changed().connect([raw] {
        if (Window *window = raw->group->selectedWindow()) {
            WindowSystem::shared().focusDidChange(*window);
        }
    });
    toplevel.property_default_width().signal_changed().connect([this, raw] { defaultWidthChanged(*raw); });
    toplevel.property_default_height().signal_changed().connect([this, raw] { defaultHeightChanged(*raw); });
    toplevel.signal_realize().connect([this, raw] {
        if (Window *window = raw->group->selectedWindow()) {
            place(*raw, *window);
        }
        if (auto surface = std::dynamic_pointer_cast<Gdk::Toplevel>(raw->toplevel->get_surface())) {
            raw->surfaceState =
                surface->property_state().signal_changed().connect([this, raw] { surfaceStateChanged(*raw); });
        }
    });
    toplevel.signal_unrealize().connect([raw] { raw->surfaceState.disconnect(); });
}

// The window manager minimized the toplevel or brought it back (its title bar, the task bar): the group's windows
// follow. What the program asked for itself is already recorded and changes nothing here.
void TabGroupRenderer::surfaceStateChanged(Host &host)
{
    auto surface = std::dynamic_pointer_cast<Gdk::Toplevel>(host.toplevel->get_surface());
    if (!surface) {
        return;
    }
    const bool minimized = (surface->get_state() & Gdk::Toplevel::State::MINIMIZED) == Gdk::Toplevel::State::MINIMIZED;
    if (minimized == host.minimized) {
        return;
    }
    host.minimized = minimized;
    if (m_syncing) {
        return;
    }
    if (minimized) {
        WindowSystem::shared().groupDidMiniaturize(*host.group);
    } else {
        WindowSystem::shared().groupDidDeminiaturize(*host.group);
    }
}

void TabGroupRenderer::connectNotebook(Host &host)
{
    Host *raw = &host;
    Gtk::Notebook &notebook = *host.notebook;
    notebook.signal_switch_page().connect([this](Gtk::Widget *page, guint) { pageSwitched(page); });
    notebook.signal_page_reordered().connect(
        [this, raw](Gtk::Widget *page, guint index) { pageMoved(*raw, page, index); });
    // A tab dropped here from another group's tab bar.
    notebook.signal_page_added().connect([this, raw](Gtk::Widget *page, guint index) { pageMoved(*raw, page, index); });
    notebook.signal_page_removed().connect([this](Gtk::Widget *page, guint) { pageRemoved(page); });
}

bool TabGroupRenderer::closeRequested(Host &host)
{
    // Closing the toplevel closes its tabs one by one; each may refuse.
    TabGroup *group = host.group;
    const auto windows = group->windows();
    for (Window *window : windows) {
        window->performClose();
        if (!m_hosts.count(group) || m_hosts.at(group).get() != &host) {
            break; // the group is gone with its last window
        }
    }
    return true;
}

void TabGroupRenderer::activeChanged(Host &host)
{
    if (m_syncing) {
        return;
    }
    auto &system = WindowSystem::shared();
    if (host.toplevel->is_active()) {
        system.groupDidBecomeActive(*host.group);
    } else {
        system.groupDidResignActive(*host.group);
    }
}

void TabGroupRenderer::defaultWidthChanged(Host &host)
{
    if (m_syncing || !host.group->selectedWindow()) {
        return;
    }
    Window &window = *host.group->selectedWindow();
    Rect frame = window.frame();
    int width = 0, height = 0;
    host.toplevel->get_default_size(width, height);
    frame.width = width;
    WindowSystem::shared().frameDidChange(window, frame);
}

void TabGroupRenderer::defaultHeightChanged(Host &host)
{
    if (m_syncing || !host.group->selectedWindow()) {
        return;
    }
    Window &window = *host.group->selectedWindow();
    Rect frame = window.frame();
    const double top = frame.maxY();
    int width = 0, height = 0;
    host.toplevel->get_default_size(width, height);
    frame.height = height;
    frame.y = top - frame.height;
    WindowSystem::shared().frameDidChange(window, frame);
}

void TabGroupRenderer::pageSwitched(Gtk::Widget *page)
{
    if (m_syncing) {
        return;
    }
    if (Window *window = windowForPage(page)) {
        WindowSystem::shared().userSelectedWindow(*window);
    }
}

void TabGroupRenderer::pageMoved(Host &host, Gtk::Widget *page, unsigned index)
{
    if (m_syncing) {
        return;
    }
    if (Window *window = windowForPage(page)) {
        WindowSystem::shared().userMovedWindow(*window, *host.group, index);
    }
}

void TabGroupRenderer::pageRemoved(Gtk::Widget *page)
{
    if (m_syncing) {
        return;
    }
    // A tab dragged out and dropped nowhere in particular: give it a window of its own once the drop is over.
    // The page may be gone by then; its window is looked up again and is still shown while it has a page.
    Window *window = windowForPage(page);
    if (!window) {
        return;
    }
    Glib::signal_idle().connect_once([this, alive = m_liveness.token(), window] {
        if (!alive) {
            return;
        }
        auto entry = m_pages.find(window);
        if (entry != m_pages.end() && !hostingNotebook(*entry->second->box)) {
            WindowSystem::shared().userDetachedWindow(*window);
            if (window->tabGroup()) {
                sync(*window->tabGroup());
            }
        }
    });
}

TabGroupRenderer::Page &TabGroupRenderer::pageFor(Window &window)
{
    auto found = m_pages.find(&window);
    if (found != m_pages.end()) {
        return *found->second;
    }
    auto page = std::make_unique<Page>();
    page->window = &window;
    page->box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    page->box->set_hexpand(true);
    page->box->set_vexpand(true);
    page->tab = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    page->title = Gtk::make_managed<Gtk::Label>(window.title());
    page->title->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    page->title->set_max_width_chars(28);
    auto *close = Gtk::make_managed<Gtk::Button>();
    close->set_icon_name("window-close-symbolic");
    close->set_has_frame(false);
    close->set_focusable(false);
    close->set_tooltip_text("Close Tab");
    Window *raw = &window;
    close->signal_clicked().connect([raw] {
        // Deferred: closing destroys this button's page.
        Glib::signal_idle().connect_once([raw] {
            const auto &windows = WindowSystem::shared().windows();
            if (std::find(windows.begin(), windows.end(), raw) != windows.end()) {
                raw->performClose();
            }
        });
    });
    page->tab->append(*page->title);
    page->tab->append(*close);
    return *m_pages.emplace(&window, std::move(page)).first->second;
}

Gtk::Notebook *TabGroupRenderer::hostingNotebook(const Gtk::Widget &page) const
{
    for (const auto &[group, host] : m_hosts) {
        if (host->notebook->page_num(page) >= 0) {
            return host->notebook;
        }
    }
    return nullptr;
}

Window *TabGroupRenderer::windowForPage(const Gtk::Widget *widget) const
{
    for (const auto &[window, page] : m_pages) {
        if (page->box.get() == widget) {
            return page->window;
        }
    }
    return nullptr;
}

void TabGroupRenderer::groupDidChange(TabGroup &group)
{
    sync(group);
}

void TabGroupRenderer::sync(TabGroup &group)
{
    Host &host = hostFor(group);
    ++m_syncing;
    Gtk::Notebook &notebook = *host.notebook;

    // Pages of windows that left the group.
    for (int index = notebook.get_n_pages() - 1; index >= 0; --index) {
        Gtk::Widget *widget = notebook.get_nth_page(index);
        Window *window = windowForPage(widget);
        if (!window || window->tabGroup() != &group) {
            notebook.remove_page(index);
        }
    }
    bool anyShown = false;
    const auto &windows = group.windows();
    for (size_t index = 0; index < windows.size(); ++index) {
        Window &window = *windows[index];
        Page &page = pageFor(window);
        if (page.content != window.contentView()) {
            if (page.content && page.content->get_parent() == page.box.get()) {
                page.box->remove(*page.content);
            }
            page.content = window.contentView();
            if (page.content) {
                if (page.content->get_parent()) {
                    page.content->unparent();
                }
                page.box->append(*page.content);
            }
        }
        page.title->set_text(window.title());
        reserveTitleWidth(*page.title);
        // A notebook page's parent is the notebook's internal stack: ask the notebooks themselves.
        if (Gtk::Notebook *other = hostingNotebook(*page.box); other && other != &notebook) {
            other->remove_page(other->page_num(*page.box));
        }
        if (notebook.page_num(*page.box) < 0) {
            notebook.insert_page(*page.box, *page.tab, static_cast<int>(index));
            notebook.set_tab_reorderable(*page.box, true);
            notebook.set_tab_detachable(*page.box, true);
        } else if (notebook.page_num(*page.box) != static_cast<int>(index)) {
            notebook.reorder_child(*page.box, static_cast<int>(index));
        }
        // A minimized window is still on screen in the window manager's sense (in the task bar, to come back).
        anyShown = anyShown || window.isOrderedIn();
    }
    notebook.set_show_tabs(group.isTabBarVisible());
    Window *selected = group.selectedWindow();
    if (selected) {
        if (auto index = group.indexOf(*selected); index && notebook.get_current_page() != static_cast<int>(*index)) {
            notebook.set_current_page(static_cast<int>(*index));
        }
        host.toplevel->set_title(selected->subtitle().empty() ? selected->title()
                                                              : selected->title() + " — " + selected->subtitle());
    }
    const bool shown = anyShown && selected && selected->alphaValue() >= 1;
    const bool minimized = shown && selected->isMiniaturized();
    if (shown && !host.toplevel->get_visible()) {
        const Rect &frame = selected->frame();
        host.toplevel->set_default_size(static_cast<int>(frame.width), static_cast<int>(frame.height));
        if (minimized && !host.minimized) {
            host.minimized = true;
            host.toplevel->minimize(); // before it is mapped: it comes up minimized
        }
        host.toplevel->set_visible(true);
        keepWindowsInFrontAbove(group);
    } else if (!shown && host.toplevel->get_visible()) {
        host.toplevel->set_visible(false);
    }
    if (shown && minimized != host.minimized) {
        host.minimized = minimized;
        if (minimized) {
            host.toplevel->minimize();
        } else {
            host.toplevel->unminimize();
            host.toplevel->present();
        }
    }
    --m_syncing;
}

// A toplevel that is shown late (a restored window whose viewer got ready after the others) would land on top of
// windows that are in front of it: those are put back above it, the front-most last.
void TabGroupRenderer::keepWindowsInFrontAbove(const TabGroup &group)
{
    std::vector<Gtk::ApplicationWindow *> inFront;
    for (Window *window : WindowSystem::shared().orderedWindows()) {
        const TabGroup *other = window->tabGroup();
        if (other == &group) {
            break;
        }
        auto found = m_hosts.find(other);
        if (found == m_hosts.end() || !found->second->toplevel->get_visible()) {
            continue;
        }
        Gtk::ApplicationWindow *top = found->second->toplevel.get();
        if (std::find(inFront.begin(), inFront.end(), top) == inFront.end()) {
            inFront.push_back(top);
        }
    }
    for (auto top = inFront.rbegin(); top != inFront.rend(); ++top) {
        x11::raiseToplevel(GTK_WINDOW((*top)->gobj()));
    }
}

void TabGroupRenderer::place(Host &host, const Window &window)
{
    const auto area = x11::primaryWorkArea();
    if (!area) {
        return;
    }
    const Rect &frame = window.frame();
    const int top = area->screenHeight - static_cast<int>(frame.maxY());
    if (x11::moveToplevel(GTK_WINDOW(host.toplevel->gobj()), static_cast<int>(frame.x), top)) {
        host.placed = true;
    }
}

void TabGroupRenderer::groupWillDisappear(TabGroup &group)
{
    auto found = m_hosts.find(&group);
    if (found == m_hosts.end()) {
        return;
    }
    std::shared_ptr<Host> host(std::move(found->second));
    m_hosts.erase(found);
    ++m_syncing;
    while (host->notebook->get_n_pages() > 0) {
        host->notebook->remove_page(0);
    }
    host->toplevel->set_visible(false);
    --m_syncing;
    // The toplevel may be the emitter of the signal that led here: release it on a later turn.
    Glib::signal_idle().connect_once([host] {});
}

void TabGroupRenderer::windowDidChange(Window &window)
{
    if (window.tabGroup() && !window.isClosed()) {
        sync(*window.tabGroup());
        if (window.tabGroup()->selectedWindow() == &window) {
            if (auto found = m_hosts.find(window.tabGroup()); found != m_hosts.end()) {
                Host &host = *found->second;
                if (host.toplevel->get_realized()) {
                    ++m_syncing;
                    host.toplevel->set_default_size(static_cast<int>(window.frame().width),
                                                    static_cast<int>(window.frame().height));
                    place(host, window);
                    --m_syncing;
                }
            }
        }
    }
}

void TabGroupRenderer::windowWillDisappear(Window &window)
{
    auto found = m_pages.find(&window);
    if (found == m_pages.end()) {
        return;
    }
    std::shared_ptr<Page> page(std::move(found->second));
    m_pages.erase(found);
    ++m_syncing;
    if (Gtk::Notebook *notebook = hostingNotebook(*page->box)) {
        notebook->remove_page(notebook->page_num(*page->box));
    }
    if (page->content && page->content->get_parent() == page->box.get()) {
        page->box->remove(*page->content);
    }
    --m_syncing;
    Glib::signal_idle().connect_once([page] {});
}

void TabGroupRenderer::activate(TabGroup &group)
{
    auto found = m_hosts.find(&group);
    if (found != m_hosts.end() && found->second->toplevel->get_visible()) {
        ++m_syncing;
        found->second->toplevel->present();
        --m_syncing;
    }
}

Gtk::Widget *TabGroupRenderer::focusWidget(const Window &window) const
{
    auto *top = toplevel(window);
    if (!top || !window.tabGroup() || window.tabGroup()->selectedWindow() != &window) {
        return nullptr;
    }
    Gtk::Widget *focus = top->get_focus();
    auto page = m_pages.find(&window);
    if (!focus || page == m_pages.end()) {
        return nullptr;
    }
    return focus->is_ancestor(*page->second->box) ? focus : nullptr;
}

void TabGroupRenderer::setFocusWidget(Window &window, Gtk::Widget *widget)
{
    if (widget) {
        widget->grab_focus();
    } else if (auto *top = toplevel(window)) {
        top->unset_focus();
    }
}

std::optional<Rect> TabGroupRenderer::mainScreenVisibleFrame() const
{
    const auto area = x11::primaryWorkArea();
    if (!area) {
        return std::nullopt;
    }
    return Rect{static_cast<double>(area->x), static_cast<double>(area->screenHeight - area->y - area->height),
                static_cast<double>(area->width), static_cast<double>(area->height)};
}

void TabGroupRenderer::zoom(TabGroup &group)
{
    auto found = m_hosts.find(&group);
    if (found == m_hosts.end()) {
        return;
    }
    Gtk::ApplicationWindow &toplevel = *found->second->toplevel;
    if (toplevel.is_maximized()) {
        toplevel.unmaximize();
    } else {
        toplevel.maximize();
    }
}

Gtk::ApplicationWindow *TabGroupRenderer::toplevel(const Window &window) const
{
    if (!window.tabGroup()) {
        return nullptr;
    }
    auto found = m_hosts.find(window.tabGroup());
    return found == m_hosts.end() ? nullptr : found->second->toplevel.get();
}

Gtk::Notebook *TabGroupRenderer::notebook(const TabGroup &group) const
{
    auto found = m_hosts.find(&group);
    return found == m_hosts.end() ? nullptr : found->second->notebook;
}

} // namespace quorvel::platform
