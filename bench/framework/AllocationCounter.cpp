#include "bench/framework/AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's own entry points, which the definitions below forward to. Defining malloc and
// its family in the executable puts them in front of the C library's for every shared object.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
std::atomic<uint64_t> gAllocations{0};

inline void count() noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace Zelt::Bench {

uint64_t heapAllocationCount() noexcept {
    return gAllocations.load(std::memory_order_relaxed);
}

} // namespace Zelt::Bench

extern "C" {

void* malloc(size_t size) noexcept {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t countOf, size_t size) noexcept {
    count();
    return __libc_calloc(countOf, size);
}

void* realloc(void* pointer, size_t size) noexcept {
    count();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) noexcept {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    count();
    void* memory = __libc_memalign(alignment, size);
    if (!memory) return ENOMEM;
    *result = memory;
    return 0;
}

} // extern "C"
