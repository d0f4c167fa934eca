#include "App/AppDelegate.h"

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

#include "Platform/Bundle.h"

namespace quorvel {

AppDelegate::AppDelegate(Application &application)
    : m_application(application)
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationWillFinishLaunching() {}

void AppDelegate::applicationDidFinishLaunching() {}

void AppDelegate::openFiles(const std::vector<std::string> &) { presentMainWindow(); }

void AppDelegate::reopen() { presentMainWindow(); }

void AppDelegate::presentMainWindow()
{
    if (!m_window) {
        m_window = new Gtk::ApplicationWindow();
        m_window->set_title(Bundle::displayName);
        m_window->set_default_size(900, 640);
        m_window->set_hide_on_close(false);
        m_application.gtkApplication().add_window(*m_window);
        m_window->signal_hide().connect([this] {
            delete m_window;
            m_window = nullptr;
        });
    }
    m_window->present();
}

} // namespace quorvel
