#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Responder.h"

namespace Gtk {
class Widget;
}

namespace quorvel::platform {

// Geometry in the window system's own coordinates: points, origin at the bottom left of the screen, y growing
// upwards (the renderer converts for the display server).
struct Point
{
    double x = 0;
    double y = 0;
    bool operator==(const Point &) const = default;
};

struct Size
{
    double width = 0;
    double height = 0;
    bool operator==(const Size &) const = default;
};

struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }

    double minY() const { return y; }

    double maxX() const { return x + width; }

    double maxY() const { return y + height; }

    Point origin() const { return {x, y}; }

    Size size() const { return {width, height}; }

    bool operator==(const Rect &) const = default;
};

// The standard text forms: "{x, y}", "{w, h}" and "{{x, y}, {w, h}}".
std::string toString(Point point);
std::string toString(Size size);
std::string toString(const Rect &rect);

enum class TabbingMode : uint8_t
{
    Automatic = 0,
    Preferred = 1,
    Disallowed = 2,
};

enum class WindowOrdering : uint8_t
{
    Above,
    Below,
};

class Window;
class TabGroup;

// The owner side of a window (the window controller). Called on the main thread.
class WindowDelegate
{
public:
    virtual ~WindowDelegate() = default;

    // Asked before a user-initiated close; false keeps the window.
    virtual bool windowShouldClose(Window &window)
    {
        (void)window;
        return true;
    }

    // The window is about to close: it is still in its tab group.
    virtual void windowWillClose(Window &window) { (void)window; }

    // The delegate hears of these before the window system's observers do.
    virtual void windowDidBecomeKey(Window &window) { (void)window; }

    virtual void windowDidBecomeMain(Window &window) { (void)window; }

    virtual void windowDidResize(Window &window) { (void)window; }
};

// Window notifications, posted by the window system to every observer in this order of kinds.
enum class WindowNotification : uint8_t
{
    DidBecomeKey,
    DidBecomeMain,
    DidResignKey,
    DidUpdate, // after something that may have moved the focus widget
    DidResize,
    DidMove,
    DidMiniaturize,
    DidDeminiaturize,
    WillClose,
};

// One document window: a title, a content widget and its place in a tab group. It is plain data; the renderer
// (a GTK toplevel with a notebook per tab group) mirrors it. The window registers itself with the window system
// for its whole life. As a responder it answers closing, minimizing, zooming and being brought to the front.
// Main thread only.
class Window : public Responder
{
public:
    explicit Window(const Rect &contentRect = {0, 0, 720, 480});
    virtual ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    int number() const { return m_number; }

    const std::string &title() const { return m_title; }

    void setTitle(const std::string &title);

    // Said after the title in the window's title bar, not in its tab (where its file lies, when that is worth
    // saying); empty for none.
    const std::string &subtitle() const { return m_subtitle; }

    void setSubtitle(const std::string &subtitle);

    // Not owned; the renderer shows it as the window's page.
    Gtk::Widget *contentView() const { return m_contentView; }

    void setContentView(Gtk::Widget *view);

    WindowDelegate *delegate() const { return m_delegate; }

    void setDelegate(WindowDelegate *delegate) { m_delegate = delegate; }

    const std::string &tabbingIdentifier() const { return m_tabbingIdentifier; }

    void setTabbingIdentifier(const std::string &identifier) { m_tabbingIdentifier = identifier; }

    TabbingMode tabbingMode() const { return m_tabbingMode; }

    void setTabbingMode(TabbingMode mode) { m_tabbingMode = mode; }

    bool isRestorable() const { return m_restorable; }

    void setRestorable(bool restorable) { m_restorable = restorable; }

    double alphaValue() const { return m_alphaValue; }

    void setAlphaValue(double alpha);

    const Rect &frame() const { return m_frame; }

    void setFrame(const Rect &frame, bool display = true);
    void setFrameOrigin(Point origin);

    // On screen: ordered in, not miniaturised, and the selected window of its tab group.
    bool isVisible() const;

    bool isOrderedIn() const { return m_orderedIn; }

    bool isMiniaturized() const { return m_miniaturized; }

    bool isKeyWindow() const;
    bool isMainWindow() const;

    void makeKeyAndOrderFront();
    void orderFront();
    void miniaturize();
    void deminiaturize();
    // Asks the delegate, then closes.
    void performClose();
    // Posts WillClose, leaves the tab group and orders out. The object lives on until its owner releases it.
    void close();

    bool isClosed() const { return m_closed; }

