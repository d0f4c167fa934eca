#pragma once

#include <atomic>
#include <exception>
#include <memory>

namespace quorvel {

// Thrown by work that noticed its token was cancelled. Nobody shows it to a user: the one who cancelled has
// already stopped listening.
class CancellationError : public std::exception
{
public:
    const char *what() const noexcept override { return "The operation was cancelled."; }
};

// A cancellation flag shared by copies: the owner keeps one copy and cancels it, the worker polls another
// between steps. Safe to use from any thread.
class CancellationToken
{
public:
    CancellationToken()
        : m_cancelled(std::make_shared<std::atomic<bool>>(false))
    {}

    void cancel() const { m_cancelled->store(true, std::memory_order_release); }

    bool isCancelled() const { return m_cancelled->load(std::memory_order_acquire); }

    void throwIfCancelled() const
    {
        if (isCancelled()) {
            throw CancellationError();
        }
    }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

} // namespace quorvel
