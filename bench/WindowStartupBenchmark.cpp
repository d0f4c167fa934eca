// From process start to the first document window on screen, measured from outside: the benchmark starts the
// real executable on a small text file and polls the X display until a mapped window with the file's name as
// its title exists. Run it under Xvfb (xvfb-run -a bench/WindowStartupBenchmark).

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

void BM_StartToFirstWindow(benchmark::State &state)
{
    const std::string executable = quorvelExecutable().string();
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display");
        return;
    }
    char folderTemplate[] = "/tmp/quorvel-startup-XXXXXX";
    const std::filesystem::path folder = mkdtemp(folderTemplate);
    const auto file = folder / "startup.txt";
    std::ofstream(file) << "A small text file.\nSecond line.\n";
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
        while (!shown && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            shown = quorvel::test::hasViewableWindow(display, DefaultRootWindow(display), "startup.txt");
            if (!shown) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        kill(child, SIGTERM);

        struct rusage usage
        {
        };

        wait4(child, nullptr, 0, &usage);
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
    std::filesystem::remove_all(folder);
    XCloseDisplay(display);
}

// One launch per repetition; the report's median is the figure.
BENCHMARK(BM_StartToFirstWindow)->UseManualTime()->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
