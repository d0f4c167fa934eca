// From process start to document windows on screen, measured from outside: the benchmark starts the real
// executable with state and settings folders of its own and polls the X display until mapped windows with the
// expected titles exist. Three starts: with a small text file, with minified files of one line (both also time the
// SIGTERM that ends the program), and without files where the restoration store brings back ten windows of
// ordinary files in three tab groups. Run it under Xvfb (xvfb-run -a bench/WindowStartupBenchmark).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
#include "Support/X11Windows.h"

namespace {

// The executable sits at the top of the build tree, one folder above this program.
std::filesystem::path quorvelExecutable()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorvel";
}

// Starts the program with its own state and settings folders under `folder`; returns its process id.
pid_t launch(const std::string &executable, const std::filesystem::path &folder, const std::vector<std::string> &files)
{
    pid_t child = fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        dup2(null, STDOUT_FILENO);
        setenv("GDK_BACKEND", "x11", 1);
        for (const char *name : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            setenv(name, (folder / name).c_str(), 1);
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
            quorvel::platform::RestorationRecord::Window entry{window.windowID, file, std::nullopt,
                                                               "public.plain-text", quorvel::platform::Rect{200, 150, 1200, 900},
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

BENCHMARK(BM_StartWithRestoredWindows)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
