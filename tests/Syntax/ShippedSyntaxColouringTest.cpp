// The shipped definitions through the colouring and indentation engine: each language's sample is coloured as
// its checked-in expectation says (tests/Syntax/golden/*.colours, written as one line per coloured run under
// the source line it starts on), Return after an opening construct indents the new line, and "Indent All" puts a
// mis-indented sample back into its language's usual layout.
//
// QUORVEL_UPDATE_GOLDEN=1 rewrites the expectations from the current definitions; read the diff before keeping
// it.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BundleShapedScript.h"
#include "Platform/Bundle.h"
#include "Platform/Logger.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Support/TemporaryFolder.h"
#include "Syntax/BlockSyntaxColoring.h"
#include "Syntax/QuorvelEditorFile.h"
#include "Syntax/SyntaxIndentation.h"

namespace quorvel {
namespace {

const std::filesystem::path goldenFolder()
{
    return std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "Syntax" / "golden";
}

// Every shipped definition file, in catalogue order.
const std::vector<QuorvelEditorFile> &definitions()
{
    static const std::vector<QuorvelEditorFile> files = [] {
        LogCapture quiet;
        std::vector<std::filesystem::path> paths;
        for (const auto &entry : std::filesystem::directory_iterator(Bundle::resourcesFolder() / "QuorvelEditors")) {
            if (entry.path().filename().string().ends_with(".quorveleditor.html")) {
                paths.push_back(entry.path());
            }
        }
        std::sort(paths.begin(), paths.end(),
                  [](const auto &a, const auto &b) { return a.filename().string() < b.filename().string(); });
        std::vector<QuorvelEditorFile> read;
        for (const auto &path : paths) {
            read.emplace_back(path);
        }
        return read;
    }();
    return files;
}

const QuorvelEditorFile &definition(std::string_view identifier)
{
    for (const auto &file : definitions()) {
        if (file.editorIdentifier() == identifier) {
            return file;
        }
    }
    throw std::runtime_error("no definition file " + std::string(identifier));
}

// An engine for one document, collecting the definition problems it reports.
struct Engine
{
    explicit Engine(std::string_view identifier)
        : coloring(definition(identifier), definitions(), [this](std::string_view name, const LogFields &fields) {
            if (name == "syntaxDefinitionIssue") {
                issues.push_back(fields.at("message"));
            }
        })
    {}

