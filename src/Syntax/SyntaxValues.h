#pragma once

// The plain values a named syntax of a definition file is made of. QuorvelEditorFile exposes each of them as a
// nested name (QuorvelEditorFile::NamedSyntax and so on).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unicode/regex.h>

#include "Platform/Color.h"
#include "Syntax/BlockSyntax.h"

namespace quorvel {

// A colour in sRGB with components from 0 to 1: the platform's colour value.
using SRGBColor = Color;

// How the text of a capture is painted.
class SyntaxAssignment
{
public:
    enum class Kind : uint8_t
    {
        Color,
        Syntax,         // a named syntax of a definition file ("this" = the holding file)
        CapturedSyntax, // a named syntax of the file that another capture's text names
        FirstOf,        // the first member that resolves
        ErrorBackground,
    };

    static SyntaxAssignment color(SRGBColor color);
    static SyntaxAssignment syntax(std::string editor, std::string name);
    static SyntaxAssignment capturedSyntax(std::string capture, std::string name);
    static SyntaxAssignment firstOf(std::vector<SyntaxAssignment> members);
    static SyntaxAssignment errorBackground();

    Kind kind() const { return m_kind; }

    const SRGBColor &colorValue() const { return m_color; }

    const std::string &editor() const { return m_first; } // Syntax

    const std::string &capture() const { return m_first; } // CapturedSyntax

    const std::string &name() const { return m_second; } // Syntax, CapturedSyntax

    const std::vector<SyntaxAssignment> &members() const { return m_members; }

    // "#RRGGBB", "editor.name", "$capture.name", "firstOf([…, …])" or "errorBackground".
    std::string description() const;

    bool operator==(const SyntaxAssignment &) const = default;

private:
    Kind m_kind = Kind::ErrorBackground;
    SRGBColor m_color;
    std::string m_first;
    std::string m_second;
    std::vector<SyntaxAssignment> m_members;
};

// One token of a structure pattern: a capture name of the main expression (begin tokens) or a compiled
// expression (continuation and end tokens).
struct PatternToken
{
    enum class Kind : uint8_t
    {
        Capture,
        Regex,
    };

    static PatternToken capture(std::string name) { return PatternToken{Kind::Capture, std::move(name), nullptr}; }

    static PatternToken regex(std::shared_ptr<const BlockSyntax> syntax)
    {
        return PatternToken{Kind::Regex, {}, std::move(syntax)};
    }

    Kind kind = Kind::Capture;
    std::string captureName;
    std::shared_ptr<const BlockSyntax> syntax;

    // The capture name, or the expression's source text (UTF-8).
    std::string declaration() const;
};

// A nested structure (frame) that the block scanner opens and closes.
struct SyntaxPattern
{
    std::string name;                       // lower case, unique within a syntax
    std::vector<std::string> within;        // lower case; empty: may open anywhere
    std::vector<PatternToken> begin;        // capture tokens, at least one
    std::vector<PatternToken> continuation; // regex tokens
    std::vector<PatternToken> end;          // regex tokens, at least one
};

// A change of an indentation level.
struct IndentationAction
{
    enum class Kind : uint8_t
    {
        Adjust,
        Set,
    };

    static IndentationAction adjust(int value) { return {Kind::Adjust, value}; }

    static IndentationAction set(int value) { return {Kind::Set, value}; }

    Kind kind = Kind::Adjust;
    int value = 0;

    // The new level, kept within 0...4096.
    int apply(int level) const;

    bool operator==(const IndentationAction &) const = default;
};

// A frame step of an indentation rule.
struct IndentationContext
{
    enum class Kind : uint8_t
    {
        Push,
        Resume,
        Pop,
        Clear,
    };

    static IndentationContext push(std::string name) { return {Kind::Push, std::move(name)}; }

    static IndentationContext resume(std::string name) { return {Kind::Resume, std::move(name)}; }

    static IndentationContext pop(std::string name) { return {Kind::Pop, std::move(name)}; }

    static IndentationContext clear() { return {Kind::Clear, {}}; }

    Kind kind = Kind::Clear;
    std::string name; // lower case; empty for Clear

    bool operator==(const IndentationContext &) const = default;
};

struct IndentationRule
{
    std::string name;                               // as written; for messages only
    std::shared_ptr<const icu::RegexPattern> regex; // never matches the empty text
    IndentationAction thisLine;
    IndentationAction followingLines;
    std::vector<IndentationContext> context; // at most one Clear/Resume/Pop, first, then pushes
    bool preservesInteriorPrefixes = false;
};

struct NamedSyntax
{
    std::shared_ptr<const BlockSyntax> syntax;
    std::map<std::string, SyntaxAssignment> assignments; // by capture name, case-sensitive
    std::vector<SyntaxPattern> patterns;
    std::vector<IndentationRule> indentation;
};

} // namespace quorvel
