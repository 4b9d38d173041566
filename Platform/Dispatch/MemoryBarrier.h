#pragma once
// A full memory barrier for code that publishes flags and counters to other threads without a
// lock. Atomic 32-bit increments and decrements are std::atomic<int32_t> operations.

#include <atomic>

namespace Zelt::Platform {

// The word that barriers touch in thread-sanitizer builds (below). It lives in the platform
// library, so that the bundle and the host share one.
std::atomic<unsigned>& memoryBarrierWord() noexcept;

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer does not model standalone fences (and the compiler refuses them under it),
// so there every barrier is a sequentially consistent read-modify-write of one shared word. All
// barriers are then ordered with one another, which lets the sanitizer see the ordering that the
// fences give in the other builds.
inline void MemoryBarrier() noexcept {
    memoryBarrierWord().fetch_add(1, std::memory_order_seq_cst);
}
#else
inline void MemoryBarrier() noexcept {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
#endif

} // namespace Zelt::Platform
