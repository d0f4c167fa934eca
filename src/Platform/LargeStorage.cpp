#include "Platform/LargeStorage.h"

#include <cstdint>

#include <sys/mman.h>

namespace quorvel {

void adviseHugePages(void *storage, size_t bytes)
{
    constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(storage);
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(hugePage - 1);
    if (bytes < hugePage || end <= first) {
        return;
    }
    // Refused on kernels without transparent huge pages: the memory is used as it is.
    ::madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

} // namespace quorvel
