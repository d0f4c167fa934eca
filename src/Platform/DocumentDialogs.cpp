/*
 * Connects the Save panel and print hooks to GTK. A panel on screen is kept in a shared list until
 * it is answered, and being in that list is what marks it as still waiting. The user's response
 * and a cancel from the program both go through one function, which takes the panel off the list
 * before it runs the completion.
 */
#include "Platform/DocumentDialogs.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <giomm/file.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/applicationwindow.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

#include "Platform/DialogPresenters.h"
#include "Platform/Log.h"
#include "Platform/PrintOperation.h"
#include "Platform/SavePanel.h"
#include "Platform/TextPrintJob.h"

namespace quorvel::platform {

namespace {

// Where a Save panel opens when nothing suggests a folder: the user's documents folder, else the home folder (never
// the folder the program happened to be started in).
std::filesystem::path defaultSaveFolder()
{
    std::error_code error;
    // The lookup gives null when no such folder is configured. The error code keeps the folder
    // checks from throwing; a failed check counts as no folder.
    if (const char *documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        documents && std::filesystem::is_directory(documents, error)) {
        return documents;
    }
    const std::filesystem::path home = g_get_home_dir();
    if (std::filesystem::is_directory(home / "Documents", error)) {
        return home / "Documents";
    }
    return home;
}

// A Save panel on screen: its completion runs once, from the user's answer or from cancelSavePanels().
struct ShownSavePanel
{
    std::shared_ptr<Gtk::FileChooserNative> chooser;
    SavePanel::Completion completion;
};

// Holds the owning pointers that keep each chooser alive after the function that showed it has
// returned.
std::vector<std::shared_ptr<ShownSavePanel>> &shownSavePanels()
{
    static std::vector<std::shared_ptr<ShownSavePanel>> panels;
    return panels;
}

void answerSavePanel(const std::shared_ptr<ShownSavePanel> &shown, const std::optional<std::filesystem::path> &chosen)
{
    auto &panels = shownSavePanels();
    if (std::find(panels.begin(), panels.end(), shown) == panels.end()) {
        return; // answered already
    }
    // Removed before the completion runs, so a second answer arriving meanwhile finds nothing and
    // returns above.
    std::erase(panels, shown);
    // Released on a later turn: the chooser may be inside its own signal.
    Glib::signal_idle().connect_once([shown] { shown->chooser.reset(); });
    // Stops an exception here, so it does not travel into the GTK signal that may have led to this
    // call.
    try {
        shown->completion(chosen);
    } catch (const std::exception &error) {
        Log::error("savePanelCompletionFailed", [&] { return LogFields{{"error", error.what()}}; });
    }
}

void showSavePanel(const SavePanel::Options &options, SavePanel::Completion completion)
{
    const auto action =
        options.choosesFolder ? Gtk::FileChooser::Action::SELECT_FOLDER : Gtk::FileChooser::Action::SAVE;
    auto shown = std::make_shared<ShownSavePanel>(ShownSavePanel{
        Gtk::FileChooserNative::create(options.title, action, options.acceptLabel, "Cancel"), std::move(completion)});
    const auto &chooser = shown->chooser;
    chooser->set_modal(true);
    if (Gtk::Window *parent = frontToplevel()) {
        chooser->set_transient_for(*parent);
    }
    try {
        chooser->set_current_folder(Gio::File::create_for_path(options.directory.value_or(defaultSaveFolder())));
    } catch (const Glib::Error &) {
        // A folder that is gone: the chooser opens where it likes.
    }
    if (!options.choosesFolder && !options.nameFieldValue.empty()) {
        chooser->set_current_name(options.nameFieldValue);
    }
    // The panel owns the chooser and the chooser owns this handler, so a strong pointer in it
    // would form a cycle and nothing would be freed.
    std::weak_ptr<ShownSavePanel> weak = shown;
    chooser->signal_response().connect([weak](int response) {
        auto answered = weak.lock();
        if (!answered) {
            return;
        }
        std::optional<std::filesystem::path> chosen;
        if (response == Gtk::ResponseType::ACCEPT) {
            // A choice without a local path leaves the result empty, the same answer as a cancel.
            if (auto file = answered->chooser->get_file(); file && !file->get_path().empty()) {
                chosen = file->get_path();
            }
        }
        answerSavePanel(answered, chosen);
    });
    // Listed before it is shown, since an answer for an unlisted panel is ignored.
    shownSavePanels().push_back(shown);
    chooser->show();
}

void cancelSavePanels()
{
    // A copy, because answering erases from the shared list. A panel opened by one of the
    // completions is not in the copy and stays open.
    const auto panels = shownSavePanels();
    for (const auto &shown : panels) {
        shown->chooser->hide();
        answerSavePanel(shown, std::nullopt);
    }
}

} // namespace

void installDocumentDialogs()
{
    SavePanel::setPresenter(showSavePanel);
    SavePanel::setCanceller(cancelSavePanels);
    PrintOperation::setRunner(runTextPrintJob);
    PrintOperation::setPageSetupRunner(runPageSetupDialog);
}

} // namespace quorvel::platform
