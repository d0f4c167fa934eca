#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace quorvel {

namespace detail {

struct ObserverRegistry
{
    virtual ~ObserverRegistry() = default;
    virtual void remove(uint64_t key) = 0;
};

} // namespace detail

// What `Observers::add` returns: the observer stays registered while this lives (or until `end()`), and is removed
// when it goes away. Outliving the observers list is harmless. Move-only.
class [[nodiscard]] Observation
{
public:
    Observation() = default;

    Observation(std::weak_ptr<detail::ObserverRegistry> registry, uint64_t key)
        : m_registry(std::move(registry))
        , m_key(key)
    {}

    ~Observation() { end(); }

    Observation(Observation &&other) noexcept
        : m_registry(std::exchange(other.m_registry, {}))
        , m_key(std::exchange(other.m_key, 0))
    {}

    Observation &operator=(Observation &&other) noexcept
    {
        if (this != &other) {
            end();
            m_registry = std::exchange(other.m_registry, {});
            m_key = std::exchange(other.m_key, 0);
        }
        return *this;
    }

    Observation(const Observation &) = delete;
    Observation &operator=(const Observation &) = delete;

    void end()
    {
        if (auto registry = m_registry.lock()) {
            registry->remove(m_key);
        }
        m_registry.reset();
        m_key = 0;
    }

    bool active() const { return !m_registry.expired(); }

private:
    std::weak_ptr<detail::ObserverRegistry> m_registry;
    uint64_t m_key = 0;
};

// A list of callbacks, each registered for as long as the Observation `add` returns lives. `notify` calls the
// callbacks present when it starts and skips one removed meanwhile, so a callback may add or remove observers.
// Single-threaded.
template <typename... Args>
class Observers
{
public:
    using Callback = std::function<void(Args...)>;

    Observation add(Callback callback)
    {
        const uint64_t key = m_registry->next++;
        m_registry->callbacks.emplace(key, std::move(callback));
        return Observation(m_registry, key);
    }

    void notify(Args... args) const
    {
        const auto registry = m_registry; // a callback may destroy the list's owner
        const auto callbacks = registry->callbacks;
        for (const auto &[key, callback] : callbacks) {
            if (registry->callbacks.contains(key)) {
                callback(args...);
            }
        }
    }

    bool empty() const { return m_registry->callbacks.empty(); }

private:
    struct Registry final : detail::ObserverRegistry
    {
        void remove(uint64_t key) override { callbacks.erase(key); }

        std::map<uint64_t, Callback> callbacks;
        uint64_t next = 1;
    };

    std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
};

} // namespace quorvel
