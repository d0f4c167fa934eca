#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Application.h"

namespace Gtk {
class ApplicationWindow;
}

namespace quorvel {

// The application's single delegate. For now it shows one empty window; document windows come with the document
// controller.
class AppDelegate final : public ApplicationDelegate
{
public:
    explicit AppDelegate(Application &application);
    ~AppDelegate() override;

    void applicationWillFinishLaunching() override;
    void applicationDidFinishLaunching() override;
    void openFiles(const std::vector<std::string> &paths) override;
    void reopen() override;

private:
    void presentMainWindow();

    Application &m_application;
    Gtk::ApplicationWindow *m_window = nullptr; // owned by the Gtk::Application once added
};

} // namespace quorvel
