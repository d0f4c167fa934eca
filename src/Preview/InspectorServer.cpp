#include "Preview/InspectorServer.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Log.h"
#include "Platform/Logger.h"
#include "Preview/WebDebuggingController.h"

namespace quorvel {

// Here rather than beside the debugger: the program logs the server's state at start, before it loads the web
// engine.
const Logger &webDebuggingLogger()
{
    static const Logger logger = AppLogging::regular("Viewers");
    return logger;
}

const Logger &webDebuggingErrorLogger()
{
    static const Logger logger = AppLogging::errors("Viewers");
    return logger;
}

} // namespace quorvel

namespace quorvel::InspectorServer {

namespace {

constexpr const char *variable = "WEBKIT_INSPECTOR_HTTP_SERVER";
std::optional<uint16_t> serverPort;
bool variableIsSet = false;

// A port that nothing listens on now: the kernel's choice for a socket bound to port 0.
std::optional<uint16_t> freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    std::optional<uint16_t> result;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        result = ntohs(address.sin_port);
    }
    ::close(fd);
    return result;
}

} // namespace

void prepare(bool enabled)
{
    // Never inherited from whoever started the program: only the user's setting turns the server on.
    ::unsetenv(variable);
    if (!enabled) {
        return;
    }
    serverPort = freeLoopbackPort();
    if (!serverPort) {
        webDebuggingErrorLogger().log(LogType::Error, "webDebuggingServerFailed error=%{public}s",
                                      "no free port on 127.0.0.1");
        return;
    }
    const std::string value = "127.0.0.1:" + std::to_string(*serverPort);
    ::setenv(variable, value.c_str(), 1);
    variableIsSet = true;
}

void reportState()
{
    if (serverPort) {
        webDebuggingLogger().log(LogType::Default, "webDebuggingServer enabled=true port=%ld", long(*serverPort));
    } else {
        webDebuggingLogger().log(LogType::Default, "webDebuggingServer enabled=false");
    }
}

void firstWebViewWasMade()
{
    if (variableIsSet) {
        variableIsSet = false;
        ::unsetenv(variable);
    }
}

std::optional<uint16_t> port()
{
    return serverPort;
}

void setPortForTesting(std::optional<uint16_t> port)
{
    serverPort = port;
}

std::string frontendURL(uint16_t port, int64_t connection, int64_t target)
{
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return "http://" + host + "/Main.html?ws=" + host + "/socket/" + std::to_string(connection) + "/" +
           std::to_string(target) + "/WebPage";
}

} // namespace quorvel::InspectorServer
