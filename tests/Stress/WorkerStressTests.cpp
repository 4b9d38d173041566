// Worker mode under load: thousands of small frames through a fast composition while another
// thread rewrites the unit's properties, and stops and starts between and during the frames.
// Every input must come out rendered, be covered by a stretched duration, or be flagged on the
// next output; nothing may deadlock and every object must be released.

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "tests/Stress/StressSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using namespace Zelt::Test;
using namespace std::chrono_literals;

namespace {

std::atomic<int> gPreRenders{0};

void countPreRender(CompositionRenderer*, PixelBuffer*, void*) {
    gPreRenders.fetch_add(1, std::memory_order_relaxed);
}

void configureWorker(UnitHarness& harness, uint32_t limit) {
    ASSERT_EQ(harness.setPath(CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, limit), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    ASSERT_TRUE(harness.unit().IsRunning());
}

// One render call for a new frame; an output that comes back is kept.
void renderFrame(UnitHarness& harness, uint64_t index, std::vector<Ref<SampleBuffer>>& outputs) {
    harness.push(StressFrame(index));
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    harness.render(out, flags);
    if (out) outputs.push_back(std::move(out));
}

// Frame 0 through the worker and out, so that the renderer exists before the stress begins (its
// making takes longer than the frames that follow) and the output sequence has a start.
void firstFrameOut(UnitHarness& harness, std::vector<Ref<SampleBuffer>>& outputs) {
    harness.push(StressFrame(0));
    Ref<SampleBuffer> out = RenderUntilOutput(harness, 60s);
    ASSERT_TRUE(out) << "the first frame never came out";
    outputs.push_back(std::move(out));
}

void expectAccounted(const StreamAccount& account, uint64_t inputs, bool tailAllowed) {
    EXPECT_EQ(account.unflaggedLost, 0u) << account.firstProblem;
    EXPECT_EQ(account.misplaced, 0u) << account.firstProblem;
    if (!tailAllowed) {
        EXPECT_EQ(account.tail, 0u) << "the last frames never came out";
    }
    EXPECT_EQ(account.leadingLost, 0u);
    EXPECT_EQ(account.covered() + account.lost() + account.tail, inputs);
    EXPECT_GT(account.outputs, 0u);
}

} // namespace

class WorkerStress : public BalancedTest {};

TEST_F(WorkerStress, TenThousandFramesWhileAnotherThreadRewritesPathSettingsDimensionsAndCallbacks) {
    const int frames = Scaled(10000, 500);
    std::vector<Ref<SampleBuffer>> outputs;
    int writes = 0;
    {
        Watchdog watchdog("the ten-thousand-frame run", 240s);
        UnitHarness harness;
        configureWorker(harness, 4);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            const std::string paths[] = {CompositionPath("invert.tessel"),
                                         CompositionPath("identity.tessel")};
            const TesselCompositionCallbacks callbacks[] = {{countPreRender, nullptr, nullptr},
                                                            {nullptr, nullptr, nullptr}};
            const TesselDimensions dimensions[] = {{48, 36}, {0, 0}};
            for (int round = 0; !done.load(); ++round, ++writes) {
                // A new path reloads the renderer's composition, which costs many frames' time.
                if (round % 16 == 0) {
                    EXPECT_EQ(harness.setPath(paths[(round / 16) % 2]), 0);
                }
                auto settings = MutableDictionary::create();
                settings->set("amount", Number::fromDouble((round % 10) / 10.0));
                Dictionary* raw = settings.get();
                EXPECT_EQ(harness.set(kZeltEffectUnitProperty_TesselPatchSettings, raw), 0);
                EXPECT_EQ(harness.set(kZeltUnitProperty_Dimensions, dimensions[round % 2]), 0);
                EXPECT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, callbacks[round % 2]), 0);
                const uint8_t keepAspect = round % 3 == 0;
                EXPECT_EQ(harness.set(kZeltUnitProperty_MaintainSourcePixelAspectRatio, keepAspect), 0);
                String* path = nullptr;
                EXPECT_EQ(harness.get(kZeltEffectUnitProperty_TesselPatchPath, path), 0);
                Release(path);
                std::this_thread::sleep_for(200us);
            }
        });
        for (int i = 0; i < frames; ++i) {
            renderFrame(harness, uint64_t(i), outputs);
            // A little slower than the graph could go, so that the worker renders often enough
            // for its frames to meet the writes.
            std::this_thread::sleep_for(20us);
        }
        done = true;
        writer.join();
        harness.endOfInput();
        EXPECT_TRUE(Drain(harness, outputs, 60s)) << "the worker never finished its queue";
        EXPECT_EQ(harness.pulledCount(), size_t(frames));
    }
    EXPECT_GT(writes, 0);
    const StreamAccount account = AccountFor(outputs, uint64_t(frames));
    PrintAccount("worker mode with property writes", uint64_t(frames), account);
    expectAccounted(account, uint64_t(frames), false);
    // Nothing here fails a frame, so the timeline has no gap at all.
    EXPECT_EQ(account.flaggedLost, 0u);
    outputs.clear();
}

