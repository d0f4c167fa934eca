#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Color.h"

namespace quorvel {

// The line-number gutter of a source text viewer as the script debugger uses it: its saved bookmarks are the
// breakpoints, and it shows temporary arrows (where a script is paused or failed). The text viewer implements it;
// the debugger's tests use a fake. Main thread only.
class BreakpointGutter
{
public:
    struct Breakpoint
    {
        std::string id;
        int64_t line = 0; // 1-based

        bool operator==(const Breakpoint &) const = default;
    };

    virtual ~BreakpointGutter() = default;

    // The viewer shows a gutter.
    virtual bool hasGutter() const = 0;
    // The saved bookmarks, by ascending line.
    virtual std::vector<Breakpoint> breakpoints() const = 0;
    // Makes the saved bookmarks exactly these lines (lines past the end of the text are skipped).
    virtual void restoreBreakpoints(const std::vector<int64_t> &lines) = 0;
    virtual void setBreakpointLook(const std::string &id, std::optional<Color> fill, std::optional<Color> frame) = 0;
    // Places, moves or removes (no line) a temporary arrow; answers its identifier, none once removed.
    virtual std::optional<std::string> setArrow(const std::optional<std::string> &id, std::optional<int64_t> line,
                                                std::optional<Color> fill, std::optional<Color> numberColor) = 0;
    // Scrolls the line into view; false when there is no such line or no gutter.
    virtual bool revealBreakpointLine(int64_t line) = 0;
    // `changed`: a breakpoint was added, removed or moved by an edit; `edited`: the text was edited. Empty
    // functions stop the reports.
    virtual void observeBreakpoints(std::function<void()> changed, std::function<void()> edited) = 0;
};

} // namespace quorvel
