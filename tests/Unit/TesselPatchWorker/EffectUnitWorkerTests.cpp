// Worker mode of the effect unit: admission, drops that stretch durations, flags carried to the
// next frame, end of input, back-pressure, and stopping while frames are queued or rendered.

#include "Platform/Core/Number.h"
#include "Platform/Host/NotificationCenter.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/RenderGate.h"
#include "tests/Support/UnitHarness.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::FrameTiming;
using Zelt::Test::UnitHarness;
using namespace std::chrono_literals;

namespace {

using Gate = Zelt::Test::RenderGate;

// Drives the unit as a graph would, one push and one render call per frame, and checks the
// sequence numbers, durations, flags and queue counts that result. Tests that need exact counts
// stall the worker inside frame 0, fill the queue while nothing leaves it, then release the gate
// and collect. Frame n starts at n * 1001 on a timescale of 30000, so a stretched duration shows
// as a multiple of 1001. Stopping or destroying a unit waits for the frame in the worker, so a
// closed gate must be released for either to finish.
FrameTiming at(int64_t index) {
    return {index * 1001, 1001, 30000};
}

// The picture is one flat colour because no test here looks at pixels. Sequence and timing are
// separate arguments so that a test can give a frame unusual times.
Ref<SampleBuffer> frame(uint64_t sequence, FrameTiming timing, uint32_t flags = 0,
                        const Dictionary* extensions = nullptr) {
    return Zelt::Test::MakeBGRADataSample(
        20, 18, sequence, timing, [](int32_t, int32_t) { return 0xFF336699u; }, flags, extensions);
}

// A worker unit over the identity composition whose worker waits at `gate`.
void configure(UnitHarness& harness, Gate& gate, uint32_t limit, bool allowDrops = true) {
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, limit), 0);
    const uint8_t drops = allowDrops ? 1 : 0;
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingAllowedToDropFrames, drops), 0);
    // The gate travels as the callback's context pointer, and the worker stops in preRender,
    // before the frame is rendered.
    const TesselCompositionCallbacks callbacks{Gate::preRender, nullptr, &gate};
    ASSERT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, callbacks), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    ASSERT_TRUE(harness.unit().IsRunning());
}

// One render call for a pushed frame; outputs that come back are collected.
void feed(UnitHarness& harness, Ref<SampleBuffer> sample, std::vector<Ref<SampleBuffer>>& outputs) {
    harness.push(std::move(sample));
    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    EXPECT_EQ(harness.render(out, flags), 0);
    // The worker runs behind the graph, so an output returned here may belong to an earlier frame
    // than the one just pushed. The vector holds outputs in order of arrival.
    if (out) outputs.push_back(std::move(out));
}

MediaTime durationOf(const SampleBuffer& sample) {
    SampleTimingInfo timing{};
    sample.getSampleTimingInfo(0, &timing);
    return timing.duration;
}

// Stalls the worker on a first frame, so that the following ones wait on the queue.
void stallOnFirstFrame(UnitHarness& harness, Gate& gate, std::vector<Ref<SampleBuffer>>& outputs) {
    gate.close();
    feed(harness, frame(0, at(0)), outputs);
    // Once this returns, the worker has taken frame 0 off the queue, so the full limit is free for
    // the frames that follow.
    ASSERT_TRUE(gate.waitEntered(1));
}

} // namespace

class EffectUnitWorker : public Zelt::Test::BalancedTest {};

