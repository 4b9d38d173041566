// The clock a composition sees through the effect unit: TIME is the seconds of media time since
// the first frame rendered after the path was set, TIMEDELTA the step from the previous rendered
// frame, FRAMEINDEX the unit's count of render attempts. Frames run in graph-thread mode through a
// probe composition that writes the three into its picture.

#include "tests/Support/ClockProbe.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/UnitHarness.h"

#include <cmath>
#include <cstdlib>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Unit;
using Zelt::Test::ClockProbe;
using Zelt::Test::UnitHarness;

namespace {

constexpr MediaTime kNone = kMediaTimeInvalid;

// A frame's timing: presentation time, decode time and duration, each value / timescale (a
// timescale of 0 makes that time invalid).
struct Stamp {
    int64_t pts;
    int64_t dts;
    int64_t duration;
    int32_t timescale;
};

SampleTimingInfo timingOf(const Stamp& stamp) {
    auto time = [&](int64_t value) { return value < 0 ? kNone : MediaTimeMake(value, stamp.timescale); };
    return {time(stamp.duration), time(stamp.pts), time(stamp.dts)};
}

// Milliseconds of media time, rounded as the probe rounds.
int64_t ms(double seconds) {
    return std::llround(seconds * 1000.0);
}

struct Run {
    std::vector<ClockProbe::Reading> readings;
};

// Renders the frames one by one and reads the clock of each output.
Run render(UnitHarness& harness, const std::vector<Stamp>& stamps, uint64_t firstSequence = 0) {
    Run run;
    for (size_t i = 0; i < stamps.size(); ++i) {
        harness.push(ClockProbe::frame(firstSequence + i, timingOf(stamps[i])));
        auto out = harness.renderOne();
        EXPECT_TRUE(out) << "frame " << i;
        if (out) run.readings.push_back(ClockProbe::read(*out->imageBuffer()));
    }
    return run;
}

void expectClock(const Run& run, const std::vector<double>& seconds, const char* what) {
    ASSERT_EQ(run.readings.size(), seconds.size()) << what;
    for (size_t i = 0; i < seconds.size(); ++i) {
        // The probe rounds a float TIME to whole milliseconds; a tie may fall either way.
        EXPECT_LE(std::llabs(run.readings[i].milliseconds - ms(seconds[i])), 1)
            << what << ": TIME of frame " << i << " should be " << seconds[i] << " s";
        const double delta = i == 0 ? 0.0 : seconds[i] - seconds[i - 1];
        EXPECT_LE(std::llabs(run.readings[i].deltaMilliseconds - ms(delta)), 1)
            << what << ": TIMEDELTA of frame " << i << " should be " << delta << " s";
        EXPECT_EQ(run.readings[i].frameIndex, int64_t(i)) << what << ": FRAMEINDEX";
    }
}

} // namespace

class EffectUnitClock : public Zelt::Test::BalancedTest {};

TEST_F(EffectUnitClock, TimeIsTheSecondsOfMediaTimeSinceTheFirstFrame) {
    struct Case {
        const char* what;
        std::vector<Stamp> stamps;
        std::vector<double> seconds;
    };
    const Case cases[] = {
        {"30 fps, starting at 3 s",
         {{90, 90, 1, 30}, {91, 91, 1, 30}, {92, 92, 1, 30}, {93, 93, 1, 30}},
         {0.0, 1.0 / 30, 2.0 / 30, 3.0 / 30}},
        {"25 fps in a 90 kHz timescale",
         {{7200, 7200, 3600, 90000}, {10800, 10800, 3600, 90000}, {14400, 14400, 3600, 90000}},
         {0.0, 0.04, 0.08}},
        {"30000/1001 fps with frames 3 and 4 missing",
         {{100100, 100100, 1001, 30000},
          {101101, 101101, 1001, 30000},
          {102102, 102102, 1001, 30000},
          {105105, 105105, 1001, 30000},
          {106106, 106106, 1001, 30000}},
         {0.0, 1001.0 / 30000, 2002.0 / 30000, 5005.0 / 30000, 6006.0 / 30000}},
        {"a variable rate, and a timescale that changes",
         {{0, 0, 40, 1000},
          {40, 40, 60, 1000},
          {100, 100, 10, 1000},
          {110, 110, 190, 1000},
          {27000, 27000, 900, 90000}},
         {0.0, 0.04, 0.1, 0.11, 0.3}},
        {"decode times where there are no presentation times",
         {{-1, 2000, 33, 1000}, {-1, 2033, 33, 1000}, {-1, 2066, 33, 1000}},
         {0.0, 0.033, 0.066}},
        {"frames without times come the last valid duration after the previous one",
         {{500, 500, 40, 1000},
          {-1, -1, 40, 1000},
          {-1, -1, 100, 1000},
          {-1, -1, -1, 1000},
          {900, 900, 40, 1000}},
         {0.0, 0.04, 0.08, 0.18, 0.4}},
        {"without any duration known the time stands still until a time comes",
         {{-1, -1, -1, 1000}, {-1, -1, -1, 1000}, {700, 700, -1, 1000}, {740, 740, 40, 1000}},
         {0.0, 0.0, 0.0, 0.04}},
    };
    // A Shader patch's and an ISF shader's TIME, TIMEDELTA and FRAMEINDEX alike.
    for (const auto kind : {ClockProbe::Kind::Shader, ClockProbe::Kind::Isf}) {
        for (const Case& c : cases) {
            UnitHarness harness;
            ClockProbe probe(kind);
            SCOPED_TRACE(kind == ClockProbe::Kind::Shader ? "Shader patch" : "ISF");
            ASSERT_EQ(harness.setPath(probe.path()), 0) << c.what;
            ASSERT_EQ(harness.initialize(), 0);
            ASSERT_EQ(harness.start(), 0);
            expectClock(render(harness, c.stamps), c.seconds, c.what);
        }
    }
}

