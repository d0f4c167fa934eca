// From process start to document windows on screen, measured from outside: the benchmark starts the real
// executable with state and settings folders of its own and polls the X display until mapped windows with the
// expected titles exist. Three starts: with a small text file, with minified files of one line (both also time the
// SIGTERM that ends the program), and without files where the restoration store brings back ten windows of
// ordinary files in three tab groups. On a large script it also watches the window's pixels for the first coloured
// frame and the process's processor time until it is idle. Run it under Xvfb
// (xvfb-run -a -s "-screen 0 1600x1200x24" bench/WindowStartupBenchmark; QUORVEL_BENCH_CARET_BLINK=0 turns the caret's
// blinking off, see launch; QUORVEL_BENCH_FILE names a file of your own for the large-file start).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "App/ApplicationState.h"
#include "Documents/DocumentWindowState.h"
#include "Platform/RestorationRecord.h"

// Xlib's macros clash with other names: include it last.
#include <X11/Xutil.h>

#include "LargeScript.h"
#include "Support/X11Windows.h"
#include "Syntax/BundleShapedScript.h"

namespace {

// The executable sits at the top of the build tree, one folder above this program.
std::filesystem::path quorvelExecutable()
{
    // Another build's executable (a baseline to compare with) when asked for.
    if (const char *other = std::getenv("QUORVEL_BENCH_EXECUTABLE"); other && *other) {
        return other;
    }
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorvel";
}

// Starts the program with its own state and settings folders under `folder`; returns its process id. With a `log`
// file, the program writes its diagnostic log there.
pid_t launch(const std::string &executable, const std::filesystem::path &folder, const std::vector<std::string> &files,
             const std::filesystem::path &log = {})
{
    pid_t child = fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(log.empty() ? null : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        setenv("GDK_BACKEND", "x11", 1);
        if (!log.empty()) {
            setenv("G_MESSAGES_DEBUG", "org.quorvel.Quorvel", 1);
        }
        for (const char *name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            setenv(name, (folder / name).c_str(), 1);
        }
        // GTK redraws a focused text view some thirty times a second while its caret blinks (it fades), for 10 s
        // after the last input: QUORVEL_BENCH_CARET_BLINK=0 turns the blinking off, to tell the program's own work
        // from it.
        if (const char *blink = std::getenv("QUORVEL_BENCH_CARET_BLINK"); blink && std::string(blink) == "0") {
            std::filesystem::create_directories(folder / "XDG_CONFIG_HOME/gtk-4.0");
            std::ofstream(folder / "XDG_CONFIG_HOME/gtk-4.0/settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
        }
        std::vector<char *> argv{const_cast<char *>(executable.c_str())};
        for (const auto &file : files) {
            argv.push_back(const_cast<char *>(file.c_str()));
        }
        argv.push_back(nullptr);
        execv(executable.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

struct Ending
{
    // The child's processor time (to the end of its life, which the SIGTERM makes short): a figure that depends
    // less on how busy the machine is than the wall-clock time.
    double processorMs = 0;
    // From the SIGTERM to the end.
    double quittingMs = 0;
};

// Ends the program with SIGTERM; a main loop that is busy elsewhere answers late or never: after 10 s it is killed.
Ending terminate(pid_t child)
{
    const auto terminated = std::chrono::steady_clock::now();
    kill(child, SIGTERM);

    struct rusage usage
    {
    };

    int status = 0;
    while (wait4(child, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() - terminated > std::chrono::seconds(10)) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - terminated).count()};
}

long residentKilobytes(pid_t child)
{
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The processor time the process has used so far, in milliseconds.
double processorMilliseconds(pid_t child)
{
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto afterName = line.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(afterName + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) { // utime, stime
            ticks += std::stod(field);
        }
        if (index == 15) {
            break;
        }
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether the window shows a pixel of the keyword colour (#AF00DB, which nothing but syntax colouring uses).
bool showsKeywordColour(Display *display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 || attributes.height <= 0) {
        return false;
    }
    XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        return false;
    }
    bool found = false;
    for (int y = 0; y < image->height && !found; ++y) {
        for (int x = 0; x < image->width && !found; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const int red = static_cast<int>((pixel >> 16) & 0xFF);
            const int green = static_cast<int>((pixel >> 8) & 0xFF);
            const int blue = static_cast<int>(pixel & 0xFF);
            found = std::abs(red - 0xAF) < 40 && green < 40 && std::abs(blue - 0xDB) < 40;
        }
    }
    XDestroyImage(image);
    return found;
}

// The display the benchmark watches, the executable and a folder of its own for the program's files and state,
// removed at the end. Without a display the benchmark is skipped.
struct Startup
{
    std::string executable = quorvelExecutable().string();
    Display *display = quorvel::test::openDisplay();
    std::filesystem::path folder;

    Startup(benchmark::State &state, const char *name)
    {
        if (!display) {
            state.SkipWithError("no X display");
            return;
        }
        std::string folderTemplate = std::string("/tmp/") + name + "-XXXXXX";
        folder = mkdtemp(folderTemplate.data());
    }

    ~Startup()
    {
        if (display) {
            std::filesystem::remove_all(folder);
            XCloseDisplay(display);
        }
    }

    Startup(const Startup &) = delete;
    Startup &operator=(const Startup &) = delete;

    bool shows(const std::string &title) const
    {
        return quorvel::test::hasViewableWindow(display, DefaultRootWindow(display), title);
    }
};

// Starts the program on `contents` saved as `name`, times it to its first window, and then how long a SIGTERM sent
// two seconds later takes to end it.
void startToFirstWindow(benchmark::State &state, const std::string &name, const std::string &contents,
                        std::chrono::seconds patience)
{
    const Startup startup(state, "quorvel-startup");
    if (!startup.display) {
        return;
    }
    const auto file = startup.folder / name;
    std::ofstream(file, std::ios::binary) << contents;
    double quitting = 0;
    double resident = 0;
    for (auto _ : state) {
        // Nothing to restore: the state folder is emptied before each start.
        std::filesystem::remove_all(startup.folder / "XDG_STATE_HOME");
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = launch(startup.executable, startup.folder, {file.string()});
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() - start < patience) {
            shown = startup.shows(name);
            if (!shown) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        resident = static_cast<double>(residentKilobytes(child)) / 1024.0;
        if (shown) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const Ending ending = terminate(child);
        quitting = ending.quittingMs;
        state.counters["childCPUms"] = ending.processorMs;
        if (!shown) {
            state.SkipWithError("the window never appeared");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["quitAfterSIGTERMms"] = quitting;
    state.counters["residentMBShown"] = resident;
}

void BM_StartToFirstWindow(benchmark::State &state)
{
    startToFirstWindow(state, "startup.txt", "A small text file.\nSecond line.\n", std::chrono::seconds(20));
}

// One launch per repetition; the report's median is the figure.
BENCHMARK(BM_StartToFirstWindow)->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);

// The processor time of the process and of every process it started (WebKit's), in milliseconds.
double treeProcessorMilliseconds(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parents; // (process, parent)
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto afterName = line.rfind(')');
        if (afterName != std::string::npos) {
            std::istringstream fields(line.substr(afterName + 2));
            std::string processState;
            pid_t parent = 0;
            fields >> processState >> parent;
            parents.emplace_back(std::stoi(name), parent);
        }
    }
    std::vector<pid_t> tree{root};
    for (size_t next = 0; next < tree.size(); ++next) {
        for (const auto &[process, parent] : parents) {
            if (parent == tree[next]) {
                tree.push_back(process);
            }
        }
    }
    double total = 0;
    for (const pid_t process : tree) {
        total += processorMilliseconds(process);
    }
    return total;
}

// Without files and with nothing to restore: the untitled window. The time to its window on screen is the
// measured time; the processor time used until then ("processorMsMapped", the program and the processes it
// started), and the time and processor time until it is idle (the start of the first second with under 30 ms of
// processor time: "idleMs", "processorMsToIdle").
void BM_StartEmptyToIdle(benchmark::State &state)
{
    const Startup startup(state, "quorvel-empty-startup");
    if (!startup.display) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::filesystem::remove_all(startup.folder / "XDG_STATE_HOME");
        const auto start = Clock::now();
        const pid_t child = launch(startup.executable, startup.folder, {});
        const auto since = [start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
        double mapped = -1;
        double mappedProcessor = 0;
        std::vector<std::pair<double, double>> samples; // (time, processor time) since the window appeared
        std::optional<std::pair<double, double>> idle;
        while (!idle && since() < 30'000) {
            if (mapped < 0 && startup.shows("Untitled.txt")) {
                mapped = since();
                mappedProcessor = treeProcessorMilliseconds(child);
            }
            if (mapped >= 0) {
                samples.emplace_back(since(), treeProcessorMilliseconds(child));
                while (samples.size() > 1 && samples.back().first - samples[1].first >= 1000) {
                    samples.erase(samples.begin());
                }
                const auto &[first, used] = samples.front();
                if (samples.back().first - first >= 1000 && samples.back().second - used < 30) {
                    idle = samples.front();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(mapped < 0 ? 2 : 50));
        }
        terminate(child);
        if (!idle) {
            state.SkipWithError(mapped < 0 ? "the window never appeared" : "never idle within 30 s");
            break;
        }
        state.counters["processorMsMapped"] = mappedProcessor;
        state.counters["idleMs"] = idle->first;
        state.counters["processorMsToIdle"] = idle->second;
        state.SetIterationTime(mapped / 1000.0);
    }
}

BENCHMARK(BM_StartEmptyToIdle)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// What one blink of the caret costs: the untitled window's processor time per second while its caret blinks (for
// 4 s from 2 s after the window appeared) against the same after GTK stopped the blinking (for 3 s from 13 s; GTK
// stops 10 s after the last input). The caret turns on and off twice in GTK's 1.2-s cycle
// ("processorMsPerBlink"). Compare renderers with QUORVEL_RENDERING=software or =hardware in the environment.
void BM_CaretBlinkProcessorTime(benchmark::State &state)
{
    const Startup startup(state, "quorvel-caret-blink");
    if (!startup.display) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::filesystem::remove_all(startup.folder / "XDG_STATE_HOME");
        const auto start = Clock::now();
        const pid_t child = launch(startup.executable, startup.folder, {});
        while (!startup.shows("Untitled.txt") && Clock::now() - start < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto mapped = Clock::now();
        if (mapped - start >= std::chrono::seconds(30)) {
            terminate(child);
            state.SkipWithError("the window never appeared");
            break;
        }
        // Processor time per second over [from, from + length) after the window appeared.
        const auto rate = [&](std::chrono::milliseconds from, std::chrono::milliseconds length) {
            std::this_thread::sleep_until(mapped + from);
            const double before = treeProcessorMilliseconds(child);
            std::this_thread::sleep_until(mapped + from + length);
            return (treeProcessorMilliseconds(child) - before) * 1000.0 / static_cast<double>(length.count());
        };
        const double blinking = rate(std::chrono::milliseconds(2000), std::chrono::milliseconds(4000));
        const double settled = rate(std::chrono::milliseconds(13000), std::chrono::milliseconds(3000));
        terminate(child);
        state.counters["processorMsPerSecondBlinking"] = blinking;
        state.counters["processorMsPerSecondSettled"] = settled;
        state.counters["processorMsPerBlink"] = (blinking - settled) * 1.2 / 2;
        state.SetIterationTime(std::chrono::duration<double>(mapped - start).count());
    }
}

BENCHMARK(BM_CaretBlinkProcessorTime)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The pixels of the window of exactly this colour (0xRRGGBB).
long pixelsOfColour(Display *display, Window window, unsigned long colour)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 || attributes.height <= 0) {
        return 0;
    }
    XImage *image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        return 0;
    }
    long count = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            count += (XGetPixel(image, x, y) & 0xFFFFFF) == colour;
        }
    }
    XDestroyImage(image);
    return count;
}

// A small HTML file opened from the command line, with nothing to restore: the time to the first painted frame of
// its preview is the measured time; its window's time ("windowMs") and the processor time of the program and the
// processes it started until the preview was painted ("processorMsPreview"). The web engine is loaded on the way,
// so this is what the first preview costs.
void BM_StartHTMLToFirstPreview(benchmark::State &state)
{
    const Startup startup(state, "quorvel-preview-startup");
    if (!startup.display) {
        return;
    }
    const auto file = startup.folder / "preview.html";
    std::ofstream(file, std::ios::binary) << "<!doctype html><html><body style='background: rgb(20, 160, 90)'>"
                                             "<h1>First preview</h1></body></html>\n";
    constexpr unsigned long pageColour = 0x14A05A; // rgb(20, 160, 90)
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        std::filesystem::remove_all(startup.folder / "XDG_STATE_HOME");
        const auto start = Clock::now();
        const pid_t child = launch(startup.executable, startup.folder, {file.string()});
        const auto since = [start] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
        double mapped = -1;
        double painted = -1;
        double processor = 0;
        Window window = 0;
        while (painted < 0 && since() < 30'000) {
            if (!window) {
                window = quorvel::test::findViewableWindow(startup.display, DefaultRootWindow(startup.display),
                                                           file.filename().string());
                if (window) {
                    mapped = since();
                }
            } else if (pixelsOfColour(startup.display, window, pageColour) >= 20'000) {
                painted = since();
                processor = treeProcessorMilliseconds(child);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(mapped < 0 ? 2 : 10));
        }
        terminate(child);
        if (painted < 0) {
            state.SkipWithError(mapped < 0 ? "the window never appeared" : "the preview was never painted");
            break;
        }
        state.counters["windowMs"] = mapped;
        state.counters["processorMsPreview"] = processor;
        state.SetIterationTime(painted / 1000.0);
    }
}

