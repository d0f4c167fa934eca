#pragma once

#include <utility>

#include <glib-object.h>

namespace quorvel {

// Owns a handler connected to a GObject's signal and disconnects it when it goes away or is assigned another one.
// It holds a reference to the emitter: an emitter that something else still holds goes on emitting after the
// handler's owner has gone, and a handler left connected would be called with data that no longer exists.
// Move-only.
class SignalHandler
{
public:
    SignalHandler() = default;

    // g_signal_connect(instance, signal, callback, data).
    SignalHandler(gpointer instance, const char *signal, GCallback callback, gpointer data)
        : m_instance(G_OBJECT(g_object_ref(instance)))
        , m_id(g_signal_connect(instance, signal, callback, data))
    {}

    ~SignalHandler() { disconnect(); }

    SignalHandler(SignalHandler &&other) noexcept
        : m_instance(std::exchange(other.m_instance, nullptr))
        , m_id(std::exchange(other.m_id, 0))
    {}

    SignalHandler &operator=(SignalHandler &&other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_instance = std::exchange(other.m_instance, nullptr);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }

    SignalHandler(const SignalHandler &) = delete;
    SignalHandler &operator=(const SignalHandler &) = delete;

    void disconnect()
    {
        if (!m_instance) {
            return;
        }
        if (m_id != 0) {
            g_signal_handler_disconnect(m_instance, std::exchange(m_id, 0));
        }
        g_object_unref(std::exchange(m_instance, nullptr));
    }

    // False when nothing is connected (also when GLib refused the signal's name).
    explicit operator bool() const { return m_id != 0; }

private:
    GObject *m_instance = nullptr;
    gulong m_id = 0;
};

} // namespace quorvel
