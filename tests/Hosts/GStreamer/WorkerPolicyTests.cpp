// Where the element has the unit render, from the queue properties it was given and the
// pipeline's liveness.

#include "Hosts/GStreamer/WorkerPolicy.h"

#include <gtest/gtest.h>

#include <optional>

namespace Zelt::GStreamer {
namespace {

// Pins the rules that turn a request (optional size, duration, optional drop flag) and the
// pipeline's liveness into worker settings. The tables compare resolveWorker and dependsOnLiveness
// for the same request, then queueLimit turns settings into a frame count and usesWorker tells
// whether a request needs a worker at all.
TEST(WorkerPolicy, LeavesWhatWasNotSetToTheDefaultsAndDropsOnlyWhenLiveUnlessTold) {
    struct Case {
        const char* what;
        WorkerRequest request;
        bool live;
        WorkerSettings expected;
        // True where the drop flag is unset and a worker runs. Size 0 with no duration expects
        // false although drops still resolve to the liveness.
        bool dependsOnLiveness;
    };
    constexpr uint64_t kSecond = 1000000000;
    const Case cases[] = {
        {"nothing set, not live", {}, false, {kDefaultQueueSize, 0, false}, true},
        {"nothing set, live", {}, true, {kDefaultQueueSize, 0, true}, true},
        {"streaming thread", {0u, 0, std::nullopt}, true, {0, 0, true}, false},
        {"a size", {7u, 0, std::nullopt}, false, {7, 0, false}, true},
        {"drops asked for", {std::nullopt, 0, true}, false, {kDefaultQueueSize, 0, true}, false},
        {"drops refused", {std::nullopt, 0, false}, true, {kDefaultQueueSize, 0, false}, false},
        // The unit picks the size for a duration alone.
        {"a duration alone", {std::nullopt, kSecond, std::nullopt}, true, {0, kSecond, true}, true},
        {"a duration and a size", {2u, kSecond, false}, true, {2, kSecond, false}, false},
        {"a duration and no size", {0u, kSecond, std::nullopt}, false, {0, kSecond, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(resolveWorker(c.request, c.live), c.expected);
        EXPECT_EQ(dependsOnLiveness(c.request), c.dependsOnLiveness);
    }
}

TEST(WorkerPolicy, TheQueueHoldsTheSizeOrTheUnitsOwnForADurationAlone) {
    EXPECT_EQ(queueLimit({0, 0, true}), 0u);
    EXPECT_EQ(queueLimit({3, 0, true}), 3u);
    // A given size wins over the duration, so 3 stays 3 here, while size 0 with a duration falls
    // back to the unit's constant.
    EXPECT_EQ(queueLimit({3, 1, true}), 3u);
    EXPECT_EQ(queueLimit({0, 1, true}), kUnitQueueSizeForDuration);
}

TEST(WorkerPolicy, RendersOnTheStreamingThreadOnlyForAQueueOfNoFramesAndNoDuration) {
    EXPECT_TRUE(usesWorker({}));
    EXPECT_FALSE(usesWorker({0u, 0, std::nullopt}));
    EXPECT_FALSE(usesWorker({0u, 0, true}));
    // A duration of 1 is enough to need the worker, even with an explicit size of 0.
    EXPECT_TRUE(usesWorker({0u, 1, std::nullopt}));
    EXPECT_TRUE(usesWorker({1u, 0, false}));
}

} // namespace
} // namespace Zelt::GStreamer
