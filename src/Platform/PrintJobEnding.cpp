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

} // namespace quorvel
