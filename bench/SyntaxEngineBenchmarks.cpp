// Throughput and latency of the colouring engine on generated documents: a script file and a markup file with
// script and style elements, each 2 MB and 20 MB.
//
//   SyntaxEngineBenchmarks                      all figures
//   SyntaxEngineBenchmarks --benchmark_filter=FirstScan

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unicode/regex.h>

#include "EngineBenchSupport.h"
#include "Platform/Error.h"
#include "Syntax/BlockSyntaxColoring.h"

namespace quorvel {
namespace {

using bench::percentile;
using bench::visibleLines;

// The content goes between double quotes without escaping, so a value passed here must not contain
// a double quote. Patterns that do contain one go through script() instead.
std::string meta(const std::string &name, const std::string &content)
{
    return "<meta name=\"" + name + "\" content=\"" + content + "\">\n";
}

// An HTML parser ends a script element at the first "</script", so a body must not contain that
// text. The Page pattern writes its end tag as "<\/script" for this reason: the regular expression
// still matches a plain slash, while the element stays in one piece.
std::string script(const std::string &id, const std::string &body)
{
    return "<script type=\"text/plain\" id=\"" + id + "\">" + body + "</script>\n";
}

QuorvelEditorFile definition(const std::string &fileName, const std::string &head)
{
    return QuorvelEditorFile("/bench/" + fileName,
                             "<!DOCTYPE html>\n<html>\n<head>\n" + head + "\n</head>\n<body></body>\n</html>\n");
}

// The same fixture languages as the engine's tests.
const std::vector<QuorvelEditorFile> &definitions()
{
    // clang-format off
    static const std::vector<QuorvelEditorFile> files{
        definition("Script.quorveleditor.html",
            meta("bridged-editor-extensions", "js") + meta("bridged-editor-mime-types", "text/script") +
            script("bridged-editor-syntax-body-nsregularexpression",
                   R"re((?<comment>//[^\n]*)|(?<open>/\*)|(?<string>"(?:[^"\\]|\\[\s\S]?)*(?:"|\z))|(?<keyword>\b(?:if|else|for|while|function|return|var)\b)|(?<number>\b[0-9]+\b)|(?<brace>\{))re") +
            script("bridged-editor-syntax-body-patterns",
                   "\ncomment()\nbegin-capture: open\ncontinue-NSRegularExpression: (?<todo>\\bTODO\\b)\n"
                   "end-NSRegularExpression: (?<close>\\*/)\nblock()\nbegin-capture: brace\n"
                   "end-NSRegularExpression: (?<closeBrace>\\})\n") +
            meta("bridged-editor-syntax-body-assignments",
                 "comment: gray, open: gray, close: gray, todo: orange, string: #A31515, keyword: blue, number: purple")),
        definition("Page.quorveleditor.html",
            meta("bridged-editor-extensions", "page") +
            script("bridged-editor-syntax-body-nsregularexpression",
                   R"re((?<comment><!--[\s\S]*?(?:-->|\z))|(?<scriptTag><script\b[^<>]*>)(?<code>[\s\S]*?)(?<scriptEnd><\/script\s*>|\z)|(?<styleTag><style\s+type=(?<styleType>[a-z/]+)>)(?<css>[\s\S]*?)(?<styleEnd><\/style>|\z)|(?<open><(?<tagName>[a-z]+)\b[^<>]*>)|(?<close></[a-z]+\s*>)|(?<entity>&[a-z]+;))re") +
            script("bridged-editor-syntax-body-patterns",
                   "\nelement()\nbegin-capture: open\nend-NSRegularExpression: (?<close></${frame.tagName}\\s*>)\n") +
            meta("bridged-editor-syntax-body-assignments",
                 "comment: gray, scriptTag: blue, scriptEnd: blue, code: script.body, styleTag: blue, "
                 "css: $styleType.body, open: blue, tagName: maroon, close: blue, entity: red")),
    };
    // clang-format on
    return files;
}

// Chooses both the text that generate() writes and the fixture that colours it, and forms half of
// the cache key in document().
enum class Kind
{
    Script,
    Page,
};

// Appends whole numbered blocks until the text holds at least `bytes` code units, so it can run
// past the target by part of a block. The spare 512 units let that last block fit without a
// reallocation. The same arguments give the same text, which keeps runs comparable.
std::u16string generate(Kind kind, size_t bytes)
{
    std::u16string text;
    text.reserve(bytes + 512);
    for (size_t i = 0; text.size() < bytes; ++i) {
        const auto n = std::to_string(i);
        // std::to_string returns ASCII digits, so copying them one by one is a complete conversion
        // to UTF-16.
        const std::u16string number(n.begin(), n.end());
        if (kind == Kind::Script) {
            // The function body and the `if` body put one brace block inside another, and the
            // block comment spans two lines, so the scanner has nested frames to follow as well as
            // single tokens.
            text += u"function name" + number + u"(a, b) {\n    // comment line " + number +
                    u"\n    var x = \"string " + number + u"\";\n    if (a > " + number + u") {\n        return b + " +
                    number + u";\n    }\n    /* block\n       comment */\n}\n\n";
        } else {
            // The style type has no quotes because the Page pattern accepts just lower-case
            // letters and slashes between "type=" and ">". Its value, text/script, is the MIME
            // type that the Script fixture declares, so the style text refers to that language
            // through $styleType.body.
            text += u"<div class=\"item\">\n  <p>Paragraph " + number + u" &amp; text</p>\n  <script>\n    function f" +
                    number + u"() { return \"x\"; }\n  </script>\n  <style type=text/script>var y = " + number +
                    u";</style>\n</div>\n";
        }
    }
    return text;
}

// Builds a text on first request and keeps it until the process exits. Callers hold the reference
// across later calls, which works because adding entries to a std::map does not move the existing
// ones. A megabyte here is 1,000,000 code units, so 20 asks for at least 20,000,000.
const std::u16string &document(Kind kind, size_t megabytes)
{
    static std::map<std::pair<Kind, size_t>, std::u16string> cache;
    auto &text = cache[{kind, megabytes}];
    if (text.empty()) {
        text = generate(kind, megabytes * 1000 * 1000);
    }
    return text;
}

const QuorvelEditorFile &definitionFor(Kind kind)
{
    // The indexes follow the order of the list in definitions(): 0 is Script and 1 is Page.
    // Reordering that list means changing this line too.
    return definitions()[kind == Kind::Script ? 0 : 1];
}

// Measures the scanner alone, without colour runs or the nested scans that painting asks for.
void FirstScan(benchmark::State &state, Kind kind, size_t megabytes)
{
    const auto &text = document(kind, megabytes);
    const auto syntax = definitionFor(kind).namedSyntax("body")->syntax;
    for (auto _ : state) {
        // A new scanner in each iteration makes the patch below a scan from empty; a reused one
        // would already hold the text. The last argument is the patch time limit in seconds, set
        // to 120 so that the 20 MB texts have ample time.
        BlockScanner scanner(syntax, BlockScanner::defaultMaximumFrameDepth, BlockScanner::defaultRegexTimeLimit, 120);
        scanner.patchText({0, 0}, text);
        benchmark::DoNotOptimize(scanner.blocks().size());
        state.counters["blocks"] = static_cast<double>(scanner.blocks().size());
    }
    // Throughput in UTF-16 code units of ASCII text, i.e. bytes of the file.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same main expression run directly on ICU over the whole text (every match, no engine): the floor that
// the scanner's figures compare with.
void IcuBaseline(benchmark::State &state, Kind kind, size_t megabytes)
{
    const auto &text = document(kind, megabytes);
    const auto syntax = definitionFor(kind).namedSyntax("body")->syntax;
    // This constructor makes a read-only alias of the buffer instead of copying it, and false says
    // that no terminating zero is promised. The cached text outlives the alias, so the pointer
    // stays valid.
    const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
    for (auto _ : state) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(syntax->pattern().matcher(input, status));
        int64_t matches = 0;
        // find() returns false both at the end of the text and on an error, so a failed search
        // ends the loop with the matches counted so far.
        while (matcher->find(status) && U_SUCCESS(status)) {
            ++matches;
        }
        state.counters["matches"] = static_cast<double>(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One character typed (then deleted) in plain text in the middle of the file, followed by the colour runs of the
// 60 visible lines, as the text viewer does for every keystroke.
void KeystrokeInTheMiddle(benchmark::State &state, Kind kind, size_t megabytes)
{
    const auto &text = document(kind, megabytes);
    // The engine gets the whole list of definitions besides its own, because the Page assignments
    // refer to script.body and to a language named by the style type.
    BlockSyntaxColoring engine(definitionFor(kind), definitions(), nullptr);
    engine.replaceText(text);
    const std::u16string_view anchor = kind == Kind::Script ? u"var x" : u"Paragraph";
    const auto found = text.find(anchor, text.size() / 2);
    // In a script the edit falls between "var" and the space before "x", so typing a space gives
    // "var  x" and the keyword still matches. In a page it falls right after the nine letters of
    // "Paragraph".
    const auto at = static_cast<int64_t>(found + (kind == Kind::Script ? 3 : 9)); // after the word: plain text
    const auto visible = visibleLines(text, at, 60);
    engine.colorRuns(visible); // nested scans of the visible elements are made once, as on the first paint
    std::vector<double> milliseconds;
    std::vector<double> patchMilliseconds;
    bool inserted = false;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // Inserting and deleting alternate, so the text never grows by more than one character and
        // `at` stays correct. The 400 registered iterations make 200 insertions and 200 deletions,
        // and the samples mix both.
        if (inserted) {
            engine.patchText({at, 1}, u"");
        } else {
            engine.patchText({at, 0}, u" ");
        }
        inserted = !inserted;
        const auto patched = std::chrono::steady_clock::now();
        const auto runs = engine.colorRuns(visible);
        benchmark::DoNotOptimize(runs.size());
        const auto painted = std::chrono::steady_clock::now();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(painted - started).count());
        patchMilliseconds.push_back(std::chrono::duration<double, std::milli>(patched - started).count());
    }
    // A missing scanner means that scanning failed along the way, so the times would not describe
    // incremental patches. The run is reported as an error before any counter is set.
    if (!engine.scanner()) {
        state.SkipWithError("the scan failed");
        return;
    }
    // The patch includes moving the text behind the edit in the scanner's copy of the document.
    state.counters["patch_median_ms"] = percentile(patchMilliseconds, 0.5);
    state.counters["median_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
}

// An opening quote typed at the top of the script file: the string runs to the end and nothing lines up again.
void OpeningQuoteAtTheTop(benchmark::State &state)
{
    const auto &text = document(Kind::Script, 2);
    const auto syntax = definitionFor(Kind::Script).namedSyntax("body")->syntax;
    std::vector<double> milliseconds;
    for (auto _ : state) {
        // Each iteration needs a freshly scanned text, and that first scan is kept out of the
        // reported time.
        state.PauseTiming();
        BlockScanner scanner(syntax);
        scanner.patchText({0, 0}, text);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        // Offset 10 lies inside the name in "function name0", so the new quote starts a string
        // that ends at the opening quote of "string 0". From there on, the old string contents and
        // the code between them change places.
        scanner.patchText({10, 0}, u"\"");
        const auto closed = std::chrono::steady_clock::now();
        scanner.patchText({10, 1}, u"");
        const auto reopened = std::chrono::steady_clock::now();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(closed - started).count());
        // This counter is overwritten in each iteration and shows the last undo, whereas the quote
        // times are collected for a median.
        state.counters["undo_ms"] = std::chrono::duration<double, std::milli>(reopened - closed).count();
    }
    state.counters["quote_ms"] = percentile(milliseconds, 0.5);

    // Past the patch limit the patch fails with the scanner's own error, and the engine drops the scanner.
    BlockScanner limited(syntax, BlockScanner::defaultMaximumFrameDepth, BlockScanner::defaultRegexTimeLimit,
                         percentile(milliseconds, 0.5) / 1000 / 4);
    limited.patchText({0, 0}, u"");
    try {
        // The limit is a quarter of the median quote patch, converted to seconds: a median of 400
        // ms gives 400 / 1000 / 4 = 0.1 s. Scanning the full text should take longer than that, so
        // an Error is the expected result and returning normally is reported as a failure.
        limited.patchText({0, 0}, text);
        state.SkipWithError("a patch over its time limit did not fail");
    } catch (const Error &error) {
        state.counters["limit_error_code"] = error.code();
    }
}

// The iteration counts are fixed so that the library does not choose its own for such slow bodies.
// The 20 MB first scans run once.
BENCHMARK_CAPTURE(IcuBaseline, script_2MB, Kind::Script, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(IcuBaseline, page_2MB, Kind::Page, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScan, script_2MB, Kind::Script, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScan, script_20MB, Kind::Script, 20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(FirstScan, page_2MB, Kind::Page, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScan, page_20MB, Kind::Page, 20)->Unit(benchmark::kMillisecond)->Iterations(1);
// With 400 samples, about four lie above the 99th percentile, so p99_ms does not rest on a single
// slow keystroke.
BENCHMARK_CAPTURE(KeystrokeInTheMiddle, script_20MB, Kind::Script, 20)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK_CAPTURE(KeystrokeInTheMiddle, page_20MB, Kind::Page, 20)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(OpeningQuoteAtTheTop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace quorvel

// This macro defines main(), so it has to stand outside the namespaces.
BENCHMARK_MAIN();
