// Two units chained as a host graph chains them: the downstream unit pulls its input through the
// upstream unit's direct render entry, the graph's thread pulls the downstream unit, and a third
// thread reads both units' properties all the while. The input changes size now and then, so
// formats change under the readers.

#include "Platform/Core/DeferredRelease.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/String.h"
#include "Platform/Media/FormatDescription.h"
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

// Reads every property a host might look at while frames flow, and gives each value back.
int readEverything(UnitHarness& harness) {
    const auto& table = harness.table();
    HostObject* object = harness.object();
    int reads = 0;
    const auto readReference = [&](uint32_t property, uint32_t scope) {
        Object* value = nullptr;
        if (table.getProperty(object, property, scope, 0, &value, sizeof value, nullptr) == 0) {
            Release(value);
            ++reads;
        }
    };
    readReference(kZeltEffectUnitProperty_TesselPatchPath, 0);
    readReference(kZeltUnitProperty_ClassInfo, 0);
    readReference(kZeltUnitProperty_StateDictionary, 0);
    readReference(kZeltUnitProperty_FormatDescription, kZeltUnitScope_Input);
    readReference(kZeltUnitProperty_FormatDescription, kZeltUnitScope_Output);
    {
        // Handed out without a reference for the caller.
        DeferredReleaseScope scope;
        Dictionary* settings = nullptr;
        if (harness.get(kZeltEffectUnitProperty_TesselPatchSettings, settings) == 0) ++reads;
    }
    int32_t lastError = 0;
    if (harness.get(kZeltUnitProperty_LastRenderError, lastError) == 0) ++reads;
    uint32_t count = 0;
    if (harness.get(kZeltUnitProperty_BusCount, count, kZeltUnitScope_Input) == 0) ++reads;
    uint32_t size = 0;
    bool writable = false;
    if (table.getPropertyInfo(object, kZeltUnitProperty_CoprocessingQueueSize, 0, 0, &size, &writable) == 0)
        ++reads;
    return reads;
}

} // namespace

class ChainStress : public BalancedTest {};

TEST_F(ChainStress, TwoChainedUnitsPulledFromOneThreadWhileAThirdReadsTheirProperties) {
    const int frames = Scaled(3000, 300);
    std::vector<Ref<SampleBuffer>> outputs;
    int reads = 0;
    {
        Watchdog watchdog("the chained units", 240s);
        UnitHarness upstream;
        UnitHarness downstream;
        // Upstream on its own worker, downstream on the graph's thread.
        ASSERT_EQ(upstream.setPath(CompositionPath("invert.tessel")), 0);
        ASSERT_EQ(upstream.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{4}), 0);
        ASSERT_EQ(downstream.setPath(CompositionPath("invert.tessel")), 0);
        const Connection connection{upstream.object(), 0, 0};
        ASSERT_EQ(downstream.set(kZeltUnitProperty_Connection, connection, kZeltUnitScope_Input, 0), 0);
        for (UnitHarness* unit : {&upstream, &downstream}) {
            ASSERT_EQ(unit->initialize(), 0);
            ASSERT_EQ(unit->start(), 0);
        }

        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done.load()) {
                reads += readEverything(upstream);
                reads += readEverything(downstream);
            }
        });
        // The graph's thread: one frame into the upstream unit per pull of the downstream one.
        for (int i = 0; i < frames; ++i) {
            const bool wide = (i / 500) % 2 == 1;
            upstream.push(StressFrame(uint64_t(i), wide ? 40 : 32, wide ? 22 : 24));
            Ref<SampleBuffer> out;
            uint32_t flags = 0;
            downstream.render(out, flags);
            if (out) outputs.push_back(std::move(out));
            // Paced a little, so that the worker's frames of each size come through.
            std::this_thread::sleep_for(50us);
        }
        upstream.endOfInput();
        EXPECT_TRUE(Drain(downstream, outputs, 60s)) << "the chain never ran dry";
        done = true;
        reader.join();
    }
    EXPECT_GT(reads, 0);
    // Inverted twice: the picture is the input's. A change of size shows on the first frame of
    // the new size as a format change.
    const StreamAccount account = AccountFor(outputs, uint64_t(frames));
    PrintAccount("two chained units", uint64_t(frames), account);
    EXPECT_EQ(account.unflaggedLost, 0u) << account.firstProblem;
    EXPECT_EQ(account.misplaced, 0u) << account.firstProblem;
    EXPECT_EQ(account.leadingLost, 0u);
    EXPECT_EQ(account.covered() + account.lost() + account.tail, uint64_t(frames));
    EXPECT_EQ(account.tail, 0u);
    // The downstream unit sees a new format whenever the picture size changes between two of
    // its outputs, and says so on the first output of the new size.
    for (size_t i = 1; i < outputs.size(); ++i) {
        const PixelBuffer* before = outputs[i - 1]->imageBuffer();
        const PixelBuffer* image = outputs[i]->imageBuffer();
        ASSERT_TRUE(before && image);
        const bool resized = before->width() != image->width() || before->height() != image->height();
        EXPECT_EQ((outputs[i]->discontinuityFlags() & kDiscontinuityFlag_FormatChanged) != 0, resized) << i;
    }
    ASSERT_FALSE(outputs.empty());
    ASSERT_TRUE(outputs.front()->imageBuffer());
    const uint32_t shade = uint32_t(outputs.front()->sequenceNumber() % 251);
    EXPECT_EQ(PixelAt(*outputs.front()->imageBuffer(), 2, 2), PackBGRA(uint8_t(shade), 0x40, 0x80, 0xFF));
    outputs.clear();
}
