// The compiled syntax's first-match search against the same ICU search done directly, and reading a
// definition file of 50 syntaxes.

#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <unicode/regex.h>

#include "Platform/Log.h"
#include "Platform/UTF16.h"
#include "Platform/UptimeClock.h"
#include "Syntax/QuorvelEditorFile.h"

using namespace quorvel;

namespace {

// Both search benchmarks use this one pattern, so their times can be compared. The group names
// must stay in step with the list given to BlockSyntax::create below.
constexpr std::u16string_view bodyPattern =
    uR"re((?<comment>//[^\n]*)|(?<string>"(?:[^"\\\n]|\\.)*")|(?<keyword>\b(?:TODO|FIXME|XXX)\b))re";

// About one million UTF-16 units of code-like text with the only match at its very end.
const std::u16string &megabyteText()
{
    static const std::u16string text = [] {
        std::u16string line = u"    value = compute(first, second) + table[index] * 42; /* no match */\n";
        std::u16string out;
        while (out.size() < 1'000'000) {
            out += line;
        }
        // These six units are why both benchmarks expect the match at size() - 6, here 1,000,035.
        // A different ending needs both checks changed.
        return out + u"// end";
    }();
    return text;
}

void compiledSyntaxFirstMatch(benchmark::State &state)
{
    // Compiled once before the loop, so that only the search is timed.
    const auto syntax = BlockSyntax::create("body", std::u16string(bodyPattern), {"comment", "string", "keyword"});
    const std::u16string &text = megabyteText();
    for (auto _ : state) {
        // The deadline is taken afresh in each iteration, so earlier searches do not use up the
        // time of later ones.
        const auto match = syntax->firstMatch(text, {0, text.size()}, UptimeClock::now() + 60);
        benchmark::DoNotOptimize(match);
        if (!match || match->range().location != text.size() - 6) {
            state.SkipWithError("wrong match");
        }
    }
    // Doubled because size() counts UTF-16 units of two bytes each.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

BENCHMARK(compiledSyntaxFirstMatch)->Unit(benchmark::kMillisecond);

// ICU hands the context back as a const pointer; the cast is valid because the counter behind it
// is not const. Returning false would make ICU stop the search.
UBool U_CALLCONV countProgress(const void *context, int64_t)
{
    ++*static_cast<uint64_t *>(const_cast<void *>(context));
    return true;
}

UBool U_CALLCONV keepMatching(const void *, int32_t)
{
    return true;
}

// The same search straight through ICU, with or without ICU's progress callbacks (no clock reads): with them it
// shows what the deadline costs in ICU itself, which calls the find-progress callback at every start position.
void directICUFirstMatch(benchmark::State &state, bool withCallbacks)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
        icu::UnicodeString(bodyPattern.data(), static_cast<int32_t>(bodyPattern.size())), 0, where, status));
    const std::u16string &text = megabyteText();
    // This constructor refers to the text without copying it; false says that no terminating zero
    // is promised. The static string outlives it.
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
    uint64_t reports = 0;
    if (withCallbacks) {
        matcher->setFindProgressCallback(countProgress, &reports, status);
        matcher->setMatchCallback(keepMatching, nullptr, status);
    }
    for (auto _ : state) {
        // Without the reset, find would go on after the previous match and fail from the second
        // iteration on. Resetting also drops the region, so the region is set afterwards.
        matcher->reset(input);
        matcher->region(0, static_cast<int64_t>(text.size()), status);
        matcher->useTransparentBounds(true);
        matcher->useAnchoringBounds(false);
        const bool found = matcher->find(status);
        benchmark::DoNotOptimize(found);
        if (!found || matcher->start64(status) != static_cast<int64_t>(text.size() - 6)) {
            state.SkipWithError("wrong match");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

BENCHMARK_CAPTURE(directICUFirstMatch, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(directICUFirstMatch, withProgressCallbacks, true)->Unit(benchmark::kMillisecond);

// Each syntax gets four elements that share a key, such as "bridged-editor-syntax-lang7" for index
// 7. Attribute values carry quotes and angle brackets as entities.
std::string definitionFileWithSyntaxes(int count)
{
    std::string head = "<!DOCTYPE html>\n<html>\n<head>\n<title>Bench</title>\n"
                       "<meta name=\"bridged-editor-extensions\" content=\"a b c\">\n";
    for (int i = 0; i < count; ++i) {
        const std::string key = "bridged-editor-syntax-lang" + std::to_string(i);
        head += "<meta name=\"" + key +
                "-nsregularexpression\" content=\"(?&lt;comment&gt;//[^\\n]*)|(?&lt;open&gt;/\\*)|"
                "(?&lt;string&gt;&quot;(?:[^&quot;\\\\]|\\\\.)*&quot;)|(?&lt;keyword&gt;\\b(?:if|else|for|while|"
                "return|switch|case|break)\\b)|(?&lt;number&gt;\\b[0-9]+\\b)|(?&lt;fence&gt;`{3,})\">\n";
        // The colour for "close" belongs to the group in the end expression below, not to one in
        // the main expression. Every syntax's fence names lang0, including lang0 itself.
        head += "<meta name=\"" + key +
                "-assignments\" content=\"comment: gray, string: #A31515, keyword: blue, number: teal, "
                "close: gray, fence: this.lang0\">\n";
        // A script element's text is not entity-decoded in HTML, so "(?<close>" stands unescaped
        // here. The begin-capture names are groups of the main expression above.
        head += "<script type=\"text/plain\" id=\"" + key +
                "-patterns\">\nblock()\nbegin-capture: open\nend-nsregularexpression: (?<close>\\*/)\n"
                "code(block)\nbegin-capture: fence\nend-nsregularexpression: ^${frame.fence}$\n</script>\n";
        // The entity &#10; is a line break inside the attribute, which puts the two rules on
        // separate lines.
        head += "<meta name=\"" + key +
                "-indentation\" content=\"open(+0,+1;push:brace)-NSRegularExpression: \\{&#10;"
                "close(-1,-1;pop:brace)-NSRegularExpression: \\}\">\n";
    }
    return head + "</head>\n<body></body>\n</html>\n";
}

void readDefinitionFileOf50Syntaxes(benchmark::State &state)
{
    const std::string bytes = definitionFileWithSyntaxes(50);
    LogCapture quiet; // the events are still formatted and recorded, only not printed
    for (auto _ : state) {
        auto file = std::make_unique<QuorvelEditorFile>("/bench/Bench.quorveleditor.html", bytes);
        benchmark::DoNotOptimize(file);
        state.PauseTiming(); // releasing the file is not part of reading it
        if (file->syntaxes.size() != 50 || !quiet.events("quorvelEditorDefinitionIssue").empty()) {
            state.SkipWithError("the file did not read cleanly");
        }
        // Released explicitly while the clock is stopped; left to the end of the loop body, the
        // destructor would run after ResumeTiming and be timed.
        file.reset();
        // Cleared so that the next check sees only the events of its own read.
        quiet.clear();
        state.ResumeTiming();
    }
}

BENCHMARK(readDefinitionFileOf50Syntaxes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
