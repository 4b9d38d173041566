// The conversions on the way into and out of the unit: the cheap repack of a decoder's YCbCr into
// '2vuy', conversion on several threads that matches one thread's, the bands of the repack, and --keep-aspect
// on the display aspect.

#include "Tools/tessel/Commands/DisplayAspect.h"
#include "Tools/tessel/Commands/UnitInputFormat.h"
#include "Tools/tessel/Media/Convert/BandWorkers.h"
#include "Tools/tessel/Media/Convert/ThreadedConverter.h"
#include "Tools/tessel/Media/Convert/YCbCrRepack.h"
#include "Tools/tessel/ToolError.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

#include <vector>

using namespace Zelt::Tessel;
using Zelt::Platform::YCbCrMatrix;

namespace {

// A picture of `format` whose every sample is a function of its plane, row and column.
OwnedImage patterned(int32_t width, int32_t height, AVPixelFormat format) {
    // The byte at (plane, row, byte) is 40 * plane + 7 * row + 3 * byte + 16, cut to eight bits:
    // plane 1, row 2, byte 3 holds 40 + 14 + 9 + 16 = 79. Neighbouring bytes, rows and planes
    // therefore differ, so a sample fetched from the wrong place shows up in a comparison.
    OwnedImage image = OwnedImage::allocate(width, height, format);
    const ImageView& view = image.view();
    for (size_t plane = 0; plane < 4 && view.planes[plane]; ++plane) {
        // Chroma planes have the full height only in the 4:2:2 formats. For the others half the
        // height is rounded up, so an odd last luma row still has a chroma row.
        const int rows = plane == 0 || format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_UYVY422
                             ? height
                             : (height + 1) / 2;
        // The fill runs over the whole stride, so bytes beyond the visible width hold the pattern
        // too.
        for (int row = 0; row < rows; ++row)
            for (int byte = 0; byte < view.strides[plane]; ++byte)
                view.planes[plane][row * view.strides[plane] + byte] =
                    static_cast<uint8_t>(40 * plane + 7 * row + 3 * byte + 16);
    }
    return image;
}

// The packed bytes are compared with samples fetched straight from the source planes, so the
// expected values don't depend on the repack's own code.
TEST(YCbCrRepacks, ReorderTheSamplesOfEachFormatInto2vuy) {
    // The odd width leaves the last pair with a single real luma column, which is the edge case of
    // a format that stores pixels in twos.
    constexpr int32_t kWidth = 7, kHeight = 6;
    for (const AVPixelFormat format :
         {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_NV12, AV_PIX_FMT_UYVY422}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        ASSERT_TRUE(repacksInto2vuy(format));
        const OwnedImage source = patterned(kWidth, kHeight, format);
        const ImageView& in = source.view();
        // A pair of pixels takes four bytes and an odd width is rounded up to a whole pair: 7
        // pixels make 4 pairs, or 16 bytes a row.
        const size_t stride = (kWidth + 1) / 2 * 4;
        std::vector<uint8_t> out(stride * kHeight, 0);
        // Two calls of row ranges, as the band workers make them.
        repackInto2vuy(in, out.data(), stride, 0, 4);
        // The last argument is a count of rows, not an end row, so this call writes rows 4 and 5.
        // Both calls get the start of the whole output, not of their band. The split is at an even
        // row because in 4:2:0 two luma rows share a chroma row.
        repackInto2vuy(in, out.data(), stride, 4, kHeight - 4);
        for (int32_t row = 0; row < kHeight; ++row)
            for (int32_t pair = 0; pair < (kWidth + 1) / 2; ++pair) {
                const uint8_t* packed = &out[row * stride + 4 * pair];
                // The missing right-hand pixel of an odd width repeats the last real one: for pair
                // 3 of 7 columns x0 is 6 and x1 is min(7, 6) = 6.
                const int x0 = 2 * pair, x1 = std::min(2 * pair + 1, kWidth - 1);
                uint8_t cb, y0, cr, y1;
                if (format == AV_PIX_FMT_UYVY422) {
                    // This source already has the byte order of '2vuy', so all four bytes are
                    // expected unchanged. In the last pair the second luma is thus the source's
                    // own byte, not a repeat of its neighbour.
                    const uint8_t* at = in.planes[0] + row * in.strides[0] + 4 * pair;
                    cb = at[0], y0 = at[1], cr = at[2], y1 = at[3];
                } else {
                    // 4:2:0 has one chroma row for two luma rows, so rows 4 and 5 both expect
                    // chroma row 2.
                    const int chromaRow = format == AV_PIX_FMT_YUV422P ? row : row / 2;
                    y0 = in.planes[0][row * in.strides[0] + x0];
                    y1 = in.planes[0][row * in.strides[0] + x1];
                    if (format == AV_PIX_FMT_NV12) {
                        // NV12 interleaves Cb and Cr in one plane, so a pair's chroma starts at
                        // byte 2 * pair.
                        cb = in.planes[1][chromaRow * in.strides[1] + 2 * pair];
                        cr = in.planes[1][chromaRow * in.strides[1] + 2 * pair + 1];
                    } else {
                        cb = in.planes[1][chromaRow * in.strides[1] + pair];
                        cr = in.planes[2][chromaRow * in.strides[2] + pair];
                    }
                }
                ASSERT_EQ(packed[0], cb) << "row " << row << " pair " << pair;
                ASSERT_EQ(packed[1], y0) << "row " << row << " pair " << pair;
                ASSERT_EQ(packed[2], cr) << "row " << row << " pair " << pair;
                ASSERT_EQ(packed[3], y1) << "row " << row << " pair " << pair;
            }
    }
    // Formats that reordering bytes can't turn into 8-bit video-range 4:2:2 must be refused:
    // ten-bit samples, full-range samples and RGB.
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_BGRA})
        EXPECT_FALSE(repacksInto2vuy(format)) << av_get_pix_fmt_name(format);
}

