/*
 * Reads the system's monotonic clocks as seconds in a double, unless a source is installed, which
 * then answers for both clocks.
 */
#include "Platform/UptimeClock.h"

#include <time.h>

namespace quorvel::UptimeClock {

namespace {

std::function<double()> s_source;

double read(clockid_t clock)
{
    if (s_source) {
        return s_source();
    }
    timespec value{};
    clock_gettime(clock, &value);
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) * 1e-9;
}

} // namespace

double now()
{
    return read(CLOCK_MONOTONIC);
}

double coarseNow()
{
    return read(CLOCK_MONOTONIC_COARSE);
}

ScopedSource::ScopedSource(std::function<double()> source)
    : m_previous(std::move(s_source))
{
    s_source = std::move(source);
}

// Puts back the source that was active before, or the real clocks if there was none.
ScopedSource::~ScopedSource()
{
    s_source = std::move(m_previous);
}

} // namespace quorvel::UptimeClock
