#pragma once

#include <chrono>
#include <functional>

#include <glib.h>

namespace quorvel::test {

// Turns the main context (the default one unless another is given) until `done` holds or `limit` has passed;
// answers `done`. Between turns with nothing to do it sleeps a millisecond, so a wait costs no processor. The
// limit is when a test gives up, not how long a step may take: by default long enough for a loaded machine.
bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(30),
               GMainContext *context = nullptr);

// Turns the default main context for `duration`: only where no event marks what the test waits for (a frame or two
// of a widget's own layout). Unlike draining every pending source, this never waits for GTK to finish laying out a
// very large text in idle time.
void spinFor(std::chrono::milliseconds duration);

// Runs whatever the default main context has ready, idle work included, until nothing is left.
void spinUntilIdle();

} // namespace quorvel::test
