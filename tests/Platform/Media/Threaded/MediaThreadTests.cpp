/*
 * Stresses reference counting, block recycling and attachments from several threads at once.
 * Atomics start, pace or stop the threads, and the final checks run after the workers are joined,
 * so they see settled values. The tests rely on totals that hold for whatever order the threads
 * run in.
 */
#include "Platform/Core/Number.h"
#include "Platform/Media/BlockBuffer.h"
#include "Platform/Media/MediaStatus.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/PixelFormats.h"
#include "Platform/Media/SampleBuffer.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace Zelt::Platform;

namespace {

class MediaThreadTest : public Zelt::Test::BalancedTest {};

// The fields are atomic because the callback runs on a worker while the log belongs to the test
// thread.
struct ReleaseLog {
    std::atomic<int> calls{0};
    std::atomic<std::thread::id> thread{};
};

// The thread id is stored before the count goes up, so whoever sees the call counted also finds
// its thread.
void recordRelease(void* refCon, const void*) {
    auto* log = static_cast<ReleaseLog*>(refCon);
    log->thread.store(std::this_thread::get_id());
    log->calls.fetch_add(1);
}

} // namespace

TEST_F(MediaThreadTest, ReleaseCallbackRunsOnceOnTheThreadThatLetsTheLastReferenceGo) {
    std::vector<uint8_t> memory(16 * 4 * 4);
    ReleaseLog log;
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(PixelBuffer::createWithBytes(nullptr, 16, 4, kPixelFormat_BGRA32, memory.data(), 64,
                                           recordRelease, &log, &raw),
              kMediaStatus_OK);
    auto buffer = adopt(raw);

    // Eight threads each take and give back references; the last of them goes on a worker.
    std::vector<std::thread> threads;
    std::vector<Ref<PixelBuffer>> handles;
    for (int i = 0; i < 8; ++i)
        handles.push_back(buffer.share());
    // Leaves the eight handles as the sole references, so the last release cannot happen on the
    // test thread.
    buffer.reset();
    std::atomic<bool> go{false};
    for (auto& handle : handles) {
        threads.emplace_back([&go, handle = std::move(handle)]() mutable {
            // Holds the workers back until all eight exist, so that their share and release loops
            // overlap.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 1000; ++i)
                handle.share().reset();
            handle.reset();
        });
    }
    go.store(true);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_NE(log.thread.load(), std::this_thread::get_id());
}

TEST_F(MediaThreadTest, PoolBlocksComeBackFromOtherThreads) {
    PixelBufferPool* rawPool = nullptr;
    ASSERT_EQ(PixelBufferPool::create(nullptr, 32, 8, kPixelFormat_2vuy, 0, &rawPool), kMediaStatus_OK);
    auto pool = adopt(rawPool);

    // Producer makes frames, a consumer thread frees them: the pool's blocks cycle.
    constexpr int kFrames = 200;
    // Sized up front, so the vector does not reallocate while the two threads work on different
    // slots.
    std::vector<Ref<PixelBuffer>> frames(kFrames);
    std::atomic<int> produced{0};
    std::atomic<int> consumed{0};
    std::thread consumer([&] {
        for (int i = 0; i < kFrames; ++i) {
            // Slot i may be touched once produced exceeds i; the acquire pairs with the producer's
            // release and makes the stored handle visible.
            while (produced.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
            frames[static_cast<size_t>(i)].reset();
            // Published after the reset, so the frame's block is back in the pool before the
            // producer counts it as free. For i = 4 the producer waits until this reaches 1.
            consumed.store(i + 1, std::memory_order_release);
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        // Keep at most four frames in flight, so four blocks must be enough.
        while (i - consumed.load(std::memory_order_acquire) >= 4)
            std::this_thread::yield();
        PixelBuffer* frame = nullptr;
        ASSERT_EQ(pool->createPixelBuffer(nullptr, &frame), kMediaStatus_OK);
        frames[static_cast<size_t>(i)] = adopt(frame);
        produced.store(i + 1, std::memory_order_release);
    }
    consumer.join();
    EXPECT_LE(pool->allocatedBlockCount(), 4u);
    // Every frame has been dropped by now, so a block that is allocated but not idle would be
    // lost.
    EXPECT_EQ(pool->idleBlockCount(), pool->allocatedBlockCount());
}

TEST_F(MediaThreadTest, AttachmentsTolerateConcurrentWritersAndReaders) {
    SampleBuffer* raw = nullptr;
    ASSERT_EQ(SampleBuffer::createWithoutData(nullptr, nullptr, 0, 0, nullptr, 0, 0, &raw), kMediaStatus_OK);
    auto sample = adopt(raw);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int64_t i = 0; i < 2000; ++i)
            sample->setAttachment("counter", Number::fromInt(i).get(), AttachmentMode::ShouldPropagate);
        // Set after the last write, which ends the copier's loop.
        stop.store(true);
    });
    std::thread copier([&] {
        while (!stop.load()) {
            auto copy = sample->copyAttachments(AttachmentMode::ShouldPropagate);
            // A copy taken before the first write may be null. Once there is one it must contain
            // the key, so replacing a value may not show a moment without it.
            if (copy) {
                EXPECT_NE(copy->getAs<Number>("counter"), nullptr);
            }
        }
    });
    writer.join();
    copier.join();
    // The writer's last value, 2000 - 1, must survive the copying alongside.
    EXPECT_EQ(cast<Number>(sample->getAttachment("counter"))->int64Value(), 1999);
}
