#include "Platform/SavePanel.h"

#include "Platform/MainThread.h"

namespace quorvel::platform::SavePanel {

namespace {

struct Hooks
{
    std::function<void(const Options &, Completion)> presenter;
    Responder responder;
};

Hooks &hooks()
{
    static Hooks value;
    return value;
}

} // namespace

void setPresenter(std::function<void(const Options &, Completion)> presenter)
{
    hooks().presenter = std::move(presenter);
}

void setResponderForTesting(Responder responder)
{
    hooks().responder = std::move(responder);
}

void begin(const Options &options, Completion completion)
{
    if (hooks().responder) {
        auto answer = hooks().responder(options);
        invokeOnMainContext([answer, completion] { completion(answer); });
        return;
    }
    if (hooks().presenter) {
        hooks().presenter(options, std::move(completion));
        return;
    }
    invokeOnMainContext([completion] { completion(std::nullopt); });
}

} // namespace quorvel::platform::SavePanel
