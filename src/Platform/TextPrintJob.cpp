/*
 * Lays out a text with Pango, cuts it into pages and draws each page when GTK asks for it.
 * runTextPrintJob puts a job on the heap, ties it to the operation's signals and starts the
 * operation. beginPrint then fills in the layout, line positions and page list that drawPage
 * reads, and done frees the job and hands the operation and completion to endPrintJob. One
 * process-wide state carries the page setup and print settings from one job or dialog to the next.
 */
#include "Platform/TextPrintJob.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <pango/pangocairo.h>

#include "Platform/DialogPresenters.h"
#include "Platform/GLibPtr.h"
#include "Platform/PrintJobEnding.h"
#include "Platform/SignalHandler.h"

namespace quorvel::platform {

namespace {

// The page setup and print settings every job starts from; the user's choices in the dialogs are kept.
struct PrintState
{
    // Null until runPageSetupDialog stores one; runTextPrintJob then sets nothing and GTK's own
    // default applies.
    GObjectPtr<GtkPageSetup> pageSetup;
    GObjectPtr<GtkPrintSettings> settings;
};

PrintState &printState()
{
    static PrintState state;
    return state;
}

// One job, from gtk_print_operation_run until "done".
struct PrintJob
{
    // A copy, because the signal handlers read the text and runs independently of the caller's
    // object.
    PrintOperation operation;
    PrintOperation::Completion completion;
    GObjectPtr<GtkPrintOperation> printing;
    GObjectPtr<PangoLayout> layout;
    std::vector<std::pair<int, int>> pages; // first line, line count
    std::vector<double> baselines;          // per line, in points from the top of the layout
    // The gap between two neighbouring tops serves as the line height when beginPrint cuts the
    // pages.
    std::vector<double> tops;               // per line
    // Declared last and so destroyed first, before the members that the callbacks read.
    std::vector<SignalHandler> handlers;

    PrintJob(const PrintOperation &source, PrintOperation::Completion done)
        : operation(source)
        , completion(std::move(done))
        , printing(gtk_print_operation_new())
    {}
};

PangoAttribute *colourAttribute(const PrintOperation::Run &run)
{
    // Pango takes 16-bit channels: 0.5 becomes 32767. Clamping comes first because a value outside
    // 0 to 1 would not fit a guint16.
    const auto channel = [](double value) { return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535.0); };
    PangoAttribute *attribute =
        run.background
            ? pango_attr_background_new(channel(run.color.red), channel(run.color.green), channel(run.color.blue))
            : pango_attr_foreground_new(channel(run.color.red), channel(run.color.green), channel(run.color.blue));
    // Pango counts these indices in bytes of the UTF-8 text, with the end exclusive: location 4
    // and length 3 colour bytes 4 to 6.
    attribute->start_index = static_cast<guint>(run.location);
    attribute->end_index = static_cast<guint>(run.location + run.length);
    return attribute;
}

void beginPrint(GtkPrintOperation *operation, GtkPrintContext *context, gpointer data)
{
    auto *job = static_cast<PrintJob *>(data);
    job->layout.reset(gtk_print_context_create_pango_layout(context));
    PangoLayout *layout = job->layout.get();
    PangoFontDescription *font = pango_font_description_from_string(job->operation.fontDescription().c_str());
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    const double width = gtk_print_context_get_width(context);
    const double height = gtk_print_context_get_height(context);
    // Pango measures in 1/1024 units, so a page 468 wide becomes 479232. Setting a width is what
    // makes the layout wrap at all.
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    const std::string &text = job->operation.text();
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    PangoAttrList *attributes = pango_attr_list_new();
    for (const auto &run : job->operation.runs()) {
        // Empty runs and runs that start at or past the end of the text are left out. The list
        // takes ownership of each attribute inserted, so none is freed here.
        if (run.location < text.size() && run.length > 0) {
            pango_attr_list_insert(attributes, colourAttribute(run));
        }
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);

    // One top and one baseline are recorded per laid-out line, wrapped lines included, so an index
    // into these vectors is also the line number that drawPage asks the layout for.
    PangoLayoutIter *iter = pango_layout_get_iter(layout);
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
        // The first line is taken without a check, so a line taller than the page still gets a
        // page and the loop moves on.
        int end = first + 1;
        while (end < lines &&
               job->tops[end] + (end + 1 < lines ? job->tops[end + 1] - job->tops[end] : 0) - pageTop <= height) {
            ++end;
        }
        job->pages.emplace_back(first, end - first);
        first = end;
    }
    // GTK needs a positive page count; drawPage leaves a page of zero lines blank.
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
        PangoLayoutLine *layoutLine = pango_layout_get_line_readonly(job->layout.get(), line);
        if (!layoutLine) {
            continue;
        }
        // Baselines count from the top of the whole layout, so the page's top is taken off:
        // baseline 102 on a page that starts at 90 is drawn at 12.
        cairo_move_to(cairo, 0, job->baselines[static_cast<size_t>(line)] - pageTop);
        pango_cairo_show_layout_line(cairo, layoutLine);
    }
}

