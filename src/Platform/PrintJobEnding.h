#pragma once

#include <filesystem>
#include <optional>

#include <glib-object.h>
#include <gtk/gtk.h>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/PrintOperation.h"

namespace quorvel {

// The error of a failed print operation: the toolkit's message, else `fallback`.
Error printingError(const GError *error, const char *fallback);

// How every print job ends, whichever driver ran it (GTK's print operation for text and PDF pages, WebKit's for a
// web page): logs the outcome, hands the failure (none for a printed job or a cancelled dialog) to the completion,
// which shows it, and releases the operation on a later turn, because the toolkit may still be inside it (GTK's
// "done" may come from inside gtk_print_operation_run). An exception from the completion is logged, never let
// through to the toolkit. Main thread only.
void endPrintJob(GObjectPtr<GObject> operation, const std::optional<Error> &failure,
                 PrintOperation::Completion completion);

// The failure a finished GTK print operation reports in its "done" handler: none for a printed job or a cancelled
// dialog.
std::optional<Error> gtkPrintFailure(GtkPrintOperation *operation, GtkPrintOperationResult result);

// Runs a GTK print operation whose "done" handler ends its job: into `pdf` without a dialog when one is given, else
// through the print dialog over `parent`. A failure at the start has run "done" as well.
void runGtkPrintOperation(GtkPrintOperation *operation, const std::optional<std::filesystem::path> &pdf,
                          GtkWindow *parent);

} // namespace quorvel
