/*
 * Converts between paths and file URLs through GLib, turning its null result into an absent value.
 */
#include "Platform/FileURL.h"

#include <glib.h>

#include "Platform/GLibPtr.h"

namespace quorvel::FileURL {

std::optional<std::string> fromPath(const std::filesystem::path &path)
{
    const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) {
        return std::nullopt;
    }
    return std::string(uri.get());
}

std::optional<std::filesystem::path> toPath(const std::string &url)
{
    const GCharPtr filename(g_filename_from_uri(url.c_str(), nullptr, nullptr));
    if (!filename) {
        return std::nullopt;
    }
    return std::filesystem::path(filename.get());
}

} // namespace quorvel::FileURL