TEST_F(WorkerStress, StoppingAndStartingBetweenFramesDiscardsOnlyWhatTheNextOutputFlags) {
    const int frames = Scaled(6000, 600);
    const int chunk = 250;
    std::vector<Ref<SampleBuffer>> outputs;
    {
        Watchdog watchdog("stop and start between frames", 240s);
        UnitHarness harness;
        configureWorker(harness, 3);
        firstFrameOut(harness, outputs);
        for (int i = 1; i < frames; ++i) {
            renderFrame(harness, uint64_t(i), outputs);
            std::this_thread::sleep_for(20us); // the worker gets to render between stops
            if (i % chunk == chunk - 1 && i + 1 < frames) {
                // The graph is paused here, as a host pauses it to stop the unit.
                ASSERT_EQ(harness.stop(), 0);
                EXPECT_EQ(harness.unit().ToBeProcessedCountForTesting(), 0u);
                ASSERT_EQ(harness.start(), 0);
            }
        }
        harness.endOfInput();
        EXPECT_TRUE(Drain(harness, outputs, 60s));
    }
    const StreamAccount account = AccountFor(outputs, uint64_t(frames));
    PrintAccount("stop and start between frames", uint64_t(frames), account);
    expectAccounted(account, uint64_t(frames), false);
    outputs.clear();
}

TEST_F(WorkerStress, StoppingAndStartingFromAnotherThreadWhileFramesFlowEndsTheStreamCleanly) {
    const int frames = Scaled(6000, 600);
    std::vector<Ref<SampleBuffer>> outputs;
    int cycles = 0;
    {
        Watchdog watchdog("stop and start while frames flow", 240s);
        UnitHarness harness;
        configureWorker(harness, 3);
        firstFrameOut(harness, outputs);
        std::atomic<bool> done{false};
        std::thread control([&] {
            while (!done.load()) {
                std::this_thread::sleep_for(2ms);
                EXPECT_EQ(harness.stop(), 0);
                EXPECT_EQ(harness.start(), 0);
                ++cycles;
            }
        });
        for (int i = 1; i < frames; ++i) {
            renderFrame(harness, uint64_t(i), outputs);
            std::this_thread::sleep_for(20us);
        }
        done = true;
        control.join();
        harness.endOfInput();
        EXPECT_TRUE(Drain(harness, outputs, 30s)) << "the end of the stream never came";
    }
    EXPECT_GT(cycles, 0);
    // Frames queued at a stop are discarded; what came out is still in order, and a stop that
    // discarded frames shows on the next output as a gap that it flags (unless nothing had come
    // out before it).
    const StreamAccount account = AccountFor(outputs, uint64_t(frames));
    PrintAccount("stop and start while frames flow", uint64_t(frames), account);
    EXPECT_EQ(account.misplaced, 0u) << account.firstProblem;
    EXPECT_EQ(account.unflaggedLost, 0u) << account.firstProblem;
    EXPECT_EQ(account.covered() + account.lost() + account.tail, uint64_t(frames));
    EXPECT_GT(account.outputs, 0u);
    outputs.clear();
}