void done(GtkPrintOperation *finished, GtkPrintOperationResult result, gpointer data)
{
    // Takes back the ownership that runTextPrintJob released, so the job is freed on every way
    // out.
    std::unique_ptr<PrintJob> job(static_cast<PrintJob *>(data));
    const std::optional<Error> failure = gtkPrintFailure(finished, result);
    // Settings are kept only from a job that was applied; a cancelled or failed one leaves the
    // earlier settings in place.
    if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
        printState().settings = retainGObject(gtk_print_operation_get_print_settings(finished));
    }
    // The completion and the operation are moved out before the job goes, since both are its
    // members and endPrintJob needs them afterwards.
    auto completion = std::move(job->completion);
    GObjectPtr<GObject> operation(G_OBJECT(job->printing.release()));
    job.reset();
    endPrintJob(std::move(operation), failure, std::move(completion));
}

} // namespace

void runTextPrintJob(const PrintOperation &source, const std::optional<std::filesystem::path> &pdf,
                     PrintOperation::Completion completion)
{
    auto job = std::make_unique<PrintJob>(source, std::move(completion));
    GtkPrintOperation *operation = job->printing.get();
    auto &state = printState();
    if (state.settings) {
        gtk_print_operation_set_print_settings(operation, state.settings.get());
    }
    if (state.pageSetup) {
        gtk_print_operation_set_default_page_setup(operation, state.pageSetup.get());
    }
    if (!source.jobName.empty()) {
        gtk_print_operation_set_job_name(operation, source.jobName.c_str());
    }
    // Offers paper size and orientation in the print dialog itself.
    gtk_print_operation_set_embed_page_setup(operation, TRUE);
    job->handlers.emplace_back(operation, "begin-print", G_CALLBACK(beginPrint), job.get());
    job->handlers.emplace_back(operation, "draw-page", G_CALLBACK(drawPage), job.get());
    // From here "done" owns the job: it ends and frees it.
    PrintJob *running = job.release();
    running->handlers.emplace_back(operation, "done", G_CALLBACK(done), running);
    Gtk::Window *parent = frontToplevel();
    // The job must not be touched after this call: "done" may already have freed it.
    runGtkPrintOperation(operation, pdf, parent ? parent->gobj() : nullptr);
}

void runPageSetupDialog(std::function<void()> completion)
{
    // The C callback can carry only a pointer, so the function moves to the heap; the callback
    // takes it back and frees it.
    auto held = std::make_unique<std::function<void()>>(std::move(completion));
    Gtk::Window *parent = frontToplevel();
    gtk_print_run_page_setup_dialog_async(
        parent ? parent->gobj() : nullptr, printState().pageSetup.get(), printState().settings.get(),
        +[](GtkPageSetup *setup, gpointer data) {
            const std::unique_ptr<std::function<void()>> finish(static_cast<std::function<void()> *>(data));
            // With no setup returned the stored one stays. The completion runs either way, and
            // after the store, so it sees the new setup.
            if (setup) {
                printState().pageSetup = retainGObject(setup);
            }
            if (*finish) {
                (*finish)();
            }
        },
        held.release());
}

} // namespace quorvel::platform
