#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::platform {

// The Open panel: files, several at once. GTK's file chooser cannot pick files and folders in one dialog, so a
// folder is chosen through the same panel in folder mode ("Open Folder…").
namespace OpenPanel {

enum class Mode
{
    Files,
    Folders,
};

struct Options
{
    Options(Mode mode = Mode::Files, bool allowsMultipleSelection = true, std::string title = "Open",
            std::optional<std::filesystem::path> directory = std::nullopt)
        : mode(mode)
        , allowsMultipleSelection(allowsMultipleSelection)
        , title(std::move(title))
        , directory(std::move(directory))
    {}

    Mode mode;
    bool allowsMultipleSelection;
    std::string title;
    std::optional<std::filesystem::path> directory; // where the panel starts; absent: its own choice
};

// The chosen items in the panel's order; absent when the user cancelled.
using Completion = std::function<void(const std::optional<std::vector<std::filesystem::path>> &)>;
using Responder = std::function<std::optional<std::vector<std::filesystem::path>>(const Options &)>;

// Shows the panel modeless to the front window and returns at once; the completion runs on a later turn of the
// main loop. Without a user interface it completes as cancelled.
void begin(const Options &options, Completion completion);

// The user interface installs the real panel.
void setPresenter(std::function<void(const Options &, Completion)> presenter);
// Tests answer the panel instead of a user.
void setResponderForTesting(Responder responder);

} // namespace OpenPanel

} // namespace quorvel::platform
