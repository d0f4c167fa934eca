#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace quorvel {

// A list of callbacks keyed by the number `add` returns. `notify` calls the callbacks present when it starts
// and skips one removed meanwhile, so a callback may add or remove observers. Single-threaded.
template <typename... Args>
class Observers
{
public:
    using Callback = std::function<void(Args...)>;

    uint64_t add(Callback callback)
    {
        const uint64_t token = m_next++;
        m_callbacks.emplace(token, std::move(callback));
        return token;
    }

    void remove(uint64_t token) { m_callbacks.erase(token); }

    void notify(Args... args) const
    {
        const auto callbacks = m_callbacks;
        for (const auto &[token, callback] : callbacks) {
            if (m_callbacks.contains(token)) {
                callback(args...);
            }
        }
    }

    bool empty() const { return m_callbacks.empty(); }

private:
    std::map<uint64_t, Callback> m_callbacks;
    uint64_t m_next = 1;
};

} // namespace quorvel
