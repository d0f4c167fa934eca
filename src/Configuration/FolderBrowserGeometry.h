#pragma once

#include <algorithm>

namespace quorvel::FolderBrowserGeometry {

// The width of a folder-browser panel that has none of its own.
inline constexpr double defaultWidth = 220;

// The width a panel takes beside a content area `available` points wide: the preferred width kept between 100
// and 600 points, and never more than the available width less 120 (nor below 0).
inline double visibleWidth(double preferred, double available)
{
    return std::min({std::max(preferred, 100.0), 600.0, std::max(available - 120, 0.0)});
}

} // namespace quorvel::FolderBrowserGeometry
