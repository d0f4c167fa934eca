// Fifty code files at once in the real program: 50 generated files of 200–800 KB (.c, .js, .py, .json and .txt, ten
// of each) given on one command line.
//
// BM_FiftyFilesAtOnce reports the time from the start to the window on the display (windowMs), then, once the
// program's processes have been idle for a second, how many processes its tree holds (processes, of which
// webProcesses are web content processes), the sum of their proportional set sizes (treePSSMB) and the program's
// own (uiPSSMB), and the program's private memory (uiPrivateMB: unlike its proportional share of the libraries, it
// does not change with what else runs on the machine).
//
// BM_OpenCloseCycles starts the program on one file, then ten times opens the other 49 through a second launch
// (one new tab group), with visit:1 chooses each of its tabs in turn with Control-Tab (so that every tab makes its
// text view, colouring and page), and closes that group; it reports the program's resident memory with the one file
// (oneFileMB) and once idle after each cycle (cycle1MB … cycle10MB), and the growth from the first cycle to the
// last (growthMB).
//
// Set QUORVEL_BENCH_EXECUTABLE to measure another build's program, QUORVEL_BENCH_CYCLES for another number of cycles
// (a heap profile of two, say). Run under a display of its own:
// tests/Support/with-own-display build/release/bench/ManyFilesBenchmark.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ProcessMemory.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with other names: include it last.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel::test::RunningProgram;
namespace bench = quorvel::bench;

constexpr int fileCount = 50;

// A little generator of its own, so that every run (and every build) gets the same files.
struct Sizes
{
    unsigned state = 7;

    size_t next()
    {
        state = state * 1103515245u + 12345u;
        return (200 + (state >> 8) % 601) * 1024; // 200 to 800 KB
    }
};

std::string unitOf(const std::string &extension, int n)
{
    const std::string i = std::to_string(n);
    if (extension == "c") {
        return "/* Returns the scaled sum of the first " + i + " values. */\nstatic int sum" + i +
               "(const int *values, int count)\n{\n    int total = 0;\n    for (int k = 0; k < count && k < " + i +
               "; ++k) {\n        total += values[k] * 3; // scaled\n    }\n    return total > 0x7F ? total : "
               "-1;\n}\n\n";
    }
    if (extension == "js") {
        return "// Formats item " + i + " for the list.\nfunction format" + i +
               "(item, options) {\n    const label = \"item-" + i + "\";\n    if (item.count > " + i +
               " && options.strict !== false) {\n        return `${label}: ${item.count}`;\n    }\n    return label + "
               "\" (\" + (item.count ?? 0) + \")\";\n}\n\n";
    }
    if (extension == "py") {
        return "def scaled_sum_" + i + "(values, limit=" + i +
               "):\n    \"\"\"Returns the scaled sum of the first values.\"\"\"\n    total = 0\n    for k, value in "
               "enumerate(values[:limit]):\n        total += value * 3  # scaled\n    return total if total > 0x7F "
               "else None\n\n\n";
    }
    if (extension == "json") {
        return "  {\"id\": " + i + ", \"name\": \"item " + i +
               "\", \"enabled\": true, \"ratio\": 0.75, \"tags\": [\"a\", \"b\"], \"parent\": null},\n";
    }
    return "Line " + i + " of the notes: a sentence or two of plain text, wrapped at no particular width.\n";
}

std::string contentsOf(const std::string &extension, size_t size)
{
    std::string text = extension == "json" ? "[\n" : "";
    for (int n = 0; text.size() < size; ++n) {
        text += unitOf(extension, n);
    }
    if (extension == "json") {
        text += "  {}\n]\n";
    }
    return text;
}

// file00.c, file01.js, … file49.txt.
std::vector<std::string> writeFiles(const quorvel::test::TemporaryFolder &folder)
{
    static const char *extensions[] = {"c", "js", "py", "json", "txt"};
    Sizes sizes;
    std::vector<std::string> paths;
    for (int index = 0; index < fileCount; ++index) {
        const std::string extension = extensions[index % 5];
        const std::string name = (index < 10 ? "file0" : "file") + std::to_string(index) + "." + extension;
        paths.push_back(folder.write(name, contentsOf(extension, sizes.next())).string());
    }
    return paths;
}

std::string nameOf(const std::string &path)
{
    return std::filesystem::path(path).filename().string();
}

RunningProgram::Options programOptions(const quorvel::test::TemporaryFolder &folder, std::vector<std::string> arguments)
{
    RunningProgram::Options options;
    options.arguments = std::move(arguments);
    for (const char *variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        options.environment[variable] = (folder.path() / variable).string();
    }
    if (const char *other = std::getenv("QUORVEL_BENCH_EXECUTABLE"); other && *other) {
        options.executable = other;
    }
    return options;
}

