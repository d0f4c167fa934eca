#include "App/WebViewerHooks.h"

// The entry point of the web viewer module (App/WebViewerModule.h), looked up by name when the program loads it.
// The module's references to the rest of the program resolve to the program's own copies.
extern "C" __attribute__((visibility("default"))) void
quorvelWebViewerHooks(quorvel::DocumentWindowController::WebViewerHooks *hooks)
{
    *hooks = quorvel::makeWebViewerHooks();
}
