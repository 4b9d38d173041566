/*
 * Drives the offline renderer from creation to finished bitmap: a composition path and a size give
 * a renderer, and each call with a time, an input image and optional settings gives an image or
 * nothing. Test images have known pixels, so orientation, stride and lifetime can be checked byte
 * by byte. Small compositions written to a temporary folder bring about cases the stock ones do
 * not, such as a missing image input or a broken file. A renderer survives a failed load or frame
 * and can be given another path, which several tests use on purpose.
 */
#include "Unit/Units/TesselPatch/OfflineRenderer.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Support/ClockProbe.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Zelt::Platform;
using Zelt::Unit::OfflineRenderer;

namespace {

// Owns a directory of its own and deletes it with everything inside on destruction, so it must
// outlive the use of any path that write returned.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zelt-offline-XXXXXX";
        mPath = mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(mPath); }
    std::string write(const std::string& name, const std::string& text) const {
        // The stream is a temporary that is destroyed at the end of this statement, so the text is
        // flushed and the file closed before the path is handed out.
        std::ofstream(mPath / name) << text;
        return (mPath / name).string();
    }

private:
    std::filesystem::path mPath;
};

const std::string kIdentity = std::string(ZELT_SOURCE_DIR) + "/Compositions/identity.tessel";

// An image filter that ignores its input and draws black at the bottom, white at the top.
const char* kGradient = R"({
  "version": 1,
  "inputs": [{"key": "inputImage", "type": "image"}],
  "patches": [{"id": "ramp", "class": "LinearGradient",
               "inputs": {"start": [0.5, 0.0], "end": [0.5, 1.0],
                          "startColor": [0, 0, 0, 1], "endColor": [1, 1, 1, 1]}}],
  "outputs": [{"key": "outputImage", "source": "ramp.outputImage"}]
})";

// A generator: it has no image input and so refuses the frame.
const char* kGenerator = R"({
  "version": 1,
  "patches": [{"id": "fill", "class": "Solid", "inputs": {"color": [1, 0, 0, 1]}}],
  "outputs": [{"key": "outputImage", "source": "fill.outputImage"}]
})";

// Blue follows x, green follows y and red follows their sum, so a mirrored, inverted or shifted
// picture does not match. At x = 3, y = 2 the bytes are 21, 22, 5 and 255. Alpha is fully opaque
// throughout.
Ref<PixelBuffer> patternImage(int32_t width, int32_t height) {
    PixelBuffer* raw = nullptr;
    EXPECT_EQ(PixelBuffer::create(nullptr, width, height, kPixelFormat_BGRA32, 0, &raw), 0);
    auto image = adopt(raw);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = static_cast<uint8_t*>(image->baseAddress()) + y * image->bytesPerRow();
        for (int32_t x = 0; x < width; ++x) {
            row[4 * x + 0] = static_cast<uint8_t>(x * 7);
            row[4 * x + 1] = static_cast<uint8_t>(y * 11);
            row[4 * x + 2] = static_cast<uint8_t>(x + y);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

// Rows are compared over their pixels alone, because the two images may have different strides and
// padding. The sizes are checked first so that the loop stays inside both images.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int32_t y = 0; y < a.height(); ++y)
        if (std::memcmp(static_cast<const uint8_t*>(a.baseAddress()) + y * a.bytesPerRow(),
                        static_cast<const uint8_t*>(b.baseAddress()) + y * b.bytesPerRow(),
                        4 * size_t(a.width())) != 0)
            return false;
    return true;
}

// Points at the four bytes of one pixel in blue, green, red, alpha order. Coordinates are not
// checked, and row 0 is the first row in memory.
const uint8_t* pixel(const PixelBuffer& image, int32_t x, int32_t y) {
    return static_cast<const uint8_t*>(image.baseAddress()) + y * image.bytesPerRow() + 4 * x;
}

} // namespace

class OfflineRendererTest : public Zelt::Test::BalancedTest {};

