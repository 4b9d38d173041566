// Tearing a worker unit down while it is busy: its worker inside a frame, frames waiting, and the
// graph's thread held in the back-pressure wait of a unit that may not drop frames. A host stops
// the unit from its control thread, which must free the graph's thread; it releases the unit only
// once the graph's render call has returned, while the worker may still be rendering.

#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "tests/Stress/StressSupport.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/RenderGate.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using namespace Zelt::Test;
using namespace std::chrono_literals;

namespace {

using Gate = Zelt::Test::RenderGate;

// A render call on a thread of its own, as the graph's thread makes it.
class GraphCall {
public:
    GraphCall(UnitHarness& harness, uint64_t frame) : mHarness(harness) {
        mHarness.push(StressFrame(frame));
        mThread = std::thread([this] {
            Ref<SampleBuffer> out;
            uint32_t flags = 0;
            mHarness.render(out, flags);
            std::lock_guard lock(mMutex);
            mReturned = true;
            mChanged.notify_all();
        });
    }
    ~GraphCall() {
        if (mThread.joinable()) mThread.join();
    }
    bool returned() {
        std::lock_guard lock(mMutex);
        return mReturned;
    }
    bool waitReturned(std::chrono::milliseconds limit) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, limit, [this] { return mReturned; });
    }
    void join() { mThread.join(); }

private:
    UnitHarness& mHarness;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mReturned = false;
    std::thread mThread;
};

enum class Teardown {
    StopWhileTheWorkerIsInsideAFrame, // the stop waits for the frame, then frees the graph
    StopWhileTheWorkerRuns,           // the worker renders the waiting frames during the stop
    CleanUpThenStop,                  // uninitialise first (drops the renderer), then stop
};

// A unit that may not drop frames, its worker stalled on frame 0 and six more frames waiting:
// the render call of the sixth does not return (load 0.6 raises the frame-drop value).
void holdTheGraph(UnitHarness& harness, Gate& gate, std::unique_ptr<GraphCall>& blocked) {
    ASSERT_EQ(harness.setPath(CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{10}), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingAllowedToDropFrames, uint8_t{0}), 0);
    const TesselCompositionCallbacks callbacks{Gate::preRender, nullptr, &gate};
    ASSERT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, callbacks), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    gate.close();
    for (uint64_t frame = 0; frame < 6; ++frame) {
        harness.push(StressFrame(frame));
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        ASSERT_EQ(harness.render(out, flags), 0);
        if (frame == 0) {
            ASSERT_TRUE(gate.waitEntered(1));
        }
    }
    blocked = std::make_unique<GraphCall>(harness, 6);
    ASSERT_FALSE(blocked->waitReturned(50ms)) << "the graph's thread should wait for the worker";
}

} // namespace

class TeardownStress : public BalancedTest {};

TEST_F(TeardownStress, StoppingFreesTheGraphHeldInBackPressureAndReleasingAfterwardsLeavesNothing) {
    const Teardown kinds[] = {Teardown::StopWhileTheWorkerIsInsideAFrame, Teardown::StopWhileTheWorkerRuns,
                              Teardown::CleanUpThenStop};
    const int rounds = Scaled(30, 6);
    for (int round = 0; round < rounds; ++round) {
        const Teardown kind = kinds[round % 3];
        SCOPED_TRACE(round);
        Watchdog watchdog("teardown round " + std::to_string(round), 60s);
        Gate gate;
        std::thread opener;
        {
            UnitHarness harness;
            std::unique_ptr<GraphCall> blocked;
            holdTheGraph(harness, gate, blocked);
            ASSERT_TRUE(blocked);
            switch (kind) {
            case Teardown::StopWhileTheWorkerIsInsideAFrame:
                // The stop waits for the frame being rendered; the gate opens while it waits.
                opener = std::thread([&] {
                    std::this_thread::sleep_for(5ms);
                    gate.release();
                });
                EXPECT_EQ(harness.stop(), 0);
                break;
            case Teardown::StopWhileTheWorkerRuns:
                gate.release();
                EXPECT_EQ(harness.stop(), 0);
                break;
            case Teardown::CleanUpThenStop:
                opener = std::thread([&] {
                    std::this_thread::sleep_for(5ms);
                    gate.release();
                });
                EXPECT_EQ(harness.uninitialize(), 0);
                EXPECT_EQ(harness.stop(), 0);
                break;
            }
            EXPECT_TRUE(blocked->waitReturned(10s)) << "the graph's thread is still held after the stop";
            blocked->join();
            EXPECT_FALSE(harness.unit().IsRunning());
            EXPECT_EQ(harness.unit().ToBeProcessedCountForTesting(), 0u);
            // Released here, after the render call returned.
        }
        if (opener.joinable()) opener.join();
        EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);
        EXPECT_EQ(LiveObjects::count("HostObject"), 0);
    }
}

TEST_F(TeardownStress, ReleasingARunningUnitWhileItsWorkerRendersWaitsForTheFrameAndDropsTheRest) {
    const int rounds = Scaled(40, 8);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        Watchdog watchdog("release round " + std::to_string(round), 60s);
        Gate gate;
        std::thread opener;
        {
            UnitHarness harness;
            ASSERT_EQ(harness.setPath(CompositionPath("identity.tessel")), 0);
            ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{4}), 0);
            const TesselCompositionCallbacks callbacks{Gate::preRender, nullptr, &gate};
            ASSERT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, callbacks), 0);
            ASSERT_EQ(harness.initialize(), 0);
            ASSERT_EQ(harness.start(), 0);
            // Some frames come out, then the worker is caught inside one with more waiting.
            const uint64_t before = uint64_t(round % 4);
            for (uint64_t frame = 0; frame < before; ++frame) {
                harness.push(StressFrame(frame));
                ASSERT_TRUE(RenderUntilOutput(harness, 30s)) << "frame " << frame << " never came out";
            }
            gate.close();
            for (uint64_t frame = before; frame < before + 4; ++frame) {
                harness.push(StressFrame(frame));
                Ref<SampleBuffer> out;
                uint32_t flags = 0;
                harness.render(out, flags);
            }
            ASSERT_TRUE(gate.waitEntered(int(before) + 1));
            // The last render call has returned; the host lets go of the running unit.
            opener = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
                gate.release();
            });
        }
        opener.join();
        EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);
        EXPECT_EQ(LiveObjects::count("PixelBuffer"), 0);
        EXPECT_EQ(LiveObjects::count("HostObject"), 0);
    }
}
