/*
 * Tests how definition text is turned into frame patterns, capture names, assignments and colours,
 * and how faults in it are reported. Parsing does not stop at a fault: it records a message and
 * goes on, so the tests compare the collected messages together with what was kept. Names of
 * frames, fields and syntaxes ignore case, while capture names must match exactly, and many
 * expected values rest on that difference. The collector is created before the definition is read
 * and is fresh for each case, so messages do not mix.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Syntax/QuorvelEditorFile.h"
#include "SyntaxTestSupport.h"

namespace quorvel {
namespace {

using test::DefinitionIssues;
using ::testing::ElementsAre;

// The patterns are passed in as text by the tests, so one file with empty contents can serve them
// all.
const QuorvelEditorFile &emptyFile()
{
    static const QuorvelEditorFile file("/r/T.quorveleditor.html", "");
    return file;
}

std::vector<std::string> names(const std::vector<SyntaxPattern> &patterns)
{
    std::vector<std::string> result;
    for (const auto &pattern : patterns) {
        result.push_back(pattern.name);
    }
    return result;
}

// Frame and parent names come out in lower case, while OpenA and openB keep their spelling.
// Repeated begin and end fields add up in order, and the spaces after the closing brace pattern
// are trimmed off.
TEST(SyntaxPatterns, ReadsFramesWithTheirFields)
{
    DefinitionIssues issues;
    const auto patterns = emptyFile().readSyntaxPatterns(R"(
   Block ( Outer , INNER )
BEGIN-Capture:  OpenA
begin-capture: openB
Continue-NSRegularExpression: \s+(?<More>x)
end-nsregularexpression:  \}  
end-nsregularexpression: ${frame.OpenA}
outer()
begin-capture: a
end-nsregularexpression: z
inner(  )
begin-capture: a
end-nsregularexpression: z)",
                                                         "s");
    // The block names outer and inner as parents before either is declared, so parents must be
    // checked after the whole text is read.
    EXPECT_TRUE(issues.messages().empty()) << testing::PrintToString(issues.messages());
    ASSERT_EQ(patterns.size(), 3u);
    const auto &block = patterns[0];
    EXPECT_EQ(block.name, "block");
    EXPECT_THAT(block.within, ElementsAre("outer", "inner"));
    ASSERT_EQ(block.begin.size(), 2u);
    EXPECT_EQ(block.begin[0].declaration(), "OpenA");
    EXPECT_EQ(block.begin[1].declaration(), "openB");
    ASSERT_EQ(block.continuation.size(), 1u);
    EXPECT_EQ(block.continuation[0].syntax->name(), "s.block.continue");
    EXPECT_THAT(block.continuation[0].syntax->captureNames(), ElementsAre("More"));
    ASSERT_EQ(block.end.size(), 2u);
    EXPECT_EQ(block.end[0].declaration(), "\\}");
    // The second end pattern is not fixed text: it refers to the value that OpenA captured when
    // the frame opened.
    EXPECT_EQ(block.end[1].syntax->frameReferences().size(), 1u);
    EXPECT_TRUE(patterns[2].within.empty());
}

// A faulty frame is dropped without harming its neighbours, and messages name the line or the
// frame concerned. An unknown parent or a duplicate is reported but still leaves a usable pattern.
TEST(SyntaxPatterns, DiagnosesEachFaultAndDropsOnlyThatPattern)
{
    struct Case
    {
        const char *text;
        std::vector<std::string> messages;
        std::vector<std::string> kept;
    };

    const std::string headerMessage =
        ": expected frameName(parentFrames) without a colon, including () when unrestricted";
    // clang-format off
    const Case cases[] = {
        {"", {}, {}},
        {"begin-capture: a\nok()\nbegin-capture: a\nend-nsregularexpression: z",
         {"Unknown or misplaced pattern field in s, line 1: begin-capture"}, {"ok"}},
        {"noparens\nbegin-capture: a\nend-nsregularexpression: z",
         {"Invalid frame header in s, line 1" + headerMessage,
          "Unknown or misplaced pattern field in s, line 2: begin-capture",
          "Unknown or misplaced pattern field in s, line 3: end-nsregularexpression"}, {}},
        {"f():\nbegin-capture: a", {"Invalid frame header in s, line 1" + headerMessage,
          "Unknown or misplaced pattern field in s, line 2: begin-capture"}, {}},
        {"f(a,)\nbegin-capture: a\nend-nsregularexpression: z\na()\nbegin-capture: a\nend-nsregularexpression: z",
         {"Invalid parent frame list in s.f"}, {"a"}},
        {"f()\nbegin-capture: a\nColour: red\nend-nsregularexpression: z",
         {"Unknown or misplaced pattern field in s, line 3: Colour"}, {}},
        {"f()\nend-nsregularexpression: z", {"Pattern s.f requires begin-capture and end-NSRegularExpression"}, {}},
        {"f()\nbegin-capture: a", {"Pattern s.f requires begin-capture and end-NSRegularExpression"}, {}},
        {"f()\nbegin-capture:\nend-nsregularexpression: z",
         {"Invalid begin-capture in s.f: expected exact capture names"}, {}},
        {"f()\nbegin-capture: a-b\nend-nsregularexpression: z",
         {"Invalid begin-capture in s.f: expected exact capture names"}, {}},
        {"f()\nbegin-capture: a\nend-nsregularexpression:",
         {"Invalid structure pattern s.f: The file couldn’t be opened because it isn’t in the correct format."}, {}},
        {"f(missing)\nbegin-capture: a\nend-nsregularexpression: z",
         {"Unknown within pattern in s.f: missing"}, {"f"}},
        {"f(g)\nbegin-capture: a\nend-nsregularexpression: z\ng()\nbegin-capture: a\nend-nsregularexpression: z",
         {}, {"f", "g"}},
        {"f()\nbegin-capture: a\nend-nsregularexpression: 1\ng()\nbegin-capture: a\nend-nsregularexpression: z\n"
         "F()\nbegin-capture: a\nend-nsregularexpression: 2",
         {"Duplicate structure pattern: s.f; using the last value"}, {"g", "f"}},
        {"x()\r\nbegin-capture: a\r\nbad line: here", {"Unknown or misplaced pattern field in s, line 5: bad line"}, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DefinitionIssues issues;
        const auto patterns = emptyFile().readSyntaxPatterns(c.text, "s");
        // Messages are compared in order and in full, so an extra follow-up message fails the case
        // too.
        EXPECT_EQ(issues.messages(), c.messages);
        EXPECT_EQ(names(patterns), c.kept);
    }

    DefinitionIssues issues;
    emptyFile().readSyntaxPatterns("f()\nbegin-capture: a\nend-nsregularexpression: (", "s");
    ASSERT_EQ(issues.messages().size(), 1u);
    // Just the fixed start is compared, since the rest describes the regex error.
    EXPECT_THAT(issues.messages()[0], ::testing::StartsWith("Invalid structure pattern s.f: "));
}

// The search does not parse the regex: c sits in a character class and d follows an escaped
// parenthesis, yet both are found. The lookbehind and the name starting with a digit are skipped,
// and a repeated name is listed again.
TEST(SyntaxPatterns, CaptureNamesAreFoundTextually)
{
    EXPECT_THAT(QuorvelEditorFile::captureNames(R"((?<a>x)(?<B2>y)[(?<c>)]\(?<d>)(?<=e)(?<1f>)(?<a>))"),
                ElementsAre("a", "B2", "c", "d", "a"));
    EXPECT_TRUE(QuorvelEditorFile::captureNames("(x)").empty());
}

TEST(SyntaxPatterns, ReadsAssignmentValues)
{
    struct Case
    {
        const char *value;
        const char *description; // nullptr: no assignment
    };

    // clang-format off
    const Case cases[] = {
        {"ErrorBACKGROUND", "errorBackground"}, {" Blue ", "#0000FF"}, {"#a1B2c3", "#A1B2C3"},
        {"JS.Body", "js.body"}, {"$Lang.Body", "$Lang.body"}, {"this.x", "this.x"},
        {"a.b.c", nullptr}, {".b", nullptr}, {"a.", nullptr}, {"$.b", nullptr}, {"a .b", nullptr}, {"a", nullptr},
        {"", nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const auto assignment = QuorvelEditorFile::assignment(c.value);
        if (c.description) {
            // Ends the test here if nothing was read, before the value is dereferenced.
            ASSERT_TRUE(assignment);
            EXPECT_EQ(assignment->description(), c.description);
        } else {
            EXPECT_FALSE(assignment);
        }
    }
    const auto captured = QuorvelEditorFile::assignment("$Lang.Body");
    EXPECT_EQ(captured->kind(), SyntaxAssignment::Kind::CapturedSyntax);
    EXPECT_EQ(captured->capture(), "Lang");
    EXPECT_EQ(captured->name(), "body");
}

// The list is split at commas, and several values for one capture become alternatives in their
// written order. The empty item between two commas is skipped without a message. Key and str
// differ in case from the captures, so they count as missing. For "Str: a:b" the first colon ends
// the name, so the fault lies in the value and gets the other message. Items are quoted untrimmed,
// hence the two spaces after the colon.
TEST(SyntaxPatterns, ReadsAssignmentListsAgainstKnownCaptures)
{
    DefinitionIssues issues;
    const auto file = test::definitionWithHead(
        test::meta("bridged-editor-syntax-s-nsregularexpression", "(?<key>k)(?<Str>s)") +
        test::meta("bridged-editor-syntax-s-assignments",
                   "key: red,,key: js.body , key:#00FF00, Key: blue, str: red, nocolon, :red, Str: a:b, Str: nope"));
    EXPECT_EQ(file.namedSyntax("s")->assignments.at("key").description(), "firstOf([#FF0000, js.body, #00FF00])");
    // Both values for Str were rejected, so it gets no entry rather than an empty one.
    EXPECT_FALSE(file.namedSyntax("s")->assignments.contains("Str"));
    EXPECT_THAT(issues.messages(),
                ElementsAre("Invalid assignment or missing exact capture in s:  Key: blue",
                            "Invalid assignment or missing exact capture in s:  str: red",
                            "Invalid assignment or missing exact capture in s:  nocolon",
                            "Invalid assignment or missing exact capture in s:  :red",
                            "Invalid syntax assignment in s:  Str: a:b", "Invalid syntax assignment in s:  Str: nope"));
}

TEST(ColorValues, ReadsHexAndCSSNames)
{
    struct Case
    {
        const char *text;
        std::optional<SRGBColor> color;
    };

    // clang-format off
    const Case cases[] = {
        {" BLUE\n", SRGBColor{0, 0, 1, 1}}, {"\tWhite ", SRGBColor{1, 1, 1, 1}}, {"black", SRGBColor{0, 0, 0, 1}},
        {"rebeccapurple", SRGBColor{0x66 / 255.0, 0x33 / 255.0, 0x99 / 255.0, 1}},
        {"#FfFfFf", SRGBColor{1, 1, 1, 1}},
        {"#abc", std::nullopt}, {"#abcd", std::nullopt}, {"#aabbccdd", std::nullopt}, {"#abcdeg", std::nullopt},
        {"transparent", std::nullopt}, {"currentcolor", std::nullopt}, {"rgb(0,0,0)", std::nullopt},
        {"", std::nullopt}, {"  ", std::nullopt}, {"#abcde\xCC\x81", std::nullopt}, {"# abcdef", std::nullopt},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuorvelEditorFile::color(c.text), c.color);
    }
    for (const auto &[gray, grey] : {std::pair{"gray", "grey"},
                                     {"darkslategray", "darkslategrey"},
                                     {"lightgray", "lightgrey"},
                                     {"dimgray", "dimgrey"}}) {
        EXPECT_EQ(QuorvelEditorFile::color(gray), QuorvelEditorFile::color(grey));
        // Two unknown names would also compare equal, so this makes sure that a colour was found.
        EXPECT_TRUE(QuorvelEditorFile::color(gray));
    }
    // Goes from name to fractions and back to hex, which shows that the division by 255 loses
    // nothing for these two colours.
    EXPECT_EQ(SyntaxAssignment::color(*QuorvelEditorFile::color("aliceblue")).description(), "#F0F8FF");
    EXPECT_EQ(SyntaxAssignment::color(*QuorvelEditorFile::color("YellowGreen")).description(), "#9ACD32");
}

} // namespace
} // namespace quorvel
