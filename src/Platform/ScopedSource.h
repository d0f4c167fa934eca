#pragma once

#include <utility>

#include <glib.h>

namespace quorvel {

// Owns the id of a source attached to the default main context (g_timeout_add, g_idle_add, g_unix_signal_add…)
// and removes the source when it goes away, unless it has ended itself (then call `release()` from its callback
// first). Move-only.
class ScopedSource
{
public:
    ScopedSource() = default;

    explicit ScopedSource(guint id)
        : m_id(id)
    {}

    ~ScopedSource() { remove(); }

    ScopedSource(ScopedSource &&other) noexcept
        : m_id(std::exchange(other.m_id, 0))
    {}

    ScopedSource &operator=(ScopedSource &&other) noexcept
    {
        if (this != &other) {
            remove();
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }

    ScopedSource(const ScopedSource &) = delete;
    ScopedSource &operator=(const ScopedSource &) = delete;

    void remove()
    {
        if (m_id != 0) {
            g_source_remove(std::exchange(m_id, 0));
        }
    }

    // Forgets the id without removing the source (a source that returned G_SOURCE_REMOVE is already gone).
    void release() { m_id = 0; }

    explicit operator bool() const { return m_id != 0; }

private:
    guint m_id = 0;
};

} // namespace quorvel
