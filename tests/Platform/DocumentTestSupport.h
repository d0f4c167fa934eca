#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <glib.h>

#include "Platform/Error.h"

namespace quorvel::test {

// Iterates the default main context until `done` holds or the time runs out; returns whether it held.
inline bool runMainContextUntil(const std::function<bool()> &done,
                                std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// A completion that records its result.
struct CompletionResult
{
    bool called = false;
    std::optional<Error> error;

    std::function<void(const std::optional<Error> &)> callback()
    {
        return [this](const std::optional<Error> &result) {
            called = true;
            error = result;
        };
    }

    bool wait()
    {
        return runMainContextUntil([this] { return called; });
    }
};

} // namespace quorvel::test
