// Rising load from the graph's thread, falling load from the worker's and resets from the control
// thread, all at once: the informer's lock keeps every announced change a real change.

#include "Platform/Core/String.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"
#include "tests/PublicUtility/WatermarkTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zelt::Unit;

class WatermarkInformerThreads : public Zelt::Test::BalancedTest {};

TEST_F(WatermarkInformerThreads, ConcurrentChecksAnnounceEveryLevelChangeOnce) {
    auto owner = Zelt::Platform::String::create("unit");
    Zelt::Test::WatermarkNotificationRecorder recorder(owner.get());
    auto informer = Zelt::Test::UnitConfiguration().make(owner.get());

    constexpr int kRounds = 2000;
    std::atomic<uint32_t> frameDropValue{0};
    std::atomic<bool> go{false};
    const auto waitForGo = [&] {
        while (!go.load())
            std::this_thread::yield();
    };
    std::thread rising([&] {
        waitForGo();
        for (int i = 0; i < kRounds; ++i)
            informer->CheckIncreasingLevel(frameDropValue, 0.4 + 0.6 * (i % 7) / 6.0);
    });
    std::thread falling([&] {
        waitForGo();
        for (int i = 0; i < kRounds; ++i)
            informer->CheckDecreasingLevel(frameDropValue, 1.0 - 0.6 * (i % 5) / 4.0);
    });
    std::thread resetting([&] {
        waitForGo();
        for (int i = 0; i < kRounds / 10; ++i)
            informer->ResetLevel();
    });
    go.store(true);
    rising.join();
    falling.join();
    resetting.join();

    // Every post came from a level change or a reset, so consecutive posts differ unless the
    // later one is a reset to level 0; and the last one is the level the informer is at.
    const auto posts = recorder.take();
    ASSERT_FALSE(posts.empty());
    for (size_t i = 1; i < posts.size(); ++i) {
        if (posts[i].frameDropValue != 0) {
            EXPECT_NE(posts[i].frameDropValue, posts[i - 1].frameDropValue) << i;
        }
    }
    for (const auto& post : posts)
        EXPECT_TRUE(post.wellFormed);
    const uint32_t level = informer->LevelIndex();
    const int32_t expected = level == 6 ? -1 : static_cast<int32_t>(Zelt::Test::kUnitFrameDropValues[level]);
    EXPECT_EQ(posts.back().frameDropValue, expected);
}
