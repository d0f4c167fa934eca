/*
 * Turns indentation modes into their text names and back, and checks unit strings against the
 * offered list. Parsing compares with rawValue(), so the names are spelled in one place.
 */
#include "Configuration/IndentationSettings.h"

#include <algorithm>

namespace quorvel {

std::string_view rawValue(IndentationMode mode)
{
    switch (mode) {
        case IndentationMode::off:
            return "off";
        case IndentationMode::zero:
            return "zero";
        case IndentationMode::fragment:
            return "fragment";
        case IndentationMode::full:
            return "full";
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return "off";
}

std::optional<IndentationMode> indentationModeFromRawValue(std::string_view raw)
{
    // A mode missing from this list would have a name but never parse.
    for (auto mode : {IndentationMode::off, IndentationMode::zero, IndentationMode::fragment, IndentationMode::full}) {
        if (rawValue(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

bool isIndentationUnit(std::string_view unit)
{
    // Compares the whole string: four spaces match, five do not.
    return std::any_of(indentationUnits.begin(), indentationUnits.end(),
                       [&](const IndentationUnit &entry) { return entry.unit == unit; });
}

} // namespace quorvel
