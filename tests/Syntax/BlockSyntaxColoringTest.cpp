#include "Syntax/BlockSyntaxColoring.h"

#include <array>
#include <atomic>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"

namespace quorvel {
namespace {

using ColorRun = BlockSyntaxColoring::ColorRun;
using test::allDefinitions;
using test::definitionFile;
using test::pageDefinition;
using test::scriptDefinition;
using ::testing::ElementsAre;

// Records the engine's events.
struct Events
{
    std::vector<std::pair<std::string, LogFields>> list;

    BlockSyntaxColoring::EventCallback callback()
    {
        return [this](std::string_view name, const LogFields &fields) { list.emplace_back(std::string(name), fields); };
    }

    std::vector<LogFields> named(std::string_view name) const
    {
        std::vector<LogFields> result;
        for (const auto &[event, fields] : list) {
            if (event == name) {
                result.push_back(fields);
            }
        }
        return result;
    }

    std::vector<std::string> issues() const
    {
        std::vector<std::string> messages;
        for (const auto &fields : named("syntaxDefinitionIssue")) {
            messages.push_back(fields.at("message"));
        }
        return messages;
    }
};

// "text=#RRGGBB" (or "text=bg#RRGGBB") per run, in order.
std::vector<std::string> describe(const std::vector<ColorRun> &runs, std::u16string_view text, int64_t origin = 0)
{
    std::vector<std::string> result;
    for (const auto &run : runs) {
        result.push_back(
            utf8(text.substr(static_cast<size_t>(run.range.location + origin), static_cast<size_t>(run.range.length))) +
            "=" + (run.isBackground ? "bg" : "") + BlockSyntaxColoring::hexColor(run.color));
    }
    return result;
}

constexpr std::u16string_view pageText =
    u"<p>&amp; <script>if (x) \"s\" {</script> <style type=text/script>return</style>";

TEST(BlockSyntaxColoring, ColoursVisibleRangesWithNestedLanguages)
{
    Events events;
    BlockSyntaxColoring engine(pageDefinition(), allDefinitions(), events.callback());
    ASSERT_NE(engine.scanner(), nullptr);
    engine.replaceText(pageText);
    EXPECT_EQ(engine.revision(), 1);
    const auto length = static_cast<int64_t>(pageText.size());

    const auto runs = engine.colorRuns({0, length});
    EXPECT_THAT(describe(runs, pageText), ElementsAre("<p>=#0000FF", "p=#800000", "&amp;=#FF0000", "if=#0000FF",
                                                      "\"s\"=#A31515", "</script>=#0000FF", "<script>=#0000FF",
                                                      "<style type=text/script>=#0000FF", "return=#0000FF"));
    auto visible = events.named("syntaxVisibleScan");
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].at("newChildScans"), "2");
    EXPECT_EQ(visible[0].at("runs"), "9");

    // Repainting reuses the nested scanners; a clipped range clips the runs.
    // Longer captures paint first, so the nested runs come before the shorter tag captures.
    const auto clipped = engine.colorRuns({9, 16});
    EXPECT_THAT(describe(clipped, pageText), ElementsAre("if=#0000FF", "\"=#A31515", "<script>=#0000FF"));
    EXPECT_EQ(events.named("syntaxVisibleScan").back().at("newChildScans"), "0");
    EXPECT_TRUE(events.issues().empty()) << testing::PrintToString(events.issues());
}

