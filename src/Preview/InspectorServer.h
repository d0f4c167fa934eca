#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::InspectorServer {

// WebKit's inspector HTTP server, which serves the inspector's front end that the script debugger drives. It
// lets whoever reaches it inspect every web view of the program and run scripts in them, so it runs only when the
// user turned web debugging on (a setting, off by default, read at launch), on a free port of 127.0.0.1 chosen at
// random.
//
// WebKit's own servers (this one and the inspector server behind it) take any connection on 127.0.0.1. So the
// program takes their listening sockets over as soon as WebKit made them: WebKit then accepts only through Unix
// sockets in a folder that no one else may enter, and a relay of ours accepts on the TCP ports, admits a
// connection only when the kernel says that its other end belongs to the user who runs the program, and forwards
// it to the Unix socket. Every other connection is closed before a byte is read from it.

// Chooses the port and sets the environment WebKit reads when it makes its first web view, when `enabled`.
// Called at the start of main, before any thread runs.
void prepare(bool enabled);
// Logs whether the server runs (once the log is set up).
void reportState();
// Takes WebKit's servers over (see above). Called on the main thread right after WebKit made its first object,
// which starts its servers, before the main loop turns again: WebKit accepts connections only in the main loop, so
// it has accepted none yet. Should the servers not be what the program expects, nobody may connect, and the
// debugger is off (port() is empty).
void serverDidStart();
// Takes the variable out of the environment again once the first web view exists (WebKit has read it; child
// processes need not see it).
void firstWebViewWasMade();

// The server's port while it runs.
std::optional<uint16_t> port();
void setPortForTesting(std::optional<uint16_t> port);

// The address of the front end of the target `target` ("http://127.0.0.1:PORT/Main.html?ws=…").
std::string frontendURL(uint16_t port, int64_t connection, int64_t target);

} // namespace quorvel::InspectorServer
