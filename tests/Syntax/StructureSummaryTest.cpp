/*
 * Checks the text summary of nested structures, first on scanners built directly and then through
 * an engine that serves the same summary by syntax name. Each scanner takes a syntax and a text,
 * and its result is compared as one string, so order, spacing and blank lines count. The engine
 * tests also record log events, which show whether a request reused the text given to replaceText
 * or scanned again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Platform/UTF16.h"
#include "Syntax/BlockSyntaxColoring.h"

namespace quorvel {
namespace {

using test::bodySyntax;
using test::freshScan;

// A trailing break yields a last empty string. On the last piece end is npos, so the length is
// huge and substr clamps it to the rest of the text.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 1;
    }
}

TEST(StructureSummary, ListsFramesWithLinesNestingAndCaptures)
{
    const auto doc = bodySyntax(test::docDefinition());
    EXPECT_EQ(freshScan(doc, u"")->structureSummary(), "0 structures");
    EXPECT_EQ(freshScan(doc, u"$x 'q'")->structureSummary(), "0 structures");

    const auto scanner = freshScan(doc, u"<<EOF\n```\n```\nEOF\r\n<<END\n");
    EXPECT_EQ(scanner->structureSummary(), "3 structures \u00B7 1 open\n"
                                           "fence: 1, heredoc: 2\n"
                                           "\n"
                                           "L1\u20134  heredoc tag=EOF\n"
                                           "L2\u20133    fence fence=```\n"
                                           "L5\u2013EOF (open)  heredoc tag=END");
    EXPECT_EQ(freshScan(doc, u"x\n<<A")->structureSummary(),
              "1 structure \u00B7 1 open\nheredoc: 1\n\nL2\u2013EOF (open)  heredoc tag=A");
}

TEST(StructureSummary, Limits)
{
    const auto script = bodySyntax(test::scriptDefinition());
    const auto lines = splitLines(freshScan(script, std::u16string(501, u'{'))->structureSummary());
    // One count line, one kind line, one blank, 500 entries and the omission line make 504. The
    // assertion stops the test before the fixed indexes below could run past the end.
    ASSERT_EQ(lines.size(), 504u);
    EXPECT_EQ(lines[0], "501 structures \u00B7 501 open");
    EXPECT_EQ(lines[1], "block: 501");
    // Indentation grows by two spaces a level and stops at 24, so depth 13 (12 times 2) and depth
    // 20 look the same.
    EXPECT_EQ(lines[3 + 19], "L1\u2013EOF (open)  " + std::string(24, ' ') + "block"); // depth 20
    EXPECT_EQ(lines[3 + 12], lines[3 + 19]);                                           // depth 13
    EXPECT_EQ(lines[503], "\u2026 1 further structures omitted from this summary.");

    // Captured values: 80 user-perceived characters, line breaks shown as arrows.
    auto bracket = BlockSyntax::create("bracket", u"(?<open>\\[(?<v>[^\\]]*)\\])", {"open", "v"});
    bracket->setFramePatterns({{"item", {}, {"open"}, {}, {BlockSyntax::create("end", u"${frame.v}!")}}});
    // The e and its combining accent are two code units but one character, the 80th. A cut at 80
    // code units would lose the accent; here just zz goes.
    const std::u16string longValue = std::u16string(79, u'a') + u"e\u0301" + u"zz";
    EXPECT_THAT(freshScan(bracket, u"[" + longValue + u"]")->structureSummary(),
                testing::EndsWith(" v=" + std::string(79, 'a') + "e\u0301"));
    // CR and LF each become an arrow, so one CRLF shows two.
    EXPECT_THAT(freshScan(bracket, u"[a\r\nb]")->structureSummary(), testing::EndsWith(" v=a\u21B5\u21B5b"));
}

TEST(StructureSummary, EngineRequests)
{
    std::vector<std::pair<std::string, LogFields>> events;
    BlockSyntaxColoring engine(
        test::docDefinition(), test::allDefinitions(),
        [&](std::string_view name, const LogFields &fields) { events.emplace_back(std::string(name), fields); });
    const std::u16string text = u"<<EOF\nEOF\n";
    engine.replaceText(text);
    EXPECT_EQ(engine.structureSummary(text, "nothing"), "Syntax unavailable: nothing");
    // Counted after the failed request, so the check below covers just the next one.
    const auto before = events.size();
    EXPECT_EQ(engine.structureSummary(text, "doc"),
              "1 structure \u00B7 0 open\nheredoc: 1\n\nL1\u20132  heredoc tag=EOF");
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().second.at("cache"), "hit");
    engine.structureSummary(u"x", "this.body");
    EXPECT_EQ(events.back().second.at("cache"), "miss");

    const auto broken = test::definitionFile("Broken.quorveleditor.html", R"(
<script type="text/plain" id="bridged-editor-syntax-body-nsregularexpression">(?<a>a*)</script>
<meta name="bridged-editor-syntax-body-assignments" content="a: red">)");
    std::vector<std::string> issues;
    BlockSyntaxColoring brokenEngine(broken, test::allDefinitions(),
                                     [&](std::string_view name, const LogFields &fields) {
                                         if (name == "syntaxDefinitionIssue") {
                                             issues.push_back(fields.at("message"));
                                         }
                                     });
    const std::string failure = "A block pattern must consume text; body matched zero characters at 0.";
    // The failure comes back on both requests, yet the issue is logged once.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(brokenEngine.structureSummary(u"b", "this.body"), "Structure scan unavailable: " + failure);
    }
    EXPECT_THAT(issues, testing::ElementsAre("Invalid structure syntax this.body: " + failure));
}

} // namespace
} // namespace quorvel
