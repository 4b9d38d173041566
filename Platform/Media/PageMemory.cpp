/*
 * Hands out zeroed or uninitialised blocks of whole pages from the C heap, which is why they go
 * back through free.
 */
#include "Platform/Media/PageMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace Zelt::Platform {

size_t PageMemory::pageSize() noexcept {
    static const size_t size = [] {
        const long value = sysconf(_SC_PAGESIZE);
        return value > 0 ? static_cast<size_t>(value) : size_t{4096};
    }();
    return size;
}

size_t PageMemory::roundUp(size_t size) noexcept {
    const size_t page = pageSize();
    // A request for 0 bytes still gets one page, which leaves 0 free to mean overflow.
    if (size == 0) return page;
    if (size > SIZE_MAX - (page - 1)) return 0;
    return (size + page - 1) / page * page;
}

void* PageMemory::allocate(size_t size, bool zeroed) noexcept {
    const size_t rounded = roundUp(size);
    if (!rounded) return nullptr;
    // aligned_alloc is given a multiple of its alignment, which roundUp ensures.
    void* block = std::aligned_alloc(pageSize(), rounded);
    if (block && zeroed) std::memset(block, 0, rounded);
    return block;
}

void PageMemory::deallocate(void* block) noexcept {
    std::free(block);
}

} // namespace Zelt::Platform
