#include "Platform/MainThread.h"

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

void invokeOnMainContext(std::function<void()> work, int priority)
{
    // An idle source attached explicitly: g_main_context_invoke() could run the work on the calling thread when
    // the main loop is not iterating at that moment.
    GSource *source = g_idle_source_new();
    g_source_set_priority(source, priority);
    auto *box = new std::function<void()>(std::move(work));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()> *>(data))();
            } catch (const std::exception &exception) {
                Log::error("mainContextWorkFailed", {{"error", exception.what()}});
            }
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

} // namespace quorvel
