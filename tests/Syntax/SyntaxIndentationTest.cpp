/*
 * Tests how indentation levels are derived from regex rules and turned into edits. A scan splits
 * text into lines and lets each rule match change the level of its own line, the level of the
 * lines after it and a stack of open contexts; closing a context ties the line to the one that
 * opened it. The Return key tests feed those lines into edit and prefix calculations, and the
 * engine tests check that regions inside a page supply levels in whole-text line numbers. Most
 * expectations are exact levels, anchors or UTF-16 offsets, so a changed test text means
 * recounting them.
 */
#include "Syntax/SyntaxIndentation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Platform/Log.h"
#include "Platform/UTF16.h"
#include "Syntax/BlockSyntaxColoring.h"
#include "Syntax/RegularExpression.h"

namespace quorvel {
namespace {

using SyntaxIndentation::Line;

// Compiles the regex on the spot and wraps it for shared ownership, so copies of a rule list share
// one compiled pattern.
IndentationRule rule(std::string name, std::u16string_view regex, IndentationAction thisLine,
                     IndentationAction following, std::vector<IndentationContext> context = {}, bool preserves = false)
{
    return IndentationRule{
        std::move(name),    std::shared_ptr<const icu::RegexPattern>(compileRegularExpression(regex)),
        thisLine,           following,
        std::move(context), preserves};
}

// The static list compiles its patterns once and is shared by the tests, so a test that needs
// another rule must copy it first. An opening brace leaves its own line alone and raises the
// following ones by one; the closing brace adjusts by 0 because popping the context already
// restores the level. The comment pattern is lazy, so it ends at the first terminator, and it can
// span lines.
const std::vector<IndentationRule> &braceRules()
{
    static const std::vector<IndentationRule> rules{
        rule("open", u"\\{", IndentationAction::adjust(0), IndentationAction::adjust(1),
             {IndentationContext::push("brace")}),
        rule("close", u"\\}", IndentationAction::adjust(0), IndentationAction::adjust(0),
             {IndentationContext::pop("brace")}),
        rule("comment", u"/\\*[\\s\\S]*?\\*/", IndentationAction::adjust(0), IndentationAction::adjust(0), {}, true),
    };
    return rules;
}

std::vector<int64_t> levels(const std::vector<Line> &lines)
{
    std::vector<int64_t> result;
    for (const auto &line : lines) {
        result.push_back(line.level);
    }
    return result;
}

// Sets just the offsets and leaves level, anchor and flags at their defaults, which is what a scan
// without rules must produce. The contents end before the line break and the end lies after it, so
// the two are equal on a last line without a break.
Line line(int64_t start, int64_t contentsEnd, int64_t end)
{
    Line result;
    result.start = start;
    result.contentsEnd = contentsEnd;
    result.end = end;
    return result;
}

TEST(SyntaxIndentationScan, SplitsLines)
{
    struct Case
    {
        std::u16string_view text;
        std::vector<Line> lines;
    };

    // Empty text still has one line, and a final break opens an empty one. CRLF is a single break
    // of two units, giving 0, 1, 3, while LF followed by CR is two breaks with an empty line
    // between them. U+2028 does not break a line, so that text stays one line of three units.
    const Case cases[] = {
        {u"", {line(0, 0, 0)}},
        {u"a\r\nb", {line(0, 1, 3), line(3, 4, 4)}},
        {u"a\n\rb", {line(0, 1, 2), line(2, 2, 3), line(3, 4, 4)}},
        {u"a\n", {line(0, 1, 2), line(2, 2, 2)}},
        {u"a\u2028b", {line(0, 3, 3)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(utf8(c.text));
        EXPECT_EQ(SyntaxIndentation::scan(c.text, {}), c.lines);
    }
    // Capturing starts after the loop, so the single event belongs to the scan of the empty text.
    LogCapture log;
    SyntaxIndentation::scan(u"", {});
    ASSERT_EQ(log.events("indentationScan").size(), 1u);
    EXPECT_THAT(log.events("indentationScan")[0].message,
                testing::HasSubstr("characters=0, contextMisses=0, lines=1, matches=0, maxFrames=0"));
}

TEST(SyntaxIndentationScan, LevelsAnchorsAndFlags)
{
    auto lines = SyntaxIndentation::scan(u"if (x) {\n\tcall();\n}", braceRules());
    EXPECT_THAT(levels(lines), testing::ElementsAre(0, 1, 0));
    EXPECT_EQ(lines[2].anchorLine, 0);
    EXPECT_TRUE(lines[2].alignsPrefix);

    lines = SyntaxIndentation::scan(u"if (x) {\n\tcall(); }", braceRules());
    // A closing brace after other text still lowers its line to level 0 and anchors it, but the
    // prefix is not to be aligned because the line does not begin with the brace.
    EXPECT_THAT(levels(lines), testing::ElementsAre(0, 0));
    EXPECT_EQ(lines[1].anchorLine, 0);
    EXPECT_FALSE(lines[1].alignsPrefix);

    // The comment's lines after its first keep their prefixes.
    lines = SyntaxIndentation::scan(u"a\n/* x\n y\n */ b\nc", braceRules());
    EXPECT_FALSE(lines[1].preservesPrefix);
    EXPECT_TRUE(lines[2].preservesPrefix);
    EXPECT_TRUE(lines[3].preservesPrefix);
    EXPECT_FALSE(lines[4].preservesPrefix);

    // Deep levels are stored as 40 but remembered exactly.
    std::u16string deep;
    for (int i = 0; i < 45; ++i) {
        deep += u"{\n";
    }
    for (int i = 0; i < 45; ++i) {
        deep += u"}\n";
    }
    lines = SyntaxIndentation::scan(deep, braceRules());
    EXPECT_EQ(lines[44].level, 40);
    EXPECT_EQ(lines[45].level, 40);
    EXPECT_EQ(lines[89].level, 0);
    EXPECT_EQ(lines[89].anchorLine, 0);
}

// The lines through an offset are the leading lines of the full scan, and the text after them goes unsearched.
TEST(SyntaxIndentationScan, LinesThroughAnOffsetLeadTheFullScan)
{
    // A copy, so the extra rule does not leak into the list shared by the other tests.
    auto rules = braceRules();
    // A match that starts on a line break still belongs to the line it ends.
    rules.push_back(rule("continued", u"\n#", IndentationAction::adjust(1), IndentationAction::adjust(0)));
    // The texts mix LF, CRLF and lone CR, comments that hold braces and span lines, unclosed
    // braces, and matches that begin on the break of the line before.
    const std::u16string_view texts[] = {
        u"",
        u"if (x) {\n\tcall();\n}",
        u"a {\r\n/* x {\r\n y\r\n */ b {\rc }\n}\n",
        u"{ /* open\n  { */ }\n{\n\n",
        u"x*\n{\n}x*",
        u"a\n#b\n{\n#c\n}",
    };
    for (const auto text : texts) {
        SCOPED_TRACE(utf8(text));
        const auto full = SyntaxIndentation::scan(text, rules);
        // Starts one before the text and ends one after it, so out-of-range offsets are covered
        // too.
        for (int64_t through = -1; through <= static_cast<int64_t>(text.size()) + 1; ++through) {
            SCOPED_TRACE(through);
            const auto lines = SyntaxIndentation::scanThrough(text, rules, through);
            ASSERT_FALSE(lines.empty());
            ASSERT_LE(lines.size(), full.size());
            EXPECT_TRUE(std::equal(lines.begin(), lines.end(), full.begin()));
            const auto &last = lines.back();
            // The last line returned must contain the offset. In the second text the first line
            // covers 0 to 9, so offset 8, its break, gives one line and offset 9 gives two. At or
            // past the end no line contains the offset and the full list is due; a negative offset
            // may give just the first line.
            EXPECT_TRUE((last.start <= through && through < last.end) || lines.size() == full.size() ||
                        (through < 0 && lines.size() == 1));
        }
    }
    LogCapture log;
    SyntaxIndentation::scanThrough(u"{\n}\n{\n}\n{\n}", braceRules(), 1);
    ASSERT_EQ(log.events("indentationScan").size(), 1u);
    // Offset 1 is the first line's break. One match out of six braces shows that the search
    // stopped there.
    EXPECT_THAT(log.events("indentationScan")[0].message, testing::HasSubstr("lines=1, matches=1,"));
}

TEST(SyntaxIndentationScan, FaultyRulesAndContexts)
{
    LogCapture log;
    // The first rule can match nothing at all, which would leave a search standing still, so it is
    // dropped and reported once. Its adjustment of 5 must not show up in the levels.
    std::vector<IndentationRule> rules{
        rule("empty", u"x*", IndentationAction::adjust(0), IndentationAction::adjust(5)),
        rule("resume", u"<r>", IndentationAction::adjust(0), IndentationAction::adjust(0),
             {IndentationContext::resume("a")}),
        rule("popB", u"<b>", IndentationAction::adjust(0), IndentationAction::adjust(0),
             {IndentationContext::pop("b")}),
        rule("pushA", u"<a", IndentationAction::adjust(0), IndentationAction::adjust(1),
             {IndentationContext::push("a")}),
        rule("pushB", u"<B", IndentationAction::adjust(0), IndentationAction::adjust(1),
             {IndentationContext::push("b")}),
    };
    // A pop of a frame that is not open changes nothing; a resume keeps its frame and drops those above.
    const auto lines = SyntaxIndentation::scan(u"<b>\n<a\n<B\nxx\n<r>\n<b>\n<r>", rules);
    EXPECT_THAT(levels(lines), testing::ElementsAre(0, 0, 1, 2, 0, 0, 0));
    EXPECT_EQ(lines[4].anchorLine, 1);
    EXPECT_EQ(lines[5].anchorLine, std::nullopt); // "b" was closed by the resume
    EXPECT_EQ(lines[6].anchorLine, 1);
    ASSERT_EQ(log.events("indentationRuleIgnored").size(), 1u);
    EXPECT_THAT(log.events("indentationRuleIgnored")[0].message,
                testing::HasSubstr("reason=zero-length match, rule=empty"));
    EXPECT_THAT(log.events("indentationScan")[0].message, testing::HasSubstr("contextMisses=2"));

    // The 4097th open frame stops the scan; the rest keeps the levels in force.
    log.clear();
    // With 4096 frames open the next brace is not taken, so the closing brace on the last line is
    // never matched and that line keeps the stored maximum of 40.
    const auto full = SyntaxIndentation::scan(std::u16string(4097, u'{') + u"\nx\n}", braceRules());
    EXPECT_THAT(levels(full), testing::ElementsAre(0, 40, 40));
    EXPECT_EQ(log.events("indentationRuleIgnored").size(), 1u);
    EXPECT_THAT(log.events("indentationScan")[0].message, testing::HasSubstr("matches=4096, maxFrames=4096"));
}

// MARK: - Return key

std::vector<Line> braceLines(std::u16string_view text)
{
    return SyntaxIndentation::scan(text, braceRules());
}

// Each edit is compared as JSON with a location and length in UTF-16 units and the replacement
// text; nullopt means that no edit is offered.
TEST(SyntaxIndentationReturn, Edits)
{
    struct Case
    {
        const char *name;
        std::u16string_view text;
        UTF16Range selection;
        // When set, the new line gets no indentation and the blanks after the caret are removed.
        bool zero;
        std::optional<nlohmann::json> edit;
    };

    using nlohmann::json;
    const Case cases[] = {
        {"after an opening brace",
         u"if (x) {",
         {8, 0},
         false,
         json{{"location", 8}, {"length", 0}, {"replacement", "\n\t"}}},
        {"between braces", u"\t{}", {2, 0}, false, json{{"location", 2}, {"length", 0}, {"replacement", "\n\t"}}},
        {"closing line re-indented",
         u"\tif {\n\t\t}",
         {9, 0},
         false,
         json{{"location", 6}, {"length", 3}, {"replacement", "\t}\n\t"}}},
        {"closing line already aligned",
         u"\tif {\n\t}",
         {8, 0},
         false,
         json{{"location", 8}, {"length", 0}, {"replacement", "\n\t"}}},
        {"end of text", u"x", {1, 0}, false, json{{"location", 1}, {"length", 0}, {"replacement", "\n"}}},
        {"zero swallows blanks", u"{a  b", {2, 0}, true, json{{"location", 2}, {"length", 2}, {"replacement", "\n"}}},
        {"selection replaced", u"{abc", {1, 2}, false, json{{"location", 1}, {"length", 2}, {"replacement", "\n\t"}}},
        {"inside a preserved comment", u"/* a\n b */", {6, 0}, false, std::nullopt},
        {"past the end", u"ab", {3, 0}, false, std::nullopt},
        {"longer than the rest", u"ab", {1, 2}, false, std::nullopt},
        {"negative location", u"ab", {-1, 0}, false, std::nullopt},
        {"negative length", u"ab", {1, -1}, false, std::nullopt},
        {"inside a surrogate pair", u"a😀b", {2, 0}, false, std::nullopt},
        {"ending inside a surrogate pair", u"a😀b", {0, 2}, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyntaxIndentation::returnEdit(c.text, c.selection, c.zero, u"\t", braceLines), c.edit);
    }
}

// A line's prefix is built from the earlier line's actual whitespace, changed by the difference in
// levels, so mixed tabs and spaces survive where possible.
TEST(SyntaxIndentationReturn, PrefixesFollowTheGuidingLine)
{
    struct Case
    {
        const char *name;
        std::u16string_view guide;
        int64_t guideLevel;
        int64_t level;
        std::u16string_view unit;
        std::u16string_view prefix;
    };

    // Going deeper appends the unit. Going shallower with a space unit takes off at most that many
    // trailing spaces: of the four wanted, two exist and the tab before them stays. Without
    // trailing spaces one tab goes instead. Removal stops at an empty prefix, as in the last case,
    // where four tabs are due and one is there.
    const Case cases[] = {
        {"deeper, spaces then a tab", u"    ", 0, 1, u"\t", u"    \t"},
        {"shallower, tab unit keeps spaces", u"    ", 1, 0, u"\t", u"    "},
        {"shallower, space unit removes spaces", u"\t  ", 1, 0, u"    ", u"\t"},
        {"shallower, no trailing spaces removes a tab", u"\t\t", 1, 0, u"    ", u"\t"},
        {"two-tab unit removes two tabs", u"\t\t\t", 1, 0, u"\t\t", u"\t"},
        {"two levels from one tab", u"\t", 2, 0, u"\t\t", u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = std::u16string(c.guide) + u"x\ny";
        auto lines = SyntaxIndentation::scan(text, {});
        // Levels are set by hand, so the result depends on their difference and the guide's
        // whitespace, not on any rule.
        lines[0].level = c.guideLevel;
        lines[1].level = c.level;
        EXPECT_EQ(SyntaxIndentation::guidedPrefix(1, text, lines, c.unit), c.prefix);
    }
    auto lines = SyntaxIndentation::scan(u"x", {});
    lines[0].level = 2;
    // The first line has no earlier line to follow, so its prefix is the unit repeated by its
    // level, here 2 times two spaces. An index past the last line gives an empty prefix.
    EXPECT_EQ(SyntaxIndentation::guidedPrefix(0, u"x", lines, u"  "), u"    ");
    EXPECT_EQ(SyntaxIndentation::guidedPrefix(1, u"x", lines, u"  "), u"");
    EXPECT_EQ(SyntaxIndentation::completedPrefix(0, u"x", lines), std::nullopt);
}

// MARK: - Engine lines

TEST(EngineIndentation, NestedRegionsDecideTheirLines)
{
    std::vector<std::pair<std::string, LogFields>> events;
    BlockSyntaxColoring engine(
        test::pageDefinition(), test::allDefinitions(),
        [&](std::string_view name, const LogFields &fields) { events.emplace_back(std::string(name), fields); });
    EXPECT_TRUE(engine.supportsIndentation());
    BlockSyntaxColoring doc(test::docDefinition(), test::allDefinitions(), nullptr);
    EXPECT_FALSE(doc.supportsIndentation());

    const std::u16string text = u"<p>\n<script>\nif {\n  x\n}\n</script>\n";
    // Makes this text the engine's own, which is why the next request reports a cached root.
    engine.replaceText(text);
    const auto lines = engine.indentationLines(text);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_THAT(levels(lines), testing::ElementsAre(0, 0, 0, 1, 0, 0, 0));
    // Markup lines, the script tags and the empty last line keep their prefixes; just the three
    // script lines are governed by rules.
    const bool preserved[] = {true, true, false, false, false, true, true};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].preservesPrefix, preserved[i]) << "line " << i;
    }
    // The anchor counts from the start of the whole text, not from the start of the script.
    EXPECT_EQ(lines[4].anchorLine, 2);
    EXPECT_TRUE(lines[4].alignsPrefix);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "syntaxIndentationScan");
    EXPECT_EQ(events.back().second.at("cachedRoot"), "true");
    EXPECT_EQ(events.back().second.at("scopes"), "1");

