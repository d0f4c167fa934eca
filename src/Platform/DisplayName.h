#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::DisplayName {

// Every file name the user sees goes through here: widgets and JSON take only UTF-8, and a file name is any
// bytes but '/' and NUL.

// The last component of `path` as the user sees it, always valid UTF-8: names in the file-name encoding are
// converted, bytes that do not convert become U+FFFD.
std::string of(const std::filesystem::path &path);
// The whole path as the user sees it, in the same form.
std::string ofPath(const std::filesystem::path &path);
// The folder that holds `path`, in the same form, with the home folder shown as "~".
std::string folderOf(const std::filesystem::path &path);
// `text` itself when it is valid UTF-8, else with every invalid sequence replaced by U+FFFD.
std::string valid(std::string_view text);

} // namespace quorvel::DisplayName