TEST_F(EffectUnitClock, ANewPathRestartsTimeDeltaAndIndex) {
    UnitHarness harness;
    ClockProbe probe;
    ASSERT_EQ(harness.setPath(probe.path()), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);
    const std::vector<Stamp> first = {
        {3000, 3000, 100, 1000}, {3100, 3100, 100, 1000}, {3200, 3200, 100, 1000}};
    expectClock(render(harness, first), {0.0, 0.1, 0.2}, "before the new path");

    // The same file given again in a new text object loads anew: the clock starts over from the
    // next frame's own media time.
    ASSERT_EQ(harness.setPath(probe.path()), 0);
    const std::vector<Stamp> second = {{9000, 9000, 40, 1000}, {9040, 9040, 40, 1000}};
    expectClock(render(harness, second, 3), {0.0, 0.04}, "after the new path");
}

// The live-input patch's test pattern scrolls its bars left by one bar per second of media time:
// a frame 1/30 s after the first shows the bars where they were, one a whole second later shows
// every bar one place on.
TEST_F(EffectUnitClock, TheLiveInputTestPatternMovesOneBarPerSecond) {
    Zelt::Test::TemporaryFolder folder;
    folder.write("live.tessel", R"({
      "version": 1,
      "inputs": [{"key": "inputImage", "type": "image"}],
      "patches": [{"id": "camera", "class": "KorvidVideoInput"}],
      "outputs": [{"key": "outputImage", "source": "camera.outputImage"}]
    })");
    UnitHarness harness;
    // Accepted only while the unit is not initialised.
    ASSERT_EQ(harness.setPath(folder.file("live.tessel")), 0);
    ASSERT_EQ(harness.initialize(), 0);
    ASSERT_EQ(harness.start(), 0);

    // The bars at 75 % from the left, as 0xRRGGBB (how PixelAt packs B, G, R from the lowest byte
    // up): white, yellow, cyan, green, magenta, red, blue, black.
    const uint32_t bars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00, 0xBF00BF, 0xBF0000, 0x0000BF, 0x000000};
    struct Case {
        int64_t pts; // at 30 per second
        int shift;   // bars moved since the first frame
    };
    const Case cases[] = {{0, 0}, {1, 0}, {30, 1}, {60, 2}, {90, 3}};
    constexpr int32_t kWidth = 64, kHeight = 48;
    for (size_t i = 0; i < std::size(cases); ++i) {
        harness.push(Zelt::Test::MakeBGRADataSample(kWidth, kHeight, i, {cases[i].pts, 1, 30},
                                                    [](int32_t, int32_t) { return 0xFF000000u; }));
        auto out = harness.renderOne();
        ASSERT_TRUE(out) << "pts " << cases[i].pts;
        for (int bar = 0; bar < 8; ++bar) {
            // Bar centres, in a row near the top, clear of the circling disc and the grey steps.
            const uint32_t pixel = Zelt::Test::PixelAt(*out->imageBuffer(), bar * 8 + 4, 2) & 0xFFFFFF;
            EXPECT_EQ(pixel, bars[(bar + cases[i].shift) % 8])
                << "pts " << cases[i].pts << "/30 s, bar " << bar;
        }
    }
}
