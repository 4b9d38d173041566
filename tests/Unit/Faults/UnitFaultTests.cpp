// The effect unit when the platform fails under it: media objects, host objects, GL contexts,
// renders, the watermark informer's lists and a monitoring client's transmissions. Each fault
// gives the status it should, marks the next output where a frame was lost, and the unit goes on
// working once the fault is gone.

#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Number.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/GL/GLContext.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Host/NotificationCenter.h"
#include "Platform/Host/RemoteMonitorClient.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"
#include "Unit/Units/TesselPatch/OfflineRenderer.h"
#include "Unit/Units/TesselPatch/ZeltUnitFactory.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/UnitHarness.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::FrameTiming;
using Zelt::Test::UnitHarness;
using namespace std::chrono_literals;

namespace {

constexpr int32_t kPlatformFailure = -12911; // any status a platform call might give

// Turns every test switch off when a test ends, however it ends.
struct SwitchesOff {
    // The switches are static and outlive a test. A failure that was armed but not used up would
    // otherwise strike the next test in the same process.
    ~SwitchesOff() {
        SampleBuffer::setCreateFailureForTesting(0);
        PixelBuffer::setCreateFailureForTesting(0);
        FormatDescription::setCreateFailureForTesting(0);
        HostObject::setCreateFailureForTesting(0);
        GLContext::setCreateFailureForTesting(0);
        OfflineRenderer::setRenderFailureForTesting(0);
        ProcessingBandwidthWatermarkInformer::SetAllocationFailureForTesting(
            ProcessingBandwidthWatermarkInformer::AllocationFailure::None);
    }
};

// As a member of the derived fixture, mSwitchesOff is destroyed before the BalancedTest base, and
// also when an ASSERT leaves the test early.
class UnitFaults : public Zelt::Test::BalancedTest {
    SwitchesOff mSwitchesOff;
};

// Presentation time, duration and timescale of a frame at 30000/1001 per second: index 2 starts at
// 2002/30000 s.
FrameTiming at(int64_t index) {
    return {index * 1001, 1001, 30000};
}

// The index becomes both the sequence number and the time, so an output can be traced to the input
// it came from. All pixels have one opaque colour, which the identity composition should return
// unchanged.
Ref<SampleBuffer> frame(uint64_t index, int32_t width = 24, int32_t height = 20) {
    return Zelt::Test::MakeBGRADataSample(width, height, index, at(int64_t(index)),
                                          [](int32_t, int32_t) { return 0xFF204060u; });
}

struct Rendered {
    int32_t status;
    Ref<SampleBuffer> output;
};

// Graph-thread mode: the frame goes in and its output, if any, comes back in the same call.
Rendered renderNow(UnitHarness& harness, Ref<SampleBuffer> sample) {
    // The frame has to be pushed first, because the render call takes its input from the harness.
    // The output flags are dropped here; tests that need them call render themselves.
    harness.push(std::move(sample));
    Rendered result;
    uint32_t flags = 0;
    result.status = harness.render(result.output, flags);
    return result;
}

// No coprocessing queue size is set, which keeps the work on the calling thread. Worker tests
// write that property before initialize, since it is refused afterwards. The ASSERTs only leave
// this helper, so a failed start shows up in the caller's later checks as well.
void startOnGraphThread(UnitHarness& harness) {
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
}

// Reading the property also clears it, so a second call tells whether an error was stored since
// the first.
int32_t lastRenderError(UnitHarness& harness) {
    int32_t status = 0;
    EXPECT_EQ(harness.get(kZeltUnitProperty_LastRenderError, status), 0);
    return status;
}

// The result does not say whether count was reached, so callers check the size themselves.
std::vector<Ref<SampleBuffer>> collect(UnitHarness& harness, size_t count) {
    std::vector<Ref<SampleBuffer>> outputs;
    harness.collect(outputs, count);
    return outputs;
}

// A fault that makes one platform call of a frame fail with kPlatformFailure.
struct FrameFault {
    const char* what;
    // A function rather than a setting made in the table, so that the switch is thrown at the
    // chosen moment and not when the table is built.
    std::function<void()> arm;
    uint64_t failingFrame; // the frame whose processing meets the fault
    uint32_t nextFlags;    // discontinuity flags of the output after it
};

// The trailing 1 limits each fault to a single failure. The following frame then succeeds without
// the test having to turn the switch off.
const FrameFault kFrameFaults[] = {
    // Made after the sequence number is taken: only the failure shows.
    {"output sample", [] { SampleBuffer::setCreateFailureForTesting(kPlatformFailure, 1); }, 1,
     kDiscontinuityFlag_ProcessingError},
    // Before the sequence number is taken: the next output also sees the gap.
    {"input image", [] { PixelBuffer::setCreateFailureForTesting(kPlatformFailure, 1); }, 1,
     kDiscontinuityFlag_ProcessingError | kDiscontinuityFlag_FramesMissing},
    // The output format is made once, for the first output.
    {"output format", [] { FormatDescription::setCreateFailureForTesting(kPlatformFailure, 1); }, 0,
     kDiscontinuityFlag_ProcessingError},
};

} // namespace

