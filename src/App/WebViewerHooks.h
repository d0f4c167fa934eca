#pragma once

namespace quorvel {

// Installs the WebKitGTK engine of the web viewers and gives document windows their web viewers: live previews of
// HTML and JavaScript documents and editor pages. Called once, after GTK is initialised.
void installWebViewerHooks();

} // namespace quorvel