TEST_F(EffectUnitWorker, DropsStretchTheLastQueuedFrameAndTheNextOutputFollowsWithoutAGap) {
    UnitHarness harness;
    Gate gate;
    configure(harness, gate, 3);
    std::vector<Ref<SampleBuffer>> outputs;
    stallOnFirstFrame(harness, gate, outputs);
    for (uint64_t i = 1; i <= 5; ++i)
        feed(harness, frame(i, at(int64_t(i))), outputs);
    // The count covers waiting frames only; frame 0 is inside the worker and is not part of it.
    EXPECT_EQ(harness.unit().ToBeProcessedCountForTesting(), 3u)
        << "frames 1 to 3 wait, 4 and 5 were dropped";
    gate.release();
    harness.collect(outputs, 4);
    ASSERT_EQ(outputs.size(), 4u);

    const uint64_t sequences[] = {0, 1, 2, 5};
    // Frame 3 is the last in the queue when 4 and 5 are dropped, so it grows from 1001 to 2002 and
    // then 3003. It also takes over sequence number 5, which is why 3 and 4 do not appear among
    // the outputs.
    const int64_t durations[] = {1001, 1001, 1001, 3003};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(outputs[i]->sequenceNumber(), sequences[i]) << i;
        EXPECT_EQ(MediaTimeCompare(durationOf(*outputs[i]), MediaTimeMake(durations[i], 30000)), 0) << i;
        EXPECT_EQ(outputs[i]->discontinuityFlags(), 0u) << i;
    }
    SampleTimingInfo third{};
    outputs[3]->getSampleTimingInfo(0, &third);
    // Stretching moves the end and not the start: the frame still begins at 3003 and now lasts
    // until 6006, exactly where frame 6 begins.
    EXPECT_EQ(MediaTimeCompare(third.presentationTimeStamp, MediaTimeMake(3 * 1001, 30000)), 0);

    feed(harness, frame(6, at(6)), outputs);
    harness.collect(outputs, 5);
    ASSERT_EQ(outputs.size(), 5u);
    EXPECT_EQ(outputs[4]->sequenceNumber(), 6u);
    EXPECT_EQ(outputs[4]->discontinuityFlags(), 0u) << "no gap after the stretched frame";
}

TEST_F(EffectUnitWorker, SoftFlagsOfADroppedFrameStretchAndHardOnesAreCarriedToTheNextFrame) {
    // Frame 2 is dropped with a different flag set in each case. With 0x2, 0x8000 or both, frame 1
    // absorbs its time. With 0x1 or 0x40, frame 1 keeps its length and the flag must turn up on
    // frame 3.
    struct Case {
        uint32_t droppedFlags;
        bool stretches;
    } cases[] = {{0x2, true}, {0x8000, true}, {0x8002, true}, {0x1, false}, {0x40, false}};
    for (const Case& c : cases) {
        // Each case gets its own unit and gate, so no queued frame or carried flag from one case
        // reaches the next.
        UnitHarness harness;
        Gate gate;
        configure(harness, gate, 1);
        std::vector<Ref<SampleBuffer>> outputs;
        stallOnFirstFrame(harness, gate, outputs);
        feed(harness, frame(1, at(1)), outputs);
        feed(harness, frame(2, at(2), c.droppedFlags), outputs); // dropped
        gate.release();
        // The only queue place must be free before frame 3 is fed, or it would be dropped as well
        // and could not show the carried flags.
        harness.collect(outputs, 2);
        feed(harness, frame(3, at(3)), outputs);
        harness.collect(outputs, 3);
        ASSERT_EQ(outputs.size(), 3u) << c.droppedFlags;
        // Two frames of 1001 make 2002 when frame 1 covers the dropped one.
        const int64_t kept = c.stretches ? 2002 : 1001;
        EXPECT_EQ(MediaTimeCompare(durationOf(*outputs[1]), MediaTimeMake(kept, 30000)), 0) << c.droppedFlags;
        if (c.stretches)
            EXPECT_EQ(outputs[2]->discontinuityFlags(), 0u) << c.droppedFlags;
        else
            EXPECT_EQ(outputs[2]->discontinuityFlags() & c.droppedFlags, c.droppedFlags) << c.droppedFlags;
    }
}

