#include "memory.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace ttmex::memory {

void advise_fresh_buffer(void* data, std::size_t bytes)
{
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
    if (bytes < 4 * huge_page) return;  // not worth a system call
    // Only whole huge pages inside the buffer: advice must not reach memory around it.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge_page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace ttmex::memory
