#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/types.h>

namespace quorvel::bench {

// A process's resident memory in MB (0 when it is gone).
inline double residentMegabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

} // namespace quorvel::bench
