#pragma once

#include <functional>
#include <memory>

namespace quorvel {

// A one-shot job on the default main context after a delay, cancelled when the handle is cancelled or
// destroyed. A job that has run leaves the handle idle; cancelling it then has no effect.
class DelayedCall
{
public:
    DelayedCall() = default;
    DelayedCall(unsigned milliseconds, std::function<void()> job);
    ~DelayedCall();
    DelayedCall(DelayedCall &&other) noexcept;
    DelayedCall &operator=(DelayedCall &&other) noexcept;
    DelayedCall(const DelayedCall &) = delete;
    DelayedCall &operator=(const DelayedCall &) = delete;

    void cancel();

private:
    struct Job;
    std::shared_ptr<Job> m_job;
};

} // namespace quorvel
