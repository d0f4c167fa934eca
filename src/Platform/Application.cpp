#include "Platform/Application.h"

#include <glib-unix.h>
#include <glibmm/exceptionhandler.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>

#include "Platform/Alert.h"
#include "Platform/Bundle.h"
#include "Platform/DialogPresenters.h"
#include "Platform/InPlaceSaveJournal.h"
#include "Platform/Log.h"
#include "Platform/Rendering.h"
#include "Platform/RestorationStore.h"
#include "Platform/SavePanel.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"

namespace quorvel {

namespace {

Application *s_shared = nullptr;

// Exceptions that escape a signal handler end up here instead of aborting the program.
void logEscapedException()
{
    try {
        throw;
    } catch (const std::exception &error) {
        Log::error("uncaughtException", [&] { return LogFields{{"error", error.what()}}; });
    } catch (...) {
        Log::error("uncaughtException", [] { return LogFields{{"error", "unknown"}}; });
    }
}

} // namespace

Application::Application()
    : m_application(Gtk::Application::create(Bundle::applicationID, Gio::Application::Flags::HANDLES_OPEN))
{
    s_shared = this;
    Glib::add_exception_handler(&logEscapedException);
    m_application->signal_startup().connect(sigc::mem_fun(*this, &Application::onStartup));
    m_application->signal_activate().connect(sigc::mem_fun(*this, &Application::onActivate));
    m_application->signal_open().connect(sigc::mem_fun(*this, &Application::onOpen));
    m_application->signal_shutdown().connect([this] {
        // The main loop ended some other way than through terminate(): what is on screen now is what comes back.
        saveRestorableStateForTermination();
        if (platform::WindowSystem::shared().renderer() == m_renderer.get()) {
            platform::WindowSystem::shared().setRenderer(nullptr);
        }
        m_renderer.reset();
    });
    // SIGTERM, SIGINT and SIGHUP (the terminal went away) go through the termination path, so edited documents are
    // saved before the program ends.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        m_signalSources.emplace_back(g_unix_signal_add(
            signal,
            +[](gpointer self) -> gboolean {
                static_cast<Application *>(self)->terminate(TerminationRequest::system);
                return G_SOURCE_CONTINUE;
            },
            this));
    }
    // The session ending (logout, shutdown) is a quit too; logout waits while documents are saved.
    m_application->property_register_session() = true;
    m_application->signal_query_end().connect([this] {
        if (m_sessionInhibitCookie == 0) {
            m_sessionInhibitCookie = gtk_application_inhibit(m_application->gobj(), nullptr,
                                                             GTK_APPLICATION_INHIBIT_LOGOUT, "Saving documents");
        }
        terminate(TerminationRequest::system);
    });
}

Application::~Application()
{
    // The GTK application outlives this object while the document controller closes the last windows.
    m_windowRemoved.disconnect();
    m_endCheck.disconnect();
    m_signalSources.clear();
    if (platform::WindowSystem::shared().renderer() == m_renderer.get()) {
        platform::WindowSystem::shared().setRenderer(nullptr);
    }
    if (s_shared == this) {
        s_shared = nullptr;
    }
}

Application *Application::shared()
{
    return s_shared;
}

int Application::run(int argc, char **argv)
{
    return m_application->run(argc, argv);
}

void Application::quit()
{
    m_application->quit();
}

void Application::terminate(TerminationRequest request)
{
    if (request == TerminationRequest::system) {
        m_terminationIsUnattended = true;
    }
    if (m_terminated) {
        return;
    }
    // No question may hold up the saves of a quit (a revert waiting for its answer keeps the document's saves
    // waiting too): each open one is answered with the choice that keeps the user's text.
    platform::Alert::cancelConfirmations();
    platform::SavePanel::cancelAll();
    m_askingToTerminate = true;
    m_earlyTerminationReply.reset();
    TerminateReply reply = m_delegate ? m_delegate->applicationShouldTerminate() : TerminateReply::Now;
    m_askingToTerminate = false;
    // A delegate whose work finished at once may have replied before answering Later.
    if (reply == TerminateReply::Later && m_earlyTerminationReply) {
        reply = *m_earlyTerminationReply ? TerminateReply::Now : TerminateReply::Cancel;
    }
    m_earlyTerminationReply.reset();
    switch (reply) {
        case TerminateReply::Now:
            finishTermination();
            break;
        case TerminateReply::Later:
            m_awaitingTerminationReply = true;
            break;
        case TerminateReply::Cancel:
            m_terminationIsUnattended = false;
            endSessionInhibition();
            break;
    }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    if (m_askingToTerminate) {
        m_earlyTerminationReply = shouldTerminate;
        return;
    }
    if (!m_awaitingTerminationReply) {
        return;
    }
    m_awaitingTerminationReply = false;
    if (shouldTerminate) {
        finishTermination();
    } else {
        m_terminationIsUnattended = false;
        endSessionInhibition();
    }
}

