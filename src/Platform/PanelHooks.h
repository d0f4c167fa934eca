#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "Platform/MainThread.h"

namespace quorvel::platform {

// How a file panel is shown: the user interface installs a presenter, tests a responder that answers at once.
// Without either, the panel answers "cancelled". The completion always runs on a later turn of the main loop or
// from the presenter.
template <typename Options, typename Answer>
class PanelHooks
{
public:
    using Completion = std::function<void(const std::optional<Answer> &)>;
    using Responder = std::function<std::optional<Answer>(const Options &)>;
    using Presenter = std::function<void(const Options &, Completion)>;

    void setPresenter(Presenter presenter) { m_presenter = std::move(presenter); }

    void setResponder(Responder responder) { m_responder = std::move(responder); }

    void begin(const Options &options, Completion completion) const
    {
        if (m_responder) {
            auto answer = m_responder(options);
            invokeOnMainContext([answer, completion] { completion(answer); });
            return;
        }
        if (m_presenter) {
            m_presenter(options, std::move(completion));
            return;
        }
        invokeOnMainContext([completion] { completion(std::nullopt); });
    }

private:
    Presenter m_presenter;
    Responder m_responder;
};

} // namespace quorvel::platform
