#include "Platform/MainThread.h"

#include <atomic>

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/Log.h"

namespace quorvel {

bool isMainThread()
{
    // The main thread's kernel thread id is the process id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

namespace {

// The work and the flag that hands it over. GLib's locks are built on futexes that ThreadSanitizer does not see:
// the release store before the source is attached and the acquire load where the work runs show it that all the
// caller did before handing the work over happens before the work (and before GLib frees the source).
struct HandedOver
{
    explicit HandedOver(std::function<void()> work)
        : work(std::move(work))
    {}

    std::function<void()> work;
    std::atomic<bool> published{false};
};

} // namespace

void invokeOnMainContext(std::function<void()> work, int priority)
{
    invokeOnContext(g_main_context_default(), std::move(work), priority);
}

void invokeOnContext(GMainContext *context, std::function<void()> work, int priority)
{
    // An idle source attached explicitly: g_main_context_invoke() could run the work on the calling thread when
    // the main loop is not iterating at that moment.
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, priority);
    auto *box = new HandedOver(std::move(work));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto *handedOver = static_cast<HandedOver *>(data);
            (void)handedOver->published.load(std::memory_order_acquire);
            try {
                handedOver->work();
            } catch (const std::exception &exception) {
                Log::error("mainContextWorkFailed", {{"error", exception.what()}});
            }
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<HandedOver *>(data); });
    box->published.store(true, std::memory_order_release);
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace quorvel
