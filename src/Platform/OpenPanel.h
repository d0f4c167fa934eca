#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// The Open panel: files, several at once. GTK's file chooser cannot pick files and folders in one dialog, so a
// folder is chosen through the same panel in folder mode ("Open Folder…").
class OpenPanel
{
public:
    enum class Mode
    {
        Files,
        Folders,
    };

    struct Options
    {
        Mode mode = Mode::Files;
        bool allowsMultipleSelection = true;
        std::string title = "Open";
    };

    // The chosen items in the panel's order; absent when the user cancelled.
    using Completion = std::function<void(const std::optional<std::vector<std::filesystem::path>> &)>;

    // Shows the panel modeless to the front window and returns at once; the completion runs on the main thread.
    static void begin(const Options &options, Completion completion);

    // Tests answer the panel instead of a user: while set, begin() calls it and completes with its answer on a
    // later turn of the main loop.
    using Responder = std::function<std::optional<std::vector<std::filesystem::path>>(const Options &)>;
    static void setResponderForTesting(Responder responder);
};

} // namespace quorvel::platform
