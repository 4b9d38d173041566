#pragma once
// The test switch behind the media objects' setCreateFailureForTesting: it fails a number of
// calls with a status. Lock-free so that tests may flip it while other threads create objects.

#include <atomic>
#include <cstdint>

namespace Zelt::Platform {

class FaultSwitch {
public:
    void arm(int32_t status, uint32_t calls) noexcept {
        mRemaining.store(status ? calls : 0, std::memory_order_relaxed);
        mStatus.store(status, std::memory_order_relaxed);
    }
    // The status this call is to fail with, or 0.
    int32_t take() noexcept {
        const int32_t status = mStatus.load(std::memory_order_relaxed);
        if (!status) return 0;
        uint32_t remaining = mRemaining.load(std::memory_order_relaxed);
        while (remaining) {
            const uint32_t next = remaining == UINT32_MAX ? remaining : remaining - 1;
            if (mRemaining.compare_exchange_weak(remaining, next, std::memory_order_relaxed)) return status;
        }
        return 0;
    }

private:
    std::atomic<int32_t> mStatus{0};
    std::atomic<uint32_t> mRemaining{0};
};

} // namespace Zelt::Platform
