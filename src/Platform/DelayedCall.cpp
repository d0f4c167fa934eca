/*
 * Runs a job once after a delay, by a GLib timeout whose callback shares one Job with the handle.
 * Whichever comes first, the callback or cancel(), empties the Job's work, so it cannot run a
 * second time.
 */
#include "Platform/DelayedCall.h"

#include "Platform/Log.h"
#include "Platform/ScopedSource.h"

namespace quorvel {

struct DelayedCall::Job
{
    std::function<void()> work;
    ScopedSource source;
};

DelayedCall::DelayedCall(unsigned milliseconds, std::function<void()> job)
    : m_job(std::make_shared<Job>())
{
    m_job->work = std::move(job);
    // The source holds its own reference to the job; cancelling removes the source first.
    auto *held = new std::shared_ptr<Job>(m_job);
    m_job->source = ScopedSource(g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        +[](gpointer data) -> gboolean {
            auto pending = *static_cast<std::shared_ptr<Job> *>(data);
            pending->source.release();
            // Moved to a local first: if the work cancels or destroys its own handle, cancel()
            // clears only the emptied member, not the function that is running.
            auto work = std::move(pending->work);
            pending->work = nullptr;
            if (work) {
                try {
                    work();
                } catch (const std::exception &error) {
                    Log::error("delayedCallFailed", [&] { return LogFields{{"error", error.what()}}; });
                }
            }
            return G_SOURCE_REMOVE;
        },
        held, +[](gpointer data) { delete static_cast<std::shared_ptr<Job> *>(data); }));
}

DelayedCall::~DelayedCall()
{
    cancel();
}

DelayedCall::DelayedCall(DelayedCall &&other) noexcept
    : m_job(std::move(other.m_job))
{}

DelayedCall &DelayedCall::operator=(DelayedCall &&other) noexcept
{
    if (this != &other) {
        // Dropping m_job alone would not stop the old job, because the timeout holds a reference
        // of its own.
        cancel();
        m_job = std::move(other.m_job);
    }
    return *this;
}

void DelayedCall::cancel()
{
    if (m_job) {
        m_job->work = nullptr;
        m_job->source.remove();
    }
    m_job.reset();
}

} // namespace quorvel
