// Global resets from the host's control thread while the worker renders: the reset clears the
// pending discontinuity flags under the state lock, so it waits for a frame in progress and never
// races the worker's writes (the ThreadSanitizer build runs this folder).

#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/RenderGate.h"
#include "tests/Support/UnitHarness.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::FrameTiming;
using Zelt::Test::UnitHarness;
using namespace std::chrono_literals;

namespace {

Ref<SampleBuffer> frame(uint64_t sequence) {
    return Zelt::Test::MakeBGRADataSample(20, 18, sequence,
                                          FrameTiming{int64_t(sequence) * 1001, 1001, 30000},
                                          [](int32_t, int32_t) { return 0xFF336699u; });
}

int32_t globalReset(UnitHarness& harness) {
    return harness.table().reset(harness.object(), kZeltUnitScope_Global, 0);
}

void configure(UnitHarness& harness, Zelt::Test::RenderGate& gate) {
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    const uint32_t limit = 4;
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, limit), 0);
    const TesselCompositionCallbacks callbacks{Zelt::Test::RenderGate::preRender, nullptr, &gate};
    ASSERT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, callbacks), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
}

} // namespace

class EffectUnitReset : public Zelt::Test::BalancedTest {};

TEST_F(EffectUnitReset, AResetWaitsForTheFrameTheWorkerIsRendering) {
    UnitHarness harness;
    Zelt::Test::RenderGate gate;
    configure(harness, gate);
    gate.close();
    harness.push(frame(0));
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    ASSERT_EQ(harness.render(out, flags), 0);
    ASSERT_TRUE(gate.waitEntered(1));

    // The worker is inside the frame and holds the state lock: the reset cannot pass it.
    auto reset = std::async(std::launch::async, [&] { return globalReset(harness); });
    EXPECT_EQ(reset.wait_for(100ms), std::future_status::timeout) << "the reset did not wait for the frame";
    gate.release();
    EXPECT_EQ(reset.get(), 0);

    std::vector<Ref<SampleBuffer>> outputs;
    if (out) outputs.push_back(std::move(out));
    harness.collect(outputs, 1);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->sequenceNumber(), 0u);
}

TEST_F(EffectUnitReset, ResetsBetweenRenderCallsLoseNoFrame) {
    UnitHarness harness;
    Zelt::Test::RenderGate gate;
    configure(harness, gate);
    constexpr uint64_t kFrames = 40;
    std::vector<Ref<SampleBuffer>> outputs;
    for (uint64_t i = 0; i < kFrames; ++i) {
        harness.push(frame(i));
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        ASSERT_EQ(harness.render(out, flags), 0);
        if (out) outputs.push_back(std::move(out));
        // The host's control thread resets while the worker may be rendering the frame.
        std::thread control([&] { EXPECT_EQ(globalReset(harness), 0); });
        control.join();
        // Keep the queue below its limit so that every frame is admitted and none is dropped.
        while (harness.unit().ToBeProcessedCountForTesting() >= 3)
            std::this_thread::sleep_for(1ms);
    }
    harness.collect(outputs, kFrames);
    ASSERT_EQ(outputs.size(), kFrames);
    for (uint64_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(outputs[i]->sequenceNumber(), i);
        EXPECT_EQ(outputs[i]->discontinuityFlags(), 0u) << i;
    }
}
