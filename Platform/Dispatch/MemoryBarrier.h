#pragma once
// A full memory barrier for code that publishes flags and counters to other threads without a
// lock. Atomic 32-bit increments and decrements are std::atomic<int32_t> operations.

#include <atomic>

namespace Zelt::Platform {

inline void MemoryBarrier() noexcept {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

} // namespace Zelt::Platform
