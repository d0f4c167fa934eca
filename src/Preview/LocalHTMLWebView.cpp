#include "Preview/LocalHTMLWebView.h"

#include <utility>

#include "Platform/Background.h"

namespace quorvel {

namespace {

std::shared_ptr<PreviewWebEngine> &engine()
{
    static std::shared_ptr<PreviewWebEngine> installed;
    return installed;
}

} // namespace

void PreviewWebEngine::perform(std::function<void()> work, std::function<void()> completion)
{
    // One worker for the life of the program: the jobs run one after another, and their completions come back in
    // the same order. Never destroyed, so that it can run on while the program exits.
    static auto *const queue = new Background::Pool(1);
    queue->run(std::move(work), {}, [completion = std::move(completion)](Background::Outcome<void>) {
        if (completion) {
            completion();
        }
    });
}

void PreviewWebEngine::runConcurrently(std::function<void()> work)
{
    Background::run(std::move(work));
}

void PreviewWebEngine::install(std::shared_ptr<PreviewWebEngine> replacement)
{
    engine() = std::move(replacement);
}

PreviewWebEngine *PreviewWebEngine::installed()
{
    return engine().get();
}

NavigationID LoadEventTracker::willLoad()
{
    return ++m_lastRequested;
}

NavigationID LoadEventTracker::started()
{
    if (m_lastRequested > m_lastStartedRequest) {
        m_current = m_lastRequested;
        m_lastStartedRequest = m_lastRequested;
    } else {
        m_current = 0;
    }
    m_currentHasEnded = false;
    return m_current;
}

NavigationID LoadEventTracker::failed()
{
    if (m_currentHasEnded) {
        return 0;
    }
    m_currentHasEnded = true;
    return m_current;
}

std::optional<NavigationID> LoadEventTracker::finished()
{
    if (m_currentHasEnded) {
        return std::nullopt;
    }
    m_currentHasEnded = true;
    return m_current;
}

} // namespace quorvel
