#pragma once

#include <optional>
#include <utility>

#include "Platform/Window.h"

namespace quorvel::InspectorRoom {

// The room a split makes for the web inspector docked in its sidebar pane, before the inspector first shows: the
// split view grows to hold a sidebar of the least extent, and the sidebar widens (side by side) or heightens
// (stacked) to it.

constexpr double minimumSidebarWidth = 501;  // side by side; also the split view's least width either way
constexpr double minimumSidebarHeight = 335; // stacked; also the split view's least height either way

struct Geometry
{
    bool vertical = true;        // the panes stand side by side
    bool showsBothViews = true;  // else only one pane shows, and there is no divider to allow for
    double dividerThickness = 0; // while the divider shows
    platform::Rect splitBounds;  // the split view's bounds
    double sidebarExtent = 0;    // the sidebar pane's width (side by side) or height (stacked)
    double availableExtent = 0;  // the split's length along its axis less the divider
};

// How much wider and higher the window must become for the split view to hold the inspector; 0 when it fits.
std::pair<double, double> windowShortfall(const Geometry &geometry);

struct SidebarRoom
{
    double pixels = 0;     // the sidebar's new extent
    double percentage = 0; // the same share of the available extent
};

// The sidebar's new extent, when both panes show and the sidebar is smaller than the least extent.
std::optional<SidebarRoom> sidebarRoom(const Geometry &geometry);

} // namespace quorvel::InspectorRoom