TEST(BlockSyntaxColoring, PatchesAndScanFailures)
{
    Events events;
    BlockSyntaxColoring engine(scriptDefinition(), allDefinitions(), events.callback());
    engine.replaceText(u"if x");
    engine.patchText({4, 0}, u" else");
    ASSERT_EQ(events.named("syntaxInitialScan").size(), 1u);
    const auto repair = events.named("syntaxRepair");
    ASSERT_EQ(repair.size(), 1u);
    EXPECT_EQ(repair[0].size(), 12u);
    EXPECT_EQ(repair[0].at("location"), "4");
    EXPECT_EQ(repair[0].at("insertedLength"), "5");
    EXPECT_EQ(repair[0].at("totalBlocks"), "2");
    EXPECT_EQ(engine.revision(), 2);

    engine.patchText({100, 0}, u"x"); // outside the text: the scanner fails and is dropped
    EXPECT_EQ(engine.scanner(), nullptr);
    EXPECT_EQ(engine.revision(), 3);
    EXPECT_THAT(events.issues(), ElementsAre("Invalid parser script.body: The edit range must be valid in the old text "
                                             "and must not split a Unicode scalar."));
    engine.patchText({0, 0}, u"x");
    EXPECT_EQ(engine.revision(), 3);
    EXPECT_TRUE(engine.colorRuns({0, 4}).empty());
    EXPECT_FALSE(engine.colorSyntax(u"if", std::nullopt, "js").empty()); // pages still get colours

    // A root syntax without assignments gives no scanner.
    const auto plain =
        definitionFile("Plain.quorveleditor.html",
                       "<meta name=\"bridged-editor-syntax-body-nsregularexpression\" content=\"(?<a>a)\">");
    BlockSyntaxColoring none(plain, allDefinitions(), nullptr);
    EXPECT_EQ(none.scanner(), nullptr);
    none.replaceText(u"a");
    EXPECT_EQ(none.revision(), 0);
    EXPECT_TRUE(none.colorRuns({0, 1}).empty());
}

TEST(BlockSyntaxColoring, PageRequests)
{
    Events events;
    BlockSyntaxColoring engine(pageDefinition(), allDefinitions(), events.callback());
    engine.replaceText(pageText);
    const auto length = static_cast<int64_t>(pageText.size());

    // Whole text, afresh.
    auto runs = engine.colorSyntax(u"x if", std::nullopt, " Script.Body ");
    EXPECT_THAT(describe(runs, u"x if"), ElementsAre("if=#0000FF"));
    EXPECT_EQ(events.named("syntaxBridgeScan").back().at("cache"), "string");
    // A range of the engine's text inside the script element: the nested scanner of the last paint is used.
    engine.colorRuns({0, length});
    runs = engine.colorSyntax(pageText, UTF16Range{17, 9}, "text/script; charset=utf-8");
    EXPECT_THAT(describe(runs, pageText, 17), ElementsAre("if=#0000FF", "\"s=#A31515"));
    EXPECT_EQ(events.named("syntaxBridgeScan").back().at("cache"), "hit");
    // The same range of another text is scanned on its own: the quote opens a string there.
    const std::u16string other = std::u16string(pageText) + u" ";
    runs = engine.colorSyntax(other, UTF16Range{21, 5}, "js");
    EXPECT_THAT(describe(runs, other, 21), ElementsAre("\"s=#A31515"));
    EXPECT_EQ(events.named("syntaxBridgeScan").back().at("cache"), "miss");

    const auto before = events.list.size();
    EXPECT_TRUE(engine.colorSyntax(pageText, UTF16Range{-1, 2}, "js").empty());
    EXPECT_TRUE(engine.colorSyntax(pageText, UTF16Range{length, 1}, "js").empty());
    EXPECT_TRUE(engine.colorSyntax(pageText, UTF16Range{0, 1}, "nothing").empty());
    EXPECT_TRUE(engine.colorSyntax(pageText, UTF16Range{3, 0}, "js").empty());
    EXPECT_EQ(events.list.size(), before);

    // Requests by extension, identifier, MIME type or identifier.syntax.
    struct Case
    {
        const char *name;
        const char *file;
    };

    const Case cases[] = {{"JS", "script"},      {" page ", "page"},          {"text/page;x=1", "page"},
                          {"this.body", "page"}, {"doc.BODY", "doc"},         {"this", nullptr},
                          {"a.b.c", nullptr},    {"script.nothing", nullptr}, {"", nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = engine.requestedSyntax(c.name);
        EXPECT_EQ(found ? found->first->editorIdentifier() : std::string("none"), c.file ? c.file : "none");
    }
}

TEST(BlockSyntaxColoring, CataloguePrecedenceAndAliases)
{
    const auto first =
        definitionFile("C#.quorveleditor.html", "<meta name=\"bridged-editor-extensions\" content=\"CS X\">");
    const auto second =
        definitionFile("Other.quorveleditor.html", "<meta name=\"bridged-editor-extensions\" content=\"cs\">");
    BlockSyntaxColoring engine(second, {first, second}, nullptr);
    EXPECT_EQ(engine.languageEditor("cs")->editorIdentifier(), "c#");
    EXPECT_EQ(engine.editorNamed("csharp")->editorIdentifier(), "c#");
    EXPECT_EQ(engine.editorNamed("CSharp"), nullptr);
    EXPECT_EQ(engine.editorNamed("other"), &engine.editor());
}

TEST(BlockSyntaxColoring, ReportsDefinitionProblemsOnce)
{
    const auto file = definitionFile("Loop.quorveleditor.html", R"(
<script type="text/plain" id="bridged-editor-syntax-body-nsregularexpression">(?<all>[\s\S]+)</script>
<script type="text/plain" id="bridged-editor-syntax-inner-nsregularexpression">(?<word>[a-z]+)|(?<empty>x*)</script>
<meta name="bridged-editor-syntax-body-assignments" content="all: nothere.body, all: this.inner">
<meta name="bridged-editor-syntax-inner-assignments" content="word: this.body, empty: red">)");
    Events events;
    BlockSyntaxColoring engine(file, allDefinitions(), events.callback());
    engine.replaceText(u"ab cd");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(engine.colorRuns({0, 5}).empty());
    }
    EXPECT_THAT(events.issues(),
                ElementsAre("Missing syntax editor: nothere",
                            "Invalid parser loop.inner: A block pattern must consume text; inner matched zero "
                            "characters at 2."));
    EXPECT_TRUE(engine.colorSyntax(u"ab", std::nullopt, "this.inner").empty());

    // A syntax nested in itself over the same text is refused; over a shorter text it is allowed.
    const auto self = definitionFile("Self.quorveleditor.html", R"(
<script type="text/plain" id="bridged-editor-syntax-body-nsregularexpression">(?<all>[a-z]+)(?<tail>!?)</script>
<meta name="bridged-editor-syntax-body-assignments" content="all: this.body, tail: red">)");
    Events selfEvents;
    BlockSyntaxColoring selfEngine(self, allDefinitions(), selfEvents.callback());
    selfEngine.replaceText(u"ab!");
    EXPECT_THAT(describe(selfEngine.colorRuns({0, 3}), u"ab!"), ElementsAre("!=#FF0000"));
    selfEngine.colorRuns({0, 3});
    EXPECT_THAT(selfEvents.issues(), ElementsAre("Cyclic or excessively deep syntax reference: self.body"));
}