TEST_F(UnitFaults, AFailedFrameFailsItsRenderCallWithThePlatformStatusAndFlagsTheNextOutput) {
    for (const FrameFault& fault : kFrameFaults) {
        SCOPED_TRACE(fault.what);
        UnitHarness harness;
        startOnGraphThread(harness);
        // Brings the unit into its running state first. The output format fault has failingFrame
        // 0, so this loop does nothing and the fault meets the first output.
        for (uint64_t i = 0; i < fault.failingFrame; ++i)
            ASSERT_TRUE(renderNow(harness, frame(i)).output);
        // Built before the fault is armed: making the input also creates a sample buffer and would
        // use up the one failure itself.
        Ref<SampleBuffer> failing = frame(fault.failingFrame);
        fault.arm();
        const Rendered lost = renderNow(harness, std::move(failing));
        // In this mode the caller gets the platform's own status back unchanged, and the same
        // status is stored as the last render error.
        EXPECT_EQ(lost.status, kPlatformFailure);
        EXPECT_FALSE(lost.output);
        EXPECT_EQ(lastRenderError(harness), kPlatformFailure);
        EXPECT_EQ(lastRenderError(harness), 0) << "reading the error clears it";

        const Rendered next = renderNow(harness, frame(fault.failingFrame + 1));
        EXPECT_EQ(next.status, 0);
        ASSERT_TRUE(next.output);
        // The lost frame keeps its number. With failingFrame 1, frame 0 comes out, frame 1 is lost
        // and the next output is number 2, not a renumbered 1.
        EXPECT_EQ(next.output->sequenceNumber(), fault.failingFrame + 1);
        EXPECT_EQ(next.output->discontinuityFlags(), fault.nextFlags);
        // A third frame shows that the flags were cleared when the output before it was handed
        // out.
        const Rendered after = renderNow(harness, frame(fault.failingFrame + 2));
        ASSERT_TRUE(after.output);
        EXPECT_EQ(after.output->discontinuityFlags(), 0u) << "the flag is for one output only";
    }
}

TEST_F(UnitFaults, AFailedFrameOnTheWorkerLeavesTheGraphUntouchedAndFlagsTheNextOutput) {
    for (const FrameFault& fault : kFrameFaults) {
        SCOPED_TRACE(fault.what);
        UnitHarness harness;
        ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
        // A queue size set before initialize moves the processing to a worker, so a failure there
        // can no longer be the result of the render call that brought the frame.
        ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{8}), 0);
        ASSERT_EQ(harness.initialize(), 0);
        ASSERT_EQ(harness.start(), 0);
        for (uint64_t i = 0; i < fault.failingFrame; ++i) {
            harness.push(frame(i));
            // Waits for each earlier output before going on. A frame still in progress on the
            // worker could otherwise meet the fault in place of the intended one.
            ASSERT_EQ(collect(harness, 1).size(), 1u);
        }
        // Both inputs exist before the fault is armed, so only the unit's own work can run into
        // it.
        std::vector<Ref<SampleBuffer>> frames;
        for (uint64_t i = fault.failingFrame; i < fault.failingFrame + 2; ++i)
            frames.push_back(frame(i));
        fault.arm(); // the first of the two meets the fault on the worker
        std::vector<Ref<SampleBuffer>> outputs;
        for (auto& sample : frames) {
            harness.push(std::move(sample));
            Ref<SampleBuffer> out;
            uint32_t flags = 0;
            EXPECT_EQ(harness.render(out, flags), 0) << "the graph's thread sees no failure";
            // A fast worker may already have finished the second frame when the call hands out.
            if (out) outputs.push_back(std::move(out));
        }
        // Two frames went in and one must come out. If the render calls above have already handed
        // it out, waiting for another would be waiting for nothing.
        if (outputs.empty()) outputs = collect(harness, 1);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_EQ(outputs[0]->sequenceNumber(), fault.failingFrame + 1);
        EXPECT_EQ(outputs[0]->discontinuityFlags(), fault.nextFlags);
        // A failure on the worker shows only in the flags of the next output. The last render
        // error stays 0, unlike in graph-thread mode.
        EXPECT_EQ(lastRenderError(harness), 0);
    }
}

