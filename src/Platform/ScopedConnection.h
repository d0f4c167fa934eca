#pragma once

#include <utility>

#include <sigc++/connection.h>

namespace quorvel {

// Owns a sigc++ connection and disconnects it when it goes away or is assigned another one (destroying a plain
// sigc::connection leaves the slot connected). Move-only.
class ScopedConnection
{
public:
    ScopedConnection() = default;

    ScopedConnection(sigc::connection connection)
        : m_connection(std::move(connection))
    {}

    ~ScopedConnection() { m_connection.disconnect(); }

    ScopedConnection(ScopedConnection &&other) noexcept
        : m_connection(std::exchange(other.m_connection, sigc::connection()))
    {}

    ScopedConnection &operator=(ScopedConnection &&other) noexcept
    {
        if (this != &other) {
            m_connection.disconnect();
            m_connection = std::exchange(other.m_connection, sigc::connection());
        }
        return *this;
    }

    ScopedConnection &operator=(sigc::connection connection)
    {
        m_connection.disconnect();
        m_connection = std::move(connection);
        return *this;
    }

    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

    void disconnect() { m_connection.disconnect(); }

    bool connected() const { return m_connection.connected(); }

private:
    sigc::connection m_connection;
};

} // namespace quorvel
