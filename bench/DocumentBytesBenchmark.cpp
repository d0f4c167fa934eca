// The document's copy of a large file's bytes in the real program: the program opened on the 20 MB script
// (file:0), a 20 MB page (file:1) or the script as plain text (file:2) until the text viewer holds the bytes in the
// document's place, then one character typed and saved with Ctrl+S until the program is idle again. It reports the
// main-loop turns of the hand-off (timed by the MainLoopTurns library preloaded into the program: the turn in which
// the document let go of its bytes, and the longest turn from the offer to then, whatever ran in it) and the
// program's resident memory before and after the save. Set QUORVEL_BENCH_EXECUTABLE to measure another build's
// program, QUORVEL_BENCH_KEEP to keep its log and turns. Run under
// xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- bench/DocumentBytesBenchmark.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "LargeScript.h"
#include "ProcessMemory.h"
#include "Support/RunningProgram.h"
#include "Support/TemporaryFolder.h"

// Xlib's macros clash with other names: include it last.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvel::bench::residentMegabytes;
using quorvel::test::RunningProgram;

// Milliseconds since midnight of an "HH:MM:SS.mmm" time of day.
double timeOfDay(const std::string &text)
{
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
        return -1;
    }
    return (hours * 60.0 + minutes) * 60'000.0 + seconds * 1000.0;
}

// The time of day of the `occurrence`th log line (from 1) holding `text`, and the line; -1 when there is none.
std::pair<double, std::string> loggedAt(const std::string &log, const std::string &text, int occurrence = 1)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos || --occurrence > 0) {
            continue;
        }
        // "org.quorvel.Quorvel-INFO: 06:14:22.800: documentBytesHeldByViewer bytes=25"
        const auto level = line.find("Quorvel-");
        const auto colon = level == std::string::npos ? level : line.find(": ", level);
        return {colon == std::string::npos ? -1 : timeOfDay(line.substr(colon + 2, 12)), line};
    }
    return {-1, {}};
}

struct Turn
{
    double end = 0; // time of day, ms
    double length = 0;
};

std::vector<Turn> turns(const std::filesystem::path &file)
{
    std::vector<Turn> read;
    std::ifstream in(file);
    std::string time;
    double length = 0;
    while (in >> time >> length) {
        read.push_back({timeOfDay(time), length});
    }
    return read;
}

// The longest turn that overlaps [from, to] (times of day); 0 when every turn there was under 2 ms.
double longestTurn(const std::vector<Turn> &all, double from, double to)
{
    double longest = 0;
    for (const auto &turn : all) {
        // Log times are cut to the millisecond: a turn may end up to 1 ms before a line it printed.
        if (turn.end + 1 >= from && turn.end - turn.length <= to + 1) {
            longest = std::max(longest, turn.length);
        }
    }
    return longest;
}

double processorMilliseconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until a second passes with under 30 ms of the program's processor time; false after `limit`.
bool waitUntilIdle(pid_t pid, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        const double before = processorMilliseconds(pid);
        std::this_thread::sleep_for(1s);
        if (processorMilliseconds(pid) - before < 30) {
            return true;
        }
    }
    return false;
}

void BM_LargeFileBytesHandOffAndSave(benchmark::State &state)
{
    if (!quorvel::test::hasDisplay()) {
        state.SkipWithError("no X display");
        return;
    }
    // The script with its preview, the page with its preview, and the script as plain text (no preview keeps
    // copies of its own).
    const bool page = state.range(0) == 1;
    const std::string name = page ? "large.html" : state.range(0) == 2 ? "large.txt" : "large.js";
    const std::string contents = page ? quorvel::bench::largePage() : quorvel::bench::largeScript();
    for (auto _ : state) {
        quorvel::test::TemporaryFolder folder;
        const auto file = folder.write(name, contents);
        const auto turnLog = folder.path() / "turns.txt";
        RunningProgram::Options options;
        options.arguments = {file.string()};
        options.environment = {{"LD_PRELOAD", QUORVEL_MAIN_LOOP_TURNS},
                               {"QUORVEL_TURN_LOG", turnLog.string()},
                               {"QUORVEL_AUTOSAVE_DELAY", "600"}};
        for (const char *variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            options.environment[variable] = (folder.path() / variable).string();
        }
        if (const char *other = std::getenv("QUORVEL_BENCH_EXECUTABLE"); other && *other) {
            options.executable = other;
        }
        RunningProgram program(options);
        const std::string held = "documentBytesHeldByViewer bytes=" + std::to_string(contents.size());
        if (!program.waitForWindow(name, 120s) || !program.waitForLog(held, 180s)) {
            state.SkipWithError("the document never let go of its bytes");
            return;
        }
        const auto log = program.log();
        const auto [handOff, handOffLine] = loggedAt(log, held);
        // The comparison's own report, just before the hand-off, says how long it took.
        double compared = 0;
        const auto [checked, checkedLine] = loggedAt(log, "reproductionChecked reproduces=true");
        if (const auto at = checkedLine.find("totalMs="); checked >= 0 && at != std::string::npos) {
            compared = std::strtod(checkedLine.c_str() + at + 8, nullptr);
        }
        const auto recorded = turns(turnLog);
        state.counters["handOffTurnMs"] = longestTurn(recorded, handOff, handOff);
        state.counters["comparisonLongestTurnMs"] = longestTurn(recorded, handOff - compared, handOff);
        state.counters["comparisonMs"] = compared;
        waitUntilIdle(program.pid(), 120s);
        state.counters["residentMBHeld"] = residentMegabytes(program.pid());

        // One character typed at the start and saved.
        program.focusWindow(name);
        program.type("x");
        if (!program.waitForLog("viewerDataChanged bytes=" + std::to_string(contents.size() + 1), 30s)) {
            state.SkipWithError("the typing never reached the document");
            return;
        }
        const auto saving = Clock::now();
        program.pressKey(XK_s, false, true);
        if (!quorvel::test::waitForFileContents(file, "x" + contents, 60s)) {
            state.SkipWithError("the save never reached the file");
            return;
        }
        state.counters["saveMs"] = std::chrono::duration<double, std::milli>(Clock::now() - saving).count();
        const std::string heldAgain = "documentBytesHeldByViewer bytes=" + std::to_string(contents.size() + 1);
        state.counters["heldAgain"] = program.waitForLog(heldAgain, 20s) ? 1 : 0;
        waitUntilIdle(program.pid(), 60s);
        state.counters["residentMBAfterSave"] = residentMegabytes(program.pid());
        program.stop(SIGTERM);
        // The log and the turns, for a closer look.
        if (const char *keep = std::getenv("QUORVEL_BENCH_KEEP"); keep && *keep) {
            const std::filesystem::path into = std::string(keep) + "-" + std::to_string(state.range(0));
            std::filesystem::create_directories(into);
            std::ofstream(into / "log.txt") << program.log();
            std::filesystem::copy_file(turnLog, into / "turns.txt", std::filesystem::copy_options::overwrite_existing);
        }
        state.SetIterationTime(1);
    }
}

BENCHMARK(BM_LargeFileBytesHandOffAndSave)
    ->ArgName("file")
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
