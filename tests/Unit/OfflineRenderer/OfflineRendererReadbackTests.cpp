// The read-back layouts of the offline renderer give the same bytes, padding included, and the
// settings reach the composition renderer whenever its inputs differ from them.

#include "Unit/Units/TesselPatch/OfflineRenderer.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <cstring>
#include <string>
#include <vector>

using namespace Zelt::Platform;
using Zelt::Unit::OfflineRenderer;

namespace {

// Paths start from the source directory given at build time, so the tests do not depend on the
// working directory.
std::string composition(const char* name) {
    return std::string(ZELT_SOURCE_DIR) + "/Compositions/" + name;
}

// Three channels follow different formulas in x and y, so swapped channels or inverted rows change
// the bytes. At x = 2, y = 1 the pixel is 75, 35, 33 and alpha; larger results wrap at 256.
// Padding after the pixels is not written here.
Ref<PixelBuffer> pattern(int32_t width, int32_t height, uint8_t alpha = 255) {
    PixelBuffer* raw = nullptr;
    EXPECT_EQ(PixelBuffer::create(nullptr, width, height, kPixelFormat_BGRA32, 0, &raw), 0);
    auto image = adopt(raw);
    for (int32_t y = 0; y < height; ++y) {
        auto* row = static_cast<uint8_t*>(image->baseAddress()) + size_t(y) * image->bytesPerRow();
        for (int32_t x = 0; x < width; ++x) {
            row[4 * x + 0] = static_cast<uint8_t>(x * 37 + y);
            row[4 * x + 1] = static_cast<uint8_t>(y * 29 + x * 3);
            row[4 * x + 2] = static_cast<uint8_t>((x ^ y) * 11);
            row[4 * x + 3] = alpha;
        }
    }
    return image;
}

// Every byte of the image's rows, padding included.
std::vector<uint8_t> bytesOf(const PixelBuffer& image) {
    const auto* bytes = static_cast<const uint8_t*>(image.baseAddress());
    return {bytes, bytes + image.dataSize()};
}

// Renders one frame with the chosen read-back path and returns a copy of its bytes, or an empty
// vector when the renderer or the frame fails. The switch is static and is turned off again right
// after construction, before any rendering, so the renderer has to settle its layout while it is
// being built.
std::vector<uint8_t> renderWith(bool portable, const std::string& path, uint32_t width, uint32_t height,
                                const PixelBuffer& input) {
    OfflineRenderer::setPortableReadbackForTesting(portable);
    auto renderer = OfflineRenderer::initWithCompositionPath(path, width, height);
    OfflineRenderer::setPortableReadbackForTesting(false);
    if (!renderer) return {};
    if (portable) {
        // The portable path is the one without shortcuts: channels come in their final order and
        // rows need no turning over.
        EXPECT_FALSE(renderer->readsSwappedChannels());
        EXPECT_FALSE(renderer->readsRowsInverted());
    }
    // The parameter is not const, hence the cast. The bytes are copied before output goes out of
    // scope and gives up its block.
    auto output = renderer->bitmapImageForTime(0.0, const_cast<PixelBuffer*>(&input), nullptr);
    if (!output) return {};
    return bytesOf(*output);
}

class OfflineRendererReadback : public Zelt::Test::BalancedTest {
protected:
    // The switch is shared by the whole process, so it is reset here too, even if a test ends
    // early.
    void TearDown() override {
        OfflineRenderer::setPortableReadbackForTesting(false);
        BalancedTest::TearDown();
    }
};

} // namespace

TEST_F(OfflineRendererReadback, EveryLayoutGivesTheSameBytes) {
    struct Case {
        const char* composition;
        uint32_t width;
        uint32_t height;
        uint8_t alpha;
    } cases[] = {
        {"identity.tessel", 24, 20, 255}, // rows without padding
        {"identity.tessel", 17, 19, 255}, // 68 bytes of pixels in rows of 128
        {"identity.tessel", 33, 18, 90},  // alpha kept
        {"sepia.tessel", 31, 17, 255},    {"blur.tessel", 40, 23, 255},
        {"invert.tessel", 19, 21, 200},   {"vignette.fs", 64, 36, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.composition) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        // Both renders read the same input, so a difference in the results can only come from the
        // read-back path.
        auto input = pattern(int32_t(c.width), int32_t(c.height), c.alpha);
        const auto fast = renderWith(false, composition(c.composition), c.width, c.height, *input);
        const auto portable = renderWith(true, composition(c.composition), c.width, c.height, *input);
        // Checking one result for emptiness is enough: if the portable render failed, the sizes
        // differ and the next line stops the test.
        ASSERT_FALSE(fast.empty());
        ASSERT_EQ(fast.size(), portable.size());
        // Differences are counted first so that a broken layout gives one failure and not one for
        // every byte.
        size_t differing = 0;
        for (size_t i = 0; i < fast.size(); ++i)
            if (fast[i] != portable[i]) ++differing;
        EXPECT_EQ(differing, 0u);
    }
}

