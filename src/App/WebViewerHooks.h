#pragma once

namespace quorvel {

// Installs the WebKitGTK engine of the web viewers and gives document windows their web viewers: live previews of
// HTML and JavaScript documents and editor pages. Called once, after GTK is initialised.
void installWebViewerHooks();
// Readies the environment the web engine reads. Called at the start of main, before any thread runs.
void prepareWebViewerEnvironment();

} // namespace quorvel