TEST(BandRows, CoverThePictureInAlignedBands) {
    struct Case {
        int32_t height;
        size_t bands;
        int32_t alignment;
    };
    // The cases include heights that don't divide evenly, more bands than rows, and a single row.
    for (const Case& test :
         {Case{1080, 4, 2}, Case{48, 4, 2}, Case{7, 4, 2}, Case{3, 8, 2}, Case{1, 4, 1}, Case{577, 3, 4}}) {
        SCOPED_TRACE(std::to_string(test.height) + " rows in " + std::to_string(test.bands));
        const auto rows = bandRows(test.height, test.bands, test.alignment);
        ASSERT_FALSE(rows.empty());
        // Fewer bands than asked for are allowed. With 3 rows and an alignment of 2 a band can
        // start only at row 0 or 2, so eight bands can't all have rows.
        EXPECT_LE(rows.size(), test.bands);
        int32_t next = 0;
        for (const auto& [first, count] : rows) {
            // Each band has to start where the one before ended. Together with the start at 0 and
            // the final check against the height, this rules out gaps and overlaps.
            EXPECT_EQ(first, next);
            // Only the start of a band must be aligned. The end of the last one follows the
            // height, as with 7 rows and an alignment of 2.
            EXPECT_EQ(first % test.alignment, 0);
            EXPECT_GT(count, 0);
            next = first + count;
        }
        EXPECT_EQ(next, test.height);
    }
}

// Splitting a picture among threads must not change a single byte, so the result of four threads
// is compared with that of one converter run over the whole picture.
TEST(ThreadedConversions, MatchOneThreadsConversion) {
    struct Case {
        AVPixelFormat from, to;
        bool fullRangeDestination;
    };
    for (const Case& test :
         {Case{AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P, false}, Case{AV_PIX_FMT_BGRA, AV_PIX_FMT_YUVJ420P, true},
          Case{AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_UYVY422, false},
          Case{AV_PIX_FMT_BGRA, AV_PIX_FMT_YUVA444P10LE, false}}) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(test.from)) + " to " + av_get_pix_fmt_name(test.to));
        constexpr int32_t kWidth = 64, kHeight = 48;
        const OwnedImage source = patterned(kWidth, kHeight, test.from);
        const OwnedImage whole = OwnedImage::allocate(kWidth, kHeight, test.to);
        const OwnedImage banded = OwnedImage::allocate(kWidth, kHeight, test.to);
        PixelConverter(PixelConverter::Mode::Fast)
            .convert(source.view(), whole.view(), YCbCrMatrix::BT709, false, test.fullRangeDestination);
        ThreadedConverter(4).convert(source.view(), banded.view(), YCbCrMatrix::BT709, false,
                                     test.fullRangeDestination);
        ASSERT_EQ(whole.byteSize(), banded.byteSize());
        const ImageView& a = whole.view();
        const ImageView& b = banded.view();
        for (size_t plane = 0; plane < 4 && a.planes[plane]; ++plane) {
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(test.to);
            // Only planes 1 and 2 are subsampled; an alpha plane 3 keeps the full height. For
            // 4:2:0 the 48 rows become 24 chroma rows, for 4:4:4 they stay 48.
            const int rows =
                plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(kHeight, descriptor->log2_chroma_h) : kHeight;
            const int bytes = std::min(a.strides[plane], b.strides[plane]);
            // The largest difference is gathered over a plane and checked once, so a mismatch
            // gives one message with its size instead of one for every byte.
            int largest = 0;
            for (int row = 0; row < rows; ++row)
                for (int byte = 0; byte < bytes; ++byte)
                    largest = std::max(largest, std::abs(a.planes[plane][row * a.strides[plane] + byte] -
                                                         b.planes[plane][row * b.strides[plane] + byte]));
            EXPECT_EQ(largest, 0) << "plane " << plane;
        }
    }
}

