#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/BoundedJSON.h"

namespace quorvel {

// Where the sidebar of a split stands and how large it is. Both extents stay current; `isPercentage` says which
// one governs when the split's size changes. The split coordinator knows this record as its `Layout`.
struct SplitViewLayout
{
    enum class Position : uint8_t
    {
        none,   // main pane only
        left,   // sidebar left of the main pane
        right,  // sidebar right of the main pane
        top,    // sidebar above the main pane
        bottom, // sidebar below the main pane
        full,   // sidebar only
    };

    static constexpr std::array<Position, 6> allCases{Position::none, Position::left,   Position::right,
                                                      Position::top,  Position::bottom, Position::full};
    // Exactly the six raw values, compared case-sensitively.
    static std::optional<Position> positionFromRawValue(std::string_view rawValue);
    static std::string_view rawValue(Position position);

    Position position = Position::right;
    double extentAsPixels = 250;    // view points along the split axis
    double extentAsPercentage = 50; // share of the split's available extent
    bool isPercentage = true;

    bool operator==(const SplitViewLayout &) const = default;

    // The layout as a split stores it: absent when an extent is not finite (the layout is refused), otherwise
    // with the points raised to 0 and the percentage limited to 0...100.
    std::optional<SplitViewLayout> clampedForStorage() const;
    // The layout after the user dragged the divider so the sidebar is `extent` long out of `availableExtent`
    // (above 0): both extents are written, nothing is clamped.
    SplitViewLayout withDraggedExtent(double extent, double availableExtent) const;
};

// A split's restoration value: its layout and the fan-out's own restoration value, carried as a JSON string.
struct SplitViewRestoration
{
    SplitViewLayout layout;
    std::string viewers;

    bool operator==(const SplitViewRestoration &) const = default;

    // Compact JSON {"layout":{...},"viewers":"..."}; absent when a number is not finite.
    std::optional<std::string> encode() const;
    // Absent for anything but the complete, well-typed form with finite numbers and a known position: a value
    // with any fault, or over `limits`, is unreadable as a whole.
    static std::optional<SplitViewRestoration> decode(std::string_view text);
    // The fan-out's value inside holds the viewers' own restoration values.
    static constexpr BoundedJSON::Limits limits{.maximumBytes = std::size_t(16) << 20, .maximumDepth = 16};
};

} // namespace quorvel
