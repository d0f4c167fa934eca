#include "Preview/WebKitPreviewEngine.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

// Kept apart from the engine: the program calls this at start, before it loads the web engine.

namespace quorvel {

void WebKitPreviewEngine::prepareEnvironment()
{
    // WebKit's DMA-BUF renderer needs a GPU render node: without one (a virtual machine, a remote or virtual X
    // display) its pages stay blank, while the older renderer paints them in shared memory. A choice the user
    // made in the environment stands.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().starts_with("renderD") &&
            ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
            return;
        }
    }
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

} // namespace quorvel
