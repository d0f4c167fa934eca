// From process start to the first document window on screen, measured from outside: the benchmark starts the
// real executable on a small text file (and on minified files of one line) and polls the X display until a mapped
// window with the file's name as its title exists, then times the SIGTERM that ends it. Run it under Xvfb
// (xvfb-run -a bench/WindowStartupBenchmark).

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's macros clash with other names: include it last.
#include "Support/X11Windows.h"

namespace {

// The executable sits at the top of the build tree, one folder above this program.
std::filesystem::path quorvelExecutable()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "quorvel";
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

// Starts the program on `contents` saved as `name`, times it to its first window, and then how long a SIGTERM sent
// two seconds later takes to end it (a main loop that is busy elsewhere answers late or never: after 10 s it is
// killed).
void startToFirstWindow(benchmark::State &state, const std::string &name, const std::string &contents,
                        std::chrono::seconds patience)
{
    const std::string executable = quorvelExecutable().string();
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    char folderTemplate[] = "/tmp/quorvel-startup-XXXXXX";
    const std::filesystem::path folder = mkdtemp(folderTemplate);
    const auto file = folder / name;
    std::ofstream(file, std::ios::binary) << contents;
    double quitting = 0;
    double resident = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            dup2(null, STDOUT_FILENO);
            setenv("GDK_BACKEND", "x11", 1);
            execl(executable.c_str(), executable.c_str(), file.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() - start < patience) {
            shown = quorvel::test::hasViewableWindow(display, DefaultRootWindow(display), name);
            if (!shown) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        resident = static_cast<double>(residentKilobytes(child)) / 1024.0;
        if (shown) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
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
        quitting = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - terminated).count();
        // The child's processor time (to the end of its life, which the SIGTERM makes short): a figure that
        // depends less on how busy the machine is than the wall-clock time.
        state.counters["childCPUms"] = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
        if (!shown) {
            state.SkipWithError("the window never appeared");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["quitAfterSIGTERMms"] = quitting;
    state.counters["residentMBShown"] = resident;
    std::filesystem::remove_all(folder);
    XCloseDisplay(display);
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

} // namespace

BENCHMARK_MAIN();
