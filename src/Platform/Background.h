#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/CancellationToken.h"
#include "Platform/Liveness.h"
#include "Platform/MainThread.h"

namespace quorvel::Background {

// Who waits for a job's result. Checked on the main context just before the result is handed over: a result
// whose owner is gone, or whose token was cancelled meanwhile, is dropped there (and released on that thread).
// An empty recipient always takes the result.
struct Recipient
{
    std::optional<Liveness::Token> owner = std::nullopt;
    std::optional<std::weak_ptr<const void>> weakOwner = std::nullopt;
    std::optional<CancellationToken> cancellation = std::nullopt;

    bool isWaiting() const
    {
        return (!owner || *owner) && (!weakOwner || !weakOwner->expired()) &&
               (!cancellation || !cancellation->isCancelled());
    }
};

// What a job ended with: its value, or the exception that it threw.
template <typename Value>
class Outcome
{
public:
    explicit Outcome(Value value)
        : m_held(std::move(value))
    {}

    explicit Outcome(std::exception_ptr failure)
        : m_held(std::move(failure))
    {}

    bool succeeded() const { return m_held.index() == 0; }

    // The value, or the job's exception thrown again.
    Value &value()
    {
        if (!succeeded()) {
            std::rethrow_exception(std::get<1>(m_held));
        }
        return std::get<0>(m_held);
    }

    std::exception_ptr failure() const { return succeeded() ? nullptr : std::get<1>(m_held); }

private:
    std::variant<Value, std::exception_ptr> m_held;
};

template <>
class Outcome<void>
{
public:
    Outcome() = default;

    explicit Outcome(std::exception_ptr failure)
        : m_failure(std::move(failure))
    {}

    bool succeeded() const { return !m_failure; }

    void value() const
    {
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

    std::exception_ptr failure() const { return m_failure; }

private:
    std::exception_ptr m_failure;
};

namespace detail {

// `work` run to its end, the exception it threw kept.
template <typename Work>
auto outcomeOf(Work &work) -> Outcome<std::invoke_result_t<Work &>>
{
    using Value = std::invoke_result_t<Work &>;
    try {
        if constexpr (std::is_void_v<Value>) {
            work();
            return Outcome<void>();
        } else {
            return Outcome<Value>(work());
        }
    } catch (...) {
        return Outcome<Value>(std::current_exception());
    }
}

// The job that runs `work` and hands its outcome to `deliver` on `context` (null: the main context).
template <typename Work, typename Deliver>
std::function<void()> delivering(Work work, Recipient recipient, Deliver deliver, GMainContext *context)
{
    // Shared so that the job stays copyable for std::function whatever the work and the delivery hold.
    return [work = std::make_shared<std::optional<Work>>(std::move(work)), recipient = std::move(recipient),
            deliver = std::make_shared<std::optional<Deliver>>(std::move(deliver)), context] {
        // The work and everything it holds end here, on the worker, before its outcome is handed over; the
        // delivery and everything it holds live on and end on the receiving context.
        auto outcome = outcomeOf(**work);
        work->reset();
        auto handOver = [recipient, deliver, outcome = std::move(outcome)]() mutable {
            if (recipient.isWaiting()) {
                (**deliver)(std::move(outcome));
            }
            deliver->reset();
        };
        if (context) {
            invokeOnContext(context, std::move(handOver));
        } else {
            invokeOnMainContext(std::move(handOver));
        }
    };
}

} // namespace detail

// Runs `job` on a thread of its own, which ends with it. Where no thread can be started, `job` runs on the calling
// thread before this returns: no job is ever lost. An exception that leaves `job` is logged, never rethrown.
void run(std::function<void()> job);

// Runs `work` on a thread of its own and hands its outcome to `deliver(Outcome)` on a later turn of `context` (the
// main context by default), if `recipient` still waits then. Never delivers inline. Deliveries of jobs that end in
// one order are handed over in that order.
template <typename Work, typename Deliver>
void run(Work work, Recipient recipient, Deliver deliver, GMainContext *context = nullptr)
{
    run(detail::delivering(std::move(work), std::move(recipient), std::move(deliver), context));
}

// A bounded pool: at most `workerLimit` jobs run at once, the others wait in a queue and start in the order they
// were given. Workers start on demand and end when the pool is destroyed and its queue is empty; a job already
// given still runs then. Where no worker can be started and none runs, the job runs on the calling thread.
class Pool
{
public:
    explicit Pool(std::size_t workerLimit);
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    std::size_t workerLimit() const;

    // Queues `job`. An exception that leaves it is logged, never rethrown.
    void run(std::function<void()> job);

    // As Background::run: the outcome goes to `deliver` on `context`. With one worker, outcomes are delivered in
    // the order the jobs were given.
    template <typename Work, typename Deliver>
    void run(Work work, Recipient recipient, Deliver deliver, GMainContext *context = nullptr)
    {
        run(detail::delivering(std::move(work), std::move(recipient), std::move(deliver), context));
    }

    // Blocks until no job waits or runs.
    void waitUntilIdle();

private:
    struct State;

    static void serve(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
};

namespace testing {

// Makes every later attempt to start a worker thread fail as a full system would, until called with false.
void failThreadStarts(bool fail);

} // namespace testing

} // namespace quorvel::Background
