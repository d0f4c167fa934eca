/*
 * Brings print jobs to their end and starts the GTK ones. runGtkPrintOperation only starts the
 * operation; the outcome comes through its "done" handler, where gtkPrintFailure turns the result
 * into an optional error and endPrintJob passes that on.
 */
#include "Platform/PrintJobEnding.h"

#include <exception>
#include <string>
#include <utility>

#include "Platform/Log.h"

namespace quorvel {

Error printingError(const GError *error, const char *fallback)
{
    return Error("QuorvelApp.Printing", 2, error && error->message ? error->message : fallback);
}

void endPrintJob(GObjectPtr<GObject> operation, const std::optional<Error> &failure,
                 PrintOperation::Completion completion)
{
    // The release is arranged before the completion runs, so it happens however the completion
    // ends.
    releaseOnIdle(std::move(operation));
    if (failure) {
        // The toolkit's message may name the output file: it is shown, not logged.
        Log::error("printJobFailed", [&] {
            return LogFields{{"domain", failure->domain()}, {"code", std::to_string(failure->code())}};
        });
    }
    if (!completion) {
        return;
    }
    try {
        completion(failure);
    } catch (const std::exception &error) {
        Log::error("printCompletionFailed", [&] { return LogFields{{"error", error.what()}}; });
    }
}

std::optional<Error> gtkPrintFailure(GtkPrintOperation *operation, GtkPrintOperationResult result)
{
    // GTK has an error to fetch for this one result; a cancelled dialog counts as no failure.
    if (result != GTK_PRINT_OPERATION_RESULT_ERROR) {
        return std::nullopt;
    }
    GError *raw = nullptr;
    gtk_print_operation_get_error(operation, &raw);
    const GErrorPtr error(raw);
    return printingError(error.get(), "The document could not be printed.");
}

void runGtkPrintOperation(GtkPrintOperation *operation, const std::optional<std::filesystem::path> &pdf,
                          GtkWindow *parent)
{
    // Lets gtk_print_operation_run return before the job is finished, so its return value is not
    // the outcome.
    gtk_print_operation_set_allow_async(operation, TRUE);
    GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
    if (pdf) {
        gtk_print_operation_set_export_filename(operation, pdf->c_str());
        action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    }
    // Taken so that it is freed: the failure itself is reported through "done".
    GError *raw = nullptr;
    gtk_print_operation_run(operation, action, parent, &raw);
    const GErrorPtr error(raw);
}

} // namespace quorvel
