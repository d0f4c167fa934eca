#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace quorvel {

// Owns a handler connected to a GObject's signal and disconnects it when it goes away or is assigned another one.
// An emitter that something else still holds goes on emitting after the handler's owner has gone, and a handler left
// connected would be called with data that no longer exists. The emitter is watched through a weak reference, so a
// handler on the owner's own instance (or on a child it holds) makes no cycle, and an emitter finalized first leaves
// nothing to disconnect. Move-only; main thread of the emitter's context.
class SignalHandler
{
public:
    SignalHandler() = default;

    // g_signal_connect(instance, signal, callback, data), or with `flags` g_signal_connect_after (G_CONNECT_AFTER)
    // and g_signal_connect_swapped (G_CONNECT_SWAPPED). `data` stays the caller's.
    SignalHandler(gpointer instance, const char *signal, GCallback callback, gpointer data,
                  GConnectFlags flags = GConnectFlags(0))
        : SignalHandler(instance, signal, callback, data, nullptr, flags)
    {}

    // Connects a callable of the handler's C signature `Signature` (without the trailing user data), for example
    // `SignalHandler::connect<void(GtkWidget *)>(widget, "map", [this](GtkWidget *) { … })`. The handler owns the
    // callable and frees it when it is disconnected; it must not let an exception out.
    template <typename Signature, typename Function>
    static SignalHandler connect(gpointer instance, const char *signal, Function function,
                                 GConnectFlags flags = GConnectFlags(0))
    {
        return SignalHandler(
            instance, signal, G_CALLBACK((&Boxed<Signature>::template call<Function>)),
            new Function(std::move(function)), +[](gpointer data, GClosure *) { delete static_cast<Function *>(data); },
            flags);
    }

    // A handler that is never disconnected: it lasts as long as the emitter, because its data (if any) does: the
    // emitter itself, a widget's own instance, or an object that outlives the emitter.
    static void connectForEmitterLifetime(gpointer instance, const char *signal, GCallback callback, gpointer data,
                                          GConnectFlags flags = GConnectFlags(0))
    {
        g_signal_connect_data(instance, signal, callback, data, nullptr, flags);
    }

    // The same with a callable of the C signature `Signature`, freed with the emitter.
    template <typename Signature, typename Function>
    static void connectForEmitterLifetime(gpointer instance, const char *signal, Function function,
                                          GConnectFlags flags = GConnectFlags(0))
    {
        g_signal_connect_data(
            instance, signal, G_CALLBACK((&Boxed<Signature>::template call<Function>)),
            new Function(std::move(function)), +[](gpointer data, GClosure *) { delete static_cast<Function *>(data); },
            flags);
    }

    ~SignalHandler() { disconnect(); }

    SignalHandler(SignalHandler &&other) noexcept
        : m_instance(std::move(other.m_instance))
        , m_id(std::exchange(other.m_id, 0))
    {}

    SignalHandler &operator=(SignalHandler &&other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_instance = std::move(other.m_instance);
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
        const gulong id = std::exchange(m_id, 0);
        if (gpointer instance = g_weak_ref_get(m_instance.get())) {
            // A disposed emitter has dropped its handlers already.
            if (id != 0 && g_signal_handler_is_connected(instance, id)) {
                g_signal_handler_disconnect(instance, id);
            }
            g_object_unref(instance);
        }
        m_instance.reset();
    }

    // False when nothing is connected (also when GLib refused the signal's name).
    explicit operator bool() const { return m_id != 0; }

private:
    struct WeakRefDeleter
    {
        void operator()(GWeakRef *reference) const
        {
            g_weak_ref_clear(reference);
            delete reference;
        }
    };

    template <typename Signature>
    struct Boxed;

    template <typename Return, typename... Arguments>
    struct Boxed<Return(Arguments...)>
    {
        template <typename Function>
        static Return call(Arguments... arguments, gpointer data)
        {
            return (*static_cast<Function *>(data))(arguments...);
        }
    };

    SignalHandler(gpointer instance, const char *signal, GCallback callback, gpointer data, GClosureNotify destroy,
                  GConnectFlags flags)
        : m_instance(new GWeakRef)
    {
        g_weak_ref_init(m_instance.get(), instance);
        m_id = g_signal_connect_data(instance, signal, callback, data, destroy, flags);
    }

    // On the heap: GLib knows a weak reference by its address.
    std::unique_ptr<GWeakRef, WeakRefDeleter> m_instance;
    gulong m_id = 0;
};

} // namespace quorvel
