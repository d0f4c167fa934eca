#include "Preview/InspectorServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/GLibPtr.h"
#include "Platform/Log.h"
#include "Platform/Logger.h"
#include "Platform/Paths.h"
#include "Platform/ScopeExit.h"
#include "Platform/SignalHandler.h"
#include "Preview/WebDebuggingController.h"

namespace quorvel {

// Here rather than beside the debugger: the program logs the server's state at start, before it loads the web
// engine. Never destroyed: the relay's thread logs through them for the life of the program, also while exit
// destroys the statics.
const Logger &webDebuggingLogger()
{
    static const Logger *logger = new Logger(AppLogging::regular("Viewers"));
    return *logger;
}

const Logger &webDebuggingErrorLogger()
{
    static const Logger *logger = new Logger(AppLogging::errors("Viewers"));
    return *logger;
}

} // namespace quorvel

namespace quorvel::InspectorServer {

namespace {

constexpr const char *variable = "WEBKIT_INSPECTOR_HTTP_SERVER";
std::optional<uint16_t> serverPort;
bool variableIsSet = false;
bool serverIsRequested = false;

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

// A listening TCP socket of WebKit's on 127.0.0.1.
struct Listener
{
    int fd = -1;
    uint16_t port = 0;
};

// The TCP sockets of this process bound to 127.0.0.1: those that listen, and the ports of those that are connected.
struct LoopbackSockets
{
    std::vector<Listener> listening;
    std::set<uint16_t> connectedPorts;
};

LoopbackSockets loopbackSockets()
{
    LoopbackSockets found;
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder) {
        return found;
    }
    ScopeExit closeFolder([folder] { ::closedir(folder); });
    while (const dirent *entry = ::readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) {
            continue;
        }
        struct stat status;
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (::fstat(int(fd), &status) != 0 || !S_ISSOCK(status.st_mode) ||
            ::getsockname(int(fd), reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            address.sin_family != AF_INET || address.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
            continue;
        }
        int type = 0;
        int listening = 0;
        socklen_t size = sizeof(type);
        if (::getsockopt(int(fd), SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
            continue;
        }
        size = sizeof(listening);
        if (::getsockopt(int(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
            found.listening.push_back({int(fd), ntohs(address.sin_port)});
        } else {
            found.connectedPorts.insert(ntohs(address.sin_port));
        }
    }
    return found;
}

// The user of the socket at the other end of the loopback TCP connection `fd`, from the kernel's socket table:
// that socket's own address is this one's peer address, and the other way round.
std::optional<uid_t> peerUser(int fd)
{
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 || local.sin_family != AF_INET) {
        return std::nullopt;
    }
    length = sizeof(remote);
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &length) != 0 || remote.sin_family != AF_INET) {
        return std::nullopt;
    }
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        return std::nullopt;
    }
    ScopeExit closeDiag([diag] { ::close(diag); });
    const timeval wait{1, 0};
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};

    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = remote.sin_port;
    request.body.id.idiag_dport = local.sin_port;
    request.body.id.idiag_src[0] = remote.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag, &request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) !=
        ssize_t(sizeof(request))) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    const ssize_t received = ::recv(diag, buffer, sizeof(buffer), 0);
    constexpr size_t headerLength = (sizeof(nlmsghdr) + NLMSG_ALIGNTO - 1) & ~size_t(NLMSG_ALIGNTO - 1);
    for (size_t offset = 0; received > 0 && offset + sizeof(nlmsghdr) <= size_t(received);) {
        nlmsghdr header;
        std::memcpy(&header, buffer + offset, sizeof(header));
        if (header.nlmsg_len < sizeof(header) || offset + header.nlmsg_len > size_t(received)) {
            break;
        }
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && header.nlmsg_len >= headerLength + sizeof(inet_diag_msg)) {
            inet_diag_msg answer;
            std::memcpy(&answer, buffer + offset + headerLength, sizeof(answer));
            if (answer.id.idiag_sport == remote.sin_port && answer.id.idiag_dport == local.sin_port &&
                answer.id.idiag_src[0] == remote.sin_addr.s_addr && answer.id.idiag_dst[0] == local.sin_addr.s_addr) {
                return answer.idiag_uid;
            }
        }
        offset += (header.nlmsg_len + NLMSG_ALIGNTO - 1) & ~(NLMSG_ALIGNTO - 1);
    }
    return std::nullopt;
}

// Where a port of the relay forwards the connections it admits.
struct Route
{
    uint16_t port = 0;
    std::string path;
};

GSocketConnection *connectToUnixSocket(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    const GObjectPtr<GSocket> socket(g_socket_new_from_fd(fd, nullptr));
    if (!socket) {
        ::close(fd);
        return nullptr;
    }
    return g_socket_connection_factory_create_connection(socket.get());
}

gboolean relayIncoming(GSocketService *, GSocketConnection *connection, GObject *, const Route &route)
{
    const auto user = peerUser(g_socket_get_fd(g_socket_connection_get_socket(connection)));
    if (!user || *user != ::geteuid()) {
        webDebuggingErrorLogger().log(LogType::Error, "webDebuggingConnectionRefused port=%ld user=%ld",
                                      long(route.port), user ? long(*user) : -1L);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    const GObjectPtr<GSocketConnection> server(connectToUnixSocket(route.path));
    if (!server) {
        webDebuggingErrorLogger().log(LogType::Error, "webDebuggingRelayFailed port=%ld error=%{public}s",
                                      long(route.port), std::strerror(errno));
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }
    // Both streams are held until either side closes; then both close.
    g_io_stream_splice_async(
        G_IO_STREAM(connection), G_IO_STREAM(server.get()),
        GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2), G_PRIORITY_DEFAULT,
        nullptr, +[](GObject *, GAsyncResult *result, gpointer) { g_io_stream_splice_finish(result, nullptr); },
        nullptr);
    return TRUE;
}

