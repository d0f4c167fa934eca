#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel {

namespace platform {
class Window;
}

// Diagnostic traces of how the windows are grouped into tabs, and the short trace ids other events name windows
// and saved identifiers by. Main thread only.
namespace TabTrace {

// "-" for none; else the first 8 characters of the identifier in upper case.
std::string id(const std::optional<std::string> &identifier);
// "-" for none; else the trace id of the document window's identifier ("-" for other windows), "#" and the
// window number.
std::string windowID(const platform::Window *window);
// The trace ids of the first 32 windows joined by blanks, with " …" after them when there are more.
std::string memberIDs(const std::vector<platform::Window *> &windows);
// Logs "tabLayout" with the phase, the key and main windows and the targets, then "tabLayoutMembers" lines for
// the tab groups of `windows` (all windows when absent) and the targets, and for the windows standing alone.
void snapshot(const std::string &phase, const std::optional<std::vector<platform::Window *>> &windows,
              const std::vector<platform::Window *> &targets);

inline void snapshot(const std::string &phase, const std::vector<platform::Window *> &targets = {})
{
    snapshot(phase, std::nullopt, targets);
}

// Logs "tabWindowRevealed" for a window that was just made opaque.
void reveal(const platform::Window &window, const std::string &reason, double previousAlpha);

} // namespace TabTrace

} // namespace quorvel
