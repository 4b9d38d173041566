// YUV4MPEG2 streams: the header, writing and reading back frames of every chroma layout, the
// refusals of malformed streams, the source's samples and the sink's frames.

#include "Platform/Core/Number.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"
#include "Platform/Media/SampleBuffer.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Y4m/Y4mReader.h"
#include "Tools/tessel/Media/Y4m/Y4mSink.h"
#include "Tools/tessel/Media/Y4m/Y4mSource.h"
#include "Tools/tessel/Media/Y4m/Y4mWriter.h"
#include "Tools/tessel/ToolError.h"
#include "tests/Support/LiveObjectsGuard.h"
#include "tests/Support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

using namespace Zelt::Platform;
using namespace Zelt::Tessel;
using ::testing::HasSubstr;

namespace {

// A frame whose every byte depends on plane, row, column and frame number, so that any mix-up of
// planes, rows or frames shows.
OwnedImage patternedFrame(const Y4mHeader& header, int frame) {
    // The view is const, but its plane pointers still let the loops below write into the image.
    OwnedImage image = OwnedImage::allocate(header.width, header.height, y4mPixelFormat(header.chroma));
    const ImageView& view = image.view();
    for (size_t plane = 0; plane < 3; ++plane) {
        int width = header.width, height = header.height;
        // Subsampled chroma sizes round up. For the 37 by 21 header, C420 gets chroma planes of 19
        // by 11, C422 of 19 by 21 and C444 of 37 by 21. Rounding down would leave the last chroma
        // column and row unwritten.
        if (plane > 0 && header.chroma != Y4mChroma::C444) width = (width + 1) / 2;
        if (plane > 0 && header.chroma == Y4mChroma::C420) height = (height + 1) / 2;
        // The sum wraps at 256 in the cast. Plane 2, row 10, column 18 of frame 2 gives 142 + 130
        // + 126 + 58 = 456, stored as 200. At a fixed position, consecutive frames differ by 29
        // and neighbouring planes by 71, modulo 256, so neither can pass for the other.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                view.planes[plane][y * view.strides[plane] + x] =
                    static_cast<uint8_t>(plane * 71 + y * 13 + x * 7 + frame * 29);
    }
    return image;
}

// Compares row by row and only the visible width of each row, each image with its own stride.
// Padding after a row may differ between an image that was read and one that was built, and must
// not count. The plane sizes have to follow the same rounding as patternedFrame.
bool samePlanes(const Y4mHeader& header, const ImageView& a, const ImageView& b) {
    for (size_t plane = 0; plane < 3; ++plane) {
        int width = header.width, height = header.height;
        if (plane > 0 && header.chroma != Y4mChroma::C444) width = (width + 1) / 2;
        if (plane > 0 && header.chroma == Y4mChroma::C420) height = (height + 1) / 2;
        for (int y = 0; y < height; ++y)
            if (std::memcmp(a.planes[plane] + y * a.strides[plane], b.planes[plane] + y * b.strides[plane],
                            static_cast<size_t>(width)) != 0)
                return false;
    }
    return true;
}

Y4mHeader headerFor(Y4mChroma chroma) {
    Y4mHeader header;
    header.width = 37; // odd, so the rounding of the chroma planes counts
    header.height = 21;
    // Neither ratio is a whole number, so a writer or reader that lost a denominator would fail
    // the comparisons.
    header.frameRate = {30000, 1001};
    header.pixelAspect = {10, 11};
    header.chroma = chroma;
    return header;
}

// The ASSERT in here only leaves this helper, not the calling test. If the file cannot be opened,
// the caller goes on and meets the missing stream when it constructs its reader or source.
void writeStream(const std::string& path, const Y4mHeader& header, int frames) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        // The block ends the writer before fclose, so it never outlives the handle it was given.
        // Closing the file stays the job of this function.
        Y4mWriter writer(file, path, header);
        for (int frame = 0; frame < frames; ++frame)
            writer.writeFrame(patternedFrame(header, frame).view());
        EXPECT_EQ(writer.framesWritten(), frames);
    }
    std::fclose(file);
}

class Y4mStreams : public Zelt::Test::BalancedTest, public ::testing::WithParamInterface<Y4mChroma> {
protected:
    // googletest builds a new fixture for each test and each parameter, so every run has a folder
    // of its own and the tests can share the name stream.y4m.
    Zelt::Test::TemporaryFolder folder;
};

} // namespace

