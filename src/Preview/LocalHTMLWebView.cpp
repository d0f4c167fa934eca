#include "Preview/LocalHTMLWebView.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/MainThread.h"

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
    struct Queue
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::pair<std::function<void()>, std::function<void()>>> jobs;
    };

    // One thread for the life of the program, started with the first job; never destroyed, so that it can run on
    // while the program exits.
    static Queue *const queue = [] {
        auto *made = new Queue;
        std::thread([made] {
            while (true) {
                std::unique_lock lock(made->mutex);
                made->wake.wait(lock, [made] { return !made->jobs.empty(); });
                auto job = std::move(made->jobs.front());
                made->jobs.pop_front();
                lock.unlock();
                job.first();
                job.first = nullptr;
                if (job.second) {
                    invokeOnMainContext(std::move(job.second));
                }
            }
        }).detach();
        return made;
    }();
    {
        const std::lock_guard lock(queue->mutex);
        queue->jobs.emplace_back(std::move(work), std::move(completion));
    }
    queue->wake.notify_one();
}

void PreviewWebEngine::runConcurrently(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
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
