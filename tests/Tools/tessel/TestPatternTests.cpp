// The built-in test pattern: the text that names it, its timing and its pictures.

#include "Platform/Core/Number.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;
using ::testing::HasSubstr;

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgra;
    // The rows are packed without padding, four bytes to a pixel in the order blue, green, red,
    // alpha. The cast comes before the multiplication, so the offset is computed in size_t. `x`
    // and `y` must lie inside the picture, since nothing checks them.
    const uint8_t* pixel(int x, int y) const { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Copies the pixels out, so a picture stays usable after its sample is released and frames can be
// compared with each other later.
Picture pictureOf(SampleBuffer& sample) {
    const SampleImage image(sample);
    const ImageView& view = image.view();
    Picture picture{view.width, view.height,
                    std::vector<uint8_t>(static_cast<size_t>(view.width) * view.height * 4)};
    // Copied row by row, because the stride of the view may be larger than the width times 4; the
    // padding is left behind.
    for (int y = 0; y < view.height; ++y)
        std::memcpy(&picture.bgra[static_cast<size_t>(y) * view.width * 4],
                    view.planes[0] + y * view.strides[0], static_cast<size_t>(view.width) * 4);
    return picture;
}

using TestPatternFrames = Zelt::Test::BalancedTest;

} // namespace

TEST(TestPatternArguments, ReadSizeRateAndLengthInAnyOrder) {
    struct Case {
        const char* argument;
        int32_t width, height;
        Rational rate;
        int64_t frames;
    };
    // Fields may come in either order, and one left out keeps its default: 640x360, 30 frames a
    // second, 90 frames. The decimal 29.97 must be read as the exact 30000/1001, not as 2997/100.
    const Case cases[] = {
        {"testpattern", 640, 360, {30, 1}, 90},
        {"testpattern:1280x720@30000/1001:300", 1280, 720, {30000, 1001}, 300},
        {"testpattern:64x48", 64, 48, {30, 1}, 90},
        {"testpattern:@25", 640, 360, {25, 1}, 90},
        {"testpattern:12:32x32", 32, 32, {30, 1}, 12},
        {"testpattern:100x50@29.97", 100, 50, {30000, 1001}, 90},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = parseTestPatternArgument(c.argument, &error);
        ASSERT_TRUE(options) << c.argument << ": " << error;
        EXPECT_EQ(options->width, c.width) << c.argument;
        EXPECT_EQ(options->height, c.height) << c.argument;
        EXPECT_EQ(options->frameRate, c.rate) << c.argument;
        EXPECT_EQ(options->frameCount, c.frames) << c.argument;
    }
    struct Refusal {
        const char* argument;
        const char* reason;
    };
    // "10@30" is refused although 10 alone would be a length and "@30" alone a rate: a rate may
    // follow a size but not a frame count.
    const Refusal refusals[] = {
        {"testpattern:", "empty field"},           {"testpattern:0x10", "not a size"},
        {"testpattern:20000x10", "not a size"},    {"testpattern:@0", "not a frame rate"},
        {"testpattern:@fast", "not a frame rate"}, {"testpattern:ten", "neither a size"},
        {"testpatterns", "not a test pattern"},    {"testpattern:10@30", "neither a size"},
    };
    for (const Refusal& r : refusals) {
        std::string error;
        EXPECT_FALSE(parseTestPatternArgument(r.argument, &error)) << r.argument;
        // Only a part of the message is compared, so the wording around it can change freely.
        EXPECT_THAT(error, HasSubstr(r.reason)) << r.argument;
    }
}

