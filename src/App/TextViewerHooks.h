#pragma once

namespace quorvel {

// Gives every document window the colouring text viewer as its own text viewer.
void installTextViewerHooks();

} // namespace quorvel
