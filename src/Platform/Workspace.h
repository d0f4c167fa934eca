#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::Workspace {

// Hands a URL to the application the user chose for it (an http or https link goes to the default browser),
// through GIO. Answers whether the hand-over worked; the caller decides which URLs it may hand over.
bool open(const std::string &url);

// Replaces the hand-over for as long as it lives (tests). Main thread only; one at a time.
class ScopedLauncher
{
public:
    explicit ScopedLauncher(std::function<bool(const std::string &url)> launcher);
    ~ScopedLauncher();
    ScopedLauncher(const ScopedLauncher &) = delete;
    ScopedLauncher &operator=(const ScopedLauncher &) = delete;

private:
    std::function<bool(const std::string &)> m_previous;
};

// What a file-manager request ended with: absent when it was carried out, else the reason (a D-Bus error name
// such as "org.freedesktop.DBus.Error.ServiceUnknown", or GIO's message).
using FileManagerCompletion = std::function<void(const std::optional<std::string> &failure)>;

// Shows the files selected in the desktop's file manager (the freedesktop FileManager1 interface on the session
// bus); when no file manager answers, opens the folder of the first one with the application the user chose for
// folders. Returns at once; a failure of both is logged, and the completion (main thread) hears of it.
void activateFileViewerSelectingURLs(const std::vector<std::filesystem::path> &urls,
                                     FileManagerCompletion completion = nullptr);

// Asks the desktop's file manager, through the freedesktop FileManager1 interface on the session bus, to carry
// out `method` ("ShowItems", "ShowFolders" or "ShowItemProperties") for the items. Returns at once; the
// completion runs on the main thread.
void callFileManager(const std::string &method, const std::vector<std::filesystem::path> &urls,
                     FileManagerCompletion completion);
// Opens a folder in the application the user chose for folders, else asks the file manager to show it.
void openFolder(const std::filesystem::path &folder, FileManagerCompletion completion);

// What the user is told when no file manager showed `item`: where to look for it themselves.
std::string fileManagerFailureText(const std::filesystem::path &item);

} // namespace quorvel::platform::Workspace