TEST_F(TestPatternFrames, FramesAreTimedNumberedImageBuffers) {
    TestPatternOptions options;
    options.width = 48;
    options.height = 30;
    options.frameRate = {30000, 1001};
    options.frameCount = 4;
    TestPatternSource source(options);
    EXPECT_EQ(source.info().frameCount, 4);
    // The timescale is the numerator of the rate, so each frame lasts a whole 1001 ticks and the
    // times gather no rounding error.
    EXPECT_EQ(source.info().timescale, 30000);
    for (int64_t index = 0; index < 4; ++index) {
        auto sample = source.nextFrame();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->sequenceNumber(), static_cast<uint64_t>(index));
        ASSERT_NE(sample->imageBuffer(), nullptr);
        EXPECT_EQ(sample->imageBuffer()->pixelFormat(), kPixelFormat_BGRA32);
        EXPECT_EQ(sample->imageBuffer()->width(), 48);
        EXPECT_EQ(sample->formatDescription()->mediaType(), kMediaType_Video);
        const auto timing = firstSampleTiming(*sample);
        ASSERT_TRUE(timing);
        // Frame 3, for example, has to start at 3003/30000. The times are compared by value and
        // not field by field.
        EXPECT_EQ(MediaTimeCompare(timing->presentationTimeStamp, MediaTimeMake(index * 1001, 30000)), 0);
        // Decode and presentation times agree because the frames come in the order they are shown.
        EXPECT_EQ(MediaTimeCompare(timing->decodeTimeStamp, timing->presentationTimeStamp), 0);
        EXPECT_EQ(MediaTimeCompare(timing->duration, MediaTimeMake(1001, 30000)), 0);
        const auto* hostTime = cast<Number>(sample->getAttachment(kSampleAttachmentKey_HostTime));
        ASSERT_NE(hostTime, nullptr);
        EXPECT_GT(hostTime->int64Value(), 0);
    }
    // The fifth request, after the 4 frames asked for in the options, must give null.
    EXPECT_EQ(source.nextFrame(), nullptr);
}

TEST_F(TestPatternFrames, BarsMoveRampRisesAndTheCounterCounts) {
    TestPatternOptions options;
    options.width = 128;
    options.height = 72;
    options.frameCount = 3;
    TestPatternSource source(options);
    std::vector<Picture> pictures;
    while (auto sample = source.nextFrame())
        pictures.push_back(pictureOf(*sample));
    ASSERT_EQ(pictures.size(), 3u);
    const int step = testPatternBarStep(options.width);
    // The first row of the ramp; the rows above it, down to rampTop - 1, hold the bars.
    const int rampTop = testPatternRampTop(options.height);

    // Frame 0 starts with the white bar and ends with the black one; each frame shows the bars of
    // the one before moved left by the step.
    EXPECT_THAT(std::vector<int>(pictures[0].pixel(0, 0), pictures[0].pixel(0, 0) + 4),
                ::testing::ElementsAre(191, 191, 191, 255));
    // Column 127 is the last of the 128. The bytes are turned into ints so that a failure prints
    // numbers and not characters.
    EXPECT_THAT(std::vector<int>(pictures[0].pixel(127, 0), pictures[0].pixel(127, 0) + 4),
                ::testing::ElementsAre(0, 0, 0, 255));
    // The first and the last row of the bars are compared over the full width. The modulo makes
    // the bars wrap around: with a step of 2, say, column 127 would show what column 1 showed a
    // frame earlier.
    for (size_t frame = 1; frame < pictures.size(); ++frame)
        for (int y : {0, rampTop - 1})
            for (int x = 0; x < options.width; ++x)
                ASSERT_EQ(std::memcmp(pictures[frame].pixel(x, y),
                                      pictures[frame - 1].pixel((x + step) % options.width, y), 4),
                          0)
                    << frame << " " << x << " " << y;

    // The ramp's bottom row (below the counter box) rises from black to white, and is grey.
    const int bottom = options.height - 1;
    EXPECT_EQ(pictures[0].pixel(0, bottom)[0], 0);
    EXPECT_EQ(pictures[0].pixel(options.width - 1, bottom)[0], 255);
    for (int x = 1; x < options.width; ++x) {
        // Neighbouring columns may share a level, so the ramp must only never fall; the two ends
        // checked above make sure that it covers the full range.
        EXPECT_GE(pictures[0].pixel(x, bottom)[0], pictures[0].pixel(x - 1, bottom)[0]) << x;
        EXPECT_EQ(pictures[0].pixel(x, bottom)[0], pictures[0].pixel(x, bottom)[2]) << x;
    }

    // The counter's digits differ from frame to frame, the rest of the ramp does not.
    int changed = 0;
    for (int y = rampTop; y < options.height; ++y)
        for (int x = 0; x < options.width; ++x)
            if (std::memcmp(pictures[1].pixel(x, y), pictures[2].pixel(x, y), 4) != 0) ++changed;
    EXPECT_GT(changed, 0);
    // The middle row of the ramp at column 0 stands for the part outside the digits: it must be
    // the same in both frames although the counter has moved on.
    const int centreRow = rampTop + (options.height - rampTop) / 2;
    EXPECT_EQ(std::memcmp(pictures[1].pixel(0, centreRow), pictures[2].pixel(0, centreRow), 4), 0);
}
