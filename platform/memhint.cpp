#include "platform/memhint.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void AdviseHugePages(void* address, std::size_t length) {
    constexpr std::uintptr_t kHugePage = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + length) & ~(kHugePage - 1);
    if (address == nullptr || last <= first) {
        return;
    }
    // A refusal (no huge pages on this system) leaves the block as it was: nothing to report.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace platform
