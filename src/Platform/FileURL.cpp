#include "Platform/FileURL.h"

#include <glib.h>

namespace quorvel::FileURL {

std::optional<std::string> fromPath(const std::filesystem::path &path)
{
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) {
        return std::nullopt;
    }
    std::string text(uri);
    g_free(uri);
    return text;
}

std::optional<std::filesystem::path> toPath(const std::string &url)
{
    gchar *filename = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!filename) {
        return std::nullopt;
    }
    std::filesystem::path path(filename);
    g_free(filename);
    return path;
}

} // namespace quorvel::FileURL
