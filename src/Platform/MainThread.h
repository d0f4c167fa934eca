#pragma once

#include <functional>

namespace quorvel {

// True on the process's main thread, the thread that runs the GLib main loop and owns every document, window
// and viewer.
bool isMainThread();

// Runs `work` on a later turn of the default main context, from any thread. Never runs it inline, even on the
// main thread. Whatever `work` holds is released on the main thread too.
void invokeOnMainContext(std::function<void()> work, int priority = 0);

} // namespace quorvel
