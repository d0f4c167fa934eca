#pragma once

namespace quorvel {

// An sRGB colour with alpha, components in 0...1. Equality is exact, component by component.
struct Color
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const Color &) const = default;

    Color withAlpha(double value) const { return {red, green, blue, value}; }

    // Fixed stand-ins for the desktop's accent colours (the light appearance).
    static constexpr Color systemBlue() { return {0.0, 0.478, 1.0, 1.0}; }

    static constexpr Color systemGreen() { return {0.204, 0.780, 0.349, 1.0}; }

    static constexpr Color systemRed() { return {1.0, 0.231, 0.188, 1.0}; }

    static constexpr Color systemGray() { return {0.557, 0.557, 0.576, 1.0}; }

    static constexpr Color label() { return {0.0, 0.0, 0.0, 0.85}; }

    static constexpr Color secondaryLabel() { return {0.235, 0.235, 0.263, 0.6}; }

    static constexpr Color separator() { return {0.235, 0.235, 0.263, 0.29}; }

    static constexpr Color textBackground() { return {1.0, 1.0, 1.0, 1.0}; }
};

} // namespace quorvel
