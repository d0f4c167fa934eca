/*
 * Pure arithmetic on a Geometry: one function sizes the growth of the window, the other that of
 * the sidebar pane.
 */
#include "Viewers/InspectorRoom.h"

#include <algorithm>

namespace quorvel::InspectorRoom {

std::pair<double, double> windowShortfall(const Geometry &geometry)
{
    // Counted only along the split's axis: side by side with a divider of 1, the width needed is
    // 501 + 2 = 503.
    const double allowance = geometry.showsBothViews ? geometry.dividerThickness + 1 : 0;
    const double width = minimumSidebarWidth + (geometry.vertical ? allowance : 0);
    const double height = minimumSidebarHeight + (geometry.vertical ? 0 : allowance);
    return {std::max(0.0, width - geometry.splitBounds.width), std::max(0.0, height - geometry.splitBounds.height)};
}

std::optional<SidebarRoom> sidebarRoom(const Geometry &geometry)
{
    const double minimum = geometry.vertical ? minimumSidebarWidth : minimumSidebarHeight;
    if (!geometry.showsBothViews || minimum <= geometry.sidebarExtent || geometry.availableExtent <= 0) {
        return std::nullopt;
    }
    SidebarRoom room;
    // An available extent of 400 gives 400 pixels and 100 percent; 1002 gives 501 and 50.
    room.pixels = std::min(minimum, geometry.availableExtent);
    room.percentage = room.pixels / geometry.availableExtent * 100;
    return room;
}

} // namespace quorvel::InspectorRoom
