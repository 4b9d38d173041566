// PNG files: writing and reading back pictures, the refusals, frame-number patterns, the source of
// single pictures and numbered sequences, and the sink.

#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/Media/Png/PngFile.h"
#include "Tools/tessel/Media/Png/PngSink.h"
#include "Tools/tessel/Media/Png/PngSource.h"
#include "Tools/tessel/ToolError.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;
using ::testing::HasSubstr;

namespace {

// Every channel of every pixel different, alpha included.
OwnedImage patternedPicture(int width, int height, int seed) {
    OwnedImage image = OwnedImage::allocate(width, height, AV_PIX_FMT_BGRA);
    const ImageView& view = image.view();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are found through the stride, since an allocated row may be longer than width *
            // 4 bytes.
            uint8_t* pixel = view.planes[0] + y * view.strides[0] + x * 4;
            // The casts wrap modulo 256: with seed 0, x = 30 gives 270, stored as 14. The seed
            // shifts three of the four channels, so pictures with different small seeds can be
            // told apart.
            pixel[0] = static_cast<uint8_t>(x * 9 + seed);
            pixel[1] = static_cast<uint8_t>(y * 17 + seed);
            pixel[2] = static_cast<uint8_t>((x + y) * 5);
            pixel[3] = static_cast<uint8_t>(255 - x - seed);
        }
    return image;
}

// Compares four bytes per pixel without looking at the format, so both views must be packed 32-bit
// pictures.
bool samePixels(const ImageView& a, const ImageView& b) {
    if (a.width != b.width || a.height != b.height) return false;
    // Row by row, because the strides may differ and padding after the last pixel is not part of
    // the picture.
    for (int y = 0; y < a.height; ++y)
        if (std::memcmp(a.planes[0] + y * a.strides[0], b.planes[0] + y * b.strides[0],
                        static_cast<size_t>(a.width) * 4) != 0)
            return false;
    return true;
}

// GoogleTest builds a new fixture for each test, so file names can recur between tests without
// meeting.
class PngFiles : public Zelt::Test::BalancedTest {
protected:
    Zelt::Test::TemporaryFolder folder;
};

} // namespace

TEST_F(PngFiles, PicturesWrittenReadBackUnchanged) {
    // From the smallest picture to an odd width, whose rows take 31 * 4 = 124 bytes, to a larger
    // even one. All three go to the same path, so each write also has to replace the picture
    // before it.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{31, 7}, std::pair{64, 48}}) {
        const OwnedImage picture = patternedPicture(width, height, width);
        const std::string path = folder.file("picture.png");
        writePngFile(path, picture.view());
        const OwnedImage read = readPngFile(path);
        EXPECT_EQ(read.view().format, AV_PIX_FMT_BGRA);
        EXPECT_TRUE(samePixels(read.view(), picture.view())) << width << "x" << height;
    }
}

TEST_F(PngFiles, RefusalsNameTheFile) {
    folder.write("text.png", "this is not a PNG file");
    // One name has no file behind it and the other has a file that isn't a PNG; both must end in
    // an error carrying the full path.
    for (const std::string& name : {std::string("missing.png"), std::string("text.png")}) {
        try {
            (void)readPngFile(folder.file(name));
            ADD_FAILURE() << name;
        } catch (const ToolError& error) {
            EXPECT_THAT(error.what(), HasSubstr(folder.file(name)));
        }
    }
    // A planar picture doesn't have the packed layout the other pictures here use, and the writer
    // must refuse it instead of converting it.
    const OwnedImage planar = OwnedImage::allocate(8, 8, AV_PIX_FMT_YUV420P);
    EXPECT_THROW(writePngFile(folder.file("planar.png"), planar.view()), ToolError);
    // The picture itself is fine here; the folder in the path doesn't exist, and the writer must
    // not create it.
    EXPECT_THROW(writePngFile(folder.file("missing/picture.png"), patternedPicture(4, 4, 0).view()),
                 ToolError);
}

TEST(FramePatterns, ExpandTheirNumberField) {
    struct Case {
        const char* pattern;
        int64_t number;
        const char* expected;
    };
    // The width is a minimum: 7 is padded to 0007, while 12345 keeps all five digits under %04d.
    // Without the zero flag the padding is spaces, and %% becomes one percent sign.
    const Case cases[] = {
        {"frame%d.png", 7, "frame7.png"},           {"frame%04d.png", 7, "frame0007.png"},
        {"frame%04d.png", 12345, "frame12345.png"}, {"%3d", 5, "  5"},
        {"100%%-%02d.png", 3, "100%-03.png"},
    };
    for (const Case& c : cases) {
        const auto pattern = FramePattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->format(c.number), c.expected) << c.pattern;
    }
    // A name without a number field is a valid plain name, so parse returns an empty result
    // instead of throwing. An escaped percent sign doesn't count as a field.
    EXPECT_FALSE(FramePattern::parse("plain.png"));
    EXPECT_FALSE(FramePattern::parse("100%%.png"));
    // Two fields, a conversion other than d, a percent sign with nothing after it and an oversized
    // width are errors, not plain names.
    for (const char* malformed : {"a%d%d.png", "a%s.png", "a%", "a%099999999999d"})
        EXPECT_THROW((void)FramePattern::parse(malformed), ToolError) << malformed;
}