// A row of 17 pixels takes 68 bytes and is rounded up to 128, which leaves 60 bytes of padding.
// Several frames are needed because a new block might be zero by chance, while a reused one still
// holds what was written to it last.
TEST_F(OfflineRendererReadback, RowPaddingIsZeroAlsoInAReusedBlock) {
    auto renderer = OfflineRenderer::initWithCompositionPath(composition("identity.tessel"), 17, 18);
    ASSERT_NE(renderer, nullptr);
    auto input = pattern(17, 18);
    for (int frame = 0; frame < 3; ++frame) {
        auto output = renderer->bitmapImageForTime(frame, input.get(), nullptr);
        ASSERT_TRUE(output);
        // The loops below step by 128, so a different stride has to end the test before they read.
        ASSERT_EQ(output->bytesPerRow(), 128u);
        for (int32_t y = 0; y < 18; ++y) {
            const auto* row = static_cast<const uint8_t*>(output->baseAddress()) + size_t(y) * 128;
            const auto* source =
                static_cast<const uint8_t*>(input->baseAddress()) + size_t(y) * input->bytesPerRow();
            EXPECT_EQ(std::memcmp(row, source, 68), 0) << "row " << y;
            for (size_t i = 68; i < 128; ++i)
                ASSERT_EQ(row[i], 0) << "row " << y << " byte " << i;
        }
        // The block goes back to the pool holding other bytes; the next frame gets it again.
        std::memset(output->baseAddress(), 0xAB, output->dataSize());
    }
}

TEST_F(OfflineRendererReadback, SettingsWinOverInputsChangedBehindThem) {
    auto renderer = OfflineRenderer::initWithCompositionPath(composition("sepia.tessel"), 20, 18);
    ASSERT_NE(renderer, nullptr);
    auto input = pattern(20, 18);
    auto settings = MutableDictionary::create();
    settings->set("intensity", Number::fromDouble(0.0));
    // Compares the 80 pixel bytes of each row and skips the padding, since input and output may
    // have different strides. At intensity 0 the composition must return its input exactly, so
    // this tells whether that value was in force.
    auto unchanged = [&](const PixelBuffer& output) {
        for (int32_t y = 0; y < 18; ++y)
            if (std::memcmp(
                    static_cast<const uint8_t*>(output.baseAddress()) + size_t(y) * output.bytesPerRow(),
                    static_cast<const uint8_t*>(input->baseAddress()) + size_t(y) * input->bytesPerRow(),
                    4 * 20) != 0)
                return false;
        return true;
    };

    auto first = renderer->bitmapImageForTime(0.0, input.get(), settings.get());
    ASSERT_TRUE(first);
    EXPECT_TRUE(unchanged(*first));
    // Someone sets the input on the composition renderer itself: the settings still hold.
    ASSERT_TRUE(renderer->renderer()->setValueForInputKey(Number::fromDouble(1.0).get(), "intensity"));
    // The settings are the same as for the first frame. A renderer that compared them only with
    // what it applied last would see nothing to do and draw with 1.0.
    auto second = renderer->bitmapImageForTime(1.0, input.get(), settings.get());
    ASSERT_TRUE(second);
    EXPECT_TRUE(unchanged(*second));
    // The dictionary changes in place: the new value applies.
    settings->set("intensity", Number::fromDouble(1.0));
    auto third = renderer->bitmapImageForTime(2.0, input.get(), settings.get());
    ASSERT_TRUE(third);
    EXPECT_FALSE(unchanged(*third));
    // An out-of-range value is clamped by the renderer and applied again after a reload.
    settings->set("intensity", Number::fromDouble(-5.0));
    // The clamp turns -5 into 0, so the picture equals the input again. The stored value then
    // differs from the requested one for good, and comparing the two must not upset later frames.
    auto fourth = renderer->bitmapImageForTime(3.0, input.get(), settings.get());
    ASSERT_TRUE(fourth);
    EXPECT_TRUE(unchanged(*fourth));
    renderer->setCompositionPath(composition("sepia.tessel"));
    auto fifth = renderer->bitmapImageForTime(4.0, input.get(), settings.get());
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(unchanged(*fifth));
}
