// The run's accounting: drops and stretched frames matched by presentation time, discontinuity
// flags, watermark notifications from the graph's centre, monitor data, and the summary text.

#include "Platform/Core/Number.h"
#include "Platform/Host/NotificationCenter.h"
#include "Platform/Media/SampleBuffer.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"
#include "Tools/tessel/Host/MonitorRecorder.h"
#include "Tools/tessel/Host/WatermarkObserver.h"
#include "Tools/tessel/Run/RunStatistics.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// A marker sample with the timing of frame `frame` at 30 fps lasting `periods` frames.
Ref<SampleBuffer> timedSample(int64_t frame, int64_t periods, uint64_t sequence, uint32_t flags = 0) {
    // The duration comes first, then the presentation and decode times, which are equal here.
    // Frame 1 with 3 periods starts at 1/30 s and ends at 4/30 s.
    const SampleTimingInfo timing{MediaTimeMake(periods, 30), MediaTimeMake(frame, 30),
                                  MediaTimeMake(frame, 30)};
    SampleBuffer* sample = nullptr;
    EXPECT_EQ(SampleBuffer::createWithoutData(nullptr, nullptr, 1, 1, &timing, sequence, flags, &sample), 0);
    return Ref<SampleBuffer>::adopt(sample);
}

// The same number is key and value, so the tests using this don't show which of the two is read.
Ref<Dictionary> payload(int32_t value) {
    auto dictionary = MutableDictionary::create();
    auto number = Number::fromInt(value);
    dictionary->set(number.get(), number.get());
    return dictionary;
}

using Accounting = Zelt::Test::BalancedTest;

} // namespace

TEST_F(Accounting, DropsStretchesAndFlagsAreCountedFromTheOutput) {
    RunStatistics statistics(1);
    for (int64_t frame = 0; frame < 6; ++frame)
        statistics.recordInput(*timedSample(frame, 1, frame));
    // Frame 1 stands in for itself and frames 2 and 3 (its sequence number advanced by two), frame
    // 4 was lost without a stretch and frame 5 says so.
    EXPECT_EQ(statistics.droppedSoFar(), 0);
    // An ordinary frame, one period long, which adds no drop.
    statistics.recordOutput(*timedSample(0, 1, 0));
    statistics.recordOutput(*timedSample(1, 3, 3));
    // The three periods reach past frame 1 over frames 2 and 3, so these two count as dropped as
    // soon as the longer frame is recorded.
    EXPECT_EQ(statistics.droppedSoFar(), 2);
    statistics.recordOutput(*timedSample(5, 1, 5, 0x40 | 0x1));
    // The jump from the end of frame 1's stretch at 4/30 s to frame 5 at 5/30 s leaves frame 4
    // without output, the third drop.
    EXPECT_EQ(statistics.droppedSoFar(), 3);
    const RunSummary summary = statistics.summary();
    EXPECT_EQ(summary.framesIn, 6);
    EXPECT_EQ(summary.framesOut, 3);
    EXPECT_EQ(summary.dropped(), 3);
    EXPECT_EQ(summary.stretchedFrames, 1);
    // Only the time beyond the frame's own period counts: 3/30 - 1/30 = 2/30 s.
    EXPECT_NEAR(summary.stretchedSeconds, 2.0 / 30.0, 1e-9);
    // Frames 2 and 3 are covered by the stretch; frame 4 is the one reported as not covered.
    EXPECT_EQ(summary.dropsCovered, 2);
    // Each flag bit is counted separately, so the one sample carrying 0x41 adds to two entries.
    EXPECT_EQ(summary.discontinuities, (std::map<uint32_t, int64_t>{{0x1, 1}, {0x40, 1}}));
    // In the user's terms: what came in and out, what the dropped frames cost, wall time against
    // the media time written (frames 0 to 6 at 30 per second); the unit's own figures on request.
    EXPECT_NEAR(summary.outputSeconds(), 6.0 / 30.0, 1e-9);
    // With 2 s of wall time, 3 frames out make 1.5 frames/s, and 0.2 s of video makes a speed of
    // 0.1.
    const std::vector<std::string> plain{
        "frames: 6 in, 3 out, 3 dropped: 1 frame held 0.067 s longer in their place, 1 not covered",
        "time: 2.00 s for 0.200 s of video, 1.5 frames/s, speed 0.1x"};
    EXPECT_EQ(RunStatistics::formatSummary(summary, 2.0, false), plain);
    // The detailed form keeps the two plain lines first and appends three more, which is why later
    // tests can pick lines by index.
    EXPECT_THAT(RunStatistics::formatSummary(summary, 2.0, true),
                ElementsAre(plain[0], plain[1],
                            "discontinuities: processing error (0x1) x1, frames missing (0x40) x1",
                            "watermark notifications: 0", "render interval (monitor data): none received"));
}

