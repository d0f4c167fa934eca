#pragma once

#include <memory>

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

// Drops the reference on a later turn of the default main context: for an object that is still inside one of its
// own signals (a print operation's "done").
template <typename T>
void releaseOnIdle(GObjectPtr<T> object)
{
    if (object) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, +[](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, object.release(),
            g_object_unref);
    }
}

} // namespace quorvel