TEST_F(EffectUnitWorker, AFrameThatCannotStretchMarksFramesMissingOnTheNextOne) {
    UnitHarness harness;
    Gate gate;
    configure(harness, gate, 1);
    auto compressed = MutableDictionary::create();
    // Timing and flags are the same as for frames that do stretch; this extension alone makes the
    // difference.
    compressed->set(kFormatExtensionKey_HasNonKeyFrames, Boolean::create(true));
    std::vector<Ref<SampleBuffer>> outputs;
    stallOnFirstFrame(harness, gate, outputs);
    feed(harness, frame(1, at(1), 0, compressed.get()), outputs);
    feed(harness, frame(2, at(2), 0, compressed.get()), outputs); // dropped, cannot stretch frame 1
    gate.release();
    harness.collect(outputs, 2);
    feed(harness, frame(3, at(3), 0, compressed.get()), outputs);
    harness.collect(outputs, 3);
    ASSERT_EQ(outputs.size(), 3u);
    // Frame 1 keeps its own length, so nothing covers the time of frame 2, and the loss has to be
    // told by the flag on frame 3.
    EXPECT_EQ(MediaTimeCompare(durationOf(*outputs[1]), MediaTimeMake(1001, 30000)), 0);
    EXPECT_EQ(outputs[2]->discontinuityFlags() & kDiscontinuityFlag_FramesMissing,
              kDiscontinuityFlag_FramesMissing);
}

TEST_F(EffectUnitWorker, FramesWithoutValidTimingAreAdmittedOverTheLimitAndSoIsTheNext) {
    UnitHarness harness;
    Gate gate;
    configure(harness, gate, 2);
    std::vector<Ref<SampleBuffer>> outputs;
    stallOnFirstFrame(harness, gate, outputs);
    feed(harness, frame(1, at(1)), outputs);
    feed(harness, frame(2, at(2)), outputs);
    FrameTiming untimed = at(3);
    untimed.duration = 0;
    untimed.timescale = 0; // invalid times
    feed(harness, frame(3, untimed), outputs);
    // A drop needs a last queued entry whose duration can grow. That entry is the untimed frame 3,
    // so frame 4 is let in although three already wait against a limit of two.
    feed(harness, frame(4, at(4)), outputs);
    EXPECT_EQ(harness.unit().ToBeProcessedCountForTesting(), 4u);
    feed(harness, frame(5, at(5)), outputs); // the last entry has valid timing again: dropped
    EXPECT_EQ(harness.unit().ToBeProcessedCountForTesting(), 4u);
    gate.release();
    // Frames 0 to 4 come out; frame 5 was absorbed by frame 4.
    harness.collect(outputs, 5);
    EXPECT_EQ(outputs.size(), 5u);
}

TEST_F(EffectUnitWorker, EndOfInputKeepsAskingForMoreUntilEveryQueuedFrameIsOut) {
    UnitHarness harness;
    Gate gate;
    configure(harness, gate, 4);
    std::vector<Ref<SampleBuffer>> outputs;
    stallOnFirstFrame(harness, gate, outputs);
    feed(harness, frame(1, at(1)), outputs);
    feed(harness, frame(2, at(2)), outputs);
    harness.endOfInput();

    Ref<SampleBuffer> out;
    uint32_t flags = 0;
    // With the gate closed nothing can be finished, so the call succeeds without an output and
    // reports only that more will come.
    ASSERT_EQ(harness.render(out, flags), 0);
    EXPECT_FALSE(out);
    EXPECT_EQ(flags & kZeltRenderFlag_MoreOutput, kZeltRenderFlag_MoreOutput)
        << "the worker still holds frames";
    gate.release();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The deadline turns a worker that never finishes into a failed check instead of a hung test.
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(harness.render(out, flags), 0);
        if (out) outputs.push_back(std::move(out));
        if (!(flags & kZeltRenderFlag_MoreOutput)) break;
    }
    EXPECT_EQ(outputs.size(), 3u);
    // The whole value is compared, so the end must be reported without the request for more. The
    // second call below checks that this state lasts.
    EXPECT_EQ(flags, kZeltRenderFlag_EndOfData);
    ASSERT_EQ(harness.render(out, flags), 0);
    EXPECT_EQ(flags, kZeltRenderFlag_EndOfData);
}

