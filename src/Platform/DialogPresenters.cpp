#include "Platform/DialogPresenters.h"

#include <memory>
#include <vector>

#include <giomm/file.h>
#include <giomm/listmodel.h>
#include <glibmm/main.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/messagedialog.h>

#include "Platform/Alert.h"
#include "Platform/Bundle.h"
#include "Platform/GLibPtr.h"
#include "Platform/Log.h"
#include "Platform/MenuBar.h"
#include "Platform/OpenPanel.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"

namespace quorvel::platform {

Gtk::Window *frontToplevel()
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

namespace {

std::vector<std::shared_ptr<Gtk::MessageDialog>> &openDialogs()
{
    static std::vector<std::shared_ptr<Gtk::MessageDialog>> dialogs;
    return dialogs;
}

// A message dialog with the alert's texts, modal to the front window, without buttons unless `buttons` adds them.
std::shared_ptr<Gtk::MessageDialog> makeAlertDialog(const Alert::Shown &texts, Gtk::MessageType type,
                                                    Gtk::ButtonsType buttons)
{
    auto dialog = std::make_shared<Gtk::MessageDialog>(texts.messageText, false, type, buttons, true);
    dialog->set_title(Bundle::displayName);
    if (!texts.informativeText.empty()) {
        dialog->set_secondary_text(texts.informativeText);
    }
    // GTK shows the message as a headline only beside a secondary text; an alert's message is always its headline.
    if (Gtk::Widget *message = dialog->get_message_area()->get_first_child()) {
        message->add_css_class("title");
    }
    if (Gtk::Window *parent = frontToplevel()) {
        dialog->set_transient_for(*parent);
    }
    MenuBar::addQuitKeyController(*dialog);
    // A window of the application, so the program keeps running while the alert is up, also when it is the only
    // window (a launch whose files could not be opened).
    if (auto *application = GTK_APPLICATION(g_application_get_default())) {
        gtk_window_set_application(GTK_WINDOW(dialog->gobj()), application);
    }
    return dialog;
}

// Shows the dialog until its first response, which goes to `answered`; the dialog is released after it.
void presentAlertDialog(const std::shared_ptr<Gtk::MessageDialog> &dialog, std::function<void(int)> answered)
{
    std::weak_ptr<Gtk::MessageDialog> weak = dialog;
    dialog->signal_response().connect([weak, answered](int response) {
        auto shown = weak.lock();
        if (!shown) {
            return;
        }
        shown->hide();
        std::erase(openDialogs(), shown);
        // Released on a later turn: this handler runs inside the dialog’s own signal.
        Glib::signal_idle().connect_once([shown] {});
        try {
            answered(response);
        } catch (const std::exception &error) {
            Log::error("alertCompletionFailed", [&] { return LogFields{{"error", error.what()}}; });
        }
    });
    openDialogs().push_back(dialog);
    dialog->present();
}

void showAlert(const Alert::Shown &texts, const std::string &confirmTitle, std::function<void(bool)> answered)
{
    const bool asks = !confirmTitle.empty();
    auto dialog = makeAlertDialog(texts, asks ? Gtk::MessageType::QUESTION : Gtk::MessageType::WARNING,
                                  asks ? Gtk::ButtonsType::NONE : Gtk::ButtonsType::OK);
    if (asks) {
        dialog->add_button("Cancel", Gtk::ResponseType::CANCEL);
        // Alt and the first letter choose it from the keyboard.
        dialog->add_button("_" + confirmTitle, Gtk::ResponseType::ACCEPT);
        dialog->set_default_response(Gtk::ResponseType::CANCEL);
    }
    presentAlertDialog(dialog, [answered](int response) { answered(response == Gtk::ResponseType::ACCEPT); });
}

void showChoice(const Alert::Shown &texts, const std::string &primaryTitle, const std::string &alternateTitle,
                std::function<void(Alert::Choice)> answered)
{
    auto dialog = makeAlertDialog(texts, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE);
    // The choice that gives something up stands apart on the left, and only a click or Alt and its first letter
    // choose it: neither Return nor Escape ever does.
    dialog->add_button("_" + alternateTitle, Gtk::ResponseType::REJECT);
    dialog->add_button("Cancel", Gtk::ResponseType::CANCEL);
    Gtk::Button *primary = dialog->add_button(primaryTitle, Gtk::ResponseType::ACCEPT);
    dialog->set_default_response(Gtk::ResponseType::ACCEPT);
    // Focused as well: Return presses the focused button, so that must be this one.
    dialog->set_focus(*primary);
    presentAlertDialog(dialog, [answered](int response) {
        switch (response) {
            case Gtk::ResponseType::ACCEPT:
                answered(Alert::Choice::primary);
                break;
            case Gtk::ResponseType::REJECT:
                answered(Alert::Choice::alternate);
                break;
            default: // Cancel, Escape, the window's close button, a dismissal
                answered(Alert::Choice::cancel);
                break;
        }
    });
}

void dismissAlerts()
{
    const auto dialogs = openDialogs();
    for (const auto &dialog : dialogs) {
        dialog->response(Gtk::ResponseType::OK);
    }
}

void cancelAskingAlerts()
{
    const auto dialogs = openDialogs();
    for (const auto &dialog : dialogs) {
        if (dialog->get_widget_for_response(Gtk::ResponseType::CANCEL)) {
            dialog->response(Gtk::ResponseType::CANCEL);
        }
    }
}

void showOpenPanel(const OpenPanel::Options &options, OpenPanel::Completion completion)
{
    const auto action = options.mode == OpenPanel::Mode::Folders ? Gtk::FileChooser::Action::SELECT_FOLDER
                                                                 : Gtk::FileChooser::Action::OPEN;
    std::shared_ptr<Gtk::FileChooserNative> chooser = Gtk::FileChooserNative::create(options.title, action);
    chooser->set_select_multiple(options.allowsMultipleSelection);
    chooser->set_modal(false);
    if (options.directory) {
        try {
            chooser->set_current_folder(Gio::File::create_for_path(options.directory->string()));
        } catch (const Glib::Error &) {
            // A folder that went away: the chooser starts where it likes.
        }
    }
    if (Gtk::Window *parent = frontToplevel()) {
        chooser->set_transient_for(*parent);
    }
    // The chooser keeps itself alive through its response handler until it has answered.
    auto keep = std::make_shared<std::shared_ptr<Gtk::FileChooserNative>>(chooser);
    chooser->signal_response().connect([keep, completion](int response) {
        auto panel = *keep;
        std::optional<std::vector<std::filesystem::path>> chosen;
        if (response == Gtk::ResponseType::ACCEPT) {
            chosen.emplace();
            // Through GIO itself: the chooser's items are GIO's private file classes, which glibmm's list model
            // cannot wrap as files.
            const GObjectPtr<GListModel> files(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(panel->gobj())));
            for (guint index = 0; files && index < g_list_model_get_n_items(files.get()); ++index) {
                const GObjectPtr<GFile> file(static_cast<GFile *>(g_list_model_get_item(files.get(), index)));
                if (const GCharPtr path{file ? g_file_get_path(file.get()) : nullptr}) {
                    chosen->push_back(path.get());
                }
            }
        }
        Glib::signal_idle().connect_once([keep] { keep->reset(); });
        try {
            completion(chosen);
        } catch (const std::exception &error) {
            Log::error("openPanelCompletionFailed", [&] { return LogFields{{"error", error.what()}}; });
        }
    });
    chooser->show();
}

} // namespace

void installDialogPresenters()
{
    Alert::setPresenter({showAlert, dismissAlerts, cancelAskingAlerts, showChoice});
    OpenPanel::setPresenter(showOpenPanel);
}

} // namespace quorvel::platform