    std::vector<std::string> issues;
    BlockSyntaxColoring coloring;
};

std::string roleName(const BlockSyntaxColoring::ColorRun &run)
{
    static const std::map<std::string, std::string> roles{
        {"#24292F", "plain"},    {"#6E7781", "comment"}, {"#A31515", "string"},    {"#C24E00", "escape"},
        {"#098658", "number"},   {"#0451A5", "literal"}, {"#AF00DB", "keyword"},   {"#267F99", "type"},
        {"#795E26", "meta"},     {"#800000", "tag"},     {"#986801", "attribute"}, {"#0550AE", "heading"},
        {"#6639BA", "emphasis"}, {"#0969DA", "link"},    {"#953800", "code"},
    };
    const std::string hex = BlockSyntaxColoring::hexColor(run.color);
    if (run.isBackground) {
        return hex == BlockSyntaxColoring::hexColor(BlockSyntaxColoring::errorBackground()) ? "error-background"
                                                                                            : "background " + hex;
    }
    const auto role = roles.find(hex);
    return role == roles.end() ? hex : role->second;
}

std::string quoted(std::u16string_view text)
{
    std::string result = "\"";
    for (char c : utf8(text)) {
        switch (c) {
            case '\n':
                result += "\\n";
                break;
            case '\t':
                result += "\\t";
                break;
            case '"':
                result += "\\\"";
                break;
            case '\\':
                result += "\\\\";
                break;
            default:
                result += c;
        }
    }
    return result + "\"";
}

// The runs of a text, flattened as an editor page receives them, listed under the source line they start on.
std::string renderColours(std::u16string_view text, const std::vector<BlockSyntaxColoring::ColorRun> &runs)
{
    const auto flat = BlockSyntaxColoring::flatten(runs, 0);
    std::string out;
    size_t runIndex = 0;
    int64_t lineStart = 0;
    for (int lineNumber = 1; lineStart <= static_cast<int64_t>(text.size()); ++lineNumber) {
        const auto lineEnd = std::min(text.find(u'\n', static_cast<size_t>(lineStart)), text.size());
        out += std::to_string(lineNumber) + " | " +
               utf8(text.substr(static_cast<size_t>(lineStart), lineEnd - static_cast<size_t>(lineStart))) + "\n";
        while (runIndex < flat.size() && flat[runIndex].range.location <= static_cast<int64_t>(lineEnd)) {
            const auto &run = flat[runIndex++];
            out += "    " + roleName(run) + " " +
                   quoted(text.substr(static_cast<size_t>(run.range.location), static_cast<size_t>(run.range.length))) +
                   "\n";
        }
        if (lineEnd == text.size()) {
            break;
        }
        lineStart = static_cast<int64_t>(lineEnd) + 1;
    }
    return out;
}

// Compares `actual` with the checked-in expectation `name` (or rewrites it when asked to).
void expectGolden(const std::string &name, const std::string &actual)
{
    const auto path = goldenFolder() / name;
    if (const char *update = std::getenv("QUORVEL_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(actual, test::readFile(path)) << name;
}

struct GoldenCase
{
    const char *editor;
    const char *sample;
};

class ShippedColouringTest : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(ShippedColouringTest, SampleIsColouredAsExpected)
{
    const auto &param = GetParam();
    const std::u16string text = utf16(test::readFile(goldenFolder() / param.sample));
    Engine engine(param.editor);
    LogCapture quiet;
    UptimeClock::ScopedSource frozen([] { return 100.0; }); // no time limit on a slow machine
    engine.coloring.replaceText(text);
    ASSERT_NE(engine.coloring.scanner(), nullptr);
    const auto runs = engine.coloring.colorRuns({0, static_cast<int64_t>(text.size())});
    const std::string actual = renderColours(text, runs);
    EXPECT_EQ(engine.issues, std::vector<std::string>{});

    // The page form over the whole text gives the same runs.
    EXPECT_EQ(renderColours(text, engine.coloring.colorSyntax(text, std::nullopt, "this.body")), actual);

    expectGolden(std::string(param.sample) + ".colours", actual);
    // The structures (blocks, brackets, elements, sections) the sample opens and closes.
    expectGolden(std::string(param.sample) + ".structure", engine.coloring.structureSummary(text, "this.body") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedColouringTest,
                         ::testing::Values(GoldenCase{"c", "sample.c"}, GoldenCase{"c++", "sample.cpp"},
                                           GoldenCase{"c#", "sample.cs"}, GoldenCase{"css", "sample.css"},
                                           GoldenCase{"html", "sample.html"}, GoldenCase{"hypertalk", "sample.xtalk"},
                                           GoldenCase{"java", "sample.java"}, GoldenCase{"javascript", "sample.js"},
                                           GoldenCase{"json", "sample.json"}, GoldenCase{"markdown", "sample.md"},
                                           GoldenCase{"python", "sample.py"}, GoldenCase{"swift", "sample.swift"}),
                         [](const auto &testCase) {
                             std::string name = testCase.param.sample;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Searches that skip the positions and alternatives that cannot start a match colour exactly as searches that
// try the whole expression everywhere: files made of a sample's lines in a random order, with letters from
// outside ASCII sprinkled in, in every language.
TEST(ShippedColouringDispatchTest, SkippingSearchesColourLikeFullSearches)
{
    LogCapture quiet;
    UptimeClock::ScopedSource frozen([] { return 100.0; }); // no time limit on a slow machine
    const std::vector<std::u16string> sprinkles{u"é", u"日本", u"\U0001F600", u"\u212A", u"\u00A0", u"ſ"};
    for (const auto &[editor, sample] :
         std::vector<std::pair<const char *, const char *>>{{"c", "sample.c"},
                                                            {"c++", "sample.cpp"},
                                                            {"c#", "sample.cs"},
                                                            {"css", "sample.css"},
                                                            {"html", "sample.html"},
                                                            {"hypertalk", "sample.xtalk"},
                                                            {"java", "sample.java"},
                                                            {"javascript", "sample.js"},
                                                            {"json", "sample.json"},
                                                            {"markdown", "sample.md"},
                                                            {"plaintext", "sample.js"},
                                                            {"python", "sample.py"},
                                                            {"swift", "sample.swift"}}) {
        SCOPED_TRACE(editor);
        const std::u16string unit = utf16(test::readFile(goldenFolder() / sample));
        std::vector<std::u16string> lines;
        for (size_t start = 0; start < unit.size();) {
            const size_t end = std::min(unit.find(u'\n', start), unit.size() - 1) + 1;
            lines.push_back(unit.substr(start, end - start));
            start = end;
        }
        std::mt19937 random(25);
        std::u16string text = unit;
        for (int copy = 0; copy < 3; ++copy) {
            std::shuffle(lines.begin(), lines.end(), random);
            for (auto line : lines) {
                if (random() % 4 == 0) {
                    line.insert(random() % line.size(), sprinkles[random() % sprinkles.size()]);
                }
                text += line;
            }
        }
        const UTF16Range all{0, static_cast<int64_t>(text.size())};
        BlockSyntax::setStartDispatch(false);
        Engine full(editor);
        full.coloring.replaceText(text);
        const std::string expected = renderColours(text, full.coloring.colorRuns(all));
        BlockSyntax::setStartDispatch(true);
        Engine skipping(editor);
        skipping.coloring.replaceText(text);
        EXPECT_EQ(renderColours(text, skipping.coloring.colorRuns(all)), expected);
        EXPECT_EQ(skipping.issues, full.issues);
        if (const auto *body = definition(editor).namedSyntax("body")) {
            EXPECT_TRUE(body->syntax->dispatchesOnStart()); // the analysis copes with every shipped body
        }
    }
}

// Colouring keeps up with typing: after each edit of a sample the visible runs equal those of a fresh engine.
TEST(ShippedColouringEditsTest, EditedTextIsColouredLikeAFreshScan)
{
    LogCapture quiet;
    const std::u16string text = utf16(test::readFile(goldenFolder() / "sample.html"));
    Engine typed("html");
    typed.coloring.replaceText(u"");
    std::u16string current;
    // Type the page in chunks, each inserted at the end or in the middle.
    for (size_t offset = 0; offset < text.size(); offset += 37) {
        const auto chunk = text.substr(offset, 37);
        typed.coloring.patchText({static_cast<int64_t>(current.size()), 0}, chunk);
        current += chunk;
    }
    ASSERT_EQ(current, text);
    Engine fresh("html");
    fresh.coloring.replaceText(text);
    const UTF16Range all{0, static_cast<int64_t>(text.size())};
    EXPECT_EQ(renderColours(text, typed.coloring.colorRuns(all)), renderColours(text, fresh.coloring.colorRuns(all)));
}

// Structures stay shallow however long a document grows: a sample repeated many times nests no deeper than the
// sample itself (a heading, for one, ends the section before it instead of opening one inside it).
TEST(ShippedColouringEditsTest, RepeatedSamplesDoNotNestDeeper)
{
    LogCapture quiet;
    UptimeClock::ScopedSource frozen([] { return 100.0; }); // long scans: no time limit on a slow machine
    for (const auto &[editor, sample] :
         std::vector<std::pair<const char *, const char *>>{{"c", "sample.c"},
                                                            {"c++", "sample.cpp"},
                                                            {"c#", "sample.cs"},
                                                            {"css", "sample.css"},
                                                            {"html", "sample.html"},
                                                            {"hypertalk", "sample.xtalk"},
                                                            {"java", "sample.java"},
                                                            {"javascript", "sample.js"},
                                                            {"json", "sample.json"},
                                                            {"markdown", "sample.md"},
                                                            {"python", "sample.py"},
                                                            {"swift", "sample.swift"}}) {
        SCOPED_TRACE(editor);
        std::u16string unit = utf16(test::readFile(goldenFolder() / sample));
        if (std::string(editor) == "javascript") {
            unit.resize(unit.find(u"const broken")); // its unterminated last line would swallow the next copy
        }
        const auto depth = [](const BlockScanner &scanner) {
            int64_t deepest = 0;
            for (const auto &frame : scanner.frames()) {
                deepest = std::max(deepest, frame.depth);
            }
            return deepest;
        };
        const auto syntax = definition(editor).namedSyntax("body")->syntax;
        BlockScanner once(syntax);
        once.patchText({0, 0}, unit);
        std::u16string repeated;
        for (int copy = 0; copy < 200; ++copy) {
            repeated += unit;
        }
        BlockScanner many(syntax);
        ASSERT_NO_THROW(many.patchText({0, 0}, repeated));
        EXPECT_LE(depth(many), depth(once) + 1);
    }
}

// A script shaped like a large bundled package (see BundleShapedScript.h): every part keeps its colours down to
// the last line, and nothing is reported.
TEST(ShippedColouringLargeTest, BundleShapedScriptKeepsItsColours)
{
    LogCapture quiet;
    UptimeClock::ScopedSource frozen([] { return 100.0; }); // no time limit on a slow machine
    const std::u16string text = utf16(test::bundleShapedScript(24));
    ASSERT_GT(text.size(), 500'000u);
    Engine engine("javascript");
    engine.coloring.replaceText(text);
    ASSERT_NE(engine.coloring.scanner(), nullptr);
    EXPECT_EQ(engine.issues, std::vector<std::string>{});
    const auto roleAt = [&](std::u16string_view word, size_t from) {
        const auto at = static_cast<int64_t>(text.find(word, from));
        std::string role = "none";
        for (const auto &run :
             BlockSyntaxColoring::flatten(engine.coloring.colorRuns({at, static_cast<int64_t>(word.size())}), 0)) {
            if (run.range.location <= at && run.range.end() > at) {
                role = roleName(run);
            }
        }
        return role;
    };
    const size_t lastUnit = text.rfind(u"function render");
    EXPECT_EQ(roleAt(u"function", lastUnit), "keyword");
    EXPECT_EQ(roleAt(u"<li data-id", lastUnit), "string");
    EXPECT_EQ(roleAt(u"<b>", lastUnit), "string");
    EXPECT_EQ(roleAt(u"escape(", lastUnit), "plain");
    EXPECT_EQ(roleAt(u"join", lastUnit), "plain");
    EXPECT_EQ(roleAt(u".item-399", lastUnit), "string");
    EXPECT_EQ(roleAt(u"0x", lastUnit), "number");
    EXPECT_EQ(roleAt(u"true", text.size() - 20), "literal");
}

// Literals far longer than a line of code: the matcher's stack holds them all, and text after them is coloured.
// A string of hundreds of thousands of escapes still overflows it; that costs only the string's line, reported
// once.
TEST(ShippedColouringLargeTest, LongLiteralsKeepTheRestColoured)
{
    LogCapture quiet;
    const auto repeated = [](std::string_view unit, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += unit;
        }
        return text;
    };
    const std::string skipped = "Colouring skipped a region of javascript.body: Regex matching failed in body "
                                "(U_REGEX_STACK_OVERFLOW).";

    struct Case
    {
        const char *name;
        std::string text;
        bool skips = false; // reports (once) that a region was skipped
    };

    const std::vector<Case> cases{
        {"template", "const a = `" + repeated("  .item { color: red; }\n", 4000) + "`;\n", false},
        {"template of escapes", "const a = `" + repeated("\\n$", 2000) + "`;\n", false},
        {"interpolation", "const a = `x ${" + repeated(" a + b + ", 15000) + "} z`;\n", false},
        {"string", "const a = \"" + std::string(150'000, 'x') + "\";\n", false},
        {"regular expression", "const a = /" + std::string(150'000, 'x') + "/;\n", false},
        {"comment", "/* " + repeated("  * a line of a long comment\n", 4000) + " */\n", false},
        {"nested template before long code", "const a = `x ${ `y` } z`;\n" + repeated("var x = 1;\n", 8000), false},
        {"string of escapes", "const a = \"" + repeated("ab\\n", 150000) + "\";\n", true},
    };
    // A clock that stands still: no time limit can cut a search short on a slow machine, only the matcher's stack.
    UptimeClock::ScopedSource frozen([] { return 100.0; });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string text = utf16(c.text + "const last = true;\n");
        Engine engine("javascript");
        engine.coloring.replaceText(text);
        ASSERT_NE(engine.coloring.scanner(), nullptr);
        if (c.skips) {
            ASSERT_EQ(engine.issues.size(), 1u);
            EXPECT_EQ(engine.issues[0], skipped);
        } else {
            EXPECT_EQ(engine.issues, std::vector<std::string>{});
        }
        const auto at = static_cast<int64_t>(text.rfind(u"true"));
        const auto runs = BlockSyntaxColoring::flatten(engine.coloring.colorRuns({at, 4}), 0);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(roleName(runs[0]), "literal");
    }
}

// ---- Indentation ----

// What "Indent All" does with the engine's lines: every line that does not keep its prefix gets `unit` repeated
// its level times.
std::u16string indentAll(BlockSyntaxColoring &coloring, std::u16string text, std::u16string_view unit)
{
    const auto lines = coloring.indentationLines(text);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->preservesPrefix) {
            continue;
        }
        auto end = static_cast<size_t>(line->start);
        while (end < static_cast<size_t>(line->contentsEnd) && (text[end] == u' ' || text[end] == u'\t')) {
            ++end;
        }
        std::u16string prefix;
        for (int64_t level = 0; level < line->level; ++level) {
            prefix += unit;
        }
        text.replace(static_cast<size_t>(line->start), end - static_cast<size_t>(line->start), prefix);
    }
    return text;
}

// The sample with every line's leading whitespace replaced by a wrong one, except where the engine keeps it.
std::u16string misindented(BlockSyntaxColoring &coloring, std::u16string text)
{
    const auto lines = coloring.indentationLines(text);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->preservesPrefix) {
            continue;
        }
        auto end = static_cast<size_t>(line->start);
        while (end < static_cast<size_t>(line->contentsEnd) && (text[end] == u' ' || text[end] == u'\t')) {
            ++end;
        }
        const size_t wrong = (static_cast<size_t>(line->start) * 7 + 3) % 5;
        text.replace(static_cast<size_t>(line->start), end - static_cast<size_t>(line->start),
                     std::u16string(wrong, wrong % 2 ? u'\t' : u' '));
    }
    return text;
}

// Indent All gives a blank line inside a block its block's indentation, like every other line; the comparisons
// ignore what stands on whitespace-only lines.
std::string withoutBlankLineWhitespace(std::u16string_view text)
{
    std::string result;
    std::string line;
    for (char c : utf8(text) + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            line.clear();
        }
        result += line + "\n";
        line.clear();
    }
    return result;
}

struct IndentAllCase
{
    const char *editor;
    const char *sample;
    const char16_t *unit;
    int keptLines; // lines whose prefix belongs to a comment or string
};

class ShippedIndentAllTest : public ::testing::TestWithParam<IndentAllCase>
{
};

TEST_P(ShippedIndentAllTest, IndentAllRestoresTheLanguagesLayout)
{
    const auto &param = GetParam();
    LogCapture quiet;
    const std::u16string expected = utf16(test::readFile(goldenFolder() / param.sample));
    Engine engine(param.editor);
    ASSERT_TRUE(engine.coloring.supportsIndentation());
    const auto lines = engine.coloring.indentationLines(expected);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto &line) { return line.preservesPrefix; }),
              param.keptLines);

    // Well indented text stays as it is.
    EXPECT_EQ(withoutBlankLineWhitespace(indentAll(engine.coloring, expected, param.unit)),
              withoutBlankLineWhitespace(expected));
    // Mis-indented text comes back.
    const std::u16string wrong = misindented(engine.coloring, expected);
    ASSERT_NE(wrong, expected);
    EXPECT_EQ(withoutBlankLineWhitespace(indentAll(engine.coloring, wrong, param.unit)),
              withoutBlankLineWhitespace(expected));
    EXPECT_EQ(engine.issues, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedIndentAllTest,
                         ::testing::Values(IndentAllCase{"c", "sample.c", u"    ", 0},
                                           IndentAllCase{"c++", "sample.cpp", u"    ", 0},
                                           IndentAllCase{"c#", "sample.cs", u"    ", 0},
                                           IndentAllCase{"css", "sample.css", u"  ", 0},
                                           IndentAllCase{"html", "sample.html", u"  ", 0},
                                           IndentAllCase{"hypertalk", "sample.xtalk", u"  ", 0},
                                           IndentAllCase{"java", "sample.java", u"    ", 2},
                                           IndentAllCase{"javascript", "sample.js", u"  ", 1},
                                           IndentAllCase{"json", "sample.json", u"  ", 0},
                                           IndentAllCase{"swift", "sample.swift", u"    ", 0}),
                         [](const auto &testCase) {
                             std::string name = testCase.param.sample;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The lines through an offset are those of the whole text, for offsets at line starts, mid-line and ends; the
// texts include regions of another language, some beginning at a line start.
TEST(ShippedIndentationTest, LinesThroughAnOffsetLeadTheWholeText)
{
    LogCapture quiet;

    struct Case
    {
        const char *editor;
        std::string text;
    };

    std::vector<Case> cases{
        {"markdown", "Intro\n```js\nif (a) {\n  b();\n}\n```\n- item\n"},
        {"html", "<body>\n<script>\nif (a) {\n  b();\n}\n</script><style>\np {\n  c: d;\n}\n</style>\n</body>\n"},
    };
    for (const auto &[editor, sample] : std::vector<std::pair<const char *, const char *>>{
             {"c", "sample.c"},
             {"c++", "sample.cpp"},
             {"c#", "sample.cs"},
             {"css", "sample.css"},
             {"html", "sample.html"},
             {"hypertalk", "sample.xtalk"},
             {"java", "sample.java"},
             {"javascript", "sample.js"},
             {"json", "sample.json"},
             {"markdown", "sample.md"},
             {"python", "sample.py"},
             {"swift", "sample.swift"},
         }) {
        cases.push_back({editor, test::readFile(goldenFolder() / sample)});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.editor) + ": " + c.text.substr(0, 40));
        const std::u16string text = utf16(c.text);
        Engine engine(c.editor);
        engine.coloring.replaceText(text);
        const auto all = engine.coloring.indentationLines(text);
        for (const auto &line : all) {
            for (const int64_t through : {line.start, (line.start + line.contentsEnd) / 2, line.contentsEnd}) {
                SCOPED_TRACE(through);
                const auto leading = engine.coloring.indentationLinesThrough(text, through);
                ASSERT_LE(leading.size(), all.size());
                ASSERT_EQ(leading.back().start, line.start);
                EXPECT_TRUE(std::equal(leading.begin(), leading.end(), all.begin()));
            }
        }
        EXPECT_EQ(engine.issues, std::vector<std::string>{});
    }
}

// The lines near a caret come from a scan resumed at states kept from earlier walks; after any series of edits
// they are the lines a walk from the start of the text gives, and the caret's line, the line above and the lines
// they are anchored to are among them.
TEST(ShippedIndentationTest, LinesNearTheCaretMatchAWalkFromTheStartAfterEdits)
{
    LogCapture quiet;
    const std::vector<std::u16string> fragments{
        u"\n", u"{",      u"}",  u"(\n",       u")",          u"`",         u"${",      u"/*", u"*/",  u"'",
        u"\"", u"// x\n", u"  ", u"case 1:\n", u"<script>\n", u"</script>", u"<div>\n", u"x",  u"\r\n"};

    struct Case
    {
        const char *editor;
        std::string text;
    };

    // A few hundred lines, so that the walk keeps states part way down: blocks, templates, comments, a switch.
    std::string code;
    for (int unit = 0; unit < 30; ++unit) {
        code += "function f" + std::to_string(unit) +
                "(a) {\n  if (a) {\n    return `x ${a} y`;\n  }\n  /* c\n   */\n  switch (a) {\n    case 1:\n"
                "      b(\n        a);\n  }\n}\n";
    }
    const std::vector<Case> cases{
        {"javascript", code + test::readFile(goldenFolder() / "sample.js")},
        {"html", "<body>\n<script>\n" + code.substr(0, code.size() / 2) + "</script>\n<div>\n" +
                     test::readFile(goldenFolder() / "sample.html")},
    };
    // Also with the engine reading the caller's text, which holds each edit before the engine hears of it.
    for (const bool shared : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.editor) + (shared ? " shared" : ""));
            std::u16string text = utf16(c.text);
            Engine engine(c.editor);
            if (shared) {
                engine.coloring.shareText(&text);
            }
            engine.coloring.replaceText(text);
            ASSERT_EQ(engine.coloring.scanner()->sharesText(), shared);
            std::mt19937 random(25);
            for (int step = 0; step < 30; ++step) {
                SCOPED_TRACE(step);
                if (step > 0) {
                    // Mostly small edits at one place, now and then one far away.
                    const auto location = static_cast<int64_t>(random() % (text.size() + 1));
                    const auto length = std::min<int64_t>(static_cast<int64_t>(random() % 6),
                                                          static_cast<int64_t>(text.size()) - location);
                    const auto &replacement = fragments[random() % fragments.size()];
                    if (shared) {
                        const auto removed = text.substr(static_cast<size_t>(location), static_cast<size_t>(length));
                        text.replace(static_cast<size_t>(location), static_cast<size_t>(length), replacement);
                        engine.coloring.patchText({location, length}, replacement, removed);
                        ASSERT_TRUE(engine.coloring.scanner()->sharesText());
                    } else {
                        engine.coloring.patchText({location, length}, replacement);
                        text.replace(static_cast<size_t>(location), static_cast<size_t>(length), replacement);
                    }
                }
                for (int probe = 0; probe < 2; ++probe) {
                    const auto through = static_cast<int64_t>(random() % (text.size() + 1));
                    SCOPED_TRACE(through);
                    const auto near = engine.coloring.indentationLinesNear(text, through);
                    const auto all = engine.coloring.indentationLinesThrough(text, through);
                    ASSERT_GE(near.firstLine, 0);
                    ASSERT_EQ(static_cast<size_t>(near.firstLine) + near.lines.size(), all.size());
                    EXPECT_TRUE(std::equal(near.lines.begin(), near.lines.end(), all.begin() + near.firstLine));
                    ASSERT_TRUE(near.lines.size() >= 2 || near.firstLine == 0);
                    for (size_t i = near.lines.size() - std::min<size_t>(2, near.lines.size()); i < near.lines.size();
                         ++i) {
                        EXPECT_GE(near.lines[i].anchorLine.value_or(near.firstLine), near.firstLine);
                    }
                }
            }
            EXPECT_EQ(engine.issues, std::vector<std::string>{});
        }
    }
}