// The relay's thread, with a main context of its own: it forwards while the main thread is busy, for the life of
// the program.
void runRelay(std::vector<std::pair<int, Route>> ports)
{
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Held by this thread, which runs for the life of the program.
    std::vector<GObjectPtr<GSocketService>> services;
    for (auto &[fd, route] : ports) {
        const GObjectPtr<GSocket> socket(g_socket_new_from_fd(fd, nullptr));
        GSocketService *service = services.emplace_back(g_socket_service_new()).get();
        if (!socket || !g_socket_listener_add_socket(G_SOCKET_LISTENER(service), socket.get(), nullptr, nullptr)) {
            webDebuggingErrorLogger().log(LogType::Error, "webDebuggingRelayFailed port=%ld error=%{public}s",
                                          long(route.port), "the port cannot be listened on");
        }
        SignalHandler::connectForEmitterLifetime<gboolean(GSocketService *, GSocketConnection *, GObject *)>(
            service, "incoming",
            [relayed = route](GSocketService *incoming, GSocketConnection *connection, GObject *source) {
                return relayIncoming(incoming, connection, source, relayed);
            });
        g_socket_service_start(service);
    }
    GMainLoop *loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
}

// The private folder of the Unix sockets; a socket's path must fit its address.
std::optional<std::filesystem::path> socketFolder()
{
    for (const auto &parent : {Paths::privateTemporaryDirectory(), std::filesystem::path("/tmp")}) {
        std::string pattern = (parent / "quorvel-inspector-XXXXXX").string();
        if (pattern.size() + 16 > sizeof(sockaddr_un::sun_path)) {
            continue;
        }
        if (::mkdtemp(pattern.data())) {
            return std::filesystem::path(pattern);
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> createdFolder;

void removeSocketFolder()
{
    if (createdFolder) {
        std::error_code error;
        std::filesystem::remove_all(*createdFolder, error);
    }
}

// Puts a Unix socket listening at `path` in the place of `fd`; the TCP socket that was there is kept at the
// descriptor returned.
std::optional<int> replaceListener(int fd, const std::filesystem::path &path)
{
    const int replacement = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
    if (replacement < 0 || ::bind(replacement, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(replacement, SOMAXCONN) != 0) {
        if (replacement >= 0) {
            ::close(replacement);
        }
        return std::nullopt;
    }
    const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (kept < 0 || ::dup3(replacement, fd, O_CLOEXEC) < 0) {
        ::close(replacement);
        if (kept >= 0) {
            ::close(kept);
        }
        return std::nullopt;
    }
    ::close(replacement);
    return kept;
}

// Puts in the place of `fd` a socket on which nothing ever arrives, so that the server there is reached by nobody
// and its own watch never fires: one end of a pair whose other end stays open, unwritten, for the program's life.
void silence(int fd)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        ::dup3(pair[0], fd, O_CLOEXEC);
        ::close(pair[0]);
    } else {
        ::shutdown(fd, SHUT_RDWR);
    }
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
    serverIsRequested = true;
}

void reportState()
{
    if (serverPort) {
        webDebuggingLogger().log(LogType::Default, "webDebuggingServer enabled=true port=%ld", long(*serverPort));
    } else {
        webDebuggingLogger().log(LogType::Default, "webDebuggingServer enabled=false");
    }
}

void serverDidStart()
{
    if (!serverIsRequested) {
        return;
    }
    serverIsRequested = false;
    const auto sockets = loopbackSockets();
    // WebKit's two servers: the HTTP server on the chosen port, and the inspector server behind it.
    std::string problem;
    const bool hasHTTPServer = std::any_of(sockets.listening.begin(), sockets.listening.end(),
                                           [](const Listener &listener) { return listener.port == serverPort; });
    if (!hasHTTPServer || sockets.listening.size() != 2) {
        problem = "WebKit's servers are not as expected";
    }
    for (const auto &listener : sockets.listening) {
        if (sockets.connectedPorts.contains(listener.port)) {
            problem = "a server accepted a connection before it was taken over";
        }
    }
    const auto folder = problem.empty() ? socketFolder() : std::nullopt;
    if (problem.empty() && !folder) {
        problem = "no private folder for the servers' sockets";
    }
    if (folder) {
        createdFolder = folder;
        std::atexit(removeSocketFolder);
    }

    std::vector<std::pair<int, Route>> ports;
    for (const auto &listener : sockets.listening) {
        if (!problem.empty()) {
            break;
        }
        const std::string path = (*folder / std::to_string(listener.port)).string();
        if (const auto kept = replaceListener(listener.fd, path)) {
            ports.push_back({*kept, Route{listener.port, path}});
        } else {
            problem = std::string("a server's socket cannot be replaced: ") + std::strerror(errno);
        }
    }
    if (!problem.empty()) {
        for (const auto &[fd, route] : ports) {
            ::close(fd);
        }
        for (const auto &listener : sockets.listening) {
            silence(listener.fd);
        }
        serverPort.reset();
        webDebuggingErrorLogger().log(LogType::Error, "webDebuggingServerFailed error=%{public}s", problem.c_str());
        return;
    }
    std::thread(runRelay, std::move(ports)).detach();
    webDebuggingLogger().log(LogType::Default, "webDebuggingServerSecured listeners=%ld",
                             long(sockets.listening.size()));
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
