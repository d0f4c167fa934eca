/*
 * Builds the values that say how captures are painted, writes assignments and pattern tokens as
 * text, and moves indentation levels. The factories set only the fields their kind uses and leave
 * the others at their defaults, which matters because equality compares all fields, used or not.
 */
#include "Syntax/SyntaxValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Platform/UTF16.h"

namespace quorvel {

SyntaxAssignment SyntaxAssignment::color(SRGBColor color)
{
    SyntaxAssignment assignment;
    assignment.m_kind = Kind::Color;
    assignment.m_color = color;
    return assignment;
}

SyntaxAssignment SyntaxAssignment::syntax(std::string editor, std::string name)
{
    SyntaxAssignment assignment;
    assignment.m_kind = Kind::Syntax;
    assignment.m_first = std::move(editor);
    assignment.m_second = std::move(name);
    return assignment;
}

SyntaxAssignment SyntaxAssignment::capturedSyntax(std::string capture, std::string name)
{
    SyntaxAssignment assignment;
    assignment.m_kind = Kind::CapturedSyntax;
    assignment.m_first = std::move(capture);
    assignment.m_second = std::move(name);
    return assignment;
}

SyntaxAssignment SyntaxAssignment::firstOf(std::vector<SyntaxAssignment> members)
{
    SyntaxAssignment assignment;
    assignment.m_kind = Kind::FirstOf;
    assignment.m_members = std::move(members);
    return assignment;
}

SyntaxAssignment SyntaxAssignment::errorBackground()
{
    // A default object already has the kind ErrorBackground.
    return SyntaxAssignment();
}

std::string SyntaxAssignment::description() const
{
    switch (m_kind) {
        case Kind::Color: {
            const auto component = [](double value) {
                // Out-of-range components are clamped after scaling, which keeps each one to two
                // hex digits: 0.5 gives 127.5, rounds to 128 and prints as 80, while 1.2 prints as
                // FF.
                return static_cast<unsigned>(std::clamp(std::round(value * 255.0), 0.0, 255.0));
            };
            // Holds "#", six digits and the terminating null.
            char text[8];
            std::snprintf(text, sizeof text, "#%02X%02X%02X", component(m_color.red), component(m_color.green),
                          component(m_color.blue));
            return text;
        }
        case Kind::Syntax:
            return m_first + "." + m_second;
        case Kind::CapturedSyntax:
            return "$" + m_first + "." + m_second;
        case Kind::FirstOf: {
            std::string text = "firstOf([";
            for (size_t i = 0; i < m_members.size(); ++i) {
                if (i > 0) {
                    text += ", ";
                }
                // Members may themselves be lists, so this recurses.
                text += m_members[i].description();
            }
            return text + "])";
        }
        case Kind::ErrorBackground:
            break;
    }
    return "errorBackground";
}

std::string PatternToken::declaration() const
{
    if (kind == Kind::Capture) {
        return captureName;
    }
    // A regex token without an expression gives an empty string.
    return syntax ? utf8(syntax->sourcePattern()) : std::string();
}

int IndentationAction::apply(int level) const
{
    constexpr long long maximumLevel = 4096;
    // The sum is formed in long long so that extreme values cannot overflow int before the clamp.
    // Level 1 adjusted by -3 gives 0.
    const long long result = kind == Kind::Set ? static_cast<long long>(value)
                                               : static_cast<long long>(level) + static_cast<long long>(value);
    return static_cast<int>(std::clamp(result, 0LL, maximumLevel));
}

} // namespace quorvel