void Application::finishTermination()
{
    if (m_terminated) {
        return;
    }
    m_terminated = true;
    // Before any window closes: the windows on screen are what comes back at the next launch.
    saveRestorableStateForTermination();
    if (m_delegate) {
        m_delegate->applicationWillTerminate();
    }
    endSessionInhibition();
    quit();
}

void Application::endSessionInhibition()
{
    if (m_sessionInhibitCookie != 0) {
        m_application->uninhibit(m_sessionInhibitCookie);
        m_sessionInhibitCookie = 0;
    }
}

void Application::hold()
{
    ++m_holds;
}

void Application::release()
{
    if (m_holds > 0) {
        --m_holds;
    }
    endWhenNothingIsLeft();
}

// Once the last window has closed (and nothing waits to be opened), the program quits as if asked to. A window
// that is only hidden or minimized keeps it running.
void Application::endWhenNothingIsLeft()
{
    if (m_terminated || m_endCheckIsScheduled) {
        return;
    }
    m_endCheckIsScheduled = true;
    // A window that goes away while another one is being made (an alert answered before a document's window
    // shows) leaves the program running: the check waits until the turn's work is done.
    m_endCheck = Glib::signal_idle().connect([this] {
        m_endCheckIsScheduled = false;
        if (!m_terminated && !m_awaitingTerminationReply && m_holds == 0 && m_application->get_windows().empty() &&
            platform::WindowSystem::shared().windows().empty()) {
            terminate();
        }
        return false;
    });
}

void Application::onStartup()
{
    // Before any document is read: a file whose in-place save a crash cut short gets its old contents back.
    InPlaceSaveJournal::recoverInterruptedSaves();
    // The program runs until it terminates, whatever its windows do; GApplication's own count would end it once
    // no window of its own is left.
    m_application->hold();
    m_windowRemoved = m_application->signal_window_removed().connect([this](Gtk::Window *) { endWhenNothingIsLeft(); });
    m_renderer = std::make_unique<platform::TabGroupRenderer>(*m_application);
    platform::WindowSystem::shared().setRenderer(m_renderer.get());
    platform::installDialogPresenters();
    platform::logFirstWindowRenderer(m_application->gobj());
    if (m_delegate) {
        m_delegate->applicationWillFinishLaunching();
    }
}

void Application::finishLaunchingOnce()
{
    if (m_didFinishLaunching) {
        return;
    }
    m_didFinishLaunching = true;
    m_restoredWindows = restoreWindows();
    if (m_delegate) {
        m_delegate->applicationDidFinishLaunching();
    }
}

bool Application::restoreWindows()
{
    if (!m_documentController) {
        return false;
    }
    m_restorationStore =
        std::make_unique<platform::RestorationStore>(platform::RestorationStore::defaultFile(), *m_documentController);
    m_restorationStore->encodeApplicationState = [this](platform::RestorationCoder &coder) {
        if (m_delegate) {
            m_delegate->applicationWillEncodeRestorableState(coder);
        }
    };
    const auto restoration = m_restorationStore->restore([this](const platform::RestorationCoder &coder) {
        if (m_delegate) {
            m_delegate->applicationDidDecodeRestorableState(coder);
        }
    });
    if (m_delegate) {
        m_delegate->didFinishRestoringWindows();
    }
    return !restoration.windows.empty();
}

void Application::invalidateRestorableState()
{
    if (m_restorationStore) {
        m_restorationStore->invalidate();
    }
}

void Application::saveRestorableStateNow()
{
    if (m_restorationStore) {
        m_restorationStore->saveAndWait();
    }
}

void Application::saveRestorableStateForTermination()
{
    if (m_restorationStore) {
        m_restorationStore->saveForTermination();
    }
}

void Application::onActivate()
{
    if (!m_didFinishLaunching) {
        finishLaunchingOnce();
        // Nothing is opened when windows came back.
        if (!m_restoredWindows && m_delegate && m_delegate->applicationShouldOpenUntitledFile()) {
            m_delegate->openUntitledFile();
        }
        return;
    }
    if (m_delegate) {
        m_delegate->reopen();
    }
}

void Application::onOpen(const std::vector<Glib::RefPtr<Gio::File>> &files, const Glib::ustring &)
{
    finishLaunchingOnce();
    std::vector<std::string> paths;
    for (const auto &file : files) {
        paths.push_back(file->get_path());
    }
    if (m_delegate) {
        m_delegate->openFiles(paths);
    }
}

} // namespace quorvel
