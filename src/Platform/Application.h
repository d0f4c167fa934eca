#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <giomm/file.h>
#include <glibmm/refptr.h>
#include <sigc++/connection.h>

#include "Platform/ScopedSource.h"

namespace Gtk {
class Application;
}

namespace quorvel {

namespace platform {
class DocumentControllerBase;
class RestorationCoder;
class RestorationStore;
class TabGroupRenderer;
} // namespace platform

// The delegate's answer to a termination request.
enum class TerminateReply : uint8_t
{
    Now,    // end at once
    Cancel, // keep running
    Later,  // the delegate calls Application::replyToApplicationShouldTerminate when it has decided
};

// Who asked the program to quit: the user (the Quit command, a relaunch, the last window closing), who can be told
// why a quit did not happen, or the system (SIGTERM, SIGINT, SIGHUP, the session ending), which does not wait for
// an answer and ends the process soon after.
enum class TerminationRequest : uint8_t
{
    user,
    system,
};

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

    // Every way of quitting (the Quit command, SIGTERM, SIGINT, the session ending) asks here first.
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }

    // The last call before the main loop ends.
    virtual void applicationWillTerminate() {}

    // ---- Restoration ----
    // The application's own restorable values, put into the restoration store at every save.
    virtual void applicationWillEncodeRestorableState(platform::RestorationCoder &coder) { (void)coder; }

    // At launch, before any window comes back: the values saved last time.
    virtual void applicationDidDecodeRestorableState(const platform::RestorationCoder &coder) { (void)coder; }

    // Every window the store held is back (the notification is posted at every launch).
    virtual void didFinishRestoringWindows() {}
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
    // Asks the delegate whether to quit and ends the main loop when it agrees, now or once it replies. Used by
    // every quit path; quit() below ends the loop without asking.
    void terminate(TerminationRequest request = TerminationRequest::user);

    // The system asked for the quit under way (also when it joined one the user had begun): no one is there to
    // answer a question, and the process is killed if it stays.
    bool terminationIsUnattended() const { return m_terminationIsUnattended; }

    // The delegate's late answer to applicationShouldTerminate; does nothing unless an answer is awaited.
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    void quit();
    // The program terminates once its last window has closed, unless held (while files wait to be opened).
    void hold();
    void release();

    // ---- Restoration ----
    // The documents whose windows the restoration store saves and brings back; not owned. Set before run().
    void setDocumentController(platform::DocumentControllerBase *controller) { m_documentController = controller; }

    // The order of the windows or their groups changed: the store saves on a later turn of the main loop.
    void invalidateRestorableState();
    // Writes what brings the windows back now, and returns once it is on disk.
    void saveRestorableStateNow();

    // Exists from launch on.
    platform::RestorationStore *restorationStore() const { return m_restorationStore.get(); }

    Gtk::Application &gtkApplication() { return *m_application; }

    // Draws the window system's windows; exists from startup on.
    platform::TabGroupRenderer *windowRenderer() const { return m_renderer.get(); }

private:
    void onStartup();
    void onActivate();
    void onOpen(const std::vector<Glib::RefPtr<Gio::File>> &files, const Glib::ustring &hint);
    void finishLaunchingOnce();
    // Reads the restoration store and brings its windows back; true when any came back.
    bool restoreWindows();
    void saveRestorableStateForTermination();
    void finishTermination();
    void endSessionInhibition();
    void endWhenNothingIsLeft();

    Glib::RefPtr<Gtk::Application> m_application;
    ApplicationDelegate *m_delegate = nullptr;
    std::unique_ptr<platform::TabGroupRenderer> m_renderer;
    platform::DocumentControllerBase *m_documentController = nullptr;
    std::unique_ptr<platform::RestorationStore> m_restorationStore;
    bool m_restoredWindows = false;
    bool m_didFinishLaunching = false;
    bool m_awaitingTerminationReply = false;
    bool m_askingToTerminate = false;
    std::optional<bool> m_earlyTerminationReply;
    bool m_terminated = false;
    bool m_terminationIsUnattended = false;
    int m_holds = 0;
    bool m_endCheckIsScheduled = false;
    unsigned m_sessionInhibitCookie = 0;
    std::vector<ScopedSource> m_signalSources;
    sigc::connection m_windowRemoved;
    sigc::connection m_endCheck;
};

} // namespace quorvel