    // Return inside the script element: the edited text is scanned afresh.
    const auto edit = SyntaxIndentation::returnEdit(text, {17, 0}, false, u"\t",
                                                    [&](std::u16string_view t) { return engine.indentationLines(t); });
    EXPECT_EQ(edit, (nlohmann::json{{"location", 17}, {"length", 0}, {"replacement", "\n\t"}}));
    EXPECT_EQ(events.back().second.at("cachedRoot"), "false");

    // Lines through an offset, from the engine's own scan and from a text scanned afresh.
    const std::u16string other = u"<p>\n<script>\nif {\n  x {\n/* {\n} */\n}\n</script>\n<div>\n";
    for (const auto &scanned : {text, other}) {
        SCOPED_TRACE(utf8(scanned));
        const auto all = engine.indentationLines(scanned);
        // Runs up to the text's length, where no line ends beyond the offset and the full list is
        // expected.
        for (int64_t through = 0; through <= static_cast<int64_t>(scanned.size()); ++through) {
            SCOPED_TRACE(through);
            const auto leading = engine.indentationLinesThrough(scanned, through);
            ASSERT_LE(leading.size(), all.size());
            EXPECT_TRUE(std::equal(leading.begin(), leading.end(), all.begin()));
            EXPECT_TRUE(leading.back().start <= through &&
                        (through < leading.back().end || leading.size() == all.size()));
        }
    }
    engine.indentationLinesThrough(text, 5);
    EXPECT_EQ(events.back().second.at("cachedRoot"), "true");
    EXPECT_EQ(events.back().second.at("lines"), "2");

    // Without a body syntax every line keeps its prefix.
    const auto empty = test::definitionFile("Empty.quorveleditor.html", "");
    BlockSyntaxColoring none(empty, test::allDefinitions(), nullptr);
    EXPECT_FALSE(none.supportsIndentation());
    const auto plain = none.indentationLines(u"a\n b");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_TRUE(plain[0].preservesPrefix && plain[1].preservesPrefix);
}

} // namespace
} // namespace quorvel
