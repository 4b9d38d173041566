// The feeding of a run, on a clock of the test's own: --realtime's pacing, -t's limit and its
// spellings, the numbers of a frame pattern's files, and the progress line's text.

#include "Tools/tessel/Commands/RenderCommand.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/Feeding/DurationLimitedSource.h"
#include "Tools/tessel/Media/Feeding/RealtimeSource.h"
#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "Tools/tessel/Run/ProgressBar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<FrameSource> pattern(Rational rate, int64_t frames) {
    TestPatternOptions options;
    options.width = 32;
    options.height = 18;
    options.frameRate = rate;
    options.frameCount = frames;
    options.still = true;
    return std::make_unique<TestPatternSource>(options);
}

// A clock that moves only when the source sleeps or the test says the consumer worked.
struct FakeClock {
    RealtimeSource::Clock::time_point now{};
    std::vector<RealtimeSource::Clock::duration> sleeps;
    bool interrupted = false;

    RealtimeSource::Timekeeping timekeeping() {
        RealtimeSource::Timekeeping time;
        time.now = [this] { return now; };
        time.sleep = [this](RealtimeSource::Clock::duration span) {
            sleeps.push_back(span);
            now += span;
        };
        time.interrupted = [this] { return interrupted; };
        return time;
    }
    RealtimeSource::Clock::duration since(RealtimeSource::Clock::time_point start) const {
        return now - start;
    }
};

} // namespace

TEST(RealtimeFeeding, FramesLeaveWhenDueAndNoneIsSkippedWhenTheConsumerIsLate) {
    FakeClock clock;
    const auto start = clock.now;
    RealtimeSource source(pattern({10, 1}, 5), clock.timekeeping());
    // Frame 0 goes at once and starts the clock; frame 1 is due 100 ms later.
    ASSERT_TRUE(source.nextFrame());
    EXPECT_TRUE(clock.sleeps.empty());
    clock.now += 30ms; // the consumer's work
    ASSERT_TRUE(source.nextFrame());
    EXPECT_EQ(clock.since(start), 100ms);
    for (const auto& sleep : clock.sleeps)
        EXPECT_LE(sleep, 50ms) << "long sleeps would not notice Ctrl-C";
    // A consumer 250 ms late gets frames 2 and 3 at once (they are overdue), not a skip to frame 3.
    clock.now += 250ms;
    clock.sleeps.clear();
    auto late = source.nextFrame();
    auto next = source.nextFrame();
    ASSERT_TRUE(late && next);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(firstSampleTiming(*late)->presentationTimeStamp.value, 2);
    EXPECT_EQ(firstSampleTiming(*next)->presentationTimeStamp.value, 3);
    // Frame 4 is due at 400 ms: the pace is the media's from the first frame, not from the late one.
    ASSERT_TRUE(source.nextFrame());
    EXPECT_EQ(clock.since(start), 400ms);
    EXPECT_FALSE(source.nextFrame());
}

TEST(RealtimeFeeding, ARestartedClockPacesFromTheNextFrame) {
    FakeClock clock;
    RealtimeSource source(pattern({10, 1}, 4), clock.timekeeping());
    ASSERT_TRUE(source.nextFrame());
    // The consumer needed 400 ms to get ready: the frames after it are not four periods late.
    clock.now += 400ms;
    source.restartClock();
    const auto ready = clock.now;
    ASSERT_TRUE(source.nextFrame());
    EXPECT_EQ(clock.since(ready), 0ms);
    ASSERT_TRUE(source.nextFrame());
    EXPECT_EQ(clock.since(ready), 100ms);
    ASSERT_TRUE(source.nextFrame());
    EXPECT_EQ(clock.since(ready), 200ms);
}

TEST(RealtimeFeeding, AnInterruptionEndsTheWait) {
    FakeClock clock;
    RealtimeSource source(pattern({1, 1}, 3), clock.timekeeping());
    ASSERT_TRUE(source.nextFrame());
    clock.interrupted = true;
    EXPECT_FALSE(source.nextFrame());
    EXPECT_LT(clock.since({}), 1s);
}

TEST(DurationLimit, KeepsTheFramesThatStartWithinIt) {
    struct Case {
        double seconds;
        Rational rate;
        int64_t within;       // frames of the rate that start within the duration
        int64_t sourceFrames; // frames the source has
    };
    const Case cases[] = {
        {0.2, {10, 1}, 2, 10},         {0.25, {10, 1}, 3, 10}, {5.0, {10, 1}, 50, 10},
        {1.0, {30000, 1001}, 30, 100}, {0.01, {25, 1}, 1, 10}, {10.0, {30, 1}, 300, 600},
    };
    for (const Case& c : cases) {
        const std::string shown = std::to_string(c.seconds) + " s at " + formatRational(c.rate);
        EXPECT_EQ(DurationLimitedSource::framesWithin(c.seconds, c.rate), c.within) << shown;
        const int64_t expected = std::min(c.within, c.sourceFrames);
        DurationLimitedSource source(pattern(c.rate, c.sourceFrames), c.seconds);
        EXPECT_EQ(source.info().frameCount, expected) << shown;
        int64_t frames = 0;
        while (source.nextFrame())
            ++frames;
        EXPECT_EQ(frames, expected) << shown;
        EXPECT_FALSE(source.nextFrame());
    }
}

TEST(FramePatternNumbers, OnlyTheSpellingThePatternWrites) {
    const auto pattern = FramePattern::parse("out/frame%04d.png");
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->folder(), "out");
    struct Case {
        const char* path;
        std::optional<int64_t> number;
    };
    const Case cases[] = {{"out/frame0007.png", 7},         {"out/frame12345.png", 12345},
                          {"out/frame7.png", std::nullopt}, {"out/frame0007.jpg", std::nullopt},
                          {"frame0007.png", std::nullopt},  {"out/frame00x7.png", std::nullopt},
                          {"out/frame.png", std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(pattern->numberOf(c.path), c.number) << c.path;
    EXPECT_EQ(FramePattern::parse("f%d.png")->folder(), "");
}

TEST(ProgressLine, ReadsLikeAStatsLine) {
    struct Case {
        ProgressState state;
        std::optional<int64_t> expected;
        const char* line;
    };
    const Case cases[] = {
        {{120, 120, 0, 4.0, 2.0}, 300, "frame=  120 fps= 60 time=00:00:04.00 speed=2x ETA 00:00:03"},
        {{45, 40, 5, 1.5, 3.0}, std::nullopt, "frame=   40 fps= 13 time=00:00:01.50 speed=0.5x drop=5"},
        {{3, 2, 0, 0.08, 0.5}, 3, "frame=    2 fps= 4.0 time=00:00:00.08 speed=0.16x ETA 00:00:00"},
        {{0, 0, 0, 0.0, 0.0}, 100, "frame=    0 fps= 0.0 time=00:00:00.00 speed=N/A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressBar::formatLine(c.state, c.expected), c.line);
    EXPECT_EQ(ProgressBar::formatClock(3725.456), "01:02:05.46");
}