TEST_F(OfflineRendererTest, RefusesSizesBelowSeventeenAndEmptyPaths) {
    // Both sides have to be at least 17, as the second call with only the height too small shows.
    // Refusals come back as null, as do an empty path and a file that does not exist.
    EXPECT_EQ(OfflineRenderer::initWithCompositionPath(kIdentity, 16, 16), nullptr);
    EXPECT_EQ(OfflineRenderer::initWithCompositionPath(kIdentity, 17, 16), nullptr);
    EXPECT_EQ(OfflineRenderer::initWithCompositionPath("", 64, 64), nullptr);
    EXPECT_EQ(OfflineRenderer::initWithCompositionPath("/nonexistent/x.tessel", 64, 64), nullptr);
    auto renderer = OfflineRenderer::initWithCompositionPath(kIdentity, 17, 17);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->scratchBufferRowBytes(), 128u);
}

TEST_F(OfflineRendererTest, RowBytesRoundUpToSixtyFour) {
    // Four bytes per pixel, rounded up to a multiple of 64: 17 gives 68 and then 128, 1000 gives
    // 4000 and then 4032, while 640 gives 2560 and stays. For 0x40000000 the product is 2 to the
    // power of 32, which does not fit the 32-bit result, and 0 is expected.
    struct Case {
        uint32_t width, rowBytes;
    } cases[] = {{640, 2560}, {17, 128}, {1000, 4032}, {16, 64}, {0x40000000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(OfflineRenderer::rowBytesForWidth(c.width), c.rowBytes) << c.width;
}

TEST_F(OfflineRendererTest, IdentityReturnsTheInputUprightAndTopRowFirst) {
    auto renderer = OfflineRenderer::initWithCompositionPath(kIdentity, 24, 20);
    ASSERT_NE(renderer, nullptr);
    auto input = patternImage(24, 20);
    auto output = renderer->bitmapImageForTime(0.0, input.get(), nullptr);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->pixelFormat(), kPixelFormat_BGRA32);
    EXPECT_EQ(output->bytesPerRow(), 128u);
    EXPECT_TRUE(samePixels(*input, *output));
}

// In the composition y grows upwards, so the white end at y = 1 belongs in the first row of
// memory. An inverted read-back would put black there.
TEST_F(OfflineRendererTest, GradientComesBackWithItsWhiteRowFirst) {
    TempFolder folder;
    auto renderer = OfflineRenderer::initWithCompositionPath(folder.write("ramp.tessel", kGradient), 32, 32);
    ASSERT_NE(renderer, nullptr);
    auto input = patternImage(32, 32);
    auto output = renderer->bitmapImageForTime(0.0, input.get(), nullptr);
    ASSERT_TRUE(output);
    // Pixel centres lie half a row inside the edges, so a ramp over 32 rows reaches about 251 and
    // 4 and not the full 255 and 0. That explains the limits.
    EXPECT_GE(pixel(*output, 5, 0)[0], 250);
    EXPECT_LE(pixel(*output, 5, 31)[0], 5);
    EXPECT_GT(pixel(*output, 5, 8)[0], pixel(*output, 5, 24)[0]);
}

TEST_F(OfflineRendererTest, ReturnedImagesKeepTheirPixelsAfterLaterRendersAndTheRenderer) {
    auto renderer = OfflineRenderer::initWithCompositionPath(kIdentity, 20, 18);
    ASSERT_NE(renderer, nullptr);
    auto first = patternImage(20, 18);
    auto kept = renderer->bitmapImageForTime(0.0, first.get(), nullptr);
    ASSERT_TRUE(kept);
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(PixelBuffer::create(nullptr, 20, 18, kPixelFormat_BGRA32, 0, &raw), 0);
    auto other = adopt(raw);
    // A flat fill differs from the pattern, so any later render that wrote into the kept image's
    // memory would show in the final comparison.
    std::memset(other->baseAddress(), 0x5A, other->dataSize());
    // Ten frames are drawn while the first result is still held, giving the renderer many chances
    // to reuse a block it must leave alone.
    for (int frame = 1; frame <= 10; ++frame) {
        auto later = renderer->bitmapImageForTime(frame, other.get(), nullptr);
        ASSERT_TRUE(later);
        EXPECT_EQ(pixel(*later, 3, 3)[1], 0x5A);
    }
    // The renderer goes first and the pixels are read afterwards, so a returned image must keep
    // its memory alive without it.
    renderer.reset();
    EXPECT_TRUE(samePixels(*first, *kept));
}

TEST_F(OfflineRendererTest, AFailedReloadYieldsNothingUntilAPathLoadsAgain) {
    TempFolder folder;
    auto renderer = OfflineRenderer::initWithCompositionPath(kIdentity, 20, 20);
    ASSERT_NE(renderer, nullptr);
    auto input = patternImage(20, 20);
    // An empty path is ignored and the loaded composition stays, unlike the broken file below,
    // which removes it.
    renderer->setCompositionPath("");
    EXPECT_NE(renderer->renderer(), nullptr);
    renderer->setCompositionPath(folder.write("broken.tessel", "{ not json"));
    EXPECT_EQ(renderer->renderer(), nullptr);
    EXPECT_FALSE(renderer->bitmapImageForTime(1.0, input.get(), nullptr));
    // The renderer object itself is still usable, so a good path is enough to recover.
    renderer->setCompositionPath(kIdentity);
    ASSERT_NE(renderer->renderer(), nullptr);
    auto output = renderer->bitmapImageForTime(2.0, input.get(), nullptr);
    ASSERT_TRUE(output);
    EXPECT_TRUE(samePixels(*input, *output));
}

// Creation succeeds because the file is a valid composition. The lack of an image input matters
// only once a frame has an image to hand over.
TEST_F(OfflineRendererTest, ACompositionWithoutImageInputYieldsNothing) {
    TempFolder folder;
    auto renderer = OfflineRenderer::initWithCompositionPath(folder.write("fill.tessel", kGenerator), 20, 20);
    ASSERT_NE(renderer, nullptr);
    auto input = patternImage(20, 20);
    EXPECT_FALSE(renderer->bitmapImageForTime(0.0, input.get(), nullptr));
}

TEST_F(OfflineRendererTest, SettingsWithUnknownKeysStillRender) {
    auto renderer = OfflineRenderer::initWithCompositionPath(
        std::string(ZELT_SOURCE_DIR) + "/Compositions/sepia.tessel", 20, 20);
    ASSERT_NE(renderer, nullptr);
    auto input = patternImage(20, 20);
    auto settings = MutableDictionary::create();
    settings->set("intensity", Number::fromDouble(0.0));
    // A key the composition does not know must neither fail the frame nor stop the known one from
    // being applied.
    settings->set("noSuchKey", Number::fromInt(3));
    auto output = renderer->bitmapImageForTime(0.0, input.get(), settings.get());
    ASSERT_TRUE(output);
    // Intensity 0 leaves the picture as it was.
    for (int32_t y = 0; y < 20; y += 7)
        for (int32_t x = 0; x < 20; x += 5)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(pixel(*output, x, y)[c], pixel(*input, x, y)[c], 1);
}

// The caller's whole clock reaches the composition unchanged, frame after frame and across a
// reload, whatever this renderer has drawn before.
TEST_F(OfflineRendererTest, AGivenClockReachesTheCompositionUnchanged) {
    // The probe supplies a composition that draws the clock it receives into its pixels, from
    // which read gets the numbers back.
    Zelt::Test::ClockProbe probe;
    auto renderer = OfflineRenderer::initWithCompositionPath(probe.path(), 32, 18);
    ASSERT_TRUE(renderer);
    auto input = patternImage(32, 18);
    struct Case {
        Zelt::Platform::CompositionRenderer::FrameTime time;
        bool reloadFirst;
    };
    // The first frame already has index 7, and the last one goes back in time after a reload with
    // a delta of 0. A renderer that counted frames or measured time by itself would report other
    // values.
    const Case cases[] = {{{2.345, 0.1, 7}, false}, {{2.445, 0.1, 8}, false}, {{0.04, 0.0, 3}, true}};
    for (const Case& c : cases) {
        if (c.reloadFirst) renderer->setCompositionPath(probe.path());
        auto output = renderer->bitmapImageForTime(c.time, input.get(), nullptr);
        ASSERT_TRUE(output) << c.time.seconds;
        const auto clock = Zelt::Test::ClockProbe::read(*output);
        // Seconds are compared as rounded milliseconds, so 2.345 becomes 2345 even if the
        // floating-point product is slightly off.
        EXPECT_EQ(clock.milliseconds, std::llround(c.time.seconds * 1000.0)) << c.time.seconds;
        EXPECT_EQ(clock.deltaMilliseconds, std::llround(c.time.delta * 1000.0)) << c.time.seconds;
        EXPECT_EQ(clock.frameIndex, c.time.index) << c.time.seconds;
    }
}

// A frame that yields nothing says why, so the unit can log it; the next frame that renders
// clears the reason.
TEST_F(OfflineRendererTest, AFrameThatYieldsNothingKeepsItsReasonUntilOneRenders) {
    // The first pass's target grows with the render size, so only a frame can find it too large.
    const char* kGrowingTarget = R"(/*{
  "ISFVSN": "2",
  "INPUTS": [{"NAME": "inputImage", "TYPE": "image"}],
  "PASSES": [{"TARGET": "big", "FLOAT": true, "WIDTH": "$WIDTH*2000.0", "HEIGHT": "$HEIGHT*2000.0"}, {}]
}*/
void main() {
  if (PASSINDEX == 0) gl_FragColor = IMG_THIS_NORM_PIXEL(inputImage);
  else gl_FragColor = IMG_THIS_NORM_PIXEL(big);
})";
    TempFolder folder;
    // The wanted texts are fragments of the reason, so its wording may change around them. At
    // 20x20 the growing target would be 40000 by 40000, or 1.6 billion pixels, which is above the
    // 1073741824 quoted in the message.
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> wanted;
    } cases[] = {
        {"a target sized per frame that is too large",
         folder.write("grow.fs", kGrowingTarget),
         {"pass 1 (target 'big')", "FLOAT target", "at most 1073741824"}},
        {"a composition without an image input",
         folder.write("fill.tessel", kGenerator),
         {"takes no input image"}},
    };
    auto input = patternImage(20, 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto renderer = OfflineRenderer::initWithCompositionPath(c.path, 20, 20);
        ASSERT_NE(renderer, nullptr);
        // Loading succeeded and no frame has been asked for, so there is no reason to report yet.
        EXPECT_EQ(renderer->lastFailure(), "");
        EXPECT_FALSE(renderer->bitmapImageForTime(0.0, input.get(), nullptr));
        for (const std::string& part : c.wanted)
            EXPECT_NE(renderer->lastFailure().find(part), std::string::npos) << renderer->lastFailure();
        // The same renderer gets a composition that works, because the reason has to disappear
        // from an object that held one.
        renderer->setCompositionPath(kIdentity);
        ASSERT_TRUE(renderer->bitmapImageForTime(1.0, input.get(), nullptr));
        EXPECT_EQ(renderer->lastFailure(), "");
    }

    auto renderer = OfflineRenderer::initWithCompositionPath(kIdentity, 20, 20);
    ASSERT_NE(renderer, nullptr);
    renderer->setCompositionPath(folder.write("broken.tessel", "{ not json"));
    EXPECT_FALSE(renderer->bitmapImageForTime(0.0, input.get(), nullptr));
    // After a failed load the frame reports that nothing is loaded. The text is compared in full
    // here.
    EXPECT_EQ(renderer->lastFailure(), "no composition is loaded");
}
