#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace quorvel {

// Single-owner holders for GLib's C resources: each frees its pointer with the matching GLib function when it goes
// away. Adopt only what the caller owns (a "transfer full" result).
template <auto free>
struct GLibDeleter
{
    template <typename T>
    void operator()(T *pointer) const
    {
        if (pointer) {
            free(pointer);
        }
    }
};

using GCharPtr = std::unique_ptr<gchar, GLibDeleter<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GLibDeleter<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GLibDeleter<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GLibDeleter<g_variant_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GLibDeleter<g_main_context_unref>>;
// A NULL-terminated array of strings (gchar **), freed with g_strfreev.
using GStrvPtr = std::unique_ptr<gchar *, GLibDeleter<g_strfreev>>;

// Any GObject, released with g_object_unref.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GLibDeleter<g_object_unref>>;

// A reference of the holder's own to a "transfer none" object (null stays null).
template <typename T>
GObjectPtr<T> retainGObject(T *object)
{
    return GObjectPtr<T>(object ? static_cast<T *>(g_object_ref(object)) : nullptr);
}

// Takes over a new object's floating reference (a widget, a GtkEventController), or takes a reference of its own to
// one that is no longer floating.
template <typename T>
GObjectPtr<T> sinkGObject(T *object)
{
    return GObjectPtr<T>(object ? static_cast<T *>(g_object_ref_sink(object)) : nullptr);
}

// Calls `callback` (if any) with the object on a later turn of the default main context, holding a reference to the
// object until then.
template <typename T>
void callOnIdle(GObjectPtr<T> object, void (*callback)(T *), gint priority = G_PRIORITY_DEFAULT_IDLE)
{
    struct Call
    {
        GObjectPtr<T> object;
        void (*callback)(T *);
    };

    g_idle_add_full(
        priority,
        +[](gpointer data) -> gboolean {
            const auto *call = static_cast<const Call *>(data);
            if (call->callback) {
                call->callback(call->object.get());
            }
            return G_SOURCE_REMOVE;
        },
        new Call{std::move(object), callback}, +[](gpointer data) { delete static_cast<Call *>(data); });
}

// Drops the reference on a later turn of the default main context: for an object that is still inside one of its
// own signals (a print operation's "done").
template <typename T>
void releaseOnIdle(GObjectPtr<T> object)
{
    callOnIdle<T>(std::move(object), nullptr);
}

} // namespace quorvel
