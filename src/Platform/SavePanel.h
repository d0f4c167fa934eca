#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::platform {

// The Save panel: a new name and folder for a document (Save As, Rename), or only a folder (Move To). GTK's file
// chooser asks itself before it names an existing file.
namespace SavePanel {

struct Options
{
    std::string title = "Save";
    std::string acceptLabel = "Save";
    // The folder the panel opens in; absent: the user's documents folder, else the home folder.
    std::optional<std::filesystem::path> directory;
    // The proposed file name (ignored when choosing a folder).
    std::string nameFieldValue;
    bool choosesFolder = false;
};

// The chosen file (or folder); absent when the user cancelled.
using Completion = std::function<void(const std::optional<std::filesystem::path> &)>;
using Responder = std::function<std::optional<std::filesystem::path>(const Options &)>;

// Shows the panel modal to the front window and returns at once; the completion runs on a later turn of the
// main loop. Without a user interface it completes as cancelled.
void begin(const Options &options, Completion completion);

// Closes every Save panel that is shown, each answering "cancelled" (nothing is written, renamed or moved).
void cancelAll();

void setPresenter(std::function<void(const Options &, Completion)> presenter);
// How the user interface closes its shown panels for cancelAll().
void setCanceller(std::function<void()> canceller);
// Tests answer the panel instead of a user.
void setResponderForTesting(Responder responder);

} // namespace SavePanel

} // namespace quorvel::platform