// Python and Markdown lines keep the indentation they have (it carries their meaning): "Indent All" changes no
// line that has text.
TEST(ShippedIndentAllTest, IndentationThatCarriesMeaningIsKept)
{
    LogCapture quiet;
    for (const auto &[editor, sample] :
         std::vector<std::pair<const char *, const char *>>{{"python", "sample.py"}, {"markdown", "sample.md"}}) {
        SCOPED_TRACE(editor);
        const std::u16string text = utf16(test::readFile(goldenFolder() / sample));
        Engine engine(editor);
        EXPECT_TRUE(engine.coloring.supportsIndentation());
        EXPECT_EQ(utf8(indentAll(engine.coloring, text, u"    ")), utf8(text));
    }
}

struct ReturnCase
{
    const char *editor;
    const char *before; // "|" marks the caret
    const char *after;  // "|" marks where the caret ends up
    const char16_t *unit;
};

class ShippedReturnTest : public ::testing::TestWithParam<ReturnCase>
{
};

TEST_P(ShippedReturnTest, ReturnIndentsTheNewLine)
{
    const auto &param = GetParam();
    LogCapture quiet;
    std::u16string before = utf16(param.before);
    const auto caret = before.find(u'|');
    ASSERT_NE(caret, std::u16string::npos);
    before.erase(caret, 1);
    Engine engine(param.editor);
    engine.coloring.replaceText(before);
    const auto edit =
        SyntaxIndentation::returnEdit(before, {static_cast<int64_t>(caret), 0}, false, param.unit,
                                      [&](std::u16string_view text) { return engine.coloring.indentationLines(text); });
    ASSERT_TRUE(edit.has_value());
    const auto location = (*edit)["location"].get<int64_t>();
    const auto length = (*edit)["length"].get<int64_t>();
    const std::u16string replacement = utf16((*edit)["replacement"].get<std::string>());
    std::u16string after = before;
    after.replace(static_cast<size_t>(location), static_cast<size_t>(length), replacement + u"|");
    EXPECT_EQ(utf8(after), param.after);
    EXPECT_EQ(engine.issues, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Languages, ShippedReturnTest,
    ::testing::Values(
        ReturnCase{"javascript", "function f(a) {|", "function f(a) {\n  |", u"  "},
        ReturnCase{"javascript", "if (a) {\n  run();\n  }|", "if (a) {\n  run();\n}\n|", u"  "},
        ReturnCase{"javascript", "switch (a) {\n  case 1:|", "switch (a) {\n  case 1:\n    |", u"  "},
        ReturnCase{"javascript", "const list = [|", "const list = [\n  |", u"  "},
        ReturnCase{"javascript", "call(a, function () {|", "call(a, function () {\n  |", u"  "},
        ReturnCase{"html", "<ul>\n  <li>one</li>|", "<ul>\n  <li>one</li>\n  |", u"  "},
        ReturnCase{"html", "<body>\n  <div class=\"a\">|", "<body>\n  <div class=\"a\">\n    |", u"  "},
        ReturnCase{"html", "<body>\n  <script>\n    if (a) {|", "<body>\n  <script>\n    if (a) {\n      |", u"  "},
        ReturnCase{"html", "<style>\n  p {|", "<style>\n  p {\n    |", u"  "},
        ReturnCase{"css", "a:hover {|", "a:hover {\n  |", u"  "},
        ReturnCase{"json", "{\n  \"list\": [|", "{\n  \"list\": [\n    |", u"  "},
        ReturnCase{"c", "int main(void)\n{|", "int main(void)\n{\n    |", u"    "},
        ReturnCase{"c", "switch (x) {\ncase 1:|", "switch (x) {\ncase 1:\n    |", u"    "},
        ReturnCase{"c++", "class A {\n    public:|", "class A {\npublic:\n    |", u"    "},
        ReturnCase{"c++", "namespace app {|", "namespace app {\n|", u"    "},
        ReturnCase{"c#", "namespace App\n{|", "namespace App\n{\n    |", u"    "},
        ReturnCase{"java", "public class A {\n    void f() {|", "public class A {\n    void f() {\n        |", u"    "},
        ReturnCase{"swift", "switch x {\ncase .a:|", "switch x {\ncase .a:\n    |", u"    "},
        ReturnCase{"swift", "func f() {|", "func f() {\n    |", u"    "},
        ReturnCase{"python", "def f(x):|", "def f(x):\n    |", u"    "},
        ReturnCase{"python", "class A:\n    def f(self):|", "class A:\n    def f(self):\n        |", u"    "},
        ReturnCase{"python", "def f():\n    x = 1|", "def f():\n    x = 1\n    |", u"    "},
        ReturnCase{"python", "items = [|", "items = [\n    |", u"    "},
        ReturnCase{"hypertalk", "on mouseUp|", "on mouseUp\n  |", u"  "},
        ReturnCase{"hypertalk", "on mouseUp\n  if x then|", "on mouseUp\n  if x then\n    |", u"  "},
        ReturnCase{"hypertalk", "on mouseUp\n  if x then\n    beep\n    else|",
                   "on mouseUp\n  if x then\n    beep\n  else\n    |", u"  "},
        ReturnCase{"markdown", "- one\n  - two|", "- one\n  - two\n  |", u"    "},
        ReturnCase{"markdown", "```js\nif (a) {|", "```js\nif (a) {\n    |", u"    "}),
    [](const auto &testCase) {
        return std::string(testCase.param.editor == std::string("c++")  ? "cpp"
                           : testCase.param.editor == std::string("c#") ? "csharp"
                                                                        : testCase.param.editor) +
               std::to_string(testCase.index);
    });

} // namespace
} // namespace quorvel
