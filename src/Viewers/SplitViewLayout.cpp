/*
 * Turns a split's layout into its stored forms and back: position names, limited extents, and JSON
 * text that also carries the viewers' value. SplitViewRestoration's encode and decode mirror each
 * other, so a key or type changed in one must change in the other, and both refuse extents that
 * are not finite. Neither applies the limits of clampedForStorage, so a decoded layout can still
 * hold a negative length or a percentage above 100.
 */
#include "Viewers/SplitViewLayout.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Platform/BoundedJSON.h"

namespace quorvel {

namespace {

// Indexed by the numeric value of Position and kept in step with allCases: entry 2 is "right"
// because Position::right is 2. A case moved in one list but not in the others would make stored
// names restore the wrong side.
constexpr std::array<std::string_view, 6> rawValues{"none", "left", "right", "top", "bottom", "full"};

} // namespace

std::optional<SplitViewLayout::Position> SplitViewLayout::positionFromRawValue(std::string_view rawValue)
{
    for (size_t index = 0; index < rawValues.size(); ++index) {
        if (rawValues[index] == rawValue) {
            return allCases[index];
        }
    }
    return std::nullopt;
}

std::string_view SplitViewLayout::rawValue(Position position)
{
    return rawValues[static_cast<size_t>(position)];
}

std::optional<SplitViewLayout> SplitViewLayout::clampedForStorage() const
{
    // Refused before the limits are applied, since they would disguise the bad number: an infinite
    // percentage would leave the clamp as an ordinary 100.
    if (!std::isfinite(extentAsPixels) || !std::isfinite(extentAsPercentage)) {
        return std::nullopt;
    }
    SplitViewLayout stored = *this;
    stored.extentAsPixels = std::max(0.0, extentAsPixels);
    stored.extentAsPercentage = std::clamp(extentAsPercentage, 0.0, 100.0);
    return stored;
}

// The position and isPercentage carry over, so the same extent governs after the drag as before
// it. A sidebar dragged to 300 out of 1200 gets 300 points and 25 percent.
SplitViewLayout SplitViewLayout::withDraggedExtent(double extent, double availableExtent) const
{
    SplitViewLayout dragged = *this;
    dragged.extentAsPixels = extent;
    dragged.extentAsPercentage = extent / availableExtent * 100;
    return dragged;
}

std::optional<std::string> SplitViewRestoration::encode() const
{
    // JSON cannot carry these numbers (the writer would put null, which no reader accepts).
    if (!std::isfinite(layout.extentAsPixels) || !std::isfinite(layout.extentAsPercentage)) {
        return std::nullopt;
    }
    const nlohmann::json json = {
        {"layout",
         {{"position", std::string(SplitViewLayout::rawValue(layout.position))},
          {"extentAsPixels", layout.extentAsPixels},
          {"extentAsPercentage", layout.extentAsPercentage},
          {"isPercentage", layout.isPercentage}}},
        {"viewers", viewers},
    };
    try {
        return json.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt; // "viewers" that is not UTF-8
    }
}

std::optional<SplitViewRestoration> SplitViewRestoration::decode(std::string_view text)
{
    const auto parsed = BoundedJSON::parse(text, limits);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const auto &json = *parsed;
    const auto layout = json.find("layout");
    const auto viewers = json.find("viewers");
    if (layout == json.end() || viewers == json.end() || !layout->is_object() || !viewers->is_string()) {
        return std::nullopt;
    }
    const auto position = layout->find("position");
    const auto pixels = layout->find("extentAsPixels");
    const auto percentage = layout->find("extentAsPercentage");
    const auto isPercentage = layout->find("isPercentage");
    // is_number admits integers as well as fractions, so a stored 250 reads the same as 250.0.
    // Keys other than the ones looked up are ignored here.
    if (position == layout->end() || pixels == layout->end() || percentage == layout->end() ||
        isPercentage == layout->end() || !position->is_string() || !pixels->is_number() || !percentage->is_number() ||
        !isPercentage->is_boolean()) {
        return std::nullopt;
    }
    const auto parsedPosition = SplitViewLayout::positionFromRawValue(position->get<std::string>());
    if (!parsedPosition) {
        return std::nullopt;
    }
    SplitViewRestoration restoration;
    restoration.layout.position = *parsedPosition;
    restoration.layout.extentAsPixels = pixels->get<double>();
    restoration.layout.extentAsPercentage = percentage->get<double>();
    restoration.layout.isPercentage = isPercentage->get<bool>();
    restoration.viewers = viewers->get<std::string>();
    if (!std::isfinite(restoration.layout.extentAsPixels) || !std::isfinite(restoration.layout.extentAsPercentage)) {
        return std::nullopt;
    }
    return restoration;
}

} // namespace quorvel