TEST_F(UnitFaults, WhileNoGLContextCanBeMadeFramesAreConsumedAndTheFirstOutputAfterShowsTheGap) {
    UnitHarness harness;
    startOnGraphThread(harness);
    ASSERT_TRUE(renderNow(harness, frame(0)).output);
    // A new size needs a new renderer, and so a new context.
    GLContext::setCreateFailureForTesting(2);
    // The two armed failures fall on frames 1 and 2. Each frame tries again to make the renderer,
    // so frame 3 succeeds without any reset.
    for (uint64_t i = 1; i <= 2; ++i) {
        const Rendered lost = renderNow(harness, frame(i, 32, 24));
        EXPECT_EQ(lost.status, 0) << "no renderer is not a failure of the call";
        EXPECT_FALSE(lost.output);
    }
    const Rendered next = renderNow(harness, frame(3, 32, 24));
    EXPECT_EQ(next.status, 0);
    ASSERT_TRUE(next.output);
    EXPECT_EQ(next.output->sequenceNumber(), 3u);
    // The last output was number 0 and this one is number 3, hence the missing frames, and the
    // size went from 24 by 20 to 32 by 24, hence the format change. There is no processing error
    // flag, because both render calls returned 0.
    EXPECT_EQ(next.output->discontinuityFlags(),
              kDiscontinuityFlag_FramesMissing | kDiscontinuityFlag_FormatChanged);
    EXPECT_EQ(harness.unit().RendererDimensionsForTesting().width, 32);
}

TEST_F(UnitFaults, FramesBeforeTheFirstRendererAreConsumedWithoutAFlag) {
    UnitHarness harness;
    startOnGraphThread(harness);
    // The same two failures as in the test before, but at the very start: frames 0 and 1 are
    // consumed and frame 2 is the first to get a renderer.
    GLContext::setCreateFailureForTesting(2);
    EXPECT_FALSE(renderNow(harness, frame(0)).output);
    EXPECT_FALSE(renderNow(harness, frame(1)).output);
    const Rendered first = renderNow(harness, frame(2));
    ASSERT_TRUE(first.output);
    // Nothing came out before, so there is no sequence to find a gap in.
    EXPECT_EQ(first.output->discontinuityFlags(), 0u);
}

TEST_F(UnitFaults, ARenderThatFailsYieldsNoOutputAndTheNextOutputShowsTheGap) {
    UnitHarness harness;
    startOnGraphThread(harness);
    ASSERT_TRUE(renderNow(harness, frame(0)).output);
    OfflineRenderer::setRenderFailureForTesting(1);
    const Rendered lost = renderNow(harness, frame(1));
    // A failed render is treated like a missing renderer: the call succeeds without output and the
    // frame is used up.
    EXPECT_EQ(lost.status, 0);
    EXPECT_FALSE(lost.output);
    const Rendered next = renderNow(harness, frame(2));
    ASSERT_TRUE(next.output);
    EXPECT_EQ(next.output->sequenceNumber(), 2u);
    // Only the gap between 0 and 2 is flagged. A failed platform call, as in kFrameFaults, would
    // add the processing error flag.
    EXPECT_EQ(next.output->discontinuityFlags(), kDiscontinuityFlag_FramesMissing);
    // The input colour comes back, so this output was really drawn and is not an empty image left
    // by the failure.
    EXPECT_EQ(Zelt::Test::PixelAt(*next.output->imageBuffer(), 1, 1), 0xFF204060u);
}

