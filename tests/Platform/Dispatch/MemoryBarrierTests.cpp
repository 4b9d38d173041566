#include "Platform/Dispatch/MemoryBarrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Plain data published through a relaxed flag between two barriers: the barriers alone order the
// accesses, which the thread sanitizer checks in its build.
TEST(MemoryBarrier, OrdersDataPublishedThroughARelaxedFlag) {
    int payload = 0;
    std::atomic<bool> published{false};
    std::thread writer([&] {
        payload = 42;
        Zelt::Platform::MemoryBarrier();
        published.store(true, std::memory_order_relaxed);
    });
    while (!published.load(std::memory_order_relaxed))
        std::this_thread::yield();
    Zelt::Platform::MemoryBarrier();
    EXPECT_EQ(payload, 42);
    writer.join();
}
