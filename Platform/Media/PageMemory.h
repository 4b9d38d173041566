#pragma once
// Page-aligned memory blocks for image buffers: whole pages, so that a block handed back and
// reused keeps its pages mapped.

#include <cstddef>

namespace Zelt::Platform {

struct PageMemory {
    static size_t pageSize() noexcept;
    // `size` rounded up to whole pages (0 when that overflows).
    static size_t roundUp(size_t size) noexcept;
    // A block of roundUp(size) bytes, zeroed when asked; null when no memory is left.
    static void* allocate(size_t size, bool zeroed) noexcept;
    static void deallocate(void* block) noexcept;
};

} // namespace Zelt::Platform
