/*
 * Works out the user's base folders from environment variables and creates folders with mode 0700.
 * The four XDG lookups share one rule, with a fallback under the home folder. Of the two creators,
 * one builds a whole chain and passes over what exists, while the other makes a single level and
 * checks the type, owner and mode of a folder already there.
 */
#include "Platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Error.h"
#include "Platform/FileError.h"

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
    // A relative value is ignored like an unset one: with HOME=/home/u, XDG_CACHE_HOME=tmp gives
    // /home/u/.cache.
    if (value && *value == '/') {
        return value;
    }
    return home() / fallback;
}

} // namespace

std::filesystem::path configHome()
{
    return xdg("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path stateHome()
{
    return xdg("XDG_STATE_HOME", ".local/state");
}

std::filesystem::path cacheHome()
{
    return xdg("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path dataHome()
{
    return xdg("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path temporaryDirectory()
{
    const char *value = std::getenv("TMPDIR");
    return value && *value ? std::filesystem::path(value) : std::filesystem::path("/tmp");
}

void createPrivateFolder(const std::filesystem::path &folder)
{
    std::filesystem::path partial;
    // For /a/b the steps are /, /a and /a/b, parents first because mkdir makes one level at a
    // time. Folders already there answer EEXIST and keep the mode they have.
    for (const auto &element : folder) {
        partial /= element;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            throw FileError::fromSystemErrno(errno, "Couldn’t create the folder", partial);
        }
    }
}

std::filesystem::path privateTemporaryDirectory()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");

    struct stat status
    {
    };

    // The mask 077 covers the group and other bits: 0700 passes, while 0750 leaves 050 and falls
    // back to the temporary directory.
    if (runtime && *runtime == '/' && ::lstat(runtime, &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 077) == 0) {
        return runtime;
    }
    return temporaryDirectory();
}

void createOwnedPrivateFolder(const std::filesystem::path &folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0) {
        return;
    }
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    if (error != EEXIST) {
        throw FileError::fromErrno(error, folder, true);
    }

    struct stat status
    {
    };

    if (::lstat(folder.c_str(), &status) != 0) {
        throw FileError::fromErrno(errno, folder, true);
    }
    // The mask 07777 takes in the set-ID and sticky bits too, so 02700 is refused just as 0755 is.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0700) {
        throw FileError::withDescription(FileError::writeNoPermission,
                                         "The folder “" + folder.filename().string() +
                                             "” can’t be used because it isn’t private to you.");
    }
}

} // namespace quorvel::Paths
