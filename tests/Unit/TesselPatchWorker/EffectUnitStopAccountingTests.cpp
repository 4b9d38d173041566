// What a stop in worker mode costs the stream, and how the next output tells of it: frames still
// waiting show as a gap in the sequence; finished frames the graph had not taken yet count as
// output for the sequence check, so the next output is marked for them explicitly.

#include "Platform/Core/Number.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/UnitHarness.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::FrameTiming;
using Zelt::Test::UnitHarness;
using namespace std::chrono_literals;

namespace {

Ref<SampleBuffer> frame(uint64_t index) {
    return Zelt::Test::MakeBGRADataSample(20, 18, index, {int64_t(index) * 1001, 1001, 30000},
                                          [](int32_t, int32_t) { return 0xFF336699u; });
}

int64_t finishedWaiting(UnitHarness& harness) {
    auto data = MutableDictionary::create();
    harness.unit().AddMonitorData(data.get());
    return data->getAs<Number>("output")->int64Value();
}

// Renders without input until an output comes, within a bounded time.
Ref<SampleBuffer> nextOutput(UnitHarness& harness) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        harness.render(out, flags);
        if (out) return out;
        std::this_thread::sleep_for(1ms);
    }
    return nullptr;
}

} // namespace

class EffectUnitStopAccounting : public Zelt::Test::BalancedTest {};

TEST_F(EffectUnitStopAccounting, AFinishedFrameThatAStopDiscardsMarksTheNextOutput) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{4}), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    harness.push(frame(0));
    ASSERT_TRUE(nextOutput(harness));

    // Frame 1 is admitted and finished, but the graph does not come back for it before the stop.
    harness.push(frame(1));
    Ref<SampleBuffer> none;
    uint32_t flags = 0;
    ASSERT_EQ(harness.render(none, flags), 0);
    EXPECT_FALSE(none);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (finishedWaiting(harness) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(finishedWaiting(harness), 1);
    ASSERT_EQ(harness.stop(), 0);
    ASSERT_EQ(harness.start(), 0);

    harness.push(frame(2));
    Ref<SampleBuffer> after = nextOutput(harness);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->sequenceNumber(), 2u);
    EXPECT_EQ(after->discontinuityFlags(), kDiscontinuityFlag_FramesMissing)
        << "frame 1 never reached the graph";
    harness.push(frame(3));
    Ref<SampleBuffer> later = nextOutput(harness);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->discontinuityFlags(), 0u);
}

TEST_F(EffectUnitStopAccounting, AStopThatFindsNothingFinishedMarksNothing) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{4}), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    harness.push(frame(0));
    ASSERT_TRUE(nextOutput(harness));
    ASSERT_EQ(harness.stop(), 0);
    ASSERT_EQ(harness.start(), 0);
    harness.push(frame(1));
    Ref<SampleBuffer> after = nextOutput(harness);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->discontinuityFlags(), 0u);
}