TEST_F(UnitFaults, AnInformerWhoseListsCannotBeMadeLeavesTheUnitUninitialisedUntilTheyCan) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ProcessingBandwidthWatermarkInformer::SetAllocationFailureForTesting(
        ProcessingBandwidthWatermarkInformer::AllocationFailure::Lists);
    // The status comes from the informer's failed lists, and the unit must be left as if
    // initialize had not been called.
    EXPECT_EQ(harness.initialize(), -108);
    // Still uninitialised: the coprocessing settings can be written.
    EXPECT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{4}), 0);
    EXPECT_EQ(harness.initialize(), -108) << "every attempt tries again";

    ProcessingBandwidthWatermarkInformer::SetAllocationFailureForTesting(
        ProcessingBandwidthWatermarkInformer::AllocationFailure::None);
    ASSERT_EQ(harness.initialize(), 0);
    EXPECT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{5}),
              kZeltUnitErr_CannotDoWhenInitialized);
    // A failed attempt must not leave anything behind that hinders a later one, so the unit is
    // started and has to deliver an unflagged frame.
    ASSERT_EQ(harness.start(), 0);
    harness.push(frame(0));
    const auto outputs = collect(harness, 1);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->discontinuityFlags(), 0u);
}

TEST_F(UnitFaults, AnInformerWithoutPayloadsPostsNothingAndTheWorkerStillRuns) {
    UnitHarness harness;
    // Atomic, because a notification may be posted from a thread other than the test's.
    std::atomic<int> posts{0};
    const auto token = NotificationCenter::graphCenter().addObserver(
        kZeltUnitNotification_ProcessingBandwithWatermarkReached, harness.object(),
        [&](std::string_view, Object*, const Dictionary*) { posts.fetch_add(1); });
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{2}), 0);
    ProcessingBandwidthWatermarkInformer::SetAllocationFailureForTesting(
        ProcessingBandwidthWatermarkInformer::AllocationFailure::Payloads);
    ASSERT_EQ(harness.initialize(), 0) << "an informer without payloads is no failure of the unit";
    // The failure is needed only while initialize makes the informer. Turning it off straight away
    // shows that the informer does not get its payloads later: it stays silent for the whole run.
    ProcessingBandwidthWatermarkInformer::SetAllocationFailureForTesting(
        ProcessingBandwidthWatermarkInformer::AllocationFailure::None);
    ASSERT_EQ(harness.start(), 0);
    // Six frames go through a queue of two, and each render call must still return 0 with the
    // informer unable to post.
    for (uint64_t i = 0; i < 6; ++i) {
        harness.push(frame(i));
        Ref<SampleBuffer> out;
        uint32_t flags = 0;
        EXPECT_EQ(harness.render(out, flags), 0);
    }
    harness.endOfInput();
    const auto outputs = collect(harness, 1);
    EXPECT_FALSE(outputs.empty());
    // The observer refers to the local counter by reference, so it must not stay registered once
    // the test has returned.
    NotificationCenter::graphCenter().removeObserver(token);
    EXPECT_EQ(posts.load(), 0);
}

TEST_F(UnitFaults, AHostObjectThatCannotBeMadeFailsTheFactoryWithItsStatus) {
    const UnitDescription description{fourcc("vfxe"), fourcc("tssl"), fourcc("Zelt"), 0, 0};
    // Two different statuses show that the factory passes on the one it got and does not return a
    // fixed error.
    for (const int32_t status : {-108, kPlatformFailure}) {
        HostObject::setCreateFailureForTesting(status);
        // Deliberately not null, so the null found afterwards can only have been written by the
        // factory. The pointer is never followed.
        HostObject* object = reinterpret_cast<HostObject*>(0x1);
        EXPECT_EQ(ZeltUnitFactory(nullptr, &description, &object), status);
        EXPECT_EQ(object, nullptr);
    }
    HostObject::setCreateFailureForTesting(0);
    HostObject* object = nullptr;
    ASSERT_EQ(ZeltUnitFactory(nullptr, &description, &object), 0);
    ASSERT_NE(object, nullptr);
    // The factory hands its caller an owned reference, held here in a plain pointer, so it has to
    // be released by hand.
    object->release();
}

namespace {
std::atomic<uint64_t> gUptime{0};

// The uptime source is a plain function that cannot capture anything, so the time it returns lives
// in a global.
uint64_t testUptime() {
    return gUptime.load();
}
} // namespace

