#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::FileURL {

// The "file://" URL of an absolute path (any bytes of the name escaped); absent when there is none.
std::optional<std::string> fromPath(const std::filesystem::path &path);

// The path a "file://" URL names; absent for any other text.
std::optional<std::filesystem::path> toPath(const std::string &url);

} // namespace quorvel::FileURL
