#pragma once

#include <memory>

namespace quorvel {

class WindowTextViewer;

// The colouring text viewer as a document window's own text viewer: the program's maker of them (App/Wiring.h).
std::shared_ptr<WindowTextViewer> makeColoringWindowTextViewer();
// Gives every document window the colouring text viewer (the program's wiring, and tests and benchmarks that build
// windows without it).
void installTextViewerHooks();

} // namespace quorvel
