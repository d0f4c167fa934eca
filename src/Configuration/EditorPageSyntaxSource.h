#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Configuration/IndentationSettings.h"
#include "Syntax/BlockSyntaxColoring.h"
#include "Syntax/UTF16Range.h"

namespace quorvel {

// What an editor page asks of the document's text viewer, which colours and indents the same text natively; the
// colouring text viewer implements it. Main thread only.
class EditorPageSyntaxSource
{
public:
    virtual ~EditorPageSyntaxSource() = default;
    // Absent when the viewer has no colouring engine.
    virtual std::optional<std::vector<BlockSyntaxColoring::ColorRun>>
    colorSyntax(std::u16string_view text, std::optional<UTF16Range> range, std::string_view syntax) = 0;
    virtual std::optional<std::string> structureSummary(std::u16string_view text, std::string_view syntax) = 0;
    virtual IndentationConfigurable &indentationTarget() = 0;
    // {"mode", "unit", "text", "indents"}.
    virtual nlohmann::json indentationStateValue() const = 0;
    // {"location", "length", "replacement"}: the edit Return makes at `selection`, or none.
    virtual std::optional<nlohmann::json> indentationReturnEditValue(std::u16string_view text,
                                                                     UTF16Range selection) const = 0;
};

} // namespace quorvel
