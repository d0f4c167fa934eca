#pragma once

// Internals shared by the role files of PreviewFilePermissions.

#include <filesystem>
#include <string>
#include <vector>

#include "Preview/PreviewFilePermissions.h"

namespace quorvel::previewsandbox {

// The components of a path: "/" first when it is absolute, then every non-empty name ("a//b" has two).
std::vector<std::string> pathComponents(const std::filesystem::path &path);
std::filesystem::path pathFromComponents(const std::vector<std::string> &components);

bool startsWith(const std::vector<std::string> &components, const std::vector<std::string> &prefix);

} // namespace quorvel::previewsandbox
