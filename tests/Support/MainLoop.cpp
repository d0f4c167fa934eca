/*
 * Drives a GLib main context by hand, one non-blocking iteration at a time, so a test can check
 * its condition or deadline between turns.
 */
#include "Support/MainLoop.h"

#include <thread>

namespace quorvel::test {

bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit, GMainContext *context)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        if (!g_main_context_iteration(context, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration)
{
    spinUntil([] { return false; }, duration);
}

void spinUntilIdle()
{
    // The cap ends the loop even if a source is always ready.
    for (int turns = 0; turns < 100000 && g_main_context_iteration(nullptr, FALSE); ++turns) {
    }
}

} // namespace quorvel::test
