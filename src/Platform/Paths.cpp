#include "Platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/DisplayName.h"
#include "Platform/Error.h"

namespace quorvel::Paths {

namespace {

std::filesystem::path home()
{
    const char *value = std::getenv("HOME");
    return value && *value ? std::filesystem::path(value) : std::filesystem::path("/");
}

std::filesystem::path xdg(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    if (value && *value == '/') {
        return value;
    }
    return home() / fallback;
}

[[noreturn]] void fail(const std::string &what, const std::filesystem::path &path, int error)
{
    throw Error("QuorvelApp.File", error, what + " “" + DisplayName::of(path) + "”: " + std::strerror(error));
}

} // namespace

std::filesystem::path configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path stateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }

std::filesystem::path cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path temporaryDirectory()
{
    const char *value = std::getenv("TMPDIR");
    return value && *value ? std::filesystem::path(value) : std::filesystem::path("/tmp");
}

void createPrivateFolder(const std::filesystem::path &folder)
{
    std::filesystem::path partial;
    for (const auto &element : folder) {
        partial /= element;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            fail("Couldn’t create the folder", partial, errno);
        }
    }
}

void writeFileAtomically(const std::filesystem::path &path, std::string_view bytes, unsigned mode,
                         Durability durability)
{
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    }
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        fail("Couldn’t save", path, errno);
    }
    auto cleanup = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail("Couldn’t save", path, error);
    };
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            cleanup(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || (durability == Durability::synced && ::fsync(fd) != 0)) {
        cleanup(errno);
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail("Couldn’t save", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail("Couldn’t save", path, error);
    }
}

} // namespace quorvel::Paths