    // Every window belongs to exactly one tab group (a group of one when it stands alone).
    TabGroup *tabGroup() const { return m_tabGroup; }

    // Moves `window` into this window's group right after this window (Above) or right before it (Below); with
    // Above it becomes the group's selected window.
    void addTabbedWindow(Window &window, WindowOrdering ordering);

    // The widget with the keyboard focus inside this window, from the renderer; null without one.
    Gtk::Widget *focusWidget() const;
    void makeFirstResponder(Gtk::Widget *widget);

    // ---- Responder: performClose:, performMiniaturize:, performZoom:, makeKeyAndOrderFront: ----
    bool respondsToAction(std::string_view action) const override;
    void performAction(std::string_view action, MenuItem *sender) override;

private:
    friend class TabGroup;
    friend class WindowSystem;

    void setGroupMiniaturized(bool miniaturized);

    int m_number;
    std::string m_title;
    std::string m_subtitle;
    Gtk::Widget *m_contentView = nullptr;
    WindowDelegate *m_delegate = nullptr;
    std::string m_tabbingIdentifier;
    TabbingMode m_tabbingMode = TabbingMode::Automatic;
    bool m_restorable = true;
    double m_alphaValue = 1;
    Rect m_frame;
    bool m_orderedIn = false;
    bool m_miniaturized = false;
    bool m_closed = false;
    TabGroup *m_tabGroup = nullptr;
};

// The windows shown as tabs of one toplevel, in tab order, with the selected one. Owned by the window system;
// it disappears when its last window leaves.
class TabGroup
{
public:
    explicit TabGroup(uint64_t identifier)
        : m_identifier(identifier)
    {}

    TabGroup(const TabGroup &) = delete;
    TabGroup &operator=(const TabGroup &) = delete;

    uint64_t identifier() const { return m_identifier; }

    const std::vector<Window *> &windows() const { return m_windows; }

    Window *selectedWindow() const { return m_selected; }

    void setSelectedWindow(Window *window);

    // The tab bar shows from two tabs on.
    bool isTabBarVisible() const { return m_windows.size() >= 2; }

    std::optional<size_t> indexOf(const Window &window) const;

    // Moves `window` (out of its current group) to `index` (clamped to the end).
    void insertWindow(Window &window, size_t index);
    // Takes the window out of the group; it gets a group of its own.
    void removeWindow(Window &window);
    // Reorders an existing member (a tab dragged within the bar).
    void moveWindow(Window &window, size_t index);

private:
    friend class Window;
    friend class WindowSystem;

    uint64_t m_identifier;
    std::vector<Window *> m_windows;
    Window *m_selected = nullptr;
};

// The two things of a tab group that can be observed: its selected window and its member list.
enum class TabGroupProperty : uint8_t
{
    selectedWindow,
    windows,
};

// One change of an observed tab group. The group may be gone (its last window left): it is named by its
// identifier. The member lists are in tab order; they are empty for a selection change.
struct TabGroupChange
{
    uint64_t group = 0;
    TabGroupProperty property = TabGroupProperty::windows;
    std::vector<Window *> oldWindows;
    std::vector<Window *> newWindows;
};

// Keeps an observation of a tab group alive; destroying it ends the observation.
class TabGroupObservation
{
public:
    explicit TabGroupObservation(uint64_t token)
        : m_token(token)
    {}

    ~TabGroupObservation();
    TabGroupObservation(const TabGroupObservation &) = delete;
    TabGroupObservation &operator=(const TabGroupObservation &) = delete;

private:
    uint64_t m_token;
};

// What draws the windows. The window system calls it after every change of a group or a window; it never calls
// back into the model from inside these calls.
class WindowRenderer
{
public:
    virtual ~WindowRenderer() = default;
    virtual void groupDidChange(TabGroup &group) = 0;
    virtual void groupWillDisappear(TabGroup &group) = 0;
    virtual void windowDidChange(Window &window) = 0;
    virtual void windowWillDisappear(Window &window) = 0;
    // Bring the group's toplevel to the front and give it the keyboard focus.
    virtual void activate(TabGroup &group) = 0;
    virtual Gtk::Widget *focusWidget(const Window &window) const = 0;
    virtual void setFocusWidget(Window &window, Gtk::Widget *widget) = 0;
    // The visible frame of the main screen (without panels), absent when there is no screen.
    virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;

    // Toggles the group's toplevel between its own size and the largest one the screen allows.
    virtual void zoom(TabGroup &group) { (void)group; }
};

