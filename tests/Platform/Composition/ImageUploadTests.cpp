// Uploads of every pixel format through the identity composition: each picture comes back
// unchanged and upright, YCbCr formats as the reference conversion computed here (BT.601 for
// standard definition, BT.709 for high definition or when the attachments say so).

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/Core/String.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/ColorSpace.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Zelt::Platform;
using namespace Zelt::Test;

namespace {

// At 13 pixels, formats that pair pixels fill 7 pairs and v210 fills 3 groups of six, so the fills
// also write values for columns 13 and up. Those columns lie outside the picture and are never
// compared.
constexpr int32_t kWidth = 13; // odd, and not a multiple of six, so partial pairs and v210 groups occur
constexpr int32_t kHeight = 6;

// The red and blue weights of luma. Green's weight is not stored, because the three add up to 1
// and fromYCbCr derives it as 1 - kr - kb.
struct Coefficients {
    double kr;
    double kb;
};
constexpr Coefficients kBT601{0.299, 0.114};
constexpr Coefficients kBT709{0.2126, 0.0722};

// Clamping comes before the scaling because many test triples are legal YCbCr yet fall outside the
// RGB cube. A red of 1.2 becomes 255 and a green of -0.1 becomes 0.
int to8(double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Video-range YCbCr, in 8-bit units, to 8-bit RGB.
Rgba fromYCbCr(double y, double cb, double cr, Coefficients k, int alpha = 255) {
    // Luma 16 to 235 maps to 0 to 1, and chroma 16 to 240 maps to -0.5 to 0.5 around 128. So (16,
    // 128, 128) gives black and (235, 128, 128) gives 255 in each colour channel. The arguments
    // are doubles so that formats with more than 8 bits can pass fractions.
    const double luma = (y - 16.0) / 219.0;
    const double pb = (cb - 128.0) / 224.0;
    const double pr = (cr - 128.0) / 224.0;
    const double r = luma + 2.0 * (1.0 - k.kr) * pr;
    const double b = luma + 2.0 * (1.0 - k.kb) * pb;
    // Green follows from luma = kr * r + kg * g + kb * b, solved for g. It needs r and b before
    // clamping, which is why to8 is applied only in the return statement.
    const double g = (luma - k.kr * r - k.kb * b) / (1.0 - k.kr - k.kb);
    return {to8(r), to8(g), to8(b), alpha};
}

// Test values that differ from pixel to pixel and from row to row, in the legal ranges.
int lumaAt(int x, int y) {
    // The modulus keeps luma within 16 to 235. The steps 17 and 23 differ, so a picture that is
    // shifted, transposed or upside down does not match its expected values.
    return 16 + (x * 17 + y * 23) % 220;
}
int cbAt(int pair, int y) {
    // The modulus keeps chroma within 16 to 240. The first argument is a pair index for formats
    // that share chroma between two pixels, and a plain column for those that do not.
    return 16 + (pair * 37 + y * 11) % 225;
}
int crAt(int pair, int y) {
    return 16 + (pair * 53 + y * 29) % 225;
}
int channelAt(int x, int y, int salt) {
    // RGB and alpha use the full 0 to 255 range. The salt selects the channel (0 red, 1 green, 2
    // blue, 3 alpha), so that swapped channels show up as wrong values.
    return (x * 19 + y * 41 + salt * 67) & 255;
}

uint8_t* rowOf(PixelBuffer& image, int y) {
    // Rows are found through the buffer's own bytesPerRow, not the width, so the same fill works
    // for every row length the tests try.
    return static_cast<uint8_t*>(image.baseAddress()) + static_cast<size_t>(y) * image.bytesPerRow();
}
void put16(uint8_t* p, uint32_t value, bool bigEndian) {
    // Writes byte by byte, so the result does not depend on the host's byte order or on the
    // alignment of p. 0x1234 is stored as 12 34 when big-endian and as 34 12 otherwise.
    p[bigEndian ? 0 : 1] = static_cast<uint8_t>(value >> 8);
    p[bigEndian ? 1 : 0] = static_cast<uint8_t>(value);
}
void put32le(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One pixel format under test. The functions fill and expected must derive from the same test
// values: fill writes them in the format's memory layout, and expected computes the RGBA that
// should be read back at (x, y), within tolerance per channel.
struct FormatCase {
    const char* name;
    uint32_t pixelFormat;
    int tolerance;
    std::function<void(PixelBuffer&)> fill;
    std::function<Rgba(int x, int y)> expected;
};

// 16-bit RGB: five (or six) bit fields from the test values.
int field(int x, int y, int salt, int bits) {
    // Keeps the top bits of the 8-bit value, so what is lost in storage is lost in the expected
    // value too.
    return channelAt(x, y, salt) >> (8 - bits);
}
int expand(int value, int bits) {
    // Scales a field so that its largest value becomes 255. Pixel (1, 0) has red 19, which is
    // stored in 5 bits as 19 >> 3 = 2 and expected back as 2 * 255 / 31, rounded to 16.
    return static_cast<int>(std::lround(value * 255.0 / ((1 << bits) - 1)));
}

FormatCase packed16(const char* name, uint32_t format, bool bigEndian, int greenBits, bool hasAlpha) {
    // Builds the 16-bit value independently of byte order, which put16 applies later. The lambda
    // captures by value, as does the fill that copies it, because both are used after packed16 has
    // returned.
    auto word = [=](int x, int y) {
        const uint32_t r = static_cast<uint32_t>(field(x, y, 0, 5));
        const uint32_t g = static_cast<uint32_t>(field(x, y, 1, greenBits));
        const uint32_t b = static_cast<uint32_t>(field(x, y, 2, 5));
        // The alpha layout is tested first because it also has 5 green bits and would otherwise
        // fall through to the 555 layout. Its single alpha bit forms a checkerboard: 0 at (0, 0),
        // 1 at (1, 0).
        if (hasAlpha) return (r << 11) | (g << 6) | (b << 1) | static_cast<uint32_t>((x + y) & 1);
        if (greenBits == 6) return (r << 11) | (g << 5) | b;
        return 0x8000u | (r << 10) | (g << 5) | b; // the unused top bit is set: it must be ignored
    };
    return {name, format, 1,
            [=](PixelBuffer& image) {
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        put16(rowOf(image, y) + x * 2, word(x, y), bigEndian);
            },
            [=](int x, int y) {
                // Colour is expected in full even where the alpha bit is 0, so a path that
                // multiplied colour by alpha would fail here.
                return Rgba{expand(field(x, y, 0, 5), 5), expand(field(x, y, 1, greenBits), greenBits),
                            expand(field(x, y, 2, 5), 5), hasAlpha ? ((x + y) & 1) * 255 : 255};
            }};
}

std::vector<FormatCase> formatCases() {
    std::vector<FormatCase> cases;
    auto rgbExpected = [](bool alpha) {
        // The colour channels are not scaled by alpha: a pixel with low alpha must keep its stored
        // colour.
        return [=](int x, int y) {
            return Rgba{channelAt(x, y, 0), channelAt(x, y, 1), channelAt(x, y, 2),
                        alpha ? channelAt(x, y, 3) : 255};
        };
    };
    // Bytes per pixel in the order given by `order` (0 = R, 1 = G, 2 = B, 3 = A).
    auto rgbFill = [](std::vector<int> order) {
        // The length of the order is also the pixel size, 3 or 4 bytes. The returned function
        // holds its own copy of the vector, since the parameter is gone by the time it runs.
        return [=](PixelBuffer& image) {
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    for (size_t i = 0; i < order.size(); ++i)
                        rowOf(image, y)[x * order.size() + i] =
                            static_cast<uint8_t>(channelAt(x, y, order[i]));
        };
    };
    // The first byte in memory is blue, hence {2, 1, 0, 3}. Whole bytes need no conversion, so the
    // tolerance is 0.
    cases.push_back({"BGRA", kPixelFormat_BGRA32, 0, rgbFill({2, 1, 0, 3}), rgbExpected(true)});
    cases.push_back({"32 (ARGB)", kPixelFormat_ARGB32, 0, rgbFill({3, 0, 1, 2}), rgbExpected(true)});
    cases.push_back({"24 (RGB)", kPixelFormat_RGB24, 0, rgbFill({0, 1, 2}), rgbExpected(false)});
    cases.push_back(packed16("16 (RGB 555 big-endian)", kPixelFormat_RGB555BE, true, 5, false));
    cases.push_back(packed16("B565", kPixelFormat_RGB565BE, true, 6, false));
    cases.push_back(packed16("L555", kPixelFormat_RGB555LE, false, 5, false));
    cases.push_back(packed16("L565", kPixelFormat_RGB565LE, false, 6, false));
    cases.push_back(packed16("5551", kPixelFormat_RGBA5551BE, true, 5, true));
    cases.push_back({"40 (inverted grey)", kPixelFormat_Gray8Inverted, 0,
                     [](PixelBuffer& image) {
                         for (int y = 0; y < kHeight; ++y)
                             for (int x = 0; x < kWidth; ++x)
                                 rowOf(image, y)[x] = static_cast<uint8_t>(channelAt(x, y, 0));
                     },
                     [](int x, int y) {
                         // The stored byte counts down from white: 0 must come back as 255 and 255
                         // as 0, equal in the three colour channels and opaque.
                         const int g = 255 - channelAt(x, y, 0);
                         return Rgba{g, g, g, 255};
                     }});

    auto pairExpected = [](int x, int y) {
        // Both pixels of a pair take the same chroma, without interpolation towards the next pair:
        // columns 2 and 3 both use pair 1. BT.601 applies because the picture is small and carries
        // no attachment.
        return fromYCbCr(lumaAt(x, y), cbAt(x / 2, y), crAt(x / 2, y), kBT601);
    };
    // The arguments are byte offsets within the 4 bytes of a pair. For 2vuy, (1, 0, 3, 2) gives Cb
    // Y0 Cr Y1; for yuvs, (0, 1, 2, 3) gives Y0 Cb Y1 Cr.
    auto pairFill = [](int y0, int cb, int y1, int cr) {
        return [=](PixelBuffer& image) {
            for (int y = 0; y < kHeight; ++y) {
                for (int pair = 0; pair < (kWidth + 1) / 2; ++pair) {
                    uint8_t* p = rowOf(image, y) + pair * 4;
                    p[y0] = static_cast<uint8_t>(lumaAt(pair * 2, y));
                    // For the last pair this is the luma of column 13, which the picture does not
                    // have. The pair is still stored whole, so a row takes 28 bytes.
                    p[y1] = static_cast<uint8_t>(lumaAt(pair * 2 + 1, y));
                    p[cb] = static_cast<uint8_t>(cbAt(pair, y));
                    p[cr] = static_cast<uint8_t>(crAt(pair, y));
                }
            }
        };
    };
    cases.push_back({"2vuy", kPixelFormat_2vuy, 1, pairFill(1, 0, 3, 2), pairExpected});
    cases.push_back({"yuvs", kPixelFormat_yuvs, 1, pairFill(0, 1, 2, 3), pairExpected});
    cases.push_back(
        {"v216", kPixelFormat_v216, 1,
         [](PixelBuffer& image) {
             for (int y = 0; y < kHeight; ++y) {
                 for (int pair = 0; pair < (kWidth + 1) / 2; ++pair) {
                     uint8_t* p = rowOf(image, y) + pair * 8;
                     // Low bytes carry half a step, so that the 16 bits are read in full.
                     put16(p + 0, static_cast<uint32_t>(cbAt(pair, y) * 256 + 128), false);
                     put16(p + 2, static_cast<uint32_t>(lumaAt(pair * 2, y) * 256 + 128), false);
                     put16(p + 4, static_cast<uint32_t>(crAt(pair, y) * 256 + 128), false);
                     put16(p + 6, static_cast<uint32_t>(lumaAt(pair * 2 + 1, y) * 256 + 128), false);
                 }
             }
         },
         [](int x, int y) {
             // The stored value * 256 + 128 equals value + 0.5 in 8-bit units, so the half is
             // added here as well.
             return fromYCbCr(lumaAt(x, y) + 0.5, cbAt(x / 2, y) + 0.5, crAt(x / 2, y) + 0.5, kBT601);
         }});
    cases.push_back({"v308", kPixelFormat_v308, 1,
                     [](PixelBuffer& image) {
                         for (int y = 0; y < kHeight; ++y) {
                             for (int x = 0; x < kWidth; ++x) {
                                 uint8_t* p = rowOf(image, y) + x * 3;
                                 // Each pixel has its own chroma here, so the column itself is
                                 // passed to crAt and cbAt, not the pair.
                                 p[0] = static_cast<uint8_t>(crAt(x, y));
                                 p[1] = static_cast<uint8_t>(lumaAt(x, y));
                                 p[2] = static_cast<uint8_t>(cbAt(x, y));
                             }
                         }
                     },
                     [](int x, int y) { return fromYCbCr(lumaAt(x, y), cbAt(x, y), crAt(x, y), kBT601); }});
    cases.push_back({"v408", kPixelFormat_v408, 1,
                     [](PixelBuffer& image) {
                         for (int y = 0; y < kHeight; ++y) {
                             for (int x = 0; x < kWidth; ++x) {
                                 uint8_t* p = rowOf(image, y) + x * 4;
                                 p[0] = static_cast<uint8_t>(cbAt(x, y));
                                 p[1] = static_cast<uint8_t>(lumaAt(x, y));
                                 p[2] = static_cast<uint8_t>(crAt(x, y));
                                 // Alpha uses the full 0 to 255 range, unlike the video-range
                                 // components beside it, and is expected back as stored.
                                 p[3] = static_cast<uint8_t>(channelAt(x, y, 3));
                             }
                         }
                     },
                     [](int x, int y) {
                         return fromYCbCr(lumaAt(x, y), cbAt(x, y), crAt(x, y), kBT601, channelAt(x, y, 3));
                     }});
    // 10-bit values: the 8-bit test value times four plus a remainder, read as value / 4.
    auto ten = [](int value8, int salt) { return value8 * 4 + (salt & 3); };
    cases.push_back({"v410", kPixelFormat_v410, 1,
                     [=](PixelBuffer& image) {
                         // The components sit at bits 2, 12 and 22 of a little-endian word, and
                         // the lowest two bits stay zero.
                         for (int y = 0; y < kHeight; ++y)
                             for (int x = 0; x < kWidth; ++x)
                                 put32le(rowOf(image, y) + x * 4,
                                         (static_cast<uint32_t>(ten(cbAt(x, y), x)) << 2) |
                                             (static_cast<uint32_t>(ten(lumaAt(x, y), y)) << 12) |
                                             (static_cast<uint32_t>(ten(crAt(x, y), x + y)) << 22));
                     },
                     [=](int x, int y) {
                         return fromYCbCr(ten(lumaAt(x, y), y) / 4.0, ten(cbAt(x, y), x) / 4.0,
                                          ten(crAt(x, y), x + y) / 4.0, kBT601);
                     }});
    cases.push_back(
        {"v210", kPixelFormat_v210, 1,
         [=](PixelBuffer& image) {
             for (int y = 0; y < kHeight; ++y) {
                 // A group packs 6 pixels, with 6 luma and 3 chroma pairs, into 16 bytes. Rounding
                 // up gives 3 groups, or 48 bytes a row, and the last group holds just column 12
                 // of the picture.
                 for (int group = 0; group < (kWidth + 5) / 6; ++group) {
                     auto Y = [&](int i) { return static_cast<uint32_t>(ten(lumaAt(group * 6 + i, y), i)); };
                     auto Cb = [&](int c) { return static_cast<uint32_t>(ten(cbAt(group * 3 + c, y), c)); };
                     auto Cr = [&](int c) {
                         return static_cast<uint32_t>(ten(crAt(group * 3 + c, y), c + 1));
                     };
                     uint8_t* p = rowOf(image, y) + group * 16;
                     // Each word holds three 10-bit components from bit 0 upwards, with the top
                     // two bits zero. Read in sequence, the group is Cb0 Y0 Cr0, Y1 Cb1 Y2, Cr1 Y3
                     // Cb2, Y4 Cr2 Y5.
                     put32le(p + 0, Cb(0) | (Y(0) << 10) | (Cr(0) << 20));
                     put32le(p + 4, Y(1) | (Cb(1) << 10) | (Y(2) << 20));
                     put32le(p + 8, Cr(1) | (Y(3) << 10) | (Cb(2) << 20));
                     put32le(p + 12, Y(4) | (Cr(2) << 10) | (Y(5) << 20));
                 }
             }
         },
         [=](int x, int y) {
             // Recovers the salts the fill used from the position inside the group. Column 8 is
             // luma 2 of group 1 and belongs to pair 4, which is chroma 1 of that group.
             const int i = x % 6;
             const int pair = x / 2;
             return fromYCbCr(ten(lumaAt(x, y), i) / 4.0, ten(cbAt(pair, y), pair % 3) / 4.0,
                              ten(crAt(pair, y), pair % 3 + 1) / 4.0, kBT601);
         }});
    return cases;
}

// Gives each test a fresh renderer for the identity composition.
class ImageUpload : public BalancedTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(testContext()) << "no GL context";
        std::string error;
        mRenderer = CompositionRenderer::create(testContext(), testPixelFormat(),
                                                (examplesFolder() / "identity.tessel").string(), &error);
        ASSERT_TRUE(mRenderer) << error;
    }
    void TearDown() override {
        // The renderer is released before the base class's teardown runs, so the fixture no longer
        // holds it at that point.
        mRenderer = nullptr;
        BalancedTest::TearDown();
    }

    // Renders the image through the identity composition into a drawable of its size.
    std::vector<uint8_t> roundTrip(PixelBuffer* image) {
        // The drawable is created before rendering and stays alive until its pixels are read. The
        // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        Drawable drawable(static_cast<uint32_t>(image->width()), static_cast<uint32_t>(image->height()));
        EXPECT_TRUE(drawable.attached());
        EXPECT_TRUE(mRenderer->setValueForInputKey(image, "inputImage"));
        EXPECT_TRUE(mRenderer->renderAtTime(0.0, nullptr)) << mRenderer->lastError();
        auto pixels = drawable.readBGRA();
        // Clears the input so that the next picture does not start from this one.
        EXPECT_TRUE(mRenderer->setValueForInputKey(nullptr, "inputImage"));
        return pixels;
    }

    Ref<CompositionRenderer> mRenderer;
};

// Compares every pixel, alpha included, against the expected function. Pixels are looked up by
// column and row, so a flipped picture fails as well as one with wrong colours.
void expectPicture(const std::vector<uint8_t>& pixels, int width, int height, int tolerance,
                   const std::function<Rgba(int, int)>& expected) {
    int mismatches = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba got = pixelAt(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(x),
                                     static_cast<uint32_t>(y));
            const Rgba want = expected(x, y);
            const bool close = std::abs(got.r - want.r) <= tolerance &&
                               std::abs(got.g - want.g) <= tolerance &&
                               std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
            // The count goes up for each wrong pixel, but only the first five are printed. The
            // check after the loops then reports the total.
            if (!close && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << got.r << " " << got.g << " "
                              << got.b << " " << got.a << ", want " << want.r << " " << want.g << " "
                              << want.b << " " << want.a;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(ImageUpload, EveryPixelFormatComesBackUnchangedAndUpright) {
    for (const auto& c : formatCases()) {
        const size_t minimum = pixelFormatMinimumBytesPerRow(c.pixelFormat, kWidth);
        // The platform's own row length, one padded to a multiple of 16 beyond it, and an odd one
        // that no GL row length and alignment can express.
        for (size_t bytesPerRow : {size_t(0), (minimum + 16 + 15) / 16 * 16, minimum + 7}) {
            SCOPED_TRACE(std::string(c.name) + ", bytes per row " + std::to_string(bytesPerRow));
            auto image = makeImage(kWidth, kHeight, c.pixelFormat, bytesPerRow);
            ASSERT_TRUE(image);
            c.fill(*image);
            expectPicture(roundTrip(image.get()), kWidth, kHeight, c.tolerance, c.expected);
        }
    }
}

TEST_F(ImageUpload, TheYCbCrMatrixComesFromAttachmentsOrTheSize) {
    auto fill2vuy = [](PixelBuffer& image) {
        for (int y = 0; y < image.height(); ++y) {
            for (int pair = 0; pair < (image.width() + 1) / 2; ++pair) {
                uint8_t* p = rowOf(image, y) + pair * 4;
                // The indices wrap, so the pattern repeats across wide images: luma every 13
                // columns, chroma every 7 pairs. The function expectedWith must wrap the same way.
                p[0] = static_cast<uint8_t>(cbAt(pair % 7, y));
                p[1] = static_cast<uint8_t>(lumaAt(pair * 2 % 13, y));
                p[2] = static_cast<uint8_t>(crAt(pair % 7, y));
                p[3] = static_cast<uint8_t>(lumaAt((pair * 2 + 1) % 13, y));
            }
        }
    };
    auto expectedWith = [](Coefficients k) {
        return [=](int x, int y) {
            const int pair = x / 2;
            // Column 15 belongs to pair 7, so it takes luma from lumaAt(2, y) and chroma from
            // cbAt(0, y).
            return fromYCbCr(lumaAt(x % 2 == 0 ? pair * 2 % 13 : (pair * 2 + 1) % 13, y), cbAt(pair % 7, y),
                             crAt(pair % 7, y), k);
        };
    };
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        std::function<void(PixelBuffer&)> attach;
        Coefficients expected;
    };
    // The large sizes exceed one limit at a time, so width and height are each shown to select
    // BT.709 alone. The last two cases carry a matrix that contradicts their size, which shows
    // that the attachment wins. The loop further down picks entries 0 and 4 by index, so keep
    // their positions.
    const Case cases[] = {
        {"standard definition, no attachment", 720, 4, [](PixelBuffer&) {}, kBT601},
        {"wider than 1024, no attachment", 1026, 2, [](PixelBuffer&) {}, kBT709},
        {"taller than 576, no attachment", 16, 578, [](PixelBuffer&) {}, kBT709},
        {"high definition marked BT.601", 1026, 2,
         [](PixelBuffer& image) {
             image.setAttachment(kFormatExtensionKey_YCbCrMatrix,
                                 String::create(kYCbCrMatrix_ITU_R_601_4).get(),
                                 AttachmentMode::ShouldPropagate);
         },
         kBT601},
        {"standard definition with a BT.709 colour space", 16, 4,
         [](PixelBuffer& image) {
             auto space = ColorSpace::create(kColorPrimaries_ITU_R_709_2, kTransferFunction_ITU_R_709_2,
                                             kYCbCrMatrix_ITU_R_709_2);
             image.setAttachment(kImageBufferAttachmentKey_ColorSpace, space.get(),
                                 AttachmentMode::ShouldPropagate);
         },
         kBT709},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = makeImage(c.width, c.height, kPixelFormat_2vuy);
        fill2vuy(*image);
        c.attach(*image);
        expectPicture(roundTrip(image.get()), c.width, c.height, 1, expectedWith(c.expected));
    }

    // Frames of one size and format whose matrix changes from one to the next, the input never
    // cleared in between: each frame is converted with its own matrix, whether the image is
    // decoded where it is drawn (the identity) or into a texture first (for a Transform, which
    // at its defaults samples texel centres and so gives the texture's bytes).
    TempFolder folder;
    std::string error;
    auto transformed =
        CompositionRenderer::create(testContext(), testPixelFormat(), folder.write("t.tessel", R"({
        "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "t", "class": "Transform", "inputs": {"inputImage": "@inputImage"}}],
        "outputs": [{"key": "outputImage", "source": "t.outputImage"}]})"),
                                    &error);
    ASSERT_TRUE(transformed) << error;
    Drawable drawable(16, 4);
    ASSERT_TRUE(drawable.attached());
    for (CompositionRenderer* renderer : {mRenderer.get(), transformed.get()}) {
        // Entry 4 is BT.709 and entry 0 is BT.601, so the matrix differs at every step. A renderer
        // that kept the matrix of the previous frame would fail from the second frame on.
        for (const size_t index : {size_t(4), size_t(0), size_t(4), size_t(0)}) {
            const Case& c =
                index == 0 ? Case{"no attachment", 16, 4, [](PixelBuffer&) {}, kBT601} : cases[index];
            SCOPED_TRACE(std::string(renderer == mRenderer.get() ? "identity" : "transform") +
                         ", in turn: " + c.name);
            auto image = makeImage(16, 4, kPixelFormat_2vuy);
            fill2vuy(*image);
            c.attach(*image);
            ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
            ASSERT_TRUE(renderer->renderAtTime(0.0, nullptr)) << renderer->lastError();
            expectPicture(drawable.readBGRA(), 16, 4, 1, expectedWith(c.expected));
        }
        // The input is cleared only after the four frames, since clearing it between them would
        // hide state carried from one frame to the next.
        EXPECT_TRUE(renderer->setValueForInputKey(nullptr, "inputImage"));
    }
}

TEST_F(ImageUpload, RefusesPixelFormatsOutsideTheSixteen) {
    PixelBuffer* raw = nullptr;
    // Four rows of 64 bytes. The vector is declared before the image, so it is destroyed after it.
    std::vector<uint8_t> bytes(64 * 4);
    ASSERT_EQ(
        PixelBuffer::createWithBytes(nullptr, 4, 4, fourcc("abcd"), bytes.data(), 64, nullptr, nullptr, &raw),
        0);
    auto image = adopt(raw);
    EXPECT_FALSE(mRenderer->setValueForInputKey(image.get(), "inputImage"));
    // A refused value must leave the input empty, not just make the call return false.
    EXPECT_EQ(mRenderer->valueForInputKey("inputImage"), nullptr);
}

} // namespace