TEST_F(Accounting, FramesStillQueuedAtAStopAreNotDrops) {
    RunStatistics statistics(1);
    for (int64_t frame = 0; frame < 6; ++frame)
        statistics.recordInput(*timedSample(frame, 1, frame));
    // Frame 1 stands in for frame 2; frames 3 to 5 were still in the units when the run stopped.
    statistics.recordOutput(*timedSample(0, 1, 0));
    // Two periods take the output up to 3/30 s, which is where frame 3 would begin.
    statistics.recordOutput(*timedSample(1, 2, 2));
    const RunSummary summary = statistics.summary();
    // Four of the six inputs have no output of their own. Frame 2 lies before the end of the
    // output and is a drop; frames 3 to 5 lie after it and are unfinished.
    EXPECT_EQ(summary.dropped(), 1);
    EXPECT_EQ(summary.unfinished, 3);
    EXPECT_EQ(RunStatistics::formatSummary(summary, 0.0, false).front(),
              "frames: 6 in, 2 out, 1 dropped: 1 frame held 0.033 s longer in their place; 3 not finished "
              "when the run ended");
}

TEST_F(Accounting, WatermarkNotificationsOfTheRunsUnitsCount) {
    RunStatistics statistics(2);
    auto unit = String::create("a unit");
    // This unit is not in the observer's list, so its notification must be ignored.
    auto stranger = String::create("another graph's unit");
    {
        // The inner scope sets how long the observer listens; the last post of the test comes
        // after its end.
        WatermarkObserver observer(statistics, {unit.get()});
        auto& centre = NotificationCenter::graphCenter();
        const char* name = Zelt::Unit::kZeltUnitNotification_ProcessingBandwithWatermarkReached;
        centre.post(name, unit.get(), payload(1).get());
        centre.post(name, unit.get(), payload(3).get());
        centre.post(name, unit.get(), payload(0).get());
        centre.post(name, stranger.get(), payload(5).get());
        centre.post("another notification", unit.get(), payload(4).get());
        // The highest value is kept, not the latest, so the 0 posted after 3 changes nothing. The
        // 5 comes from a foreign unit and the 4 under another name, so neither counts.
        EXPECT_EQ(statistics.summary().highestFrameDropValue, 3);
        // The level above every watermark ranks highest.
        centre.post(name, unit.get(), payload(-1).get());
    }
    NotificationCenter::graphCenter().post(
        Zelt::Unit::kZeltUnitNotification_ProcessingBandwithWatermarkReached, unit.get(), payload(2).get());
    const RunSummary summary = statistics.summary();
    // The posts of 1, 3, 0 and -1 count. The 2 was posted once the observer was gone.
    EXPECT_EQ(summary.watermarkNotifications, 4);
    EXPECT_EQ(summary.highestFrameDropValue, -1);
    EXPECT_THAT(RunStatistics::formatSummary(summary, 0.0, true)[2],
                "watermark notifications: 4 (highest frame-drop value max)");
    // A payload without a number gives no value at all, which keeps it apart from a genuine 0.
    EXPECT_FALSE(WatermarkObserver::frameDropValue(nullptr));
    EXPECT_FALSE(WatermarkObserver::frameDropValue(MutableDictionary::create().get()));
}

TEST_F(Accounting, MonitorReportsReachTheStatisticsAndTheLog) {
    Zelt::Test::TemporaryFolder folder;
    RunStatistics statistics(2);
    const std::string log = folder.file("monitor.jsonl");
    {
        MonitorRecorder recorder(statistics, log);
        // Units are indexed from 0 here, while the summary text and the log's unit field count
        // from 1.
        const auto settings = recorder.clientSettings(1);
        EXPECT_EQ(settings->getAs<Number>("level")->int32Value(), 1);
        EXPECT_EQ(settings->getAs<Number>("index")->int32Value(), 1);
        auto* client = settings->getAs<RemoteMonitorClient>("remoteclient");
        ASSERT_NE(client, nullptr);
        ASSERT_NE(settings->get("queue"), nullptr);
        // The render time and the input queue both fall from the first report to the second, so
        // the checks can tell a latest value from a largest one.
        for (const double render : {40.0, 33.5}) {
            auto data = MutableDictionary::create();
            data->set("index", Number::fromInt(1));
            data->set("render", Number::fromDouble(render));
            data->set("input", Number::fromInt(render > 35 ? 3 : 1));
            // The client is handed the queue from the same settings, as a unit given these
            // settings would do.
            ASSERT_EQ(client->transmit(data.get(), settings->get("queue")), 0);
        }
        // The log is committed and the recorder destroyed before the file is opened for reading.
        recorder.commit();
    }
    const RunSummary summary = statistics.summary();
    // The reports carry index 1, so the first unit's entry must stay untouched.
    EXPECT_EQ(summary.monitor[0].reports, 0);
    EXPECT_EQ(summary.monitor[1].reports, 2);
    // The render interval is the latest report's 33.5, whereas the queue below keeps its peak of 3
    // from the first report.
    EXPECT_DOUBLE_EQ(summary.monitor[1].renderIntervalMilliseconds, 33.5);
    EXPECT_EQ(summary.monitor[1].largestInputQueue, 3);
    // No report gave an output queue, so its peak reads 0.
    EXPECT_THAT(RunStatistics::formatSummary(summary, 0.0, true)[3],
                "render interval (monitor data): unit 2 33.50 ms (queues up to 3 in, 0 out)");
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One JSON object per line, in order of arrival. The keys are sorted by name, not in the order
    // they were set, and the recorder adds unit itself.
    EXPECT_THAT(lines, ElementsAre(R"({"index":1,"input":3,"render":40.0,"unit":2})",
                                   R"({"index":1,"input":1,"render":33.5,"unit":2})"));
}
