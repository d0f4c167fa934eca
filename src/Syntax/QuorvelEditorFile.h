#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Syntax/SyntaxValues.h"

namespace quorvel {

// One definition file: an editor page ("*.quorveleditor.html") whose head declares the types the page serves,
// presentation hints and named syntaxes. Read once at start-up and never changed; copies share the compiled
// syntaxes.
//
// Reading is lenient: every fault in the definitions is logged as "quorvelEditorDefinitionIssue" and the
// faulty item skipped; only a file that cannot be read, or is not UTF-8, fails.
class QuorvelEditorFile
{
public:
    using NamedSyntax = quorvel::NamedSyntax;
    using SyntaxAssignment = quorvel::SyntaxAssignment;
    using SyntaxPattern = quorvel::SyntaxPattern;
    using PatternToken = quorvel::PatternToken;
    using IndentationRule = quorvel::IndentationRule;
    using IndentationAction = quorvel::IndentationAction;
    using IndentationContext = quorvel::IndentationContext;
    using Color = SRGBColor;

    // The suffix of every definition file name.
    static constexpr std::string_view fileSuffix = ".quorveleditor.html";

    // Reads the file. Throws Error ("QuorvelApp.File") when it cannot be read or is not valid UTF-8.
    explicit QuorvelEditorFile(const std::filesystem::path &fileURL);

    // Reads `bytes` as the contents of `fileURL` (which is not opened). Throws like the constructor above.
    QuorvelEditorFile(std::filesystem::path fileURL, std::string_view bytes);

    std::filesystem::path fileURL;
    std::string fileText; // UTF-8, as read
    std::string name;
    std::vector<std::string> utis;
    std::vector<std::string> extensions; // lower case
    std::vector<std::string> mimeTypes;  // lower case
    std::optional<std::string> sidebar;
    std::optional<std::string> extent;
    std::optional<std::string> font;
    std::optional<double> fontSize;
    std::map<std::string, NamedSyntax> syntaxes; // by lower-case syntax name

    // The file name without the suffix, lower-cased: the identifier of the page throughout the program.
    std::string editorIdentifier() const;

    // The syntax of that name in any letter case, or none.
    const NamedSyntax *namedSyntax(std::string_view name) const;

    // Works out now how each of the file's syntaxes is searched, which their first searches would otherwise do:
    // safe on any thread, and what is done already is not done again.
    void prepareSearches() const;

    // Logs what the file yielded: its definition, each syntax and each structure pattern.
    void logDefinition() const;

    // Reads a structure-pattern text of syntax `syntaxName` (lower case); faults are diagnosed and skipped.
    std::vector<SyntaxPattern> readSyntaxPatterns(std::string_view text, std::string_view syntaxName) const;

    // Reads an indentation-rule text of syntax `syntaxName` (lower case); faults are diagnosed and skipped.
    std::vector<IndentationRule> readIndentation(std::string_view text, std::string_view syntaxName) const;

    // The names of the named groups "(?<name>" of an expression, in order, duplicates included.
    static std::vector<std::string> captureNames(std::string_view regex);

    // One assignment value ("#RRGGBB", a CSS colour name, "errorBackground", "editor.syntax", "$capture.syntax").
    static std::optional<SyntaxAssignment> assignment(std::string_view value);

    // "#RRGGBB" or a CSS named colour, blanks around it allowed; anything else gives none.
    static std::optional<Color> color(std::string_view text);

private:
    struct HeadEntries;

    // Reading, step by step: the head's entries, then what they declare.
    void read(std::string_view bytes);
    HeadEntries readHead(const std::u16string &decoded, const std::string &fileName) const;
    void readMetaTag(const std::map<std::string, icu::UnicodeString> &attributes, const std::string &fileName,
                     HeadEntries &entries) const;
    void readScriptTag(const icu::UnicodeString &token, int32_t tagEnd,
                       const std::map<std::string, icu::UnicodeString> &attributes, const std::string &fileName,
                       HeadEntries &entries) const;
    void applyMetaEntries(const HeadEntries &entries);
    std::optional<NamedSyntax> compileSyntax(const std::string &syntax, const std::string &regexText,
                                             const HeadEntries &entries) const;
    void diagnoseOrphans(const HeadEntries &entries) const;
    void readAssignments(std::string_view text, std::string_view syntaxName,
                         const std::vector<std::string> &knownCaptures,
                         std::map<std::string, SyntaxAssignment> &assignments) const;
    void diagnose(const std::string &message) const;
};

} // namespace quorvel