BENCHMARK(BM_StartHTMLToFirstPreview)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// Minified JavaScript of one line, 2 or 20 MB.
void BM_StartToFirstWindowOneLine(benchmark::State &state)
{
    std::string contents;
    const auto bytes = static_cast<size_t>(state.range(0));
    contents.reserve(bytes + 64);
    for (int i = 0; contents.size() < bytes; ++i) {
        contents += "function f" + std::to_string(i) + "(a,b){var s=\"text\",n=[1,2,3];if(a>b){return s+n.length}";
        contents += "else{return a-b}};";
    }
    startToFirstWindow(state, "one-line.min.js", contents, std::chrono::seconds(120));
}

BENCHMARK(BM_StartToFirstWindowOneLine)
    ->Arg(2'000'000)
    ->Arg(20'000'000)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

// The store a quit with ten windows of ordinary files in three tab groups (4, 3 and 3 tabs) leaves; the titles of
// the groups' selected tabs, one window each on screen.
std::string restorationStore(const std::filesystem::path &folder, std::vector<std::string> &shownTitles)
{
    std::string text;
    for (int line = 1; line <= 400; ++line) {
        text += "line " + std::to_string(line) + " of an ordinary file, long enough to fill a screen\n";
    }
    quorvel::platform::RestorationRecord record;
    quorvel::ApplicationState application;
    const int groupSizes[] = {4, 3, 3};
    int index = 0;
    for (const int size : groupSizes) {
        quorvel::ApplicationState::TabGroup group;
        for (int member = 0; member < size; ++member, ++index) {
            const auto file = folder / ("restored" + std::to_string(index) + ".txt");
            std::ofstream(file) << text;
            quorvel::DocumentWindowState window;
            window.hasBeenUsed = true;
            window.scrollY = 20.0 * index;
            window.selectionLocation = 100 + index;
            quorvel::platform::RestorationRecord::Window entry{window.windowID,
                                                               file,
                                                               std::nullopt,
                                                               "public.plain-text",
                                                               quorvel::platform::Rect{200, 150, 1200, 900},
                                                               {}};
            entry.state.encodeData(quorvel::DocumentWindowState::restorationKey, *window.encode());
            record.windows.push_back(entry);
            group.windowIDs.push_back(window.windowID);
            application.orderedWindowIDs.push_back(window.windowID);
        }
        group.selectedWindowID = group.windowIDs.back();
        shownTitles.push_back("restored" + std::to_string(index - 1) + ".txt");
        application.tabGroups.push_back(group);
    }
    record.application.encodeData(quorvel::ApplicationState::restorationKey, application.encode());
    return *record.encode();
}