TEST_F(EffectUnitWorker, WithoutDropsTheGraphWaitsUntilTheWorkerLowersTheLoad) {
    UnitHarness harness;
    Gate gate;
    // The observer may be called on a thread other than the test's, so the list is guarded on both
    // sides.
    std::mutex payloadMutex;
    std::vector<int32_t> payloads;
    // The observer is added before configure, because initialisation already posts the first level
    // and that entry would be missed.
    const auto token = NotificationCenter::graphCenter().addObserver(
        kZeltUnitNotification_ProcessingBandwithWatermarkReached, harness.object(),
        [&](std::string_view, Object*, const Dictionary* payload) {
            std::lock_guard lock(payloadMutex);
            // A payload of any other shape is recorded as -99, so it fails the comparisons below
            // instead of being read wrongly.
            payloads.push_back(payload && payload->count() == 1
                                   ? cast<Number>(payload->entries()[0].value.get())->int32Value()
                                   : -99);
        });
    configure(harness, gate, 10, false);
    std::vector<Ref<SampleBuffer>> outputs;
    stallOnFirstFrame(harness, gate, outputs);
    // Five waiting frames out of ten give a load of 0.5, which still lets each call return.
    for (uint64_t i = 1; i <= 5; ++i)
        feed(harness, frame(i, at(int64_t(i))), outputs);

    std::atomic<bool> returned{false};
    // The sixth frame blocks its caller until the gate opens, and the test's thread is the one
    // that opens it, so the call needs a thread of its own.
    std::thread graph([&] {
        std::vector<Ref<SampleBuffer>> late;
        feed(harness, frame(6, at(6)), late); // the sixth waiting frame: load 0.6
        returned = true;
    });
    // Nothing signals that the other thread is blocked, so it is given this long to return too
    // early.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load())
        << "the graph's thread must wait while the load is above the first watermark";
    gate.release();
    graph.join();
    EXPECT_TRUE(returned.load());
    harness.collect(outputs, 7);
    EXPECT_EQ(outputs.size(), 7u);
    // The callback refers to the mutex and the list on this stack, so it is removed before they go
    // out of scope.
    NotificationCenter::graphCenter().removeObserver(token);
    std::lock_guard lock(payloadMutex);
    // Level 0 on initialisation, level 1 (drop value 1) at 0.6, back to level 0 when the worker
    // took a frame.
    ASSERT_GE(payloads.size(), 3u);
    EXPECT_EQ(payloads[0], 0);
    EXPECT_EQ(payloads[1], 1);
    EXPECT_EQ(payloads[2], 0);
}

TEST_F(EffectUnitWorker, ALongOverloadedRunKeepsTheTimelineWhole) {
    UnitHarness harness;
    ASSERT_EQ(harness.setPath(Zelt::Test::CompositionPath("identity.tessel")), 0);
    const uint32_t limit = 2;
    ASSERT_EQ(harness.set(kZeltUnitProperty_CoprocessingQueueSize, limit), 0);
    // Two milliseconds per frame are far slower than the feeding loop, so a queue of two overflows
    // many times without a gate.
    const TesselCompositionCallbacks slow{
        [](CompositionRenderer*, PixelBuffer*, void*) { std::this_thread::sleep_for(2ms); }, nullptr,
        nullptr};
    ASSERT_EQ(harness.set(kZeltUnitProperty_TesselCompositionCallbacks, slow), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);

    const int frames = 300;
    std::vector<Ref<SampleBuffer>> outputs;
    for (int i = 0; i < frames; ++i)
        feed(harness, frame(uint64_t(i), at(i)), outputs);
    harness.endOfInput();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The flag is set beforehand so that the loop makes its first render call.
    uint32_t flags = kZeltRenderFlag_MoreOutput;
    while ((flags & kZeltRenderFlag_MoreOutput) && std::chrono::steady_clock::now() < deadline) {
        Ref<SampleBuffer> out;
        harness.render(out, flags);
        if (out) outputs.push_back(std::move(out));
    }
    ASSERT_FALSE(outputs.empty());
    EXPECT_LT(outputs.size(), size_t(frames)) << "a slow composition drops frames";
    MediaTime total = MediaTimeMake(0, 30000);
    uint64_t expectedSequence = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
        SampleTimingInfo timing{};
        ASSERT_EQ(outputs[i]->getSampleTimingInfo(0, &timing), 0);
        // Each output starts where the frames before it ended.
        EXPECT_EQ(MediaTimeCompare(timing.presentationTimeStamp, total), 0) << i;
        // The durations add up to the start expected of the next output. A drop that was not
        // covered would leave a hole here, and one covered twice an overlap.
        total = MediaTimeAdd(total, timing.duration);
        EXPECT_EQ(outputs[i]->discontinuityFlags(), 0u) << i;
        // Numbers may jump, since a stretched frame carries the number of the last frame it
        // covers: after 3, an output that covers 4 to 6 has number 6.
        EXPECT_GE(outputs[i]->sequenceNumber(), expectedSequence) << i;
        expectedSequence = outputs[i]->sequenceNumber() + 1;
    }
    EXPECT_EQ(MediaTimeCompare(total, MediaTimeMake(int64_t(frames) * 1001, 30000)), 0);
    EXPECT_EQ(outputs.back()->sequenceNumber(), uint64_t(frames - 1)) << "every input is rendered or covered";
}