TEST(BlockSyntaxColoring, NestingStopsAt128Scans)
{
    // Each level nests the same syntax over the rest of its text, one character shorter.
    const auto file = definitionFile("Deep.quorveleditor.html", R"(
<script type="text/plain" id="bridged-editor-syntax-body-nsregularexpression">(?<head>[a-z])(?<rest>[a-z]*)</script>
<meta name="bridged-editor-syntax-body-assignments" content="head: red, rest: this.body">)");
    Events events;
    BlockSyntaxColoring engine(file, allDefinitions(), events.callback());
    const std::u16string text(200, u'a');
    engine.replaceText(text);
    const auto runs = engine.colorRuns({0, 200});
    EXPECT_EQ(runs.size(), 128u); // the top-level scan and 127 nested ones
    EXPECT_EQ(runs.back().range, (UTF16Range{0, 1}));
    EXPECT_THAT(events.issues(), ElementsAre("Cyclic or excessively deep syntax reference: deep.body"));
    EXPECT_EQ(events.named("syntaxVisibleScan").back().at("newChildScans"), "127");
}

TEST(BlockSyntaxColoring, CachedScanners)
{
    BlockSyntaxColoring engine(pageDefinition(), allDefinitions(), nullptr);
    engine.replaceText(pageText);
    engine.colorRuns({0, static_cast<int64_t>(pageText.size())});
    auto &root = *engine.scanner();
    const auto *script = test::bodySyntax(scriptDefinition()).get();
    const auto own = BlockSyntaxColoring::cachedScanner(root, 0, {0, 3}, root.syntax().get());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->first, &root);
    const auto nested = BlockSyntaxColoring::cachedScanner(root, 0, {18, 4}, script);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->second, 17);
    EXPECT_EQ(nested->first->text(), u"if (x) \"s\" {");
    EXPECT_FALSE(BlockSyntaxColoring::cachedScanner(root, 0, {18, 40}, script)); // straddles two blocks
}

