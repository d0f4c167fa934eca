#pragma once

#include <utility>

namespace quorvel {

// Runs an action on every path out of a scope, unless dismissed.
template <typename Action>
class [[nodiscard]] ScopeExit
{
public:
    explicit ScopeExit(Action action)
        : m_action(std::move(action))
    {}

    ~ScopeExit()
    {
        if (m_armed) {
            m_action();
        }
    }

    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

    void dismiss() { m_armed = false; }

private:
    Action m_action;
    bool m_armed = true;
};

// Gives a variable a value for a scope and puts the previous value back on every path out of it.
template <typename T>
class [[nodiscard]] ValueRestorer
{
public:
    ValueRestorer(T &variable, T value)
        : m_variable(variable)
        , m_previous(std::exchange(variable, std::move(value)))
    {}

    ~ValueRestorer() { m_variable = std::move(m_previous); }

    ValueRestorer(const ValueRestorer &) = delete;
    ValueRestorer &operator=(const ValueRestorer &) = delete;

private:
    T &m_variable;
    T m_previous;
};

} // namespace quorvel
