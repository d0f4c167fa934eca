#include "Platform/Background.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "Platform/Log.h"

namespace quorvel::Background {

namespace {

std::atomic<bool> threadStartsFail{false};

void runLogged(const std::function<void()> &job)
{
    try {
        job();
    } catch (const std::exception &error) {
        Log::error("backgroundJobFailed", {{"error", error.what()}});
    } catch (...) {
        Log::error("backgroundJobFailed", {{"error", "(not a std::exception)"}});
    }
}

// Starts a detached thread that runs `body`; false where the system has no thread for it, and `body` is still the
// caller's to run.
bool startThread(const std::shared_ptr<std::function<void()>> &body)
{
    try {
        if (threadStartsFail.load(std::memory_order_relaxed)) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread([body] { (*body)(); }).detach();
        return true;
    } catch (const std::system_error &error) {
        Log::error("backgroundThreadNotStarted", {{"error", error.what()}});
        return false;
    }
}

} // namespace

void run(std::function<void()> job)
{
    const auto body = std::make_shared<std::function<void()>>([job = std::move(job)]() mutable {
        runLogged(job);
        job = nullptr; // what the job holds ends on the thread that ran it
    });
    if (!startThread(body)) {
        (*body)();
    }
}

// The queue is guarded by a std::mutex, so ThreadSanitizer sees each hand-over to a worker (GLib's thread pool locks
// with futexes it cannot see).
struct Pool::State
{
    explicit State(std::size_t limit)
        : limit(limit)
    {}

    const std::size_t limit;
    std::mutex mutex; // guards the members below
    std::condition_variable queued;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    std::size_t pending = 0; // queued and running
    std::size_t workers = 0;
    bool closing = false;
};

Pool::Pool(std::size_t workerLimit)
    : m_state(std::make_shared<State>(workerLimit > 0 ? workerLimit : 1))
{}

Pool::~Pool()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->closing = true;
    }
    m_state->queued.notify_all();
}

std::size_t Pool::workerLimit() const
{
    return m_state->limit;
}

void Pool::run(std::function<void()> job)
{
    bool startsWorker = false;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->jobs.push_back(std::move(job));
        ++m_state->pending;
        if (m_state->pending > m_state->workers && m_state->workers < m_state->limit) {
            ++m_state->workers;
            startsWorker = true;
        }
    }
    m_state->queued.notify_one();
    if (!startsWorker) {
        return;
    }
    if (startThread(std::make_shared<std::function<void()>>([state = m_state] { serve(state); }))) {
        return;
    }
    // No new worker: the running ones take the queue on; with none, the calling thread empties it.
    std::unique_lock lock(m_state->mutex);
    --m_state->workers;
    while (m_state->workers == 0 && !m_state->jobs.empty()) {
        auto next = std::move(m_state->jobs.front());
        m_state->jobs.pop_front();
        lock.unlock();
        runLogged(next);
        next = nullptr;
        lock.lock();
        if (--m_state->pending == 0) {
            m_state->idle.notify_all();
        }
    }
}

void Pool::waitUntilIdle()
{
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [&] { return m_state->pending == 0; });
}

void Pool::serve(const std::shared_ptr<State> &state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->queued.wait(lock, [&] { return !state->jobs.empty() || state->closing; });
        if (state->jobs.empty()) {
            --state->workers;
            return;
        }
        auto job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        runLogged(job);
        job = nullptr;
        lock.lock();
        if (--state->pending == 0) {
            state->idle.notify_all();
        }
    }
}

namespace testing {

void failThreadStarts(bool fail)
{
    threadStartsFail.store(fail, std::memory_order_relaxed);
}

} // namespace testing

} // namespace quorvel::Background