TEST(BlockSyntaxColoring, Flattening)
{
    const SRGBColor red{1, 0, 0};
    const SRGBColor blue{0, 0, 1};
    const auto flat = BlockSyntaxColoring::flatten({{{0, 10}, red}, {{3, 2}, blue}}, 0);
    EXPECT_EQ(flat, (std::vector<ColorRun>{{{0, 3}, red}, {{3, 2}, blue}, {{5, 5}, red}}));
    const auto merged = BlockSyntaxColoring::flatten(
        {{{10, 2}, red}, {{12, 3}, red}, {{10, 4}, BlockSyntaxColoring::errorBackground(), true}}, 10);
    EXPECT_EQ(merged, (std::vector<ColorRun>{{{0, 5}, red}, {{0, 4}, BlockSyntaxColoring::errorBackground(), true}}));
}

// Large texts are scanned in steps; edits before, across and behind the scanned prefix while the steps run must
// leave the same scan as one fresh scan of the final document. Also with the engine reading the rest from the
// caller's text (shared), which holds each edit before the engine hears of it.
TEST(BlockSyntaxColoring, ScanInStepsEqualsFreshScanWhateverTheEdits)
{
    UptimeClock::ScopedSource stopped([] { return 0.0; });

    struct Case
    {
        const QuorvelEditorFile *file;
        std::vector<std::u16string> fragments;
    };

    const std::vector<Case> cases{
        {&scriptDefinition(), {u"if", u"{", u"}", u"/*", u"*/", u"\"", u"\\", u"//", u"x", u" ", u"\n", u"\r\n", u"😀"}},
        {&pageDefinition(),
         {u"<p>", u"</p>", u"<script>", u"</script>", u"<style type=text/script>", u"</style>", u"<!--", u"-->", u"if",
          u"{", u"\"", u"/*", u"*/", u" ", u"\n", u"\u2028"}},
    };
    for (const auto &testCase : cases) {
        const auto syntax = test::bodySyntax(*testCase.file);
        for (unsigned seed = 1; seed <= 30; ++seed) {
            const bool shared = seed % 3 == 0;
            std::mt19937 random(seed);
            std::uniform_int_distribution<size_t> pick(0, testCase.fragments.size() - 1);
            const auto fragments = [&](size_t count) {
                std::u16string text;
                for (size_t i = 0; i < count; ++i) {
                    text += testCase.fragments[pick(random)];
                }
                return text;
            };
            std::u16string document = fragments(1500);
            BlockSyntaxColoring engine(*testCase.file, allDefinitions(), nullptr);
            if (shared) {
                engine.shareText(&document);
            }
            const int64_t step = std::array<int64_t, 4>{1, 9, 60, 400}[seed % 4];
            engine.replaceTextInSteps(document, step);
            for (int round = 0; round < 400 && !engine.isScanComplete(); ++round) {
                SCOPED_TRACE(testCase.file->editorIdentifier() + " seed " + std::to_string(seed) + " round " +
                             std::to_string(round) + (shared ? " shared" : ""));
                const auto scanned = engine.scannedLength();
                ASSERT_EQ(std::u16string_view(document).substr(0, static_cast<size_t>(scanned)),
                          std::u16string_view(engine.scanner()->text()));
                if (random() % 3 != 0) {
                    engine.continueScan(step);
                    continue;
                }
                // An edit near the end of the scanned prefix, where the two parts meet.
                const auto length = static_cast<int64_t>(document.size());
                std::uniform_int_distribution<int64_t> near(std::max<int64_t>(0, scanned - 6),
                                                            std::min(length, scanned + 6));
                int64_t location = near(random);
                int64_t end = std::min(length, location + static_cast<int64_t>(random() % 10));
                const auto splits = [&](int64_t at) {
                    return at > 0 && at < length && (document[static_cast<size_t>(at)] & 0xFC00) == 0xDC00;
                };
                location -= splits(location) ? 1 : 0;
                end += splits(end) ? 1 : 0;
                const auto replacement = fragments(random() % 3);
                const auto removed =
                    document.substr(static_cast<size_t>(location), static_cast<size_t>(end - location));
                document.replace(static_cast<size_t>(location), static_cast<size_t>(end - location), replacement);
                engine.patchText({location, end - location}, replacement, removed);
            }
            engine.completeScan();
            ASSERT_TRUE(engine.isScanComplete());
            ASSERT_NE(engine.scanner(), nullptr);
            EXPECT_EQ(engine.scanner()->sharesText(), shared);
            ASSERT_TRUE(test::sameScan(*engine.scanner(), *test::freshScan(syntax, document)))
                << testCase.file->editorIdentifier() << " seed " << seed;
        }
    }
}

