/*
 * Sizes a new window to three quarters of the main screen's visible area, centers it, and moves it
 * diagonally until its top-left corner is clear of those of other visible windows. The result is
 * then clamped to the visible area. Without a main screen the window is left as it was.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "Configuration/WindowPlacement.h"
#include "Platform/Log.h"
#include "Platform/Window.h"

namespace quorvel::AppConfiguration {

namespace {

constexpr double sizeFactor = 0.75;
constexpr double collisionRadius = 16;
constexpr double step = 32;
constexpr int stepLimit = 100;

} // namespace

void placeNewWindow(platform::Window &window)
{
    using platform::Point;
    using platform::Rect;
    auto &system = platform::WindowSystem::shared();
    const auto screen = system.mainScreenVisibleFrame();
    if (!screen) {
        return;
    }
    const Rect visible = *screen;
    window.setFrame({window.frame().x, window.frame().y, visible.width * sizeFactor, visible.height * sizeFactor},
                    false);
    const Rect resized = window.frame();
    // The origin is the bottom-left corner and y grows upward. On a visible area of 1600 by 1000
    // at 0, 0 the window becomes 1200 by 750, with its origin at 200, 125.
    Point origin{visible.minX() + visible.width / 8, visible.maxY() - visible.height / 8 - resized.height};

    std::vector<Point> corners;
    for (platform::Window *other : system.windows()) {
        // The window's own corner must not count as an obstacle.
        if (other != &window && other->isVisible()) {
            corners.push_back({other->frame().minX(), other->frame().maxY()});
        }
    }
    Log::event("newWindowPlacementStarted", [&] {
        std::string existing;
        for (const auto &corner : corners) {
            existing += (existing.empty() ? "" : "; ") + platform::toString(corner);
        }
        return LogFields{{"visibleScreen", platform::toString(visible)},
                         {"windowSize", platform::toString(resized.size())},
                         {"initialOrigin", platform::toString(origin)},
                         {"existingCorners", existing}};
    });

    auto collides = [&] {
        const Point topLeft{origin.x, origin.y + resized.height};
        return std::any_of(corners.begin(), corners.end(), [&](const Point &corner) {
            return std::hypot(corner.x - topLeft.x, corner.y - topLeft.y) <= collisionRadius;
        });
    };
    int collisions = 0;
    // One step moves about 45 units, well past the radius of 16, so it clears the corner just hit
    // but may meet the next. The limit ends the search on a crowded screen.
    while (collisions < stepLimit && collides()) {
        origin.x += step;
        origin.y -= step;
        ++collisions;
    }
    Log::event("newWindowPlacementOffset", [&] {
        return LogFields{{"collisionCount", std::to_string(collisions)},
                         {"originBeforeClamping", platform::toString(origin)}};
    });

    // The inner maximum keeps the upper bound from falling below the lower one when the window is
    // larger than the area; it then sits at the left or bottom edge. In the example, four steps
    // give y = -3, which is raised to 0.
    origin.x = std::min(std::max(origin.x, visible.minX()), std::max(visible.minX(), visible.maxX() - resized.width));
    origin.y = std::min(std::max(origin.y, visible.minY()), std::max(visible.minY(), visible.maxY() - resized.height));
    window.setFrameOrigin(origin);
    Log::event("newWindowPlacementFinished", [&] {
        return LogFields{{"finalFrame", platform::toString(window.frame())}};
    });
}

} // namespace quorvel::AppConfiguration