namespace {

struct OpacityCase {
    uint32_t pixelFormat;
    int alphaByte;     // of each 4-byte pixel; -1 for formats whose pixels have no alpha
    bool opaqueAlways; // the format says so whatever its bytes
};
const OpacityCase kOpacityCases[] = {
    {kPixelFormat_BGRA32, 3, false},        {kPixelFormat_ARGB32, 0, false},
    {kPixelFormat_v408, 3, false},          {kPixelFormat_RGB24, -1, true},
    {kPixelFormat_2vuy, -1, true},          {kPixelFormat_v210, -1, true},
    {kPixelFormat_v410, -1, true},          {kPixelFormat_RGB565LE, -1, true},
    {kPixelFormat_Gray8Inverted, -1, true},
};

} // namespace

// An image counts as opaque when every pixel's alpha is 255, wherever the one that is not lies
// (the last pixel of an odd row, a pixel in the row's padding does not count); formats without
// alpha always do, and a 1-bit alpha never does.
TEST(ImageOpacity, EveryPixelOfEveryRowDecides) {
    constexpr int32_t width = 7, height = 3;
    constexpr size_t rowBytes = 48; // padding after the 28 bytes of a row
    for (const OpacityCase& c : kOpacityCases) {
        SCOPED_TRACE(fourccToString(c.pixelFormat));
        // Formats with alpha get the fixed 48-byte row so that the byte offsets below hold. The
        // others are filled as a whole and can use the default row length.
        auto image = makeImage(width, height, c.pixelFormat, c.alphaByte >= 0 ? rowBytes : 0);
        auto* bytes = static_cast<uint8_t*>(image->baseAddress());
        std::fill(bytes, bytes + image->dataSize(), uint8_t(0xff));
        EXPECT_TRUE(ImageUploader::imageIsOpaque(*image));
        if (c.alphaByte < 0) {
            // A second fill with a different byte shows that the answer for these formats does not
            // depend on the contents.
            std::fill(bytes, bytes + image->dataSize(), uint8_t(0x12));
            EXPECT_EQ(ImageUploader::imageIsOpaque(*image), c.opaqueAlways);
            continue;
        }
        // Padding with any bytes changes nothing.
        for (int32_t y = 0; y < height; ++y)
            std::fill(bytes + y * rowBytes + width * 4, bytes + (y + 1) * rowBytes, uint8_t(0));
        EXPECT_TRUE(ImageUploader::imageIsOpaque(*image));
        // Probes the first pixel, the end of the first row, one in the middle and the very last.
        // For the last in BGRA, the alpha lies at 2 * 48 + 6 * 4 + 3 = byte 123.
        for (const auto& [x, y] : {std::pair{0, 0}, {width - 1, 0}, {3, 1}, {width - 1, height - 1}}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            uint8_t& alpha = bytes[y * rowBytes + x * 4 + c.alphaByte];
            // 254 is the nearest value to opaque, so a check that allowed any margin would fail.
            alpha = 254;
            EXPECT_FALSE(ImageUploader::imageIsOpaque(*image));
            // Other bytes of the pixel do not count.
            alpha = 255;
            // The modulus stays inside the same pixel: after alpha at byte 3 comes byte 0, after
            // byte 0 comes byte 1. Alpha is back at 255 by now, so each probe starts with every
            // alpha opaque.
            bytes[y * rowBytes + x * 4 + (c.alphaByte + 1) % 4] = 0;
            EXPECT_TRUE(ImageUploader::imageIsOpaque(*image));
        }
    }
    auto rgba5551 = makeImage(width, height, kPixelFormat_RGBA5551BE);
    // Every alpha bit is set here, yet the answer must still be false, because this format is not
    // scanned for opacity.
    std::fill_n(static_cast<uint8_t*>(rgba5551->baseAddress()), rgba5551->dataSize(), uint8_t(0xff));
    EXPECT_FALSE(ImageUploader::imageIsOpaque(*rgba5551));
}
