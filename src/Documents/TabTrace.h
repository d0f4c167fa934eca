#pragma once

#include <string>
#include <vector>

namespace quorvel {

namespace platform {
class Window;
}

// Diagnostic traces of windows and tab groups.
namespace TabTrace {

// "-" for none; else the first 8 characters of the document window's identifier ("-" for other windows),
// "#" and the window number.
std::string windowID(const platform::Window *window);
// Logs "tabLayout" with the phase, the key and main windows, the targets and every tab group.
void snapshot(const std::string &phase, const std::vector<platform::Window *> &targets = {});
// Logs "tabWindowRevealed".
void reveal(const platform::Window &window, const std::string &reason, double previousAlpha);

} // namespace TabTrace

} // namespace quorvel
