#pragma once

#include <memory>
#include <string>
#include <vector>

#include <giomm/file.h>
#include <glibmm/refptr.h>

namespace Gtk {
class Application;
}

namespace quorvel {

namespace platform {
class TabGroupRenderer;
}

// The application delegate's hooks, called on the main thread.
class ApplicationDelegate
{
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    // Files the system asks the application to open (command line, a second launch, the file manager).
    virtual void openFiles(const std::vector<std::string> &paths) { (void)paths; }
    // A second launch without files.
    virtual void reopen() {}
    virtual bool applicationShouldOpenUntitledFile() { return true; }
    // Nothing was opened at launch and the delegate asked for an untitled document.
    virtual void openUntitledFile() {}
};

// The single application object over Gtk::Application (flags: handles open). The first launch runs the main loop;
// a second launch hands its files to the running instance and exits.
class Application
{
public:
    Application();
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    static Application *shared();

    // The delegate is not owned; it must outlive run().
    void setDelegate(ApplicationDelegate *delegate) { m_delegate = delegate; }
    ApplicationDelegate *delegate() const { return m_delegate; }

    int run(int argc, char **argv);
    void quit();
    // Keeps the application running without windows (while files wait to be opened).
    void hold();
    void release();

    Gtk::Application &gtkApplication() { return *m_application; }
    // Draws the window system's windows; exists from startup on.
    platform::TabGroupRenderer *windowRenderer() const { return m_renderer.get(); }

private:
    void onStartup();
    void onActivate();
    void onOpen(const std::vector<Glib::RefPtr<Gio::File>> &files, const Glib::ustring &hint);
    void finishLaunchingOnce();

    Glib::RefPtr<Gtk::Application> m_application;
    ApplicationDelegate *m_delegate = nullptr;
    std::unique_ptr<platform::TabGroupRenderer> m_renderer;
    bool m_didFinishLaunching = false;
};

} // namespace quorvel