TEST_F(UnitFaults, AMonitoringClientThatCannotTransmitIsLetGoAndRenderingGoesOn) {
    // A clock of the test's own: the first transmission is due within a second of construction.
    gUptime = 1'000'000'000;
    // Installed before the harness is made, so the unit reads the test's clock from its
    // construction on. As clockBack is declared before the harness, it is destroyed after it, and
    // the real clock returns only when the unit is gone.
    ZeltUBase::SetUptimeSourceForTesting(testUptime);
    struct ClockBack {
        ~ClockBack() { ZeltUBase::SetUptimeSourceForTesting(nullptr); }
    } clockBack;
    UnitHarness harness;
    std::atomic<int> delivered{0};
    Ref<RemoteMonitorClient> client =
        RemoteMonitorClient::create([&](const Dictionary&) { delivered.fetch_add(1); });
    client->setFailureForTesting(kPlatformFailure);
    {
        // The dictionary holds a reference to the client as well. The block drops it before the
        // retain count is checked, so that it cannot be mistaken for the unit's own.
        auto settings = MutableDictionary::create();
        settings->set("level", Number::fromInt(1));
        settings->set("remoteclient", client.get());
        settings->set("queue", DispatchQueue::globalQueue());
        settings->set("index", Number::fromInt(3));
        settings->set("designation", Number::fromInt(4));
        ASSERT_EQ(harness.table().setProperty(harness.object(), kZeltUnitProperty_MonitorClient, 0, 0,
                                              settings.get(), 8),
                  0);
    }
    // One reference belongs to the test, so anything above 1 must come from the unit.
    EXPECT_GT(client->retainCount(), 1) << "the unit holds the client";
    startOnGraphThread(harness);
    for (uint64_t i = 0; i < 3; ++i) {
        // Time moves only here, so whether a transmission is due does not depend on how fast the
        // test runs.
        gUptime += 2'000'000'000; // every render is due to transmit
        const Rendered rendered = renderNow(harness, frame(i));
        EXPECT_EQ(rendered.status, 0);
        EXPECT_TRUE(rendered.output);
    }
    // Back to the test's own reference. The unit gave the client up while it was still running,
    // not when it was destroyed.
    EXPECT_EQ(client->retainCount(), 1) << "a client that failed is released";
    EXPECT_EQ(delivered.load(), 0);
    // A failed transmission concerns the monitoring client alone and must not be recorded as a
    // render error.
    EXPECT_EQ(lastRenderError(harness), 0);
}

TEST_F(UnitFaults, AFrameQueuedWhileTheWorkerIsDownIsRenderedOnceItRunsAgainAndTheStreamEnds) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, uint32_t{4}), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    // What a render racing a Stop sees: the worker has stopped, the unit still queues for it.
    ASSERT_EQ(harness.unit().StopQueuedWork(false), 0);
    harness.push(frame(0));
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    // The call reports that the worker is not running, yet it has already taken the frame into the
    // queue. The caller must therefore not push the same frame again.
    EXPECT_EQ(harness.render(out, flags), Zelt::VoskThread::kZeltUnitErr_NotRunning);
    EXPECT_EQ(harness.unit().ToBeProcessedCountForTesting(), 1u) << "the frame stays queued";

    // Starting again must keep what was queued, so frame 0 is still there when frame 1 arrives.
    ASSERT_EQ(harness.start(), 0);
    harness.push(frame(1));
    EXPECT_EQ(harness.render(out, flags), 0);
    harness.endOfInput();
    std::vector<Ref<SampleBuffer>> outputs;
    bool ended = false;
    // A unit that never reports its end fails the test after 20 seconds instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        Ref<SampleBuffer> next;
        harness.render(next, flags);
        if (next) outputs.push_back(std::move(next));
        // End of data alone is not enough: while the more-output flag is set as well, finished
        // frames are still waiting and the loop must go on asking.
        ended = (flags & kZeltRenderFlag_EndOfData) && !(flags & kZeltRenderFlag_MoreOutput);
        // With nothing handed out, the thread gives way so that the worker can finish a frame.
        if (!next && !ended) std::this_thread::yield();
    }
    EXPECT_TRUE(ended) << "the unit kept asking for more output";
    ASSERT_EQ(outputs.size(), 2u);
    // The frame left over from before the restart comes out first, so the order of input survives
    // the interruption.
    EXPECT_EQ(outputs[0]->sequenceNumber(), 0u);
    EXPECT_EQ(outputs[1]->sequenceNumber(), 1u);
    EXPECT_EQ(outputs[1]->discontinuityFlags(), kDiscontinuityFlag_ProcessingError)
        << "the failed signal is noted on the next frame";
}
