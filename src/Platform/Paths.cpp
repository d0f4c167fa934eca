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
            const int error = errno;
            throw Error("QuorvelApp.File", error,
                        "Couldn’t create the folder “" + DisplayName::of(partial) + "”: " + std::strerror(error));
        }
    }
}

} // namespace quorvel::Paths