TEST_P(Y4mStreams, FramesWrittenReadBackUnchanged) {
    const Y4mHeader header = headerFor(GetParam());
    const std::string path = folder.file("stream.y4m");
    writeStream(path, header, 3);

    Y4mReader reader(path);
    EXPECT_EQ(reader.header().width, header.width);
    EXPECT_EQ(reader.header().height, header.height);
    EXPECT_EQ(reader.header().frameRate, header.frameRate);
    EXPECT_EQ(reader.header().pixelAspect, header.pixelAspect);
    EXPECT_EQ(reader.header().chroma, header.chroma);
    // Asked before any frame is read, so the estimate has to be right as soon as the stream is
    // open.
    EXPECT_EQ(reader.frameCountEstimate(), 3);
    // One image serves all the reads: it starts out empty and is handed back in for the later
    // frames, so the reader must cope with both.
    OwnedImage frame;
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(reader.readFrame(frame)) << index;
        // The expected frame is built again from its index. A reader that repeated or skipped a
        // frame would be off by 29 in each byte.
        EXPECT_TRUE(samePlanes(header, frame.view(), patternedFrame(header, index).view())) << index;
    }
    // A clean end of stream is a false return, not an exception, and the attempt does not add to
    // framesRead.
    EXPECT_FALSE(reader.readFrame(frame));
    EXPECT_EQ(reader.framesRead(), 3);
}

