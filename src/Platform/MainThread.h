#pragma once

#include <functional>

using GMainContext = struct _GMainContext;

namespace quorvel {

// True on the process's main thread, the thread that runs the GLib main loop and owns every document, window
// and viewer.
bool isMainThread();

// Runs `work` on a later turn of the default main context, from any thread. Never runs it inline, even on the
// main thread. Whatever `work` holds is released on the main thread too.
void invokeOnMainContext(std::function<void()> work, int priority = 0);

// The same for any context: `work` runs (and is released) on the thread that iterates `context`. Everything the
// caller did before handing the work over happens before it, as ThreadSanitizer sees it too.
void invokeOnContext(GMainContext *context, std::function<void()> work, int priority = 0);

} // namespace quorvel
