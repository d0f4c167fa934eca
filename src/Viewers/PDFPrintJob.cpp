/*
 * Prints a document through a GTK print operation whose signals do the work. run() fills a
 * heap-allocated job with the document, the completion and the operation, connects three handlers
 * to it and starts the operation. GTK then asks for the orientation and the drawing of the pages,
 * and "done" ends and frees the job.
 */
#include "Viewers/PDFPrintJob.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "Platform/GLibPtr.h"
#include "Platform/PrintJobEnding.h"
#include "Platform/SignalHandler.h"
#include "Viewers/PDFDocument.h"

namespace quorvel {

namespace {

// What a running operation holds, from gtk_print_operation_run until "done".
struct RunningJob
{
    std::shared_ptr<PDFDocument> document;
    PDFPrintJob::Completion completion;
    GObjectPtr<GtkPrintOperation> operation;
    std::vector<SignalHandler> handlers;
};

void requestPageSetup(GtkPrintOperation *, GtkPrintContext *, int page, GtkPageSetup *setup, gpointer data)
{
    const auto size = static_cast<RunningJob *>(data)->document->pageSize(page);
    // A square page counts as portrait, since only a width greater than the height turns it.
    gtk_page_setup_set_orientation(setup, size.width > size.height ? GTK_PAGE_ORIENTATION_LANDSCAPE
                                                                   : GTK_PAGE_ORIENTATION_PORTRAIT);
}

void drawPage(GtkPrintOperation *, GtkPrintContext *context, int page, gpointer data)
{
    const auto &document = *static_cast<RunningJob *>(data)->document;
    const auto size = document.pageSize(page);
    if (size.width <= 0 || size.height <= 0) {
        return;
    }
    cairo_t *cairo = gtk_print_context_get_cairo_context(context);
    const double width = gtk_print_context_get_width(context);
    const double height = gtk_print_context_get_height(context);
    // The smaller ratio fits the whole page without distortion, and the translation below centres
    // it in what is left over: a 612 by 792 page in a 540 by 720 area gets 540 / 612 = 0.882,
    // comes out about 699 high and starts about 10.6 from the top.
    const double scale = std::min(width / size.width, height / size.height);
    cairo_save(cairo);
    cairo_translate(cairo, (width - size.width * scale) / 2, (height - size.height * scale) / 2);
    cairo_scale(cairo, scale, scale);
    document.renderForPrinting(page, cairo);
    cairo_restore(cairo);
}

void done(GtkPrintOperation *operation, GtkPrintOperationResult result, gpointer data)
{
    std::unique_ptr<RunningJob> job(static_cast<RunningJob *>(data));
    const std::optional<Error> failure = gtkPrintFailure(operation, result);
    // The completion and the operation leave the job before it is destroyed, so both outlive the
    // reset, which drops the handlers, this one included.
    auto completion = std::move(job->completion);
    GObjectPtr<GObject> ended(G_OBJECT(job->operation.release()));
    job.reset();
    endPrintJob(std::move(ended), failure, std::move(completion));
}

} // namespace

void PDFPrintJob::run(const std::optional<std::filesystem::path> &pdf, Completion completion, GtkWindow *parent)
{
    auto job = std::make_unique<RunningJob>(
        RunningJob{m_document, std::move(completion), GObjectPtr<GtkPrintOperation>(gtk_print_operation_new()), {}});
    GtkPrintOperation *operation = job->operation.get();
    if (!m_settings.empty()) {
        const GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
        for (const auto &[key, value] : m_settings) {
            gtk_print_settings_set(settings.get(), key.c_str(), value.c_str());
        }
        gtk_print_operation_set_print_settings(operation, settings.get());
    }
    if (!m_jobName.empty()) {
        gtk_print_operation_set_job_name(operation, m_jobName.c_str());
    }
    gtk_print_operation_set_n_pages(operation, m_document->pageCount());
    gtk_print_operation_set_embed_page_setup(operation, TRUE);
    // The job's address stays the same when the unique_ptr lets go of it below, so these handlers
    // keep a valid pointer.
    job->handlers.emplace_back(operation, "request-page-setup", G_CALLBACK(requestPageSetup), job.get());
    job->handlers.emplace_back(operation, "draw-page", G_CALLBACK(drawPage), job.get());
    // From here "done" owns the job: it ends and frees it.
    RunningJob *running = job.release();
    running->handlers.emplace_back(operation, "done", G_CALLBACK(done), running);
    // "done" may already have freed the job when this returns, so nothing after it can use
    // `running` or `operation`.
    runGtkPrintOperation(operation, pdf, parent);
}

} // namespace quorvel
