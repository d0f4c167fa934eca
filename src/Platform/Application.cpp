#include "Platform/Application.h"

#include <gtkmm/application.h>
#include <glib-unix.h>
#include <glibmm/exceptionhandler.h>

#include "Platform/Bundle.h"
#include "Platform/DialogPresenters.h"
#include "Platform/Log.h"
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
        if (platform::WindowSystem::shared().renderer() == m_renderer.get()) {
            platform::WindowSystem::shared().setRenderer(nullptr);
        }
        m_renderer.reset();
    });
    // SIGTERM and SIGINT end the main loop instead of killing the process mid-write.
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(signal, +[](gpointer self) -> gboolean {
            static_cast<Application *>(self)->quit();
            return G_SOURCE_CONTINUE;
        }, this);
    }
}

Application::~Application()
{
    if (platform::WindowSystem::shared().renderer() == m_renderer.get()) {
        platform::WindowSystem::shared().setRenderer(nullptr);
    }
    if (s_shared == this) {
        s_shared = nullptr;
    }
}

Application *Application::shared() { return s_shared; }

int Application::run(int argc, char **argv) { return m_application->run(argc, argv); }

void Application::quit() { m_application->quit(); }

void Application::hold() { m_application->hold(); }

void Application::release() { m_application->release(); }

void Application::onStartup()
{
    m_renderer = std::make_unique<platform::TabGroupRenderer>(*m_application);
    platform::WindowSystem::shared().setRenderer(m_renderer.get());
    platform::installDialogPresenters();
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
    if (m_delegate) {
        m_delegate->applicationDidFinishLaunching();
    }
}

void Application::onActivate()
{
    if (!m_didFinishLaunching) {
        finishLaunchingOnce();
        if (m_delegate && m_delegate->applicationShouldOpenUntitledFile()) {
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