TEST_P(Y4mStreams, TheSourceHandsOutTimedDataSamples) {
    Y4mHeader header = headerFor(GetParam());
    // An even width suits the packed 4:2:2 output: 2vuy stores pixels in pairs that share one Cb
    // and one Cr, so 40 pixels make 20 whole pairs.
    header.width = 40;
    header.height = 24;
    const std::string path = folder.file("stream.y4m");
    writeStream(path, header, 2);

    Y4mSource source(path);
    EXPECT_EQ(source.info().width, 40);
    EXPECT_EQ(source.info().frameRate, (Rational{30000, 1001}));
    EXPECT_EQ(source.info().frameCount, 2);
    // C420 and C422 both come out as packed 4:2:2. C444 has a chroma sample for every pixel, which
    // 2vuy cannot hold, so it comes out as BGRA.
    const uint32_t expectedFormat = GetParam() == Y4mChroma::C444 ? kPixelFormat_BGRA32 : kPixelFormat_2vuy;
    for (uint64_t index = 0; index < 2; ++index) {
        auto sample = source.nextFrame();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->sequenceNumber(), index);
        // The pixels travel in a data buffer, so the image buffer has to be null. Code that takes
        // these samples must not expect a PixelBuffer.
        EXPECT_NE(sample->dataBuffer(), nullptr);
        EXPECT_EQ(sample->imageBuffer(), nullptr);
        EXPECT_TRUE(sample->dataReady());
        ASSERT_NE(sample->formatDescription(), nullptr);
        EXPECT_EQ(sample->formatDescription()->mediaSubtype(), expectedFormat);
        EXPECT_NE(sample->formatDescription()->extension(kFormatExtensionKey_PixelAspectRatio), nullptr);
        const auto timing = firstSampleTiming(*sample);
        ASSERT_TRUE(timing);
        // A frame lasts the inverse of the rate, 1001/30000 s. Frame 0 is therefore due at 0 and
        // frame 1 at 1001/30000 s, about 33.4 ms.
        EXPECT_EQ(MediaTimeCompare(timing->presentationTimeStamp,
                                   MediaTimeMake(static_cast<int64_t>(index) * 1001, 30000)),
                  0);
        // Frames are not reordered, so decode and presentation time agree.
        EXPECT_EQ(MediaTimeCompare(timing->decodeTimeStamp, timing->presentationTimeStamp), 0);
        EXPECT_EQ(MediaTimeCompare(timing->duration, MediaTimeMake(1001, 30000)), 0);
        // Only the presence of the attachment is checked, not its value.
        EXPECT_NE(sample->getAttachment("HostTime"), nullptr);
    }
    EXPECT_EQ(source.nextFrame(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ChromaLayouts, Y4mStreams,
                         ::testing::Values(Y4mChroma::C420, Y4mChroma::C422, Y4mChroma::C444),
                         [](const ::testing::TestParamInfo<Y4mChroma>& info) {
                             // googletest puts this string into the test's name, as in
                             // ChromaLayouts/Y4mStreams.FramesWrittenReadBackUnchanged/C420. It
                             // must be unique and hold nothing but letters, digits and
                             // underscores.
                             return info.param == Y4mChroma::C420   ? std::string("C420")
                                    : info.param == Y4mChroma::C422 ? std::string("C422")
                                                                    : std::string("C444");
                         });

TEST(Y4mHeaderText, ParsesTheFieldsItKnowsAndSkipsOthers) {
    std::string error;
    // C420mpeg2 folds into plain C420, and XCOLORRANGE=FULL is the one X field here whose effect
    // is checked. Ip, XYSCSS and the unknown Zfuture must pass without an error.
    const auto header = parseY4mHeader(
        "YUV4MPEG2 W720 H576 F25:1 Ip A16:15 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=FULL Zfuture", &error);
    ASSERT_TRUE(header) << error;
    EXPECT_EQ(header->width, 720);
    EXPECT_EQ(header->height, 576);
    EXPECT_EQ(header->frameRate, (Rational{25, 1}));
    EXPECT_EQ(header->pixelAspect, (Rational{16, 15}));
    EXPECT_EQ(header->chroma, Y4mChroma::C420);
    EXPECT_TRUE(header->fullRange);
    // And the text written for it parses to the same.
    const std::string written = formatY4mHeader(*header);
    // The formatter ends its line with a newline while the parser is given the line without one,
    // hence the shortened substring below.
    ASSERT_EQ(written.back(), '\n');
    const auto again = parseY4mHeader(written.substr(0, written.size() - 1), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->width, 720);
    EXPECT_EQ(again->pixelAspect, header->pixelAspect);
    EXPECT_TRUE(again->fullRange);
}

TEST(Y4mHeaderText, RefusesMalformedHeaders) {
    struct Case {
        const char* line;
        const char* reason;
    };
    // The reasons are matched as substrings. A missing width, height or rate shares one message,
    // which is why the case without W expects only its beginning. C420p10 is refused although
    // C420mpeg2 is accepted, so a layout name starting with 420 is not enough.
    const Case cases[] = {
        {"YUV4MPEG W8 H8 F25:1", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 H8 F25:1", "lacks its width"},
        {"YUV4MPEG2 W8 H8", "lacks its width, height or frame rate"},
        {"YUV4MPEG2 W0 H8 F25:1", "width"},
        {"YUV4MPEG2 W99999 H8 F25:1", "width"},
        {"YUV4MPEG2 W8 H-4 F25:1", "height"},
        {"YUV4MPEG2 W8 H8 F25:0", "frame rate"},
        {"YUV4MPEG2 W8 H8 F25", "frame rate"},
        {"YUV4MPEG2 W8 H8 F25:1 Cmono", "chroma layout \"mono\""},
        {"YUV4MPEG2 W8 H8 F25:1 C420p10", "chroma layout"},
    };
    // The error string is new for each case, so a message left by the case before cannot satisfy
    // the match.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parseY4mHeader(c.line, &error)) << c.line;
        EXPECT_THAT(error, HasSubstr(c.reason)) << c.line;
    }
}

TEST(Y4mFiles, BrokenStreamsFailWithTheirReason) {
    Zelt::Test::TemporaryFolder folder;
    const std::string frameLine = "FRAME\n";
    // One 8 by 8 frame in 4:2:0 takes 64 + 16 + 16 = 96 bytes. The headers below have no C field,
    // so the reader must fall back to 4:2:0 for frame 0 to end where these bytes end.
    const std::string planes(8 * 8 * 3 / 2, '\x40');
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    };
    // Frames are numbered from 0 in the messages, so "frame 1" is the second one. In the truncated
    // case it has 86 of its 96 bytes. FRAMES shows that the marker must match as a whole word.
    const Case cases[] = {
        {"empty", "", "is empty"},
        {"no-newline", "YUV4MPEG2 W8 H8 F25:1", "ends without a newline"},
        {"truncated", "YUV4MPEG2 W8 H8 F25:1\n" + frameLine + planes + frameLine + planes.substr(10),
         "frame 1 is truncated"},
        {"not-a-frame", "YUV4MPEG2 W8 H8 F25:1\n" + frameLine + planes + "FRAMES\n" + planes,
         "frame 1 does not start with FRAME"},
        {"long-line", "YUV4MPEG2 W8 H8 F25:1 X" + std::string(5000, 'a') + "\n", "too long"},
    };
    for (const Case& c : cases) {
        folder.write(c.name, c.content);
        // The constructor and the read loop share one try block, because a stream may be refused
        // while its header is read or only at a later frame. Leaving the loop normally means that
        // the stream was taken as complete, which is the failure here.
        try {
            Y4mReader reader(folder.file(c.name));
            OwnedImage frame;
            while (reader.readFrame(frame)) {
            }
            ADD_FAILURE() << c.name << " was read without complaint";
        } catch (const ToolError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.name;
        }
    }
    EXPECT_THROW(Y4mReader(folder.file("missing.y4m")), ToolError);
}

