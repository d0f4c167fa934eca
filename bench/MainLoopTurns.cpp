// Preloaded into the program (LD_PRELOAD) to time the turns of its main thread's main loop: the time from one
// poll() returning to the next poll() call is what the loop did in between (dispatching and preparing sources).
// Every turn of at least 2 ms is written to the file QUORVEL_TURN_LOG names, one line each: the time of day it
// ended ("HH:MM:SS.mmm", as the program's log shows times) and its length in milliseconds. Processes the program
// starts do not inherit it.

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <dlfcn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Poll = int (*)(struct pollfd *, nfds_t, int);

Poll realPoll = nullptr;
FILE *turnLog = nullptr;
timespec returned{};
bool hasReturned = false;

double millisecondsBetween(const timespec &from, const timespec &to)
{
    return static_cast<double>(to.tv_sec - from.tv_sec) * 1000.0 +
           static_cast<double>(to.tv_nsec - from.tv_nsec) / 1'000'000.0;
}

__attribute__((constructor)) void start()
{
    realPoll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (const char *path = std::getenv("QUORVEL_TURN_LOG")) {
        turnLog = std::fopen(path, "w");
    }
    unsetenv("LD_PRELOAD");
    unsetenv("QUORVEL_TURN_LOG");
}

} // namespace

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    const bool mainThread = syscall(SYS_gettid) == getpid();
    if (mainThread && hasReturned && turnLog) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double turn = millisecondsBetween(returned, now);
        if (turn >= 2) {
            timespec wall{};
            clock_gettime(CLOCK_REALTIME, &wall);
            tm local{};
            localtime_r(&wall.tv_sec, &local);
            std::fprintf(turnLog, "%02d:%02d:%02d.%03ld %.2f\n", local.tm_hour, local.tm_min, local.tm_sec,
                         wall.tv_nsec / 1'000'000, turn);
            std::fflush(turnLog);
        }
    }
    if (!realPoll) {
        realPoll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    }
    const int result = realPoll(fds, count, timeout);
    if (mainThread) {
        clock_gettime(CLOCK_MONOTONIC, &returned);
        hasReturned = true;
    }
    return result;
}