TEST_F(PngFiles, ASequenceStartsAtItsFirstNumberAndRunsWhileFilesExist) {
    // Numbers 1 to 3, then a gap: frame 5 does not belong to the sequence.
    for (int number : {1, 2, 3, 5})
        writePngFile(folder.file("frame" + std::to_string(number) + ".png"),
                     patternedPicture(24, 20, number).view());
    PngSource source(folder.file("frame%d.png"), Rational{25, 1});
    // The count is known before a frame is read, and stops at 3 because frame4.png is absent.
    EXPECT_EQ(source.info().frameCount, 3);
    EXPECT_EQ(source.info().width, 24);
    for (int index = 0; index < 3; ++index) {
        auto sample = source.nextFrame();
        ASSERT_NE(sample, nullptr);
        // Sequence numbers start at 0 even though the first file is number 1, hence the index + 1
        // used as the seed below.
        EXPECT_EQ(sample->sequenceNumber(), static_cast<uint64_t>(index));
        ASSERT_NE(sample->imageBuffer(), nullptr);
        EXPECT_EQ(sample->imageBuffer()->pixelFormat(), kPixelFormat_BGRA32);
        const SampleImage picture(*sample);
        EXPECT_TRUE(samePixels(picture.view(), patternedPicture(24, 20, index + 1).view())) << index;
        const auto timing = firstSampleTiming(*sample);
        ASSERT_TRUE(timing);
        // Times follow from the index and the given rate: the third frame starts at 2/25 s and
        // lasts 1/25 s.
        EXPECT_EQ(MediaTimeCompare(timing->presentationTimeStamp, MediaTimeMake(index, 25)), 0);
        EXPECT_EQ(MediaTimeCompare(timing->duration, MediaTimeMake(1, 25)), 0);
    }
    EXPECT_EQ(source.nextFrame(), nullptr);
    // With no matching file the constructor itself throws, for a pattern and for a plain name
    // alike.
    EXPECT_THROW(PngSource(folder.file("none%03d.png"), Rational{25, 1}), ToolError);
    EXPECT_THROW(PngSource(folder.file("missing.png"), Rational{25, 1}), ToolError);
}

TEST_F(PngFiles, ASinglePictureIsOneFrame) {
    writePngFile(folder.file("still.png"), patternedPicture(18, 18, 3).view());
    PngSource source(folder.file("still.png"), Rational{30, 1});
    EXPECT_EQ(source.info().frameCount, 1);
    EXPECT_NE(source.nextFrame(), nullptr);
    // A still isn't repeated to fill time; the second request already reports the end.
    EXPECT_EQ(source.nextFrame(), nullptr);
}

TEST_F(PngFiles, TheSinkNumbersFramesOrKeepsTheFirst) {
    // Read the pictures back through a source, which turns them into samples as the unit hands them out.
    for (int number : {0, 1, 2})
        writePngFile(folder.file("in" + std::to_string(number) + ".png"),
                     patternedPicture(20, 17, number * 40).view());
    for (const bool numbered : {true, false}) {
        const std::string output = folder.file(numbered ? "out%03d.png" : "single.png");
        // Each pass needs its own source, because the previous one has been read to its end.
        PngSource source(folder.file("in%d.png"), Rational{30, 1});
        {
            // The inner scope ends the sink's life before its files are read back.
            PngSink sink(output);
            while (auto sample = source.nextFrame())
                sink.write(*sample);
            sink.commit();
        }
        if (numbered) {
            for (int number : {0, 1, 2})
                EXPECT_TRUE(
                    samePixels(readPngFile(folder.file("out00" + std::to_string(number) + ".png")).view(),
                               patternedPicture(20, 17, number * 40).view()))
                    << number;
            // Three frames take the numbers 000 to 002, so a file 003 would mean an extra write.
            EXPECT_FALSE(std::filesystem::exists(folder.file("out003.png")));
        } else {
            // Under a plain name the sink still accepts all three frames, but the file must hold
            // the first, made with seed 0, and not the last.
            EXPECT_TRUE(samePixels(readPngFile(output).view(), patternedPicture(20, 17, 0).view()));
        }
    }
}
