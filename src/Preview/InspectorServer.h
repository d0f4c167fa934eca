#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::InspectorServer {

// WebKit's inspector HTTP server, which serves the inspector's front end that the script debugger drives. It
// listens on 127.0.0.1 without authentication and lets any local process inspect every web view of the program,
// so it runs only when the user turned web debugging on (a setting, off by default, read at launch), on a free
// port chosen at random.

// Chooses the port and sets the environment WebKit reads when it makes its first web view, when `enabled`.
// Called at the start of main, before any thread runs.
void prepare(bool enabled);
// Logs whether the server runs (once the log is set up).
void reportState();
// Takes the variable out of the environment again once the first web view exists (WebKit has read it; child
// processes need not see it).
void firstWebViewWasMade();

// The server's port while it runs.
std::optional<uint16_t> port();
void setPortForTesting(std::optional<uint16_t> port);

// The address of the front end of the target `target` ("http://127.0.0.1:PORT/Main.html?ws=…").
std::string frontendURL(uint16_t port, int64_t connection, int64_t target);

} // namespace quorvel::InspectorServer
