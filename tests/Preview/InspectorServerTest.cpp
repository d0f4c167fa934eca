// The take-over of WebKit's inspector servers, with two listening sockets of the test's own in their place: once
// taken over, a port admits the user's connections and forwards them to the server's socket, and closes another
// user's unread; servers that are not as expected are shut, and the debugger stays off.

#include "Preview/InspectorServer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Logger.h"
#include "Support/TemporaryFolder.h"

namespace quorvel {
namespace {

// A socket listening on 127.0.0.1:`port` (0: any free port), as WebKit's servers make theirs.
int listenOnLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0) {
        return -1;
    }
    return fd;
}

// A connection to 127.0.0.1:`port`, or -1 with errno.
int connectToLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The next connection to the (non-blocking) listening socket `fd`, waiting for it.
int acceptWaiting(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 30000) != 1) {
        return -1;
    }
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string readSome(int fd)
{
    char buffer[256];
    const ssize_t count = ::read(fd, buffer, sizeof(buffer));
    return count > 0 ? std::string(buffer, size_t(count)) : "";
}

// What another user reads from a connection to `port`: the bytes, or "refused" when it cannot connect. Run in a
// child process that takes that user's identity.
std::optional<std::string> readAsUser(uid_t user, gid_t group, uint16_t port)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::string seen = "refused";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(group, group, group) == 0 &&
            ::setresuid(user, user, user) == 0) {
            if (const int fd = connectToLoopback(port); fd >= 0) {
                seen = "read:";
                char buffer[256];
                for (ssize_t count; (count = ::read(fd, buffer, sizeof(buffer))) > 0;) {
                    seen.append(buffer, size_t(count));
                }
            }
        } else {
            seen = "no identity";
        }
        [[maybe_unused]] const auto written = ::write(channel[1], seen.data(), seen.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string seen;
    char buffer[256];
    for (ssize_t count; (count = ::read(channel[0], buffer, sizeof(buffer))) > 0;) {
        seen.append(buffer, size_t(count));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return seen;
}

TEST(InspectorServer, ATakenOverPortForwardsTheUsersConnectionsAndClosesAnotherUsersUnread)
{
    test::IsolatedEnvironment environment;
    LogCapture log;
    InspectorServer::prepare(true);
    const auto port = InspectorServer::port();
    ASSERT_TRUE(port);
    const int httpServer = listenOnLoopback(*port);
    const int inspectorServer = listenOnLoopback(0);
    ASSERT_GE(httpServer, 0);
    ASSERT_GE(inspectorServer, 0);

    InspectorServer::serverDidStart();
    ASSERT_TRUE(log.contains("webDebuggingServerSecured listeners=2"));
    EXPECT_EQ(InspectorServer::port(), port);

    // The server now accepts on a Unix socket in a folder of the user's that nobody else may enter.
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(httpServer, reinterpret_cast<sockaddr *>(&address), &length), 0);
    ASSERT_EQ(address.sun_family, AF_UNIX);
    const std::string folder = std::filesystem::path(address.sun_path).parent_path();
    struct stat status;
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Another user's connection is closed before anything is read from it or forwarded.
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        EXPECT_EQ(readAsUser(nobody->pw_uid, nobody->pw_gid, *port), "read:");
        EXPECT_TRUE(log.contains("webDebuggingConnectionRefused port=" + std::to_string(*port) +
                                 " user=" + std::to_string(nobody->pw_uid)));
    }

    // The user's connection reaches the server, both ways; it is the first the server sees.
    const int client = connectToLoopback(*port);
    ASSERT_GE(client, 0) << std::strerror(errno);
    ASSERT_EQ(::write(client, "GET / HTTP/1.1\r\n", 16), 16);
    const int accepted = acceptWaiting(httpServer);
    ASSERT_GE(accepted, 0) << std::strerror(errno);
    EXPECT_EQ(readSome(accepted), "GET / HTTP/1.1\r\n");
    ASSERT_EQ(::write(accepted, "HTTP/1.1 200 OK\r\n", 17), 17);
    EXPECT_EQ(readSome(client), "HTTP/1.1 200 OK\r\n");
    ::close(accepted);
    EXPECT_EQ(readSome(client), "") << "the server's close reaches the user";
    ::close(client);
    EXPECT_FALSE(log.contains("webDebuggingConnectionRefused port=" + std::to_string(*port) +
                              " user=" + std::to_string(::geteuid())));
}

TEST(InspectorServer, ServersOtherThanExpectedAreShutAndTheDebuggerStaysOff)
{
    test::IsolatedEnvironment environment;
    LogCapture log;
    InspectorServer::prepare(true);
    const auto port = InspectorServer::port();
    ASSERT_TRUE(port);
    // Only one server where two were expected.
    const int httpServer = listenOnLoopback(*port);
    ASSERT_GE(httpServer, 0);

    InspectorServer::serverDidStart();
    EXPECT_TRUE(log.contains("webDebuggingServerFailed error="));
    EXPECT_FALSE(log.contains("webDebuggingServerSecured"));
    EXPECT_FALSE(InspectorServer::port());
    EXPECT_EQ(connectToLoopback(*port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
}

} // namespace
} // namespace quorvel
