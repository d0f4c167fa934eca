/*
 * Forwards panel requests to one process-wide hooks object, which also takes the presenter and
 * test responder, and keeps the canceller separately.
 */
#include "Platform/SavePanel.h"

#include "Platform/PanelHooks.h"

namespace quorvel::platform::SavePanel {

namespace {

PanelHooks<Options, std::filesystem::path> &hooks()
{
    // Built on first use, so static initialization order doesn't matter.
    static PanelHooks<Options, std::filesystem::path> value;
    return value;
}

std::function<void()> &canceller()
{
    static std::function<void()> value;
    return value;
}

} // namespace

void setCanceller(std::function<void()> cancel)
{
    canceller() = std::move(cancel);
}

void cancelAll()
{
    // Without a canceller nothing happens; calling an empty std::function would throw
    // std::bad_function_call.
    if (canceller()) {
        canceller()();
    }
}

void setPresenter(std::function<void(const Options &, Completion)> presenter)
{
    hooks().setPresenter(std::move(presenter));
}

void setResponderForTesting(Responder responder)
{
    hooks().setResponder(std::move(responder));
}

void begin(const Options &options, Completion completion)
{
    hooks().begin(options, std::move(completion));
}

} // namespace quorvel::platform::SavePanel
