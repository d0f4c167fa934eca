#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Color.h"

namespace quorvel {

// One marked line of the text viewer: a saved bookmark (the user's, also a script breakpoint) or a temporary arrow
// that another component places. Every construction gets a new random identifier.
struct Bookmark
{
    Bookmark(int64_t line, bool isSaved, std::optional<Color> arrowFill = {}, std::optional<Color> arrowFrame = {},
             std::optional<Color> markFill = {}, std::optional<Color> markFrame = {},
             std::optional<Color> numberColor = {}, std::optional<Color> backgroundFill = {});

    std::string id; // a UUID in its canonical text form
    int64_t line;   // 1-based
    bool isSaved;
    std::optional<Color> arrowFill;
    std::optional<Color> arrowFrame;
    std::optional<Color> markFill;
    std::optional<Color> markFrame;
    std::optional<Color> numberColor;
    std::optional<Color> backgroundFill;

    bool operator==(const Bookmark &) const = default;
};

} // namespace quorvel
