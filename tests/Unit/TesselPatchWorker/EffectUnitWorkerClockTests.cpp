// The composition clock in worker mode: frames the worker never renders still advance the time,
// so the frame after a run of drops is rendered at its own media time, its TIMEDELTA spans the
// drops, and FRAMEINDEX counts only the frames rendered.

#include "tests/Support/ClockProbe.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/RenderGate.h"
#include "tests/Support/UnitHarness.h"

#include <cmath>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::ClockProbe;
using Zelt::Test::UnitHarness;

namespace {

// Stalls the worker inside frame 0, overfills a queue of three, then lets it run and compares the
// clock values read from the output pictures with the input stamps. The stall makes the drops
// certain instead of dependent on speed.
Ref<SampleBuffer> frameAt(uint64_t index) {
    const MediaTime stamp = MediaTimeMake(int64_t(index) * 1001, 30000);
    return ClockProbe::frame(index, {MediaTimeMake(1001, 30000), stamp, stamp});
}

void feed(UnitHarness& harness, uint64_t index, std::vector<Ref<SampleBuffer>>& outputs) {
    harness.push(frameAt(index));
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    EXPECT_EQ(harness.render(out, flags), 0);
    if (out) outputs.push_back(std::move(out));
}

} // namespace

class EffectUnitWorkerClock : public Zelt::Test::BalancedTest {};

TEST_F(EffectUnitWorkerClock, DroppedFramesStillAdvanceTheTime) {
    UnitHarness harness;
    ClockProbe probe;
    Zelt::Test::RenderGate gate;
    ASSERT_EQ(harness.setPath(probe.path()), 0);
    const uint32_t limit = 3;
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, limit), 0);
    const TesselCompositionCallbacks callbacks{Zelt::Test::RenderGate::preRender, nullptr, &gate};
    ASSERT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, callbacks), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);

    std::vector<Ref<SampleBuffer>> outputs;
    gate.close();
    feed(harness, 0, outputs);
    // Frame 0 must be with the worker before more are fed. If it still took one of the three
    // places, frame 3 would be dropped too.
    ASSERT_TRUE(gate.waitEntered(1));
    for (uint64_t i = 1; i <= 5; ++i)
        feed(harness, i, outputs); // 1 to 3 wait, 4 and 5 are dropped
    gate.release();
    // Frame 6 is fed only after these four are out, when the queue has room again, so it cannot be
    // dropped.
    harness.collect(outputs, 4);
    feed(harness, 6, outputs);
    harness.collect(outputs, 5);
    ASSERT_EQ(outputs.size(), 5u);

    const uint64_t frames[] = {0, 1, 2, 3, 6};
    for (size_t i = 0; i < std::size(frames); ++i) {
        const auto clock = ClockProbe::read(*outputs[i]->imageBuffer());
        const double seconds = double(frames[i]) * 1001.0 / 30000.0;
        // The delta runs from the previous rendered frame, not the previous input. Frame 6 follows
        // frame 3, so it expects 3 * 1001 / 30000 s, about 100 ms, where a neighbour gives 33 ms.
        const double delta = i == 0 ? 0.0 : seconds - double(frames[i - 1]) * 1001.0 / 30000.0;
        EXPECT_LE(std::llabs(clock.milliseconds - std::llround(seconds * 1000.0)), 1)
            << "frame " << frames[i];
        EXPECT_LE(std::llabs(clock.deltaMilliseconds - std::llround(delta * 1000.0)), 1)
            << "frame " << frames[i];
        // The index is the position among the outputs: frame 6 is the fifth rendered and reads 4.
        EXPECT_EQ(clock.frameIndex, int64_t(i)) << "frame " << frames[i];
    }
}