double treeProcessorMilliseconds(pid_t root)
{
    double total = 0;
    for (pid_t pid : bench::processTree(root)) {
        total += bench::processorMilliseconds(pid);
    }
    return total;
}

// Waits until a second passes in which the program and everything it started used under 50 ms of processor time;
// false after `limit`.
bool waitUntilIdle(pid_t pid, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        const double before = treeProcessorMilliseconds(pid);
        std::this_thread::sleep_for(1s);
        if (treeProcessorMilliseconds(pid) - before < 50) {
            return true;
        }
    }
    return false;
}

// How often the log holds `text`.
int occurrences(const std::string &log, const std::string &text)
{
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

bool waitForOccurrences(const RunningProgram &program, const std::string &text, int count, std::chrono::seconds limit)
{
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
        if (occurrences(program.log(), text) >= count) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void BM_FiftyFilesAtOnce(benchmark::State &state)
{
    if (!quorvel::test::hasDisplay()) {
        state.SkipWithError("no X display");
        return;
    }
    for (auto _ : state) {
        quorvel::test::TemporaryFolder folder;
        const auto files = writeFiles(folder);
        const auto started = Clock::now();
        RunningProgram program(programOptions(folder, files));
        if (!program.waitForWindow(nameOf(files.front()), 120s)) {
            state.SkipWithError("the window never showed");
            return;
        }
        const double windowMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!program.waitForLog("externalDocumentsPresented documents=50", 120s)) {
            state.SkipWithError("the files were never all presented");
            return;
        }
        waitUntilIdle(program.pid(), 180s);
        const auto tree = bench::processTree(program.pid());
        double treePSS = 0;
        int webProcesses = 0;
        for (pid_t pid : tree) {
            treePSS += bench::proportionalMegabytes(pid);
            webProcesses += bench::commandName(pid).starts_with("WebKitWebProces") ? 1 : 0;
        }
        state.counters["windowMs"] = windowMs;
        state.counters["processes"] = static_cast<double>(tree.size());
        state.counters["webProcesses"] = webProcesses;
        state.counters["treePSSMB"] = treePSS;
        state.counters["uiPSSMB"] = bench::proportionalMegabytes(program.pid());
        state.counters["uiPrivateMB"] = bench::privateMegabytes(program.pid());
        state.SetIterationTime(windowMs / 1000);
        program.stop(SIGTERM);
    }
}

BENCHMARK(BM_FiftyFilesAtOnce)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenCloseCycles(benchmark::State &state)
{
    if (!quorvel::test::hasDisplay()) {
        state.SkipWithError("no X display");
        return;
    }
    const char *count = std::getenv("QUORVEL_BENCH_CYCLES");
    const int cycles = count && std::atoi(count) > 0 ? std::atoi(count) : 10;
    for (auto _ : state) {
        quorvel::test::TemporaryFolder folder;
        const auto files = writeFiles(folder);
        RunningProgram program(programOptions(folder, {files.front()}));
        if (!program.waitForWindow(nameOf(files.front()), 120s)) {
            state.SkipWithError("the window never showed");
            return;
        }
        waitUntilIdle(program.pid(), 120s);
        state.counters["oneFileMB"] = bench::residentMegabytes(program.pid());
        const std::vector<std::string> others(files.begin() + 1, files.end());
        const auto started = Clock::now();
        double first = 0;
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            // A second launch hands its files to the running program and ends.
            RunningProgram launch(programOptions(folder, others));
            launch.waitForExit(60s);
            const std::string presented = "externalDocumentsPresented documents=" + std::to_string(others.size());
            if (!waitForOccurrences(program, presented, cycle, 180s) ||
                !program.waitForWindow(nameOf(others.front()), 60s)) {
                state.SkipWithError("the second launch's files never opened");
                return;
            }
            std::string shown = nameOf(others.front());
            if (state.range(0) == 1) {
                program.focusWindow(shown);
                for (size_t next = 1; next < others.size(); ++next) {
                    program.pressKey(XK_Tab, false, true);
                    shown = nameOf(others[next]);
                    if (!program.waitForWindow(shown, 60s)) {
                        state.SkipWithError("a tab was never chosen");
                        return;
                    }
                }
            }
            waitUntilIdle(program.pid(), 180s);
            program.requestClose(shown);
            if (!waitForOccurrences(program, "documentWindowWillClose", cycle * static_cast<int>(others.size()),
                                    180s)) {
                state.SkipWithError("the tabs never all closed");
                return;
            }
            waitUntilIdle(program.pid(), 180s);
            const double resident = bench::residentMegabytes(program.pid());
            state.counters["cycle" + std::to_string(cycle) + "MB"] = resident;
            if (cycle == 1) {
                first = resident;
            }
            state.counters["growthMB"] = resident - first;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        program.stop(SIGTERM);
    }
}

BENCHMARK(BM_OpenCloseCycles)
    ->ArgName("visit")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
