#pragma once

#include "Documents/DocumentWindowController.h"

namespace quorvel {

// The web viewers (previews, editor pages, and the media code behind them) live in a module of their own, so that
// a start with text windows alone does not load WebKitGTK, FFmpeg or libvips. The module is loaded the first time
// a window needs a web viewer and stays for the rest of the run. When it cannot be loaded, an alert names it with
// the system's reason, and the window shows its document without the viewer.

// The module's file name; it sits beside the executable in the build tree and in the library folder of the
// installed prefix.
inline constexpr const char *webViewerModuleFileName = "quorvel-web-viewers.so";

// Readies the environment the web engine reads. Called at the start of main, before any thread runs.
void prepareWebViewerEnvironment();
// The hooks that give document windows web viewers made by the module, loading it on first use. Installed once,
// after GTK is initialised (App/Wiring.h).
DocumentWindowController::WebViewerHooks webViewerModuleHooks();

} // namespace quorvel
