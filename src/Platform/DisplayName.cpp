/*
 * Turns paths and raw text into UTF-8 for display through GLib, whose allocated results adopted()
 * copies into a std::string and frees.
 */
#include "Platform/DisplayName.h"

#include <cstdlib>

#include <glib.h>

#include "Platform/GLibPtr.h"

namespace quorvel::DisplayName {

namespace {

std::string adopted(gchar *text)
{
    const GCharPtr owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

} // namespace

std::string of(const std::filesystem::path &path)
{
    if (path.empty()) {
        return {};
    }
    // "a/b/" names "b", as the file browser shows it.
    const auto &native = path.native();
    // The parent of "/" is "/" itself, so without this test the recursion below would never end.
    const bool onlySlashes = native.find_first_not_of('/') == std::string::npos;
    if (!onlySlashes && !path.has_filename()) {
        return of(path.parent_path());
    }
    return adopted(g_filename_display_basename(native.c_str()));
}

std::string ofPath(const std::filesystem::path &path)
{
    return adopted(g_filename_display_name(path.c_str()));
}

std::string folderOf(const std::filesystem::path &path)
{
    const std::filesystem::path folder = path.lexically_normal().parent_path();
    const char *home = std::getenv("HOME");
    if (home && *home == '/') {
        const std::filesystem::path homeFolder = std::filesystem::path(home).lexically_normal();
        const auto rest = folder.lexically_relative(homeFolder);
        // Outside the home folder the relative path starts with ".."; with HOME=/home/ann,
        // "/home/ann/docs/a.txt" leaves "docs" and shows "~/docs", while "/home/ann/a.txt" leaves
        // "." and shows "~".
        if (!rest.empty() && *rest.begin() != "..") {
            return rest == "." ? std::string("~") : "~/" + ofPath(rest);
        }
    }
    return ofPath(folder);
}

std::string valid(std::string_view text)
{
    // The size is passed along because a string_view need not end in NUL.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    return adopted(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

} // namespace quorvel::DisplayName
