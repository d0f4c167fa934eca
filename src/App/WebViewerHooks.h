#pragma once

#include "Documents/DocumentWindowController.h"

namespace quorvel {

// The web viewers of document windows on the WebKitGTK engine: live previews of HTML and JavaScript documents and
// editor pages. The program reaches them through its web viewer module (App/WebViewerModule.h); tests link them
// directly.

// Installs the engine and returns the hooks that make the viewers. Called once, after GTK is initialised.
DocumentWindowController::WebViewerHooks makeWebViewerHooks();
// Installs the engine and gives document windows these hooks.
void installWebViewerHooks();

} // namespace quorvel
