// The test pattern's pixel-format and still variants: the words that ask for them, '2vuy' frames
// that hold the same picture in video-range YCbCr, and a still pattern that is one picture shared
// by every sample while the timing still advances.

#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/TestPattern/TestPatternSource.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;

namespace {

using TestPatternVariants = Zelt::Test::BalancedTest;

// Steps down by bytesPerRow, not width times pixel size, because rows may end in padding. The
// multiplication is done in size_t. There is no range check, so x and y must lie inside the image,
// and the pointer is only good while the image's memory is.
const uint8_t* bytesAt(const PixelBuffer& image, int x, int y, int bytesPerPixel) {
    return static_cast<const uint8_t*>(image.baseAddress()) + static_cast<size_t>(y) * image.bytesPerRow() +
           static_cast<size_t>(x) * bytesPerPixel;
}

} // namespace

TEST(TestPatternVariantArguments, NameThePixelFormatAndStillInAnyOrder) {
    struct Case {
        const char* argument;
        // Zero is what the parser leaves when the argument names no format; it is a different
        // answer from an explicit BGRA, as the last row shows.
        uint32_t pixelFormat;
        bool still;
        // Arguments without a count expect the default of 90 frames.
        int64_t frames;
    } cases[] = {
        {"testpattern:64x36:still", 0, true, 90},
        {"testpattern:2vuy:64x36@25:12", kPixelFormat_2vuy, false, 12},
        {"testpattern:12:still:2vuy", kPixelFormat_2vuy, true, 12},
        {"testpattern:BGRA", kPixelFormat_BGRA32, false, 90},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto options = parseTestPatternArgument(c.argument, &error);
        ASSERT_TRUE(options) << c.argument << ": " << error;
        EXPECT_EQ(options->pixelFormat, c.pixelFormat) << c.argument;
        EXPECT_EQ(options->still, c.still) << c.argument;
        EXPECT_EQ(options->frameCount, c.frames) << c.argument;
    }
    // The words match whole and in exact case: one extra letter, a capital or a trailing digit is
    // enough for a refusal.
    for (const char* refused : {"testpattern:2vuyy", "testpattern:Still", "testpattern:still2"}) {
        std::string error;
        EXPECT_FALSE(parseTestPatternArgument(refused, &error)) << refused;
    }
}

TEST_F(TestPatternVariants, TwoVuyFramesHoldThePatternInVideoRange) {
    TestPatternOptions bgraOptions;
    bgraOptions.width = 128;
    bgraOptions.height = 72;
    bgraOptions.frameCount = 1;
    // Copied after the size and count are set, so the two sources differ in pixel format alone.
    TestPatternOptions yuvOptions = bgraOptions;
    yuvOptions.pixelFormat = kPixelFormat_2vuy;
    TestPatternSource bgraSource(bgraOptions);
    TestPatternSource yuvSource(yuvOptions);
    auto bgra = bgraSource.nextFrame();
    auto yuv = yuvSource.nextFrame();
    ASSERT_TRUE(bgra && yuv);
    ASSERT_NE(yuv->imageBuffer(), nullptr);
    const PixelBuffer& image = *yuv->imageBuffer();
    EXPECT_EQ(image.pixelFormat(), kPixelFormat_2vuy);
    EXPECT_EQ(yuv->formatDescription()->mediaSubtype(), kPixelFormat_2vuy);
    EXPECT_EQ(image.width(), 128);
    // Grey pixels (the ramp, the white and black bars) carry neutral chroma and the luma of their
    // level: Y = 16 + 219 * level / 255, within the scaler's rounding.
    const int rampRow = testPatternRampTop(72) + 1;
    // The columns are all even, so each is the first pixel of its pair and its luma is Y0, at
    // pair[1]. An odd column would need pair[3].
    for (int x : {0, 2, 40, 64, 126}) {
        for (int y : {0, rampRow}) {
            const uint8_t* source = bytesAt(*bgra->imageBuffer(), x, y, 4);
            // On a coloured pixel chroma is not neutral and one channel does not give the luma, so
            // the checks below hold for grey only.
            if (source[0] != source[1] || source[1] != source[2]) continue;
            const uint8_t* pair = bytesAt(image, x / 2 * 2, y, 2); // Cb Y0 Cr Y1
            // Level 0 gives 16, level 255 gives 235, and level 191 gives about 180.
            const double luma = 16.0 + 219.0 * source[1] / 255.0;
            EXPECT_NEAR(pair[1], luma, 2.0) << x << " " << y;
            EXPECT_NEAR(pair[0], 128, 2) << x << " " << y;
            EXPECT_NEAR(pair[2], 128, 2) << x << " " << y;
        }
    }
}

TEST_F(TestPatternVariants, AStillPatternSharesFrameZeroAndKeepsTiming) {
    TestPatternOptions options;
    options.width = 64;
    options.height = 36;
    options.frameCount = 3;
    options.still = true;
    TestPatternSource still(options);
    options.still = false;
    TestPatternSource moving(options);
    auto first = still.nextFrame();
    auto second = still.nextFrame();
    auto third = still.nextFrame();
    auto reference = moving.nextFrame();
    ASSERT_TRUE(first && second && third && reference);
    EXPECT_EQ(still.nextFrame(), nullptr);
    // Compares the buffers' addresses, not their pixels: an equal copy would fail here.
    EXPECT_EQ(first->imageBuffer(), second->imageBuffer());
    EXPECT_EQ(first->imageBuffer(), third->imageBuffer());
    EXPECT_EQ(third->sequenceNumber(), 2u);
    const auto timing = firstSampleTiming(*third);
    ASSERT_TRUE(timing);
    // No frame rate was set, so the default of 30 applies and the third sample starts at 2/30 s.
    EXPECT_EQ(MediaTimeCompare(timing->presentationTimeStamp, MediaTimeMake(2, 30)), 0);
    const PixelBuffer& picture = *first->imageBuffer();
    const PixelBuffer& frameZero = *reference->imageBuffer();
    // Compares 64 * 4 = 256 picture bytes a row, since the two buffers may differ in stride and in
    // padding.
    for (int y = 0; y < 36; ++y)
        ASSERT_EQ(std::memcmp(bytesAt(picture, 0, y, 4), bytesAt(frameZero, 0, y, 4), 64 * 4), 0) << y;
}