// The rest of a large text scanned on a worker thread: edits made while the worker runs (before, across and
// behind the scanned prefix) are brought into its scan when it is put in place, so the result equals one fresh
// scan of the final document, also when the engine reads the caller's text (half the seeds); an engine destroyed or
// given new text while its worker runs drops the work.
TEST(BlockSyntaxColoring, ScanInBackgroundEqualsFreshScanWhateverTheEdits)
{
    UptimeClock::ScopedSource stopped([] { return 0.0; });
    const std::vector<std::u16string> pieces{u"if", u"{", u"}", u"/*", u"*/",   u"\"", u"\\",
                                             u"//", u"x", u" ", u"\n", u"\r\n", u"😀"};
    const auto syntax = test::bodySyntax(scriptDefinition());
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
        const auto fragments = [&](size_t count) {
            std::u16string text;
            for (size_t i = 0; i < count; ++i) {
                text += pieces[pick(random)];
            }
            return text;
        };
        std::u16string document = fragments(seed % 2 ? 3000 : 30000);
        Events events;
        BlockSyntaxColoring engine(scriptDefinition(), allDefinitions(), events.callback());
        const bool shared = seed % 4 < 2;
        if (shared) {
            engine.shareText(&document);
        }
        std::atomic<int> finished{0};
        engine.replaceTextInSteps(document, 200);
        ASSERT_FALSE(engine.isScanComplete());
        engine.scanRestInBackground([&] { ++finished; });
        EXPECT_TRUE(engine.isScanningInBackground());
        const auto scanned = engine.scannedLength();
        size_t completedLength = 0;
        for (int round = 0; round < 40; ++round) {
            const auto length = static_cast<int64_t>(document.size());
            std::uniform_int_distribution<int64_t> anywhere(0, length);
            std::uniform_int_distribution<int64_t> near(std::max<int64_t>(0, scanned - 6),
                                                        std::min(length, scanned + 6));
            int64_t location = round % 2 ? near(random) : anywhere(random);
            int64_t end = std::min(length, location + static_cast<int64_t>(random() % 10));
            const auto splits = [&](int64_t at) {
                return at > 0 && at < length && (document[static_cast<size_t>(at)] & 0xFC00) == 0xDC00;
            };
            location -= splits(location) ? 1 : 0;
            end += splits(end) ? 1 : 0;
            const auto replacement = fragments(random() % 3);
            const auto removed = document.substr(static_cast<size_t>(location), static_cast<size_t>(end - location));
            // The worker may still be copying the text it scans: a shared text changes only once it has.
            engine.waitForSnapshot();
            document.replace(static_cast<size_t>(location), static_cast<size_t>(end - location), replacement);
            engine.patchText({location, end - location}, replacement, removed);
            // Some rounds find the worker done and put its scan in place; edits after that patch it as usual.
            if (random() % 8 == 0 && engine.adoptBackgroundScan()) {
                completedLength = document.size();
            }
        }
        if (!engine.isScanComplete()) {
            completedLength = document.size();
        }
        engine.completeScan();
        ASSERT_TRUE(engine.isScanComplete());
        EXPECT_FALSE(engine.isScanningInBackground());
        EXPECT_LE(finished.load(), 1);
        ASSERT_NE(engine.scanner(), nullptr);
        EXPECT_EQ(engine.scanner()->sharesText(), shared);
        ASSERT_TRUE(test::sameScan(*engine.scanner(), *test::freshScan(syntax, document)));
        const auto initial = events.named("syntaxInitialScan");
        ASSERT_EQ(initial.size(), 1u);
        EXPECT_EQ(initial[0].at("scannedLength"), std::to_string(completedLength));
    }

    std::u16string large;
    for (int i = 0; i < 20000; ++i) {
        large += u"if x { \"text\" } /* note */\n";
    }
    {
        // Destroyed while the worker runs.
        BlockSyntaxColoring engine(scriptDefinition(), allDefinitions(), nullptr);
        engine.replaceTextInSteps(large, 100);
        engine.scanRestInBackground(nullptr);
    }
    // New text while the worker runs: the old scan never lands on it.
    BlockSyntaxColoring engine(scriptDefinition(), allDefinitions(), nullptr);
    engine.replaceTextInSteps(large, 100);
    engine.scanRestInBackground(nullptr);
    engine.replaceText(u"if y\n");
    EXPECT_FALSE(engine.isScanningInBackground());
    EXPECT_FALSE(engine.adoptBackgroundScan());
    EXPECT_EQ(engine.scanner()->text(), u"if y\n");
}

