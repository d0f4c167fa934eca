#pragma once

#include <map>
#include <memory>

#include "Platform/Liveness.h"
#include "Platform/Window.h"

namespace Gtk {
class Application;
class ApplicationWindow;
class Box;
class Label;
class Notebook;
class Window;
} // namespace Gtk

namespace quorvel::platform {

// Draws the window system with GTK: one Gtk::ApplicationWindow with a Gtk::Notebook per tab group, one notebook
// page per window (tab bar from two tabs on, tabs reorderable and draggable between groups). It mirrors the
// plain data of the window system and reports what the user does back to it.
class TabGroupRenderer final : public WindowRenderer
{
public:
    explicit TabGroupRenderer(Gtk::Application &application);
    ~TabGroupRenderer() override;

    void groupDidChange(TabGroup &group) override;
    void groupWillDisappear(TabGroup &group) override;
    void windowDidChange(Window &window) override;
    void windowWillDisappear(Window &window) override;
    void activate(TabGroup &group) override;
    Gtk::Widget *focusWidget(const Window &window) const override;
    void setFocusWidget(Window &window, Gtk::Widget *widget) override;
    std::optional<Rect> mainScreenVisibleFrame() const override;
    void zoom(TabGroup &group) override;

    // The toplevel that shows `window` (for dialogs and tests); null when it is not shown.
    Gtk::ApplicationWindow *toplevel(const Window &window) const;
    Gtk::Notebook *notebook(const TabGroup &group) const;

private:
    struct Host;
    struct Page;

    Host &hostFor(TabGroup &group);
    std::unique_ptr<Host> makeHost(TabGroup &group);
    void connectToplevel(Host &host);
    void connectNotebook(Host &host);
    // What the user does to a group's toplevel and its tab bar, told to the window system.
    bool closeRequested(Host &host);
    void activeChanged(Host &host);
    void defaultWidthChanged(Host &host);
    void defaultHeightChanged(Host &host);
    void surfaceStateChanged(Host &host);
    void pageSwitched(Gtk::Widget *page);
    void pageMoved(Host &host, Gtk::Widget *page, unsigned index);
    void pageRemoved(Gtk::Widget *page);
    Page &pageFor(Window &window);
    Window *windowForPage(const Gtk::Widget *page) const;
    Gtk::Notebook *hostingNotebook(const Gtk::Widget &page) const;
    void sync(TabGroup &group);
    void place(Host &host, const Window &window);
    void keepWindowsInFrontAbove(const TabGroup &group);

    Gtk::Application &m_application;
    std::map<const TabGroup *, std::unique_ptr<Host>> m_hosts;
    std::map<const Window *, std::unique_ptr<Page>> m_pages;
    int m_syncing = 0;
    Liveness m_liveness;
};

} // namespace quorvel::platform
