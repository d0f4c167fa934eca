// The colouring engine with the shipped definitions (resources/QuorvelEditors) on documents made of the test
// samples repeated: the first scan in every language, and for JavaScript and HTML the first paint, a keystroke
// with its repaint, and the indentation lines that Return asks for.
//
//   ShippedSyntaxBenchmarks                               all figures
//   ShippedSyntaxBenchmarks --benchmark_filter=Keystroke
//   ShippedSyntaxBenchmarks --benchmark_filter=FirstScan      every language
//   ShippedSyntaxBenchmarks --benchmark_filter=ReadAllDefinitions   reading every definition file
//   ShippedSyntaxBenchmarks --benchmark_filter=LargeFileScan   the program's large page and script

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "EngineBenchSupport.h"
#include "LargeScript.h"
#include "Platform/UTF16.h"
#include "Syntax/BlockSyntaxColoring.h"
#include "Syntax/SyntaxIndentation.h"

namespace quorvel {
namespace {

using bench::percentile;
using bench::residentMegabytes;
using bench::visibleLines;

const std::filesystem::path sourceFolder{QUORVEL_SOURCE_DIR};

std::string readText(const std::filesystem::path &path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

const std::vector<QuorvelEditorFile> &definitions()
{
    static const std::vector<QuorvelEditorFile> files = [] {
        std::vector<std::filesystem::path> paths;
        for (const auto &entry : std::filesystem::directory_iterator(sourceFolder / "resources" / "QuorvelEditors")) {
            if (entry.path().filename().string().ends_with(".quorveleditor.html")) {
                paths.push_back(entry.path());
            }
        }
        std::sort(paths.begin(), paths.end());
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
    std::abort();
}

enum class Kind
{
    JavaScript,
    HTML,
};

std::string_view identifier(Kind kind)
{
    return kind == Kind::JavaScript ? "javascript" : "html";
}

// The sample (without the JavaScript sample's deliberately unterminated last line) repeated to `bytes`.
const std::u16string &document(Kind kind, size_t bytes)
{
    static std::map<std::pair<Kind, size_t>, std::u16string> cache;
    auto &text = cache[{kind, bytes}];
    if (text.empty()) {
        std::string sample = readText(sourceFolder / "tests" / "Syntax" / "golden" /
                                      (kind == Kind::JavaScript ? "sample.js" : "sample.html"));
        if (kind == Kind::JavaScript) {
            sample.resize(sample.find("const broken"));
        }
        const std::u16string unit = utf16(sample);
        while (text.size() < bytes) {
            text += unit;
        }
    }
    return text;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Opening a document: the whole-text scan under the root syntax.
void FirstScan(benchmark::State &state, Kind kind, size_t bytes)
{
    const auto &text = document(kind, bytes);
    const auto syntax = definition(identifier(kind)).namedSyntax("body")->syntax;
    double added = 0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        BlockScanner scanner(syntax, BlockScanner::defaultMaximumFrameDepth, BlockScanner::defaultRegexTimeLimit, 120);
        scanner.patchText({0, 0}, text);
        added = std::max(added, residentMegabytes() - before);
        state.counters["blocks"] = static_cast<double>(scanner.blocks().size());
        state.counters["frames"] = static_cast<double>(scanner.frames().size());
    }
    // What the scan keeps resident (with the scanner's copy of the text), at the most over the iterations.
    state.counters["residentMBAdded"] = added;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The first scan of a document in one of the other languages: its test sample repeated to `bytes`.
void FirstScanOf(benchmark::State &state, std::string_view identifier, const char *sample, size_t bytes)
{
    static std::map<std::string, std::u16string> cache;
    auto &text = cache[sample];
    if (text.empty()) {
        const std::u16string unit = utf16(readText(sourceFolder / "tests" / "Syntax" / "golden" / sample));
        while (text.size() < bytes) {
            text += unit;
        }
    }
    const auto syntax = definition(identifier).namedSyntax("body")->syntax;
    double added = 0;
    for (auto _ : state) {
        const double before = residentMegabytes();
        BlockScanner scanner(syntax, BlockScanner::defaultMaximumFrameDepth, BlockScanner::defaultRegexTimeLimit, 120);
        scanner.patchText({0, 0}, text);
        added = std::max(added, residentMegabytes() - before);
        state.counters["blocks"] = static_cast<double>(scanner.blocks().size());
    }
    state.counters["residentMBAdded"] = added;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

enum class LargeFile
{
    Script,
    Page,
};

enum class Steps
{
    One,
    Background, // appended in steps of 64 K units ending at line ends, as the background scan does
};

// The first scan of the program's own large files (LargeScript.h) under the root syntax, in one patch or in the
// background scan's steps.
void LargeFileScan(benchmark::State &state, LargeFile file, Steps steps)
{
    static const std::u16string script = utf16(bench::largeScript());
    static const std::u16string page = utf16(bench::largePage());
    const std::u16string_view text = file == LargeFile::Script ? script : page;
    const auto syntax = definition(file == LargeFile::Script ? "javascript" : "html").namedSyntax("body")->syntax;
    constexpr size_t step = 64 * 1024;
    for (auto _ : state) {
        BlockScanner scanner(syntax, BlockScanner::defaultMaximumFrameDepth, BlockScanner::defaultRegexTimeLimit, 120);
        if (steps == Steps::One) {
            scanner.patchText({0, 0}, text);
        } else {
            scanner.reserveText(text.size());
            for (size_t scanned = 0; scanned < text.size();) {
                size_t end = std::min(text.size(), scanned + step);
                while (end < text.size() && text[end - 1] != u'\n') {
                    ++end;
                }
                scanner.patchText({static_cast<int64_t>(scanned), 0}, text.substr(scanned, end - scanned));
                scanned = end;
            }
        }
        state.counters["blocks"] = static_cast<double>(scanner.blocks().size());
        state.counters["frames"] = static_cast<double>(scanner.frames().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The first paint of 60 lines in the middle of a scanned document: nested languages are scanned here.
void FirstPaint(benchmark::State &state, Kind kind, size_t bytes)
{
    const auto &text = document(kind, bytes);
    const auto visible = visibleLines(text, static_cast<int64_t>(text.size() / 2), 60);
    for (auto _ : state) {
        state.PauseTiming();
        BlockSyntaxColoring engine(definition(identifier(kind)), definitions(), nullptr);
        engine.replaceText(text);
        state.ResumeTiming();
        const auto runs = engine.colorRuns(visible);
        state.counters["runs"] = static_cast<double>(runs.size());
    }
}

// A character typed into an identifier in the middle of the document and deleted again, each followed by the
// repaint of the 60 visible lines (for HTML, inside a script element: the nested JavaScript scan is patched).
void Keystroke(benchmark::State &state, Kind kind, size_t bytes)
{
    const auto &text = document(kind, bytes);
    BlockSyntaxColoring engine(definition(identifier(kind)), definitions(), nullptr);
    engine.replaceText(text);
    const std::u16string_view anchor = kind == Kind::JavaScript ? u"const items" : u"function refresh";
    const auto at = static_cast<int64_t>(text.find(anchor, text.size() / 2) + anchor.size());
    const auto visible = visibleLines(text, at, 60);
    engine.colorRuns(visible);
    std::vector<double> milliseconds;
    bool inserted = false;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        engine.patchText({at, inserted ? 1 : 0}, inserted ? u"" : u"s");
        inserted = !inserted;
        const auto runs = engine.colorRuns(visible);
        benchmark::DoNotOptimize(runs.size());
        milliseconds.push_back(millisecondsSince(started));
    }
    if (!engine.scanner()) {
        state.SkipWithError("the scan failed");
        return;
    }
    state.counters["median_ms"] = percentile(milliseconds, 0.5);
    state.counters["p99_ms"] = percentile(milliseconds, 0.99);
}

// Return in the middle of the document: the indentation lines of the text with the new line break (a fresh
// root scan, since the text differs from the engine's), as the Return edit asks for them.
void ReturnEdit(benchmark::State &state, Kind kind, size_t bytes)
{
    const auto &text = document(kind, bytes);
    BlockSyntaxColoring engine(definition(identifier(kind)), definitions(), nullptr);
    engine.replaceText(text);
    const std::u16string_view anchor = kind == Kind::JavaScript ? u"if (!response.ok) {" : u"function refresh(page) {";
    const auto at = static_cast<int64_t>(text.find(anchor, text.size() / 2) + anchor.size());
    for (auto _ : state) {
        const auto edit = SyntaxIndentation::returnEdit(
            text, {at, 0}, false, u"  ", [&](std::u16string_view changed) { return engine.indentationLines(changed); });
        benchmark::DoNotOptimize(edit.has_value());
    }
}

// "Indent All": the indentation lines of the engine's own text (the cached scan is reused).
void IndentationLines(benchmark::State &state, Kind kind, size_t bytes)
{
    const auto &text = document(kind, bytes);
    BlockSyntaxColoring engine(definition(identifier(kind)), definitions(), nullptr);
    engine.replaceText(text);
    for (auto _ : state) {
        const auto lines = engine.indentationLines(text);
        state.counters["lines"] = static_cast<double>(lines.size());
    }
}

// Reading every shipped definition file, as the catalogue does at start-up (processor time of one thread).
void ReadAllDefinitions(benchmark::State &state)
{
    std::vector<std::filesystem::path> paths;
    for (const auto &entry : std::filesystem::directory_iterator(sourceFolder / "resources" / "QuorvelEditors")) {
        if (entry.path().filename().string().ends_with(".quorveleditor.html")) {
            paths.push_back(entry.path());
        }
    }
    for (auto _ : state) {
        size_t syntaxes = 0;
        for (const auto &path : paths) {
            syntaxes += QuorvelEditorFile(path).syntaxes.size();
        }
        state.counters["syntaxes"] = static_cast<double>(syntaxes);
    }
}

BENCHMARK(ReadAllDefinitions)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

constexpr size_t kilobytes200 = 200 * 1000;
constexpr size_t megabytes2 = 2 * 1000 * 1000;
constexpr size_t megabytes20 = 20 * 1000 * 1000;

BENCHMARK_CAPTURE(FirstScan, javascript_2MB, Kind::JavaScript, megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstScan, javascript_20MB, Kind::JavaScript, megabytes20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(FirstScan, html_2MB, Kind::HTML, megabytes2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScan, html_20MB, Kind::HTML, megabytes20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(LargeFileScan, script_whole, LargeFile::Script, Steps::One)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(LargeFileScan, script_steps, LargeFile::Script, Steps::Background)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(LargeFileScan, page_whole, LargeFile::Page, Steps::One)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(LargeFileScan, page_steps, LargeFile::Page, Steps::Background)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(FirstScanOf, c_2MB, "c", "sample.c", megabytes2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, cpp_2MB, "c++", "sample.cpp", megabytes2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, csharp_2MB, "c#", "sample.cs", megabytes2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, css_2MB, "css", "sample.css", megabytes2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, hypertalk_2MB, "hypertalk", "sample.xtalk", megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, java_2MB, "java", "sample.java", megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, json_2MB, "json", "sample.json", megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, markdown_2MB, "markdown", "sample.md", megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, python_2MB, "python", "sample.py", megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstScanOf, swift_2MB, "swift", "sample.swift", megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstPaint, javascript_2MB, Kind::JavaScript, megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(FirstPaint, html_2MB, Kind::HTML, megabytes2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Keystroke, javascript_2MB, Kind::JavaScript, megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(Keystroke, javascript_20MB, Kind::JavaScript, megabytes20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
BENCHMARK_CAPTURE(Keystroke, html_2MB, Kind::HTML, megabytes2)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(Keystroke, html_20MB, Kind::HTML, megabytes20)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(ReturnEdit, javascript_200KB, Kind::JavaScript, kilobytes200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(ReturnEdit, html_200KB, Kind::HTML, kilobytes200)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(IndentationLines, javascript_2MB, Kind::JavaScript, megabytes2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(IndentationLines, html_2MB, Kind::HTML, megabytes2)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace quorvel

BENCHMARK_MAIN();
