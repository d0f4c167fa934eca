/*
 * Checks the text that a parsed definition file writes to the log. Each test builds a definition
 * in memory from head entries, starts a LogCapture, calls logDefinition and compares the captured
 * events. The capture is created after the definition, so events logged while the head is read
 * stay out of the comparison.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Syntax/QuorvelEditorFile.h"
#include "SyntaxTestSupport.h"

namespace quorvel {
namespace {

using test::meta;
using ::testing::ElementsAre;

// Keeps the order that capture.events gives, so ElementsAre checks the order of events as well as
// their wording.
std::vector<std::string> eventTexts(const LogCapture &capture, const char *name)
{
    std::vector<std::string> texts;
    for (const auto &event : capture.events(name)) {
        texts.push_back(event.message);
    }
    return texts;
}

TEST(DefinitionLog, FileWithoutSyntaxesLogsOneEvent)
{
    const auto file = test::definitionWithHead(meta("bridged-editor-font-size", "14"), "Plain.quorveleditor.html");
    LogCapture capture;
    file.logDefinition();
    // Counting the whole capture also proves that no syntax or pattern event is logged here.
    // Absent optional values print as nil, empty lists as nothing, and the content 14 as 14.0.
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0].message,
              "quorvelEditorDefinition extensions=, extent=nil, file=Plain.quorveleditor.html, "
              "fileTextUTF8Bytes=" +
                  std::to_string(file.fileText.size()) +
                  ", font=nil, fontSize=14.0, mimeTypes=, name=Plain, sidebar=nil, syntaxes=, utis=");
}

TEST(DefinitionLog, LogsSyntaxesInNameOrderWithTheirPatterns)
{
    // zed is declared before body, yet body must be logged first, so this input fails if
    // declaration order leaks into the output.
    const auto file = test::definitionWithHead(
        meta("bridged-editor-extensions", "md markdown") + meta("bridged-editor-font-size", "12.5") +
            meta("bridged-editor-syntax-zed-nsregularexpression", "z") +
            meta("bridged-editor-syntax-body-nsregularexpression", "(?<fence>`+)|(?<tab>\\t)|é\xCC\x81") +
            meta("bridged-editor-syntax-body-assignments", "tab: errorBackground, fence: red, fence: $x.body") +
            R"(<script type="text/plain" id="bridged-editor-syntax-body-patterns">
code(quote, list)
begin-capture: fence
end-nsregularexpression: ^${frame.fence}"\t'
quote()
begin-capture: fence
continue-nsregularexpression: a
end-nsregularexpression: b
list()
begin-capture: tab
end-nsregularexpression: c
</script>)",
        "Markdown.quorveleditor.html");
    LogCapture capture;
    file.logDefinition();
    EXPECT_THAT(eventTexts(capture, "quorvelEditorDefinition"),
                ElementsAre(::testing::HasSubstr("extensions=md markdown, extent=nil, file=Markdown.quorveleditor.html"
                                                 ", fileTextUTF8Bytes=")));
    EXPECT_TRUE(capture.contains("fontSize=12.5, mimeTypes=, name=Markdown, sidebar=nil, syntaxes=body zed, utis="));
    // The two fence entries join into one firstOf in their written order. The 25 pattern
    // characters are 12 for the fence group, 10 for the tab group, two bars, and one for the
    // accented e together with its combining accent.
    EXPECT_THAT(eventTexts(capture, "quorvelEditorNamedSyntax"),
                ElementsAre("quorvelEditorNamedSyntax assignments=fence: firstOf([#FF0000, $x.body]), tab: "
                            "errorBackground, captures=fence tab, editor=markdown, file=Markdown.quorveleditor.html, "
                            "patternCharacters=25, structurePatterns=3, syntax=body",
                            "quorvelEditorNamedSyntax assignments=, captures=, editor=markdown, "
                            "file=Markdown.quorveleditor.html, patternCharacters=1, structurePatterns=0, syntax=zed"));
    // Patterns keep their declaration order. Expressions are logged in quotes, with an inner
    // quote, apostrophe or backslash escaped by a backslash, and empty parentheses after a pattern
    // name are logged as unrestricted.
    EXPECT_THAT(eventTexts(capture, "quorvelEditorSyntaxPattern"),
                ElementsAre("quorvelEditorSyntaxPattern begin=[\"fence\"], continue=[], "
                            "end=[\"^${frame.fence}\\\"\\\\t\\'\"], file=Markdown.quorveleditor.html, name=code, "
                            "syntax=body, within=quote, list",
                            "quorvelEditorSyntaxPattern begin=[\"fence\"], continue=[\"a\"], end=[\"b\"], "
                            "file=Markdown.quorveleditor.html, name=quote, syntax=body, within=unrestricted",
                            "quorvelEditorSyntaxPattern begin=[\"tab\"], continue=[], end=[\"c\"], "
                            "file=Markdown.quorveleditor.html, name=list, syntax=body, within=unrestricted"));
}

} // namespace
} // namespace quorvel