namespace {

// A BGRA sample of one flat colour with the given duration, as the renderer hands them out.
Ref<SampleBuffer> flatSample(int width, int height, uint8_t blue, uint8_t green, uint8_t red, int64_t pts,
                             int64_t duration, int32_t timescale) {
    // The checks in this helper are EXPECT, as ASSERT cannot be used in a function that returns a
    // value. Each create call hands back an owned reference through its last argument, and adopt
    // takes it over without adding another.
    PixelBuffer* raw = nullptr;
    EXPECT_EQ(PixelBuffer::create(nullptr, width, height, kPixelFormat_BGRA32, 0, &raw), 0);
    auto image = Ref<PixelBuffer>::adopt(raw);
    for (int y = 0; y < height; ++y) {
        // Rows are found through bytesPerRow, which may be larger than width * 4.
        auto* row =
            static_cast<uint8_t*>(image->baseAddress()) + static_cast<size_t>(y) * image->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            row[x * 4] = blue;
            row[x * 4 + 1] = green;
            row[x * 4 + 2] = red;
            row[x * 4 + 3] = 255;
        }
    }
    FormatDescription* format = nullptr;
    EXPECT_EQ(FormatDescription::createForImageBuffer(nullptr, image.get(), &format), 0);
    auto owned = Ref<FormatDescription>::adopt(format);
    // The duration comes first. The two times after it are both pts, so decode order equals
    // presentation order.
    const SampleTimingInfo timing{MediaTimeMake(duration, timescale), MediaTimeMake(pts, timescale),
                                  MediaTimeMake(pts, timescale)};
    SampleBuffer* sample = nullptr;
    EXPECT_EQ(SampleBuffer::createForImageBuffer(nullptr, image.get(), owned.get(), &timing, 0, 0, &sample),
              0);
    return Ref<SampleBuffer>::adopt(sample);
}

} // namespace

TEST(Y4mOutput, WritesConvertedFramesAndRepeatsStretchedOnes) {
    Zelt::Test::LiveObjectsGuard guard;
    Zelt::Test::TemporaryFolder folder;
    const std::string path = folder.file("out.y4m");
    // With a rate of 25 and a timescale of 25, one tick is one frame. The red sample starts at
    // tick 1 and lasts 3 ticks, so it has to fill frames 1, 2 and 3.
    OutputStreamInfo stream;
    stream.frameRate = {25, 1};
    stream.timescale = 25;
    {
        // The block ends the sink and releases the samples before the file is read back and the
        // live objects are counted.
        Y4mSink sink(path, Y4mChroma::C444, stream);
        auto grey = flatSample(20, 18, 128, 128, 128, 0, 1, 25);
        // Stands in for itself and two dropped frames.
        auto red = flatSample(20, 18, 0, 0, 255, 1, 3, 25);
        sink.write(*grey);
        sink.write(*red);
        // Nothing is visible under the final name before the commit.
        EXPECT_FALSE(std::filesystem::exists(path));
        sink.commit();
        // One grey frame and three red ones make 4 frames out of 2 samples.
        EXPECT_THAT(sink.description(), HasSubstr("4 frames for 2 output frames"));
    }
    Y4mReader reader(path);
    EXPECT_EQ(reader.header().chroma, Y4mChroma::C444);
    EXPECT_EQ(reader.header().frameRate, (Rational{25, 1}));
    OwnedImage frame;
    std::vector<std::array<int, 3>> firstPixels;
    while (reader.readFrame(frame))
        firstPixels.push_back(
            {frame.view().planes[0][0], frame.view().planes[1][0], frame.view().planes[2][0]});
    ASSERT_EQ(firstPixels.size(), 4u);
    // Grey is Y 126 (video range), Cb and Cr 128; pure red (BT.601) Y 81, Cb 90, Cr 240.
    const std::array<std::array<int, 3>, 4> expected{
        {{126, 128, 128}, {81, 90, 240}, {81, 90, 240}, {81, 90, 240}}};
    // The tolerance of 2 leaves room for rounding in the colour conversion. For grey the exact
    // luma is 16 + 219 * 128 / 255, about 125.9.
    for (size_t index = 0; index < expected.size(); ++index)
        for (size_t plane = 0; plane < 3; ++plane)
            EXPECT_NEAR(firstPixels[index][plane], expected[index][plane], 2) << index << " " << plane;
    guard.expectBalanced();
}

TEST(Y4mOutput, AnUncommittedSinkLeavesNothing) {
    Zelt::Test::TemporaryFolder folder;
    {
        // The sink is destroyed without a commit, as happens when an export is abandoned halfway.
        Y4mSink sink(folder.file("out.y4m"), Y4mChroma::C420, OutputStreamInfo{});
        auto grey = flatSample(20, 18, 128, 128, 128, 0, 1, 30);
        sink.write(*grey);
    }
    // The whole folder must be empty: it is not enough that the final name is absent, any working
    // file has to be gone too.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // An output folder that does not exist is reported by the constructor, before a frame is
    // rendered for it.
    EXPECT_THROW(Y4mSink(folder.file("missing/out.y4m"), Y4mChroma::C420, OutputStreamInfo{}), ToolError);
}
