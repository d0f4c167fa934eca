#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "Platform/PrintOperation.h"

namespace quorvel::platform {

// Prints a text print operation with GTK: the whole text in one Pango layout as wide as the page, cut into pages
// between lines, on the page setup and with the print settings the user last chose. Shows the print dialog, or
// with `pdf` writes that PDF file without one. Main thread only.
void runTextPrintJob(const PrintOperation &operation, const std::optional<std::filesystem::path> &pdf,
                     PrintOperation::Completion completion);

// The page setup dialog; what the user chooses is where every later text print job starts.
void runPageSetupDialog(std::function<void()> completion);

} // namespace quorvel::platform
