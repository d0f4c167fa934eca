/*
 * Shows GTK's native file chooser, attached to the front window if there is one, and hands the
 * chosen local paths to a callback. A responder held in one static value, once set, answers in the
 * chooser's place until an empty one replaces it. Otherwise the response handler owns the chooser,
 * collects the paths, schedules the chooser's release and then calls the completion.
 */
#include "Platform/OpenPanel.h"

#include <memory>

#include <giomm/file.h>
#include <giomm/listmodel.h>
#include <glibmm/main.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

#include "Platform/Log.h"
#include "Platform/TabGroupRenderer.h"
#include "Platform/Window.h"

namespace quorvel::platform {

namespace {

OpenPanel::Responder &responder()
{
    static OpenPanel::Responder value;
    return value;
}

// The key window goes before the main window. Null when there is neither, or when the renderer
// isn't a TabGroupRenderer; the chooser then opens without a parent.
Gtk::Window *frontToplevel()
{
    auto &system = WindowSystem::shared();
    auto *renderer = dynamic_cast<TabGroupRenderer *>(system.renderer());
    Window *front = system.keyWindow() ? system.keyWindow() : system.mainWindow();
    return renderer && front ? renderer->toplevel(*front) : nullptr;
}

} // namespace

void OpenPanel::setResponderForTesting(Responder value) { responder() = std::move(value); }

void OpenPanel::begin(const Options &options, Completion completion)
{
    if (responder()) {
        auto answer = responder()(options);
        Glib::signal_idle().connect_once([answer, completion] { completion(answer); });
        return;
    }
    const auto action =
        options.mode == Mode::Folders ? Gtk::FileChooser::Action::SELECT_FOLDER : Gtk::FileChooser::Action::OPEN;
    std::shared_ptr<Gtk::FileChooserNative> chooser = Gtk::FileChooserNative::create(options.title, action);
    chooser->set_select_multiple(options.allowsMultipleSelection);
    chooser->set_modal(false);
    if (Gtk::Window *parent = frontToplevel()) {
        chooser->set_transient_for(*parent);
    }
    // The chooser keeps itself alive through the response handler until it has answered.
    auto keep = std::make_shared<std::shared_ptr<Gtk::FileChooserNative>>(chooser);
    chooser->signal_response().connect([keep, completion](int response) {
        auto chooser = *keep;
        std::optional<std::vector<std::filesystem::path>> chosen;
        if (response == Gtk::ResponseType::ACCEPT) {
            chosen.emplace();
            auto files = chooser->get_files();
            for (guint index = 0; index < files->get_n_items(); ++index) {
                auto file = std::dynamic_pointer_cast<Gio::File>(files->get_object(index));
                // An item without a local path, such as a remote location, is skipped, so
                // accepting just such items gives an empty list, not an absent one.
                if (file && !file->get_path().empty()) {
                    chosen->push_back(file->get_path());
                }
            }
        }
        // The chooser's handler holds `keep`, which holds the chooser; this reset breaks that
        // cycle. It waits for an idle turn because the chooser is still emitting its response, and
        // is queued before the completion so that a throw there can't prevent it.
        Glib::signal_idle().connect_once([keep] { keep->reset(); });
        try {
            completion(chosen);
        } catch (const std::exception &error) {
            Log::error("openPanelCompletionFailed", [&] { return LogFields{{"error", error.what()}}; });
        }
    });
    chooser->show();
}

} // namespace quorvel::platform
