#pragma once

#include <functional>

namespace quorvel::UptimeClock {

// Seconds on the monotonic clock (time since boot, not counting suspend), or on the source a test installed.
// Deadlines of searches and scans are absolute values of this clock.
double now();

// The same clock read more cheaply, at the resolution of the system's tick (a few milliseconds, never ahead of
// now()): for time limits checked very often, such as those of a scan's searches.
double coarseNow();

// Replaces the clock for as long as it lives (tests). Not thread-safe: install it before the code under test
// runs, and let only one live at a time.
class ScopedSource
{
public:
    explicit ScopedSource(std::function<double()> source);
    ~ScopedSource();
    ScopedSource(const ScopedSource &) = delete;
    ScopedSource &operator=(const ScopedSource &) = delete;

private:
    std::function<double()> m_previous;
};

} // namespace quorvel::UptimeClock
