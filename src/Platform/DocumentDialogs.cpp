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
#include <pango/pangocairo.h>

#include "Platform/DialogPresenters.h"
#include "Platform/GLibPtr.h"
#include "Platform/Log.h"
#include "Platform/PrintOperation.h"
#include "Platform/SavePanel.h"

namespace quorvel::platform {

namespace {

// Where a Save panel opens when nothing suggests a folder: the user's documents folder, else the home folder (never
// the folder the program happened to be started in).
std::filesystem::path defaultSaveFolder()
{
    std::error_code error;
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
    std::erase(panels, shown);
    // Released on a later turn: the chooser may be inside its own signal.
    Glib::signal_idle().connect_once([shown] { shown->chooser.reset(); });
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
    std::weak_ptr<ShownSavePanel> weak = shown;
    chooser->signal_response().connect([weak](int response) {
        auto answered = weak.lock();
        if (!answered) {
            return;
        }
        std::optional<std::filesystem::path> chosen;
        if (response == Gtk::ResponseType::ACCEPT) {
            if (auto file = answered->chooser->get_file(); file && !file->get_path().empty()) {
                chosen = file->get_path();
            }
        }
        answerSavePanel(answered, chosen);
    });
    shownSavePanels().push_back(shown);
    chooser->show();
}

void cancelSavePanels()
{
    const auto panels = shownSavePanels();
    for (const auto &shown : panels) {
        shown->chooser->hide();
        answerSavePanel(shown, std::nullopt);
    }
}

// The page setup and print settings every job starts from; the user's choices in the dialogs are kept.
struct PrintState
{
    GtkPageSetup *pageSetup = nullptr;
    GtkPrintSettings *settings = nullptr;
};

PrintState &printState()
{
    static PrintState state;
    return state;
}

// One job: the whole text in one Pango layout as wide as the page, cut into pages between lines.
struct PrintJob
{
    PrintOperation operation;
    PrintOperation::Completion completion;
    PangoLayout *layout = nullptr;
    std::vector<std::pair<int, int>> pages; // first line, line count
    std::vector<double> baselines;          // per line, in points from the top of the layout
    std::vector<double> tops;               // per line

    PrintJob(const PrintOperation &source, PrintOperation::Completion done)
        : operation(source)
        , completion(std::move(done))
    {}

