#pragma once

#include <filesystem>
#include <vector>

namespace quorvel::platform::Workspace {

// Shows the files selected in the desktop's file manager (the freedesktop FileManager1 interface on the session
// bus); when no file manager answers, opens the folder of the first one with its default application. Returns
// at once; a failure of both is logged.
void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path> &urls);

} // namespace quorvel::platform::Workspace
