// The converters' YCbCr of flat RGB pictures against the values computed in double precision from
// each matrix's luma weights: a wrong matrix, range or channel order moves a sample by several
// levels (BT.601 instead of BT.709 puts saturated green 28 levels too low in luma), where the
// scaler's own rounding stays within one.

#include "Tools/tessel/Media/Convert/ThreadedConverter.h"
#include "Tools/tessel/Media/PixelConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace Zelt::Tessel;
using Zelt::Platform::YCbCrMatrix;

namespace {

// Only the red and blue weights are stored. Green's is what remains of 1, so for BT.709 it is 1 -
// 0.2126 - 0.0722 = 0.7152.
struct Weights {
    YCbCrMatrix matrix;
    const char* name;
    double kr, kb;
};

struct Rgb {
    int r, g, b;
};

// The values stay unrounded, so the comparison measures a converter's whole error, its rounding
// included.
struct Expected {
    double y, cb, cr;
};

// Saturated green in BT.709 video range has y = 0.7152, so Y is 16 + 219 * 0.7152 = 172.6, Cb is
// 128 - 224 * 0.3854 = 41.7 and Cr is 128 - 224 * 0.4542 = 26.3.
Expected exactYCbCr(const Weights& weights, Rgb colour, bool fullRange) {
    const double r = colour.r / 255.0, g = colour.g / 255.0, b = colour.b / 255.0;
    const double y = weights.kr * r + (1.0 - weights.kr - weights.kb) * g + weights.kb * b;
    // The divisor scales the difference to -0.5 to 0.5: for pure blue, b - y is 1 - kb, which
    // gives exactly 0.5.
    const double cb = (b - y) / (2.0 * (1.0 - weights.kb));
    const double cr = (r - y) / (2.0 * (1.0 - weights.kr));
    if (fullRange) return {255.0 * y, 128.0 + 255.0 * cb, 128.0 + 255.0 * cr};
    // Video range puts luma in 16 to 235 and chroma in 16 to 240, centred on 128.
    return {16.0 + 219.0 * y, 128.0 + 224.0 * cb, 128.0 + 224.0 * cr};
}

// With one colour everywhere, averaging pixels for subsampled chroma changes nothing, so a
// deviation comes from the colour arithmetic and not from the chroma filter.
OwnedImage flatBgra(int32_t width, int32_t height, Rgb colour) {
    OwnedImage image = OwnedImage::allocate(width, height, AV_PIX_FMT_BGRA);
    const ImageView& view = image.view();
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column) {
            uint8_t* pixel = view.planes[0] + row * view.strides[0] + 4 * column;
            pixel[0] = static_cast<uint8_t>(colour.b);
            pixel[1] = static_cast<uint8_t>(colour.g);
            pixel[2] = static_cast<uint8_t>(colour.r);
            pixel[3] = 255;
        }
    return image;
}

// The largest distance of a plane's samples from `expected`.
double largestError(const ImageView& view, size_t plane, int32_t width, int32_t height, double expected) {
    // Reads one byte per sample, so it suits 8-bit planar pictures only. The caller passes the
    // plane's own size, which for chroma is smaller than the picture's.
    double largest = 0.0;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column)
            largest = std::max(largest,
                               std::abs(view.planes[plane][row * view.strides[plane] + column] - expected));
    return largest;
}

using Convert = std::function<void(const ImageView&, const ImageView&, YCbCrMatrix, bool)>;

struct Converter {
    const char* name;
    Convert convert;
};

} // namespace

TEST(ConverterMatrices, GiveEachMatrixsYCbCrOfFlatColours) {
    const Weights matrices[] = {{YCbCrMatrix::BT601, "BT.601", 0.299, 0.114},
                                {YCbCrMatrix::BT709, "BT.709", 0.2126, 0.0722},
                                {YCbCrMatrix::BT2020, "BT.2020", 0.2627, 0.0593},
                                {YCbCrMatrix::SMPTE240M, "SMPTE 240M", 0.212, 0.087}};
    // The clipped yellow of a sepia picture, saturated green, a mid blue and near-black.
    const Rgb colours[] = {{255, 240, 187}, {0, 255, 0}, {90, 140, 200}, {12, 8, 20}};
    // Each entry adapts a converter to one signature and builds a new one for every call, so no
    // state carries over from one matrix or range to the next.
    const Converter converters[] = {
        {"fast",
         [](const ImageView& from, const ImageView& to, YCbCrMatrix matrix, bool full) {
             PixelConverter(PixelConverter::Mode::Fast).convert(from, to, matrix, false, full);
         }},
        {"exact",
         [](const ImageView& from, const ImageView& to, YCbCrMatrix matrix, bool full) {
             PixelConverter(PixelConverter::Mode::Exact).convert(from, to, matrix, false, full);
         }},
        {"threaded", [](const ImageView& from, const ImageView& to, YCbCrMatrix matrix, bool full) {
             // The 32 rows don't divide evenly among three threads, so bands of unequal height are
             // covered too.
             ThreadedConverter(3).convert(from, to, matrix, false, full);
         }}};
    constexpr int32_t kWidth = 48, kHeight = 32;
    for (const Converter& converter : converters)
        for (const Weights& weights : matrices)
            for (const bool fullRange : {false, true})
                for (const Rgb& colour : colours) {
                    SCOPED_TRACE(std::string(converter.name) + " " + weights.name +
                                 (fullRange ? " full" : " video") + " range, RGB " +
                                 std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
                                 std::to_string(colour.b));
                    const OwnedImage source = flatBgra(kWidth, kHeight, colour);
                    // The output has the same pixel format for both ranges, so the range can reach
                    // the converter only through its argument.
                    const OwnedImage out = OwnedImage::allocate(kWidth, kHeight, AV_PIX_FMT_YUV420P);
                    converter.convert(source.view(), out.view(), weights.matrix, fullRange);
                    const Expected expected = exactYCbCr(weights, colour, fullRange);
                    // The expected value has a fraction, so even perfect rounding can be off by up
                    // to 0.5: 172.6 is stored as 173. The limit of 1 leaves little beyond that.
                    EXPECT_LE(largestError(out.view(), 0, kWidth, kHeight, expected.y), 1.0)
                        << "Y " << expected.y;
                    // Chroma planes of 4:2:0 have half the size each way, here 24x16; both
                    // dimensions are even, so halving them loses nothing.
                    EXPECT_LE(largestError(out.view(), 1, kWidth / 2, kHeight / 2, expected.cb), 1.0)
                        << "Cb " << expected.cb;
                    EXPECT_LE(largestError(out.view(), 2, kWidth / 2, kHeight / 2, expected.cr), 1.0)
                        << "Cr " << expected.cr;
                }
}