TEST(DisplayAspectFits, KeepTheShownAspectOfSquareAndNonSquarePixels) {
    struct Case {
        std::pair<int32_t, int32_t> requested;
        int32_t width, height;
        std::optional<Rational> pixelAspect;
        std::pair<int32_t, int32_t> expected;
    };
    // The shown width is the stored width times the pixel aspect, and the result is the largest
    // fit in the requested box, in even sizes. For 704x480 in 640x480 the height is 640 * 480 /
    // 704 = 436.4, hence 436; for 720x480 in 320x240 it is 213.3, hence 214. A picture that nearly
    // fills the box gets all of it: 1280x718 is expected as 1280x720, not with two rows missing.
    const Case cases[] = {
        // Square pixels fit as the unit fits them.
        {{640, 480}, 704, 480, std::nullopt, {640, 436}},
        {{640, 480}, 720, 576, Rational{1, 1}, {600, 480}},
        {{640, 480}, 639, 479, std::nullopt, {640, 480}},
        {{1280, 720}, 1280, 718, std::nullopt, {1280, 720}},
        {{1920, 1080}, 1920, 1064, std::nullopt, {1920, 1080}},
        {{320, 240}, 720, 480, std::nullopt, {320, 214}},
        // A PAL picture of 64:45 pixels shows 1024x576 (16:9), of 16:15 pixels 768x576 (4:3).
        {{640, 480}, 720, 576, Rational{64, 45}, {640, 360}},
        {{640, 480}, 720, 576, Rational{16, 15}, {640, 480}},
        {{1280, 720}, 720, 576, Rational{64, 45}, {1280, 720}},
        // Tall pixels narrow the picture.
        {{800, 800}, 400, 400, Rational{1, 2}, {400, 800}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height) + " into " +
                     std::to_string(test.requested.first) + "x" + std::to_string(test.requested.second));
        EXPECT_EQ(fitToDisplayAspect(test.requested, test.width, test.height, test.pixelAspect),
                  test.expected);
    }
}

// '2vuy' where the composition decodes it inside the pass that reads each pixel once (built-in
// pointwise patches) or draws the frame wide (a blur then decodes it in its first pass, at widths
// a multiple of 4), 'BGRA' where it would first decode the frame into a texture of its own (a
// blur of another width, a Shader patch, an ISF shader).
TEST(UnitInputFormats, FollowHowTheCompositionReadsItsFrame) {
    struct Case {
        const char* composition; // below the source tree
        int32_t width;
        bool inline2vuy;
    };
    // The same blur is tried at two widths because its answer depends on them: 1920 is a multiple
    // of 4, while 1918 leaves a remainder of 2.
    for (const Case& test :
         {Case{"Compositions/sepia.tessel", 1920, true}, Case{"Compositions/identity.tessel", 1920, true},
          Case{"Compositions/invert.tessel", 1920, false}, Case{"bench/blur9.tessel", 1920, true},
          Case{"bench/blur9.tessel", 1918, false}, Case{"Compositions/vignette.fs", 1920, false}}) {
        SCOPED_TRACE(std::string(test.composition) + " at width " + std::to_string(test.width));
        const std::string path = std::string(ZELT_SOURCE_DIR) + "/" + test.composition;
        EXPECT_EQ(compositionDecodesYCbCrInline(path, test.width, 1080), test.inline2vuy);
    }
    EXPECT_TRUE(compositionDecodesYCbCrInline("", 64, 48)) << "a unit without a composition passes frames on";
    EXPECT_EQ(parseUnitInputFormat("bgra"), UnitInputFormat::Bgra);
    EXPECT_EQ(parseUnitInputFormat("2vuy"), UnitInputFormat::YCbCr);
    EXPECT_EQ(parseUnitInputFormat("auto"), UnitInputFormat::Automatic);
    // An unknown spelling is an error and doesn't fall back to the automatic choice.
    EXPECT_THROW(parseUnitInputFormat("rgb"), ToolError);
}

} // namespace
