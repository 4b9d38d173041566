#pragma once
// Counts the process's heap allocations (malloc, calloc, realloc and the aligned variants, and so
// every operator new), for benchmarks that check what a frame allocates in the steady state. The
// count covers every thread and library, the GL driver's included.

#include <cstdint>

namespace Zelt::Bench {

uint64_t heapAllocationCount() noexcept;

} // namespace Zelt::Bench