TEST_F(EffectUnitWorker, StoppingWhileFramesWaitAndTheWorkerRendersReleasesThemAndStartsAgain) {
    UnitHarness harness;
    Gate gate;
    configure(harness, gate, 4);
    std::vector<Ref<SampleBuffer>> outputs;
    stallOnFirstFrame(harness, gate, outputs);
    for (uint64_t i = 1; i <= 3; ++i)
        feed(harness, frame(i, at(int64_t(i))), outputs);

    MutableDictionary* monitor = nullptr;
    auto data = MutableDictionary::create();
    monitor = data.get();
    harness.unit().AddMonitorData(monitor);
    // Frames 1 to 3 count as input; frame 0, held inside the worker, counts as neither input nor
    // output.
    EXPECT_EQ(data->getAs<Number>("input")->int64Value(), 3);
    EXPECT_EQ(data->getAs<Number>("output")->int64Value(), 0);

    // The stop blocks until the current frame is done, and that frame waits for the gate. Called
    // on this thread, it would never reach the release below.
    std::thread control([&] { EXPECT_EQ(harness.stop(), 0); });
    // The pause lets the stop begin first. If the gate opened earlier, the worker could go on to
    // the queued frames.
    std::this_thread::sleep_for(20ms);
    gate.release(); // the frame being rendered finishes; the stop waits for it
    control.join();
    EXPECT_FALSE(harness.unit().IsRunning());
    EXPECT_EQ(harness.unit().ToBeProcessedCountForTesting(), 0u);
    // The count can reach zero only because `outputs` is still empty: the stalled worker had
    // handed nothing back.
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0) << "every queued sample released";

    ASSERT_EQ(harness.start(), 0);
    // The gate stays open after its release, so the restarted worker renders this frame without a
    // stall.
    feed(harness, frame(10, at(10)), outputs);
    harness.collect(outputs, 1);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->sequenceNumber(), 10u);
}

TEST_F(EffectUnitWorker, DestroyingARunningUnitStopsItsWorkerAndReleasesEverything) {
    // The gate is declared outside the block so that it outlives the unit, whose worker is still
    // waiting in it when destruction begins.
    Gate gate;
    std::thread opener;
    {
        UnitHarness harness;
        configure(harness, gate, 4);
        std::vector<Ref<SampleBuffer>> outputs;
        stallOnFirstFrame(harness, gate, outputs);
        for (uint64_t i = 1; i <= 3; ++i)
            feed(harness, frame(i, at(int64_t(i))), outputs);
        // Leaving the block blocks this thread in the unit's destruction, so another thread has to
        // open the gate.
        opener = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            gate.release();
        });
        // Finalising waits for the frame in the worker and drops the queued ones.
    }
    // The thread is joined outside the block, because a join inside it would let the worker run on
    // before destruction starts.
    opener.join();
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), 0);
}
