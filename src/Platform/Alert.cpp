#include "Platform/Alert.h"

#include <algorithm>
#include <memory>

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/messagedialog.h>

#include "Platform/Application.h"
#include "Platform/Log.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"

namespace quorvel::platform::Alert {

namespace {

struct OpenAlert
{
    Shown texts;
    std::unique_ptr<Gtk::MessageDialog> dialog;
};

std::vector<std::shared_ptr<OpenAlert>> &openAlerts()
{
    static std::vector<std::shared_ptr<OpenAlert>> alerts;
    return alerts;
}

Gtk::Window *parentWindow()
{
    auto &system = WindowSystem::shared();
    auto *renderer = dynamic_cast<TabGroupRenderer *>(system.renderer());
    if (!renderer) {
        return nullptr;
    }
    Window *front = system.keyWindow() ? system.keyWindow() : system.mainWindow();
    if (!front) {
        const auto ordered = system.orderedWindows();
        front = ordered.empty() ? nullptr : ordered.front();
    }
    return front ? renderer->toplevel(*front) : nullptr;
}

void close(const std::shared_ptr<OpenAlert> &alert)
{
    auto &alerts = openAlerts();
    alerts.erase(std::remove(alerts.begin(), alerts.end(), alert), alerts.end());
    alert->dialog->hide();
}

} // namespace

void run(const std::string &messageText, const std::string &informativeText)
{
    auto alert = std::make_shared<OpenAlert>();
    alert->texts = {messageText, informativeText};
    Log::event("alertShown", [&] { return LogFields{{"message", messageText}}; });
    if (!Application::shared()) {
        openAlerts().push_back(alert); // headless: recorded only
        return;
    }
    alert->dialog = std::make_unique<Gtk::MessageDialog>(messageText, false, Gtk::MessageType::WARNING,
                                                         Gtk::ButtonsType::OK, true);
    if (!informativeText.empty()) {
        alert->dialog->set_secondary_text(informativeText);
    }
    if (Gtk::Window *parent = parentWindow()) {
        alert->dialog->set_transient_for(*parent);
    }
    alert->dialog->set_hide_on_close(true);
    std::weak_ptr<OpenAlert> weak = alert;
    alert->dialog->signal_response().connect([weak](int) {
        if (auto alert = weak.lock()) {
            close(alert);
        }
    });
    openAlerts().push_back(alert);
    alert->dialog->present();
}

void presentError(const Error &error) { run(error.description(), ""); }

std::vector<Shown> visibleAlerts()
{
    std::vector<Shown> result;
    for (const auto &alert : openAlerts()) {
        result.push_back(alert->texts);
    }
    return result;
}

void dismissAll()
{
    const auto alerts = openAlerts();
    for (const auto &alert : alerts) {
        if (alert->dialog) {
            close(alert);
        }
    }
    openAlerts().clear();
}

} // namespace quorvel::platform::Alert
