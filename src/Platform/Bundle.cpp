/*
 * Supplies the application's identifier and finds its executable and resources. The folder lookups
 * start from the /proc/self/exe link and are worked out anew on each call, while the identifier is
 * one shared variable that is read and replaced under a mutex.
 */
#include "Platform/Bundle.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace quorvel::Bundle {

namespace {

std::mutex s_mutex;
std::optional<std::string> s_identifier = applicationID;

} // namespace

std::optional<std::string> identifier()
{
    std::lock_guard lock(s_mutex);
    return s_identifier;
}

void setIdentifierForTesting(std::optional<std::string> identifier)
{
    std::lock_guard lock(s_mutex);
    s_identifier = std::move(identifier);
}

std::filesystem::path executablePath()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::filesystem::path applicationFolder()
{
    return executablePath().parent_path();
}

std::filesystem::path resourcesFolder()
{
    // A variable set to an empty string counts as unset.
    if (const char *overridden = std::getenv("QUORVEL_RESOURCES"); overridden && *overridden) {
        return overridden;
    }
    std::error_code error;
    auto besideExecutable = applicationFolder() / "resources";
    if (std::filesystem::is_directory(besideExecutable, error)) {
        return besideExecutable;
    }
    // For /opt/q/bin/quorvel this gives /opt/q/share/quorvel.
    return applicationFolder().parent_path() / "share" / "quorvel";
}

} // namespace quorvel::Bundle