    ~PrintJob()
    {
        if (layout) {
            g_object_unref(layout);
        }
    }
};

PangoAttribute *colourAttribute(const PrintOperation::Run &run)
{
    const auto channel = [](double value) { return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535.0); };
    PangoAttribute *attribute =
        run.background
            ? pango_attr_background_new(channel(run.color.red), channel(run.color.green), channel(run.color.blue))
            : pango_attr_foreground_new(channel(run.color.red), channel(run.color.green), channel(run.color.blue));
    attribute->start_index = static_cast<guint>(run.location);
    attribute->end_index = static_cast<guint>(run.location + run.length);
    return attribute;
}

void beginPrint(GtkPrintOperation *operation, GtkPrintContext *context, gpointer data)
{
    auto *job = static_cast<PrintJob *>(data);
    job->layout = gtk_print_context_create_pango_layout(context);
    PangoFontDescription *font = pango_font_description_from_string(job->operation.fontDescription().c_str());
    pango_layout_set_font_description(job->layout, font);
    pango_font_description_free(font);
    const double width = gtk_print_context_get_width(context);
    const double height = gtk_print_context_get_height(context);
    pango_layout_set_width(job->layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(job->layout, PANGO_WRAP_WORD_CHAR);
    const std::string &text = job->operation.text();
    pango_layout_set_text(job->layout, text.c_str(), static_cast<int>(text.size()));
    PangoAttrList *attributes = pango_attr_list_new();
    for (const auto &run : job->operation.runs()) {
        if (run.location < text.size() && run.length > 0) {
            pango_attr_list_insert(attributes, colourAttribute(run));
        }
    }
    pango_layout_set_attributes(job->layout, attributes);
    pango_attr_list_unref(attributes);

    PangoLayoutIter *iter = pango_layout_get_iter(job->layout);
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        job->tops.push_back(static_cast<double>(logical.y) / PANGO_SCALE);
        job->baselines.push_back(static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);

    const int lines = static_cast<int>(job->tops.size());
    int first = 0;
    while (first < lines) {
        const double pageTop = job->tops[first];
        int end = first + 1;
        while (end < lines &&
               job->tops[end] + (end + 1 < lines ? job->tops[end + 1] - job->tops[end] : 0) - pageTop <= height) {
            ++end;
        }
        job->pages.emplace_back(first, end - first);
        first = end;
    }
    if (job->pages.empty()) {
        job->pages.emplace_back(0, 0);
    }
    gtk_print_operation_set_n_pages(operation, static_cast<int>(job->pages.size()));
}

void drawPage(GtkPrintOperation *, GtkPrintContext *context, int page, gpointer data)
{
    auto *job = static_cast<PrintJob *>(data);
    if (page < 0 || static_cast<size_t>(page) >= job->pages.size() || !job->layout) {
        return;
    }
    cairo_t *cairo = gtk_print_context_get_cairo_context(context);
    const auto [first, count] = job->pages[static_cast<size_t>(page)];
    if (count == 0) {
        return;
    }
    const double pageTop = job->tops[static_cast<size_t>(first)];
    for (int line = first; line < first + count; ++line) {
        PangoLayoutLine *layoutLine = pango_layout_get_line_readonly(job->layout, line);
        if (!layoutLine) {
            continue;
        }
        cairo_move_to(cairo, 0, job->baselines[static_cast<size_t>(line)] - pageTop);
        pango_cairo_show_layout_line(cairo, layoutLine);
    }
}

void runPrint(const PrintOperation &source, const std::optional<std::filesystem::path> &pdf,
              PrintOperation::Completion completion)
{
    auto *job = new PrintJob(source, std::move(completion));
    GtkPrintOperation *operation = gtk_print_operation_new();
    auto &state = printState();
    if (state.settings) {
        gtk_print_operation_set_print_settings(operation, state.settings);
    }
    if (state.pageSetup) {
        gtk_print_operation_set_default_page_setup(operation, state.pageSetup);
    }
    if (!source.jobName.empty()) {
        gtk_print_operation_set_job_name(operation, source.jobName.c_str());
    }
    gtk_print_operation_set_embed_page_setup(operation, TRUE);
    g_signal_connect(operation, "begin-print", G_CALLBACK(beginPrint), job);
    g_signal_connect(operation, "draw-page", G_CALLBACK(drawPage), job);
    g_signal_connect(
        operation, "done", G_CALLBACK(+[](GtkPrintOperation *finished, GtkPrintOperationResult result, gpointer data) {
            auto *printJob = static_cast<PrintJob *>(data);
            std::optional<Error> failure;
            if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
                GError *raw = nullptr;
                gtk_print_operation_get_error(finished, &raw);
                const GErrorPtr error(raw);
                failure =
                    Error("QuorvelApp.Printing", 2, error ? error->message : "The document could not be printed.");
            } else if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
                auto &printing = printState();
                if (printing.settings) {
                    g_object_unref(printing.settings);
                }
                printing.settings = GTK_PRINT_SETTINGS(g_object_ref(gtk_print_operation_get_print_settings(finished)));
            }
            auto finish = std::move(printJob->completion);
            delete printJob;
            // "done" may come from inside gtk_print_operation_run, which still uses the operation.
            g_idle_add(
                +[](gpointer held) -> gboolean {
                    g_object_unref(held);
                    return G_SOURCE_REMOVE;
                },
                finished);
            if (finish) {
                finish(failure);
            }
        }),
        job);
    gtk_print_operation_set_allow_async(operation, TRUE);
    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    if (pdf) {
        gtk_print_operation_set_export_filename(operation, pdf->c_str());
        action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    }
    Gtk::Window *parent = frontToplevel();
    GError *raw = nullptr;
    // A synchronous failure has run "done" (and released the job) as well; only the error is left to free.
    gtk_print_operation_run(operation, action, parent ? parent->gobj() : nullptr, &raw);
    const GErrorPtr error(raw);
}

void runPageSetup(std::function<void()> completion)
{
    auto *held = new std::function<void()>(std::move(completion));
    Gtk::Window *parent = frontToplevel();
    gtk_print_run_page_setup_dialog_async(
        parent ? parent->gobj() : nullptr, printState().pageSetup, printState().settings,
        +[](GtkPageSetup *setup, gpointer data) {
            auto *finish = static_cast<std::function<void()> *>(data);
            if (setup) {
                auto &state = printState();
                if (state.pageSetup) {
                    g_object_unref(state.pageSetup);
                }
                state.pageSetup = GTK_PAGE_SETUP(g_object_ref(setup));
            }
            if (*finish) {
                (*finish)();
            }
            delete finish;
        },
        held);
}

} // namespace

void installDocumentDialogs()
{
    SavePanel::setPresenter(showSavePanel);
    SavePanel::setCanceller(cancelSavePanels);
    PrintOperation::setRunner(runPrint);
    PrintOperation::setPageSetupRunner(runPageSetup);
}

} // namespace quorvel::platform
