/*
 * Defines a GObject subclass of GdkContentProvider whose class functions forward GDK's requests to
 * two C++ callbacks. create() attaches the callbacks to a new instance, and forget() or
 * finalization deletes them, whichever comes first. A null pointer marks an instance without
 * callbacks, so both forwarding functions test it before use.
 */
#include "TextEditor/TextSelectionContent.h"

namespace quorvel {

namespace {

struct Callbacks
{
    std::function<std::string()> text;
    std::function<void()> detached;
};

// GObject allocates this as raw zeroed memory and runs no C++ constructors, so the callbacks sit
// behind a pointer. The parent must stay the first member for the casts between the types to hold.
struct QuorvelSelectionContent
{
    GdkContentProvider parent;
    Callbacks *callbacks;
};

struct QuorvelSelectionContentClass
{
    GdkContentProviderClass parentClass;
};

GType selectionContentType();

QuorvelSelectionContent *asContent(GdkContentProvider *provider)
{
    return G_TYPE_CHECK_INSTANCE_CAST(provider, selectionContentType(), QuorvelSelectionContent);
}

// Set in classInit, before any instance exists; getValue and finalize chain up through it.
gpointer s_parentClass = nullptr;

GdkContentFormats *refFormats(GdkContentProvider *)
{
    return gdk_content_formats_new_for_gtype(G_TYPE_STRING);
}

gboolean getValue(GdkContentProvider *provider, GValue *value, GError **error)
{
    if (G_VALUE_HOLDS(value, G_TYPE_STRING)) {
        const auto *callbacks = asContent(provider)->callbacks;
        // The temporary string lives until the end of this statement, and GLib copies it into the
        // value.
        g_value_set_string(value, callbacks && callbacks->text ? callbacks->text().c_str() : "");
        return TRUE;
    }
    // The parent class reports the error for types other than a string.
    return GDK_CONTENT_PROVIDER_CLASS(s_parentClass)->get_value(provider, value, error);
}

void detachClipboard(GdkContentProvider *provider, GdkClipboard *)
{
    const auto *callbacks = asContent(provider)->callbacks;
    if (callbacks && callbacks->detached) {
        callbacks->detached();
    }
}

void finalize(GObject *object)
{
    auto *content = reinterpret_cast<QuorvelSelectionContent *>(object);
    // Null after forget(), which makes this delete do nothing. The parent's finalize comes last
    // because it releases the instance itself.
    delete content->callbacks;
    content->callbacks = nullptr;
    G_OBJECT_CLASS(s_parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer)
{
    s_parentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto *provider = GDK_CONTENT_PROVIDER_CLASS(klass);
    provider->ref_formats = refFormats;
    provider->get_value = getValue;
    provider->detach_clipboard = detachClipboard;
}

GType selectionContentType()
{
    // A type name can be registered only once per process; the static local makes later calls
    // reuse the first result.
    static const GType type = g_type_register_static_simple(GDK_TYPE_CONTENT_PROVIDER, "QuorvelSelectionContent",
                                                            sizeof(QuorvelSelectionContentClass), classInit,
                                                            sizeof(QuorvelSelectionContent), nullptr, GTypeFlags{});
    return type;
}

} // namespace

GdkContentProvider *TextSelectionContent::create(std::function<std::string()> text, std::function<void()> detached)
{
    auto *provider = static_cast<GdkContentProvider *>(g_object_new(selectionContentType(), nullptr));
    asContent(provider)->callbacks = new Callbacks{std::move(text), std::move(detached)};
    return provider;
}

// Releases the callbacks and whatever they captured, but not the reference to the provider, which
// a clipboard may still hold. A second call finds null and changes nothing.
void TextSelectionContent::forget(GdkContentProvider *provider)
{
    auto *content = asContent(provider);
    delete content->callbacks;
    content->callbacks = nullptr;
}

} // namespace quorvel
