#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "Support/RunningProgram.h"

namespace quorvel::test {

// How often `text` occurs in `log`.
inline size_t occurrences(const std::string &log, const std::string &text)
{
    size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// The middle of the pixels of one colour within `area` of the screen, if there are some.
inline std::optional<std::pair<int, int>> middleOfColour(RunningProgram &program, const RunningProgram::Frame &area,
                                                         uint32_t colour)
{
    const auto pixels = program.pixels(area);
    int left = area.width, right = -1, top = area.height, bottom = -1;
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            if ((pixels[static_cast<size_t>(y * area.width + x)] & 0xFFFFFF) == colour) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return std::nullopt;
    }
    return std::pair{area.x + (left + right) / 2, area.y + (top + bottom) / 2};
}

} // namespace quorvel::test