// Without files, with the store of ten windows in three groups: until the first of them is on screen
// ("firstWindowMs") and until all three groups are (the measured time).
void BM_StartWithRestoredWindows(benchmark::State &state)
{
    const Startup startup(state, "quorvel-restored-startup");
    if (!startup.display) {
        return;
    }
    const auto &folder = startup.folder;
    std::vector<std::string> titles;
    const std::string store = restorationStore(folder, titles);
    const auto storeFile = folder / "XDG_STATE_HOME" / "quorvel" / "restoration.json";
    for (auto _ : state) {
        // The quit that ends each start writes the store anew: each start finds the same one.
        std::filesystem::remove_all(folder / "XDG_STATE_HOME");
        std::filesystem::create_directories(storeFile.parent_path());
        std::ofstream(storeFile) << store;
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = launch(startup.executable, folder, {});
        std::optional<std::chrono::steady_clock::duration> first;
        size_t shown = 0;
        while (shown < titles.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            shown = 0;
            for (const auto &title : titles) {
                shown += startup.shows(title) ? 1 : 0;
            }
            if (shown > 0 && !first) {
                first = std::chrono::steady_clock::now() - start;
            }
            if (shown < titles.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        state.counters["childCPUms"] = terminate(child).processorMs;
        if (shown < titles.size() || !first) {
            std::fprintf(stderr, "only %zu of %zu restored windows appeared\n", shown, titles.size());
            state.SkipWithError("the restored windows never all appeared");
            break;
        }
        state.counters["firstWindowMs"] = std::chrono::duration<double, std::milli>(*first).count();
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
}

BENCHMARK(BM_StartWithRestoredWindows)->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);

// The longest turn of the program's main loop that ended after `after` milliseconds from `launched`, and how many
// such turns took over 16 ms, from its diagnostic log ("mainLoopLongTurn milliseconds=…" with the time of day the
// turn ended; the program logs only turns over 16 ms).
struct LongTurns
{
    double longestMs = 0;
    int count = 0;
};

LongTurns longTurnsAfter(const std::filesystem::path &log, std::chrono::system_clock::time_point launched, double after)
{
    // The log's times of day are local, to the millisecond.
    const std::time_t launchedSeconds = std::chrono::system_clock::to_time_t(launched);
    std::tm local{};
    localtime_r(&launchedSeconds, &local);
    const double launchedOfDay =
        (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) * 1000.0 +
        std::chrono::duration<double, std::milli>(launched - std::chrono::system_clock::from_time_t(launchedSeconds))
            .count();
    LongTurns turns;
    std::ifstream logged(log);
    const std::string marker = "mainLoopLongTurn milliseconds=";
    for (std::string line; std::getline(logged, line);) {
        const auto found = line.find(marker);
        int hours = 0;
        int minutes = 0;
        double seconds = 0;
        const auto stamp = line.rfind(": ", found);
        if (found == std::string::npos || stamp == std::string::npos || stamp < 12 ||
            std::sscanf(line.c_str() + stamp - 12, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
            continue;
        }
        double ended = (hours * 3600.0 + minutes * 60.0 + seconds) * 1000.0 - launchedOfDay;
        if (ended < -12 * 3600'000.0) {
            ended += 24 * 3600'000.0; // past midnight
        }
        if (ended < after) {
            continue;
        }
        const double turn = std::stod(line.substr(found + marker.size()));
        turns.longestMs = std::max(turns.longestMs, turn);
        ++turns.count;
    }
    return turns;
}

// The large files opened: the 20 MB script, a bundle-shaped script of about 9 MB, a 20 MB page, and a file of
// the user's own named by QUORVEL_BENCH_FILE (a real bundle from a package, say; skipped without it).
struct LargeFile
{
    std::string name;
    std::string contents;
};

LargeFile largeFile(int64_t which)
{
    switch (which) {
        case 3: {
            const char *path = std::getenv("QUORVEL_BENCH_FILE");
            if (!path || !*path) {
                return {};
            }
            std::ifstream file(path, std::ios::binary);
            return {std::filesystem::path(path).filename().string(),
                    std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>())};
        }
        case 1:
            return {"bundle.js", quorvel::test::bundleShapedScript(420)};
        case 2:
            return {"large.html", quorvel::bench::largePage()};
        default:
            return {"large.js", quorvel::bench::largeScript()};
    }
}

// The program opened on a large file (see largeFile): the window mapped, the first frame that shows syntax colours
// (the keyword colour, which the pages' scripts show too), the whole file scanned (the engine's "syntaxInitialScan"
// event in the diagnostic log), and the time and processor time until the program is idle (under 30 ms of processor
// time in a second), with its resident memory then; also the longest turn of the main loop after the first
// coloured frame and the number of turns over 16 ms then. One launch per repetition.
void BM_OpenLargeScriptToIdle(benchmark::State &state)
{
    const Startup startup(state, "quorvel-large-startup");
    if (!startup.display) {
        return;
    }
    const auto &folder = startup.folder;
    Display *display = startup.display;
    const auto [name, contents] = largeFile(state.range(0));
    if (name.empty()) {
        state.SkipWithError("QUORVEL_BENCH_FILE names no file");
        return;
    }
    std::ofstream(folder / name, std::ios::binary) << contents;
    using Clock = std::chrono::steady_clock;
    const auto milliseconds = [](Clock::duration duration) {
        return std::chrono::duration<double, std::milli>(duration).count();
    };
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto launched = std::chrono::system_clock::now();
        std::filesystem::remove_all(folder / "XDG_STATE_HOME");
        const auto log = folder / "log.txt";
        const pid_t child = launch(startup.executable, folder, {(folder / name).string()}, log);
        double mapped = -1;
        double coloured = -1;
        double scanned = -1;
        double idle = -1;
        double idleProcessor = 0;
        double resident = 0;
        Window window = 0;
        // Processor time sampled every 100 ms; idle from the first sample after which a second used under 30 ms.
        std::vector<std::pair<double, double>> samples;
        auto nextSample = start;
        while (Clock::now() - start < std::chrono::seconds(180) && idle < 0) {
            const auto now = Clock::now();
            if (!window) {
                window = quorvel::test::findViewableWindow(display, DefaultRootWindow(display), name);
                if (window) {
                    mapped = milliseconds(now - start);
                }
            } else if (coloured < 0 && showsKeywordColour(display, window)) {
                coloured = milliseconds(Clock::now() - start);
            }
            if (now >= nextSample) {
                if (scanned < 0) {
                    std::ifstream logged(log);
                    const std::string text((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
                    // The event of the scan of the whole text (an empty document's scan comes first).
                    std::istringstream lines(text);
                    const std::string whole = "scannedLength=" + std::to_string(contents.size());
                    for (std::string line; std::getline(lines, line);) {
                        if (scanned < 0 && line.find("syntaxInitialScan") != std::string::npos &&
                            line.find(whole) != std::string::npos) {
                            scanned = milliseconds(now - start);
                        }
                    }
                }
                samples.emplace_back(milliseconds(now - start), processorMilliseconds(child));
                nextSample += std::chrono::milliseconds(100);
                for (size_t first = 0; window && first < samples.size(); ++first) {
                    if (samples[first].first < mapped || samples.back().first - samples[first].first < 1000) {
                        continue;
                    }
                    size_t last = first;
                    while (samples[last].first - samples[first].first < 1000) {
                        ++last;
                    }
                    if (samples[last].second - samples[first].second < 30) {
                        idle = samples[first].first;
                        idleProcessor = samples[first].second;
                        resident = static_cast<double>(residentKilobytes(child)) / 1024.0;
                        break;
                    }
                }
                // Only windows that can still become the first idle second are looked at again.
                while (samples.size() > 12) {
                    samples.erase(samples.begin());
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(window && coloured < 0 ? 10 : 20));
        }
        // Resident memory at the end of the run too: at idle, or at the time limit when the program never got there.
        const double residentAtEnd = static_cast<double>(residentKilobytes(child)) / 1024.0;
        terminate(child);
        // From the first coloured frame on, while the rest of the file is scanned and put into the view.
        const LongTurns turns = longTurnsAfter(log, launched, coloured < 0 ? mapped : coloured);
        state.counters["longestTurnMsAfterColoured"] = turns.longestMs;
        state.counters["turnsOver16MsAfterColoured"] = turns.count;
        state.counters["residentMBAtEnd"] = residentAtEnd;
        state.counters["mappedMs"] = mapped;
        state.counters["firstColouredMs"] = coloured;
        state.counters["wholeFileScannedMs"] = scanned;
        state.counters["idleMs"] = idle;
        state.counters["processorMsToIdle"] = idleProcessor;
        state.counters["residentMBIdle"] = resident;
        if (mapped < 0) {
            state.SkipWithError("the window never appeared");
            break;
        }
        // Never idle within the limit: the other figures still count, with the processor time to the limit.
        if (idle < 0) {
            state.counters["processorMsToIdle"] = samples.empty() ? 0 : samples.back().second;
        }
        state.SetIterationTime(idle < 0 ? 180.0 : idle / 1000.0);
    }
    state.counters["bytes"] = static_cast<double>(contents.size());
}

BENCHMARK(BM_OpenLargeScriptToIdle)
    ->ArgName("file")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
