#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "Syntax/UTF16Range.h"

namespace quorvel::bench {

// A range covering `count` lines around `offset`, as a screen of the text viewer shows.
inline UTF16Range visibleLines(std::u16string_view text, int64_t offset, int count)
{
    int64_t start = offset;
    for (int lines = 0; start > 0 && lines < count / 2; --start) {
        lines += text[static_cast<size_t>(start) - 1] == u'\n';
    }
    int64_t end = offset;
    for (int lines = 0; end < static_cast<int64_t>(text.size()) && lines < count / 2; ++end) {
        lines += text[static_cast<size_t>(end)] == u'\n';
    }
    return {start, end - start};
}

// The value below which `fraction` of the samples lie (not empty).
inline double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

// The process's resident memory in MB.
inline double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace quorvel::bench