// The application's windows: creation order, front-to-back order, key and main window, tab groups and window
// notifications. Main thread only.
class WindowSystem
{
public:
    static WindowSystem &shared();

    WindowSystem();
    ~WindowSystem();
    WindowSystem(const WindowSystem &) = delete;
    WindowSystem &operator=(const WindowSystem &) = delete;

    // In creation order.
    const std::vector<Window *> &windows() const { return m_windows; }

    // Ordered-in windows, front to back (the selected tabs of groups before the others of the same group).
    std::vector<Window *> orderedWindows() const;

    Window *keyWindow() const { return m_keyWindow; }

    Window *mainWindow() const { return m_mainWindow; }

    std::vector<TabGroup *> tabGroups() const;

    void setRenderer(WindowRenderer *renderer) { m_renderer = renderer; }

    WindowRenderer *renderer() const { return m_renderer; }

    // Puts a tab dragged out of its group where a new window goes (it has its group's frame until then).
    void setDetachedWindowPlacer(std::function<void(Window &)> placer) { m_detachedWindowPlacer = std::move(placer); }

    // The visible frame of the main screen; tests may set one when there is no renderer.
    std::optional<Rect> mainScreenVisibleFrame() const;

    void setScreenVisibleFrameForTesting(std::optional<Rect> frame) { m_testScreen = frame; }

    using Observer = std::function<void(WindowNotification, Window &)>;
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

    // The live (not closed) window with this number, or the tab group with this identifier; null when gone.
    Window *window(int number) const;
    TabGroup *tabGroup(uint64_t identifier) const;

    // Calls `handler` after every change of the group's property, as soon as the change is made (the handler must
    // not change windows or groups itself: it schedules whatever it does). The member list of a group whose last
    // window left changes to empty; the group then disappears and its observations see nothing more.
    using TabGroupObserver = std::function<void(const TabGroupChange &)>;
    std::unique_ptr<TabGroupObservation> observe(TabGroup &group, TabGroupProperty property, TabGroupObserver handler);

    // ---- Called by the renderer for what the user did ----
    // The toplevel of `group` became the active window (or lost activation).
    void groupDidBecomeActive(TabGroup &group);
    void groupDidResignActive(TabGroup &group);
    void userSelectedWindow(Window &window);
    void userMovedWindow(Window &window, TabGroup &group, size_t index);
    // A tab dragged out of its group becomes a window of its own, placed by the detached-window placer.
    void userDetachedWindow(Window &window);
    void focusDidChange(Window &window);
    void frameDidChange(Window &window, const Rect &frame);
    // The group's toplevel was minimized or brought back by the window manager (the title bar, the task bar).
    void groupDidMiniaturize(TabGroup &group);
    void groupDidDeminiaturize(TabGroup &group);

    void post(WindowNotification notification, Window &window);

private:
    friend class Window;
    friend class TabGroup;
    friend class TabGroupObservation;

    void registerWindow(Window &window);
    void unregisterWindow(Window &window);
    TabGroup &makeGroup();
    void leaveGroup(Window &window);
    void discardGroupIfEmpty(TabGroup *group);
    void bringToFront(Window &window);
    void makeKey(Window *window);
    void groupChanged(TabGroup &group);
    void showGroupIfPartlyMiniaturized(TabGroup &group);
    void windowChanged(Window &window);
    void notifyTabGroupObservers(TabGroup &group, bool disappearing);
    void endObservation(uint64_t token);

    struct GroupObserver
    {
        uint64_t token;
        uint64_t group;
        TabGroupProperty property;
        TabGroupObserver handler;
    };

    // What the observers of a group last saw of it.
    struct ObservedGroup
    {
        std::vector<Window *> windows;
        Window *selected = nullptr;
    };

    std::vector<Window *> m_windows;
    std::vector<Window *> m_frontToBack;
    std::vector<std::unique_ptr<TabGroup>> m_groups;
    Window *m_keyWindow = nullptr;
    Window *m_mainWindow = nullptr;
    WindowRenderer *m_renderer = nullptr;
    std::optional<Rect> m_testScreen;
    std::function<void(Window &)> m_detachedWindowPlacer;
    uint64_t m_nextGroup = 1;
    int m_nextNumber = 1;
    uint64_t m_nextObserver = 1;
    std::vector<std::pair<uint64_t, Observer>> m_observers;
    std::vector<GroupObserver> m_groupObservers;
    std::map<uint64_t, ObservedGroup> m_observedGroups;
};

} // namespace quorvel::platform