TEST(BlockSyntaxColoring, ScanInSteps)
{
    Events events;
    BlockSyntaxColoring engine(scriptDefinition(), allDefinitions(), events.callback());
    std::u16string document;
    for (int i = 0; i < 100; ++i) {
        document += u"if x { \"text\" }\n";
    }
    engine.replaceTextInSteps(document, 20);
    // The first step ends at the first line end past its length; colours stop at the end of the scanned prefix.
    EXPECT_EQ(engine.scannedLength(), 32);
    EXPECT_FALSE(engine.isScanComplete());
    EXPECT_THAT(describe(engine.colorRuns({7, 40}), document),
                ElementsAre("\"text\"=#A31515", "if=#0000FF", "\"text\"=#A31515"));
    EXPECT_TRUE(engine.colorRuns({32, 40}).empty());
    EXPECT_TRUE(events.named("syntaxInitialScan").empty());

    // An edit behind the prefix waits for its step (its text has no colours to repaint but must lose any it took
    // on); a question about the whole text completes the scan, with one event for the whole scan.
    engine.patchText({1000, 2}, u"while");
    document.replace(1000, 2, u"while");
    EXPECT_EQ(engine.scannedLength(), 32);
    EXPECT_EQ(engine.lastChange(), (UTF16Range{1000, 5}));
    engine.indentationLines(document);
    EXPECT_TRUE(engine.isScanComplete());
    EXPECT_EQ(engine.scanner()->text(), document);
    const auto initial = events.named("syntaxInitialScan");
    ASSERT_EQ(initial.size(), 1u);
    EXPECT_EQ(initial[0].at("insertedLength"), std::to_string(document.size()));

    // A short text is scanned at once; an edit that fits no text fails the scanner as any patch does.
    engine.replaceTextInSteps(u"if x\n", 20);
    EXPECT_TRUE(engine.isScanComplete());
    engine.replaceTextInSteps(document, 20);
    engine.patchText({5000, 1}, u"x");
    EXPECT_EQ(engine.scanner(), nullptr);
    // So does one that splits a surrogate pair in the text still to scan.
    BlockSyntaxColoring split(scriptDefinition(), allDefinitions(), nullptr);
    split.replaceTextInSteps(u"if x\n" + document + u"\U0001F600", 20);
    ASSERT_FALSE(split.isScanComplete());
    split.patchText({static_cast<int64_t>(document.size()) + 6, 0}, u"x");
    EXPECT_EQ(split.scanner(), nullptr);
    EXPECT_FALSE(engine.continueScan(20));
    EXPECT_TRUE(engine.isScanComplete());
}

} // namespace
} // namespace quorvel
