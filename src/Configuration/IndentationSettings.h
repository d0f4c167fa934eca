#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The text viewer's indentation modes; "full" is accepted when parsing but never kept (it becomes "fragment").
enum class IndentationMode : uint8_t
{
    off,
    zero,
    fragment,
    full,
};

std::string_view rawValue(IndentationMode mode);
// Exact, case-sensitive parse of the four raw values.
std::optional<IndentationMode> indentationModeFromRawValue(std::string_view raw);

// The modes the user is offered, in menu order ("full" is not among them).
inline constexpr std::array<IndentationMode, 3> allIndentationModes{IndentationMode::off, IndentationMode::zero,
                                                                    IndentationMode::fragment};

struct IndentationUnit
{
    std::string_view title;
    std::string_view unit;
};

// The offered indentation units: the only values an indentation-unit setter accepts.
inline constexpr std::array<IndentationUnit, 8> indentationUnits{{
    {"1 Tab", "\t"},
    {"2 Tabs", "\t\t"},
    {"1 Space", " "},
    {"2 Spaces", "  "},
    {"3 Spaces", "   "},
    {"4 Spaces", "    "},
    {"6 Spaces", "      "},
    {"8 Spaces", "        "},
}};

bool isIndentationUnit(std::string_view unit);

// What the configuration needs of a text viewer to apply the user's indentation settings to it.
class IndentationConfigurable
{
public:
    virtual ~IndentationConfigurable() = default;
    virtual void setIndentationUnit(const std::string &unit) = 0;
    virtual void setIndentationMode(IndentationMode mode, bool apply) = 0;
};

} // namespace quorvel
