// The Gaussian blur's kernel: the taps and weights a radius and sigma give, and the programs that
// apply it, whether the values come from the document or from inputs that change.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Composition/Render/BuiltinShaders.h"
#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/Core/Number.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

using namespace Zelt::Platform;
using namespace Zelt::Test;

namespace {

struct KernelCase {
    float radius, sigma;
    int32_t taps; // on either side
    float sigmaUsed;
};

// Sigma 0 is a third of the radius; radius 0 with a sigma is three sigmas; at most 100 taps.
const KernelCase kKernels[] = {
    {4.0f, 0.0f, 4, 4.0f / 3.0f}, {2.5f, 0.0f, 3, 2.5f / 3.0f}, {0.0f, 2.0f, 6, 2.0f},
    {3.0f, 5.0f, 3, 5.0f},        {0.0f, 0.0f, 0, 0.0f},        {150.0f, 0.0f, 100, 50.0f},
};

} // namespace

TEST(BlurKernel, DerivesTapsAndNormalisedWeights) {
    for (const KernelCase& c : kKernels) {
        SCOPED_TRACE(std::to_string(c.radius) + " " + std::to_string(c.sigma));
        const BlurKernel kernel = blurKernel(c.radius, c.sigma);
        ASSERT_EQ(kernel.radius, c.taps);
        if (c.taps == 0) continue;
        ASSERT_EQ(kernel.weights.size(), static_cast<size_t>(c.taps) + 1);
        double total = kernel.weights[0];
        for (int32_t i = 1; i <= c.taps; ++i) {
            total += 2.0 * kernel.weights[static_cast<size_t>(i)];
            const double expected = std::exp(-double(i) * i / (2.0 * c.sigmaUsed * c.sigmaUsed));
            EXPECT_NEAR(kernel.weights[static_cast<size_t>(i)] / kernel.weights[0], expected, 1e-5) << i;
        }
        EXPECT_NEAR(total, 1.0, 1e-6);
    }
    EXPECT_EQ(blurKernel(NAN, 1.0f).radius, 0);
    EXPECT_EQ(blurKernel(INFINITY, 0.0f).radius, 0);
}

namespace {

class BlurKernelRendering : public BalancedTest {
protected:
    void SetUp() override { ASSERT_TRUE(testContext()) << "no GL context"; }

    Ref<CompositionRenderer> make(const std::string& text) {
        const std::string path = mFolder.write("blur.tessel", text);
        std::string error;
        auto renderer = CompositionRenderer::create(testContext(), testPixelFormat(), path, &error);
        EXPECT_TRUE(renderer) << error;
        return renderer;
    }

    std::vector<uint8_t> render(CompositionRenderer& renderer, PixelBuffer& image) {
        Drawable drawable(kWidth, kHeight);
        EXPECT_TRUE(renderer.setValueForInputKey(&image, "inputImage"));
        EXPECT_TRUE(renderer.renderAtTime(0.0, nullptr)) << renderer.lastError();
        return drawable.readBGRA();
    }

    static constexpr uint32_t kWidth = 41, kHeight = 29;
    TempFolder mFolder;
};

} // namespace

// One renderer whose radius and sigma arrive as inputs and change from frame to frame (so that it
// moves between kernels of different numbers of taps and back) gives, every frame, the bytes of a
// renderer with the same values in the document.
TEST_F(BlurKernelRendering, KernelsFromInputsBlurAsTheSameKernelsInTheDocument) {
    std::mt19937 random(3);
    // Translucent random pixels, so that the alpha weighting shows too.
    auto image = makeBGRA(kWidth, kHeight, [&](uint32_t, uint32_t) {
        return Rgba{int(random() & 0xff), int(random() & 0xff), int(random() & 0xff),
                    int((random() & 0xff) | 0x40)};
    });
    auto published = make(R"({"inputs": [{"key": "inputImage", "type": "image"},
          {"key": "radius", "type": "number"}, {"key": "sigma", "type": "number"}],
        "patches": [{"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage",
          "radius": "@radius", "sigma": "@sigma"}}],
        "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})");
    ASSERT_TRUE(published);
    const struct {
        double radius, sigma;
        bool portDefaults; // the document leaves both ports unbound
    } frames[] = {{4.0, 0.0, false}, {2.5, 0.0, false}, {0.0, 1.5, false},
                  {0.0, 0.0, false}, {4.0, 0.0, false}, {10.0, 0.0, true}};
    std::vector<uint8_t> previous;
    for (const auto& f : frames) {
        SCOPED_TRACE(std::to_string(f.radius) + " " + std::to_string(f.sigma));
        const std::string literals = f.portDefaults ? std::string()
                                                    : ", \"radius\": " + std::to_string(f.radius) +
                                                          ", \"sigma\": " + std::to_string(f.sigma);
        auto fixed = make(R"({"inputs": [{"key": "inputImage", "type": "image"}],
            "patches": [{"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage")" +
                          literals + R"(}}],
            "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})");
        ASSERT_TRUE(fixed);
        auto radius = Number::fromDouble(f.radius);
        auto sigma = Number::fromDouble(f.sigma);
        ASSERT_TRUE(published->setValueForInputKey(radius.get(), "radius"));
        ASSERT_TRUE(published->setValueForInputKey(sigma.get(), "sigma"));
        const auto a = render(*fixed, *image);
        const auto b = render(*published, *image);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, b);
        EXPECT_NE(b, previous) << "each frame's kernel differs from the one before";
        previous = b;
    }
}

// The blur of an opaque image, which leaves out the weighting by alpha, stays within one in a byte
// of the blur that weighs every tap by its alpha, which it takes for the output of a patch (here an
// identity ColorMatrix), for images read as they were uploaded, decoded, and of another size.
TEST_F(BlurKernelRendering, AnOpaqueImageBlursAsWithTheWeightingByAlpha) {
    const uint32_t formats[] = {kPixelFormat_BGRA32, kPixelFormat_RGB24, kPixelFormat_2vuy,
                                kPixelFormat_v210};
    const struct { int32_t width, height; } sizes[] = {{int32_t(kWidth), int32_t(kHeight)}, {30, 20}};
    std::mt19937 random(9);
    for (const int radius : {1, 4, 7}) {
        const std::string r = std::to_string(radius);
        auto direct = make(R"({"inputs": [{"key": "inputImage", "type": "image"}],
            "patches": [{"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": )" +
                           r + R"(}}],
            "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})");
        auto weighted = make(R"({"inputs": [{"key": "inputImage", "type": "image"}],
            "patches": [{"id": "cm", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage"}},
              {"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "cm.outputImage", "radius": )" +
                             r + R"(}}],
            "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})");
        ASSERT_TRUE(direct && weighted);
        for (const uint32_t format : formats) {
            for (const auto& size : sizes) {
                SCOPED_TRACE("radius " + r + " " + fourccToString(format) + " " + std::to_string(size.width));
                auto image = makeImage(size.width, size.height, format);
                auto* bytes = static_cast<uint8_t*>(image->baseAddress());
                for (size_t i = 0; i < image->dataSize(); ++i)
                    bytes[i] =
                        format == kPixelFormat_BGRA32 && i % 4 == 3 ? 0xff : static_cast<uint8_t>(random());
                ASSERT_TRUE(ImageUploader::imageIsOpaque(*image));
                const auto a = render(*direct, *image);
                const auto b = render(*weighted, *image);
                ASSERT_EQ(a.size(), b.size());
                int largest = 0;
                for (size_t i = 0; i < a.size(); ++i)
                    largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
                EXPECT_LE(largest, 1);
            }
        }
    }
}

// For an opaque BGRA image of the render size the blur that leaves out the weighting by alpha
// gives the very bytes of the weighted one: the alphas it no longer sums add up to the sum of the
// weights it divides by instead. Radii up to 7 read their taps at constant offsets, 8 fetches them;
// a radius from a published input keeps the weights in uniforms.
TEST_F(BlurKernelRendering, AnOpaqueImageOfTheRenderSizeBlursToTheWeightedBlursBytes) {
    std::mt19937 random(5);
    auto image = makeImage(int32_t(kWidth), int32_t(kHeight), kPixelFormat_BGRA32);
    auto* bytes = static_cast<uint8_t*>(image->baseAddress());
    for (size_t i = 0; i < image->dataSize(); ++i)
        bytes[i] = i % 4 == 3 ? 0xff : static_cast<uint8_t>(random());
    ASSERT_TRUE(ImageUploader::imageIsOpaque(*image));
    for (const bool published : {false, true}) {
        for (const int radius : {1, 2, 4, 7, 8}) {
            const std::string r = published ? "\"@radius\"" : std::to_string(radius);
            const std::string inputs = R"("inputs": [{"key": "inputImage", "type": "image"},
                {"key": "radius", "type": "number", "default": )" +
                                       std::to_string(radius) + "}],";
            SCOPED_TRACE("radius " + std::to_string(radius) + (published ? " from an input" : ""));
            auto direct =
                make("{" + inputs + R"("patches": [{"id": "blur", "class": "GaussianBlur",
                "inputs": {"inputImage": "@inputImage", "radius": )" +
                     r + R"(}}], "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})");
            auto weighted =
                make("{" + inputs + R"("patches": [
                {"id": "cm", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage"}},
                {"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "cm.outputImage", "radius": )" +
                     r + R"(}}], "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})");
            ASSERT_TRUE(direct && weighted);
            EXPECT_EQ(render(*direct, *image), render(*weighted, *image));
        }
    }
}

namespace {

// The blur computed here in double precision: across, stored as an 8-bit target keeps it, then up,
// every tap weighted by its alpha and clamped to the edges. Pixels as BGRA bytes, rows in order.
std::vector<uint8_t> referenceBlur(const std::vector<uint8_t>& bgra, int width, int height, float radius) {
    const BlurKernel kernel = blurKernel(radius, 0.0f);
    auto pass = [&](const std::vector<uint8_t>& in, int dx, int dy) {
        std::vector<uint8_t> out(in.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double sum[4] = {0, 0, 0, 0};
                for (int k = -kernel.radius; k <= kernel.radius; ++k) {
                    const int sx = std::clamp(x + k * dx, 0, width - 1),
                              sy = std::clamp(y + k * dy, 0, height - 1);
                    const uint8_t* p = &in[(size_t(sy) * width + sx) * 4];
                    const double w = kernel.weights[size_t(std::abs(k))], a = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w * p[c] / 255.0 * a;
                    sum[3] += w * a;
                }
                uint8_t* q = &out[(size_t(y) * width + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    const double v = sum[3] > 0.0 ? (c == 3 ? sum[3] : sum[c] / sum[3]) : 0.0;
                    q[c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
                }
            }
        }
        return out;
    };
    return pass(pass(bgra, 1, 0), 0, 1);
}

} // namespace

// The blur of an image of the render size, opaque or not, whatever way its taps are read (at
// constant offsets for small radii, fetched one by one beyond), stays within one in a byte of
// the blur computed here.
TEST_F(BlurKernelRendering, BlursWithinOneOfTheReference) {
    std::mt19937 random(21);
    for (const bool opaque : {true, false}) {
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = i % 4 == 3 ? (opaque ? 0xff : static_cast<uint8_t>(random() | 0x40))
                                  : static_cast<uint8_t>(random());
        auto image = makeBGRA(kWidth, kHeight, [&](uint32_t x, uint32_t y) {
            const uint8_t* p = &bytes[(size_t(y) * kWidth + x) * 4];
            return Rgba{p[2], p[1], p[0], p[3]};
        });
        for (const float radius : {1.0f, 3.0f, 4.0f, 7.0f, 9.0f}) {
            SCOPED_TRACE(std::string(opaque ? "opaque" : "translucent") + ", radius " +
                         std::to_string(radius));
            auto renderer = make(R"({"inputs": [{"key": "inputImage", "type": "image"}],
                "patches": [{"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": )" +
                                 std::to_string(radius) + R"(}}],
                "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})");
            ASSERT_TRUE(renderer);
            const auto got = render(*renderer, *image);
            const auto want = referenceBlur(bytes, kWidth, kHeight, radius);
            ASSERT_EQ(got.size(), want.size());
            int largest = 0;
            size_t at = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (const int d = std::abs(int(got[i]) - int(want[i])); d > largest) largest = d, at = i;
            EXPECT_LE(largest, 1) << "byte " << at << ": " << int(got[at]) << ", want " << int(want[at]);
        }
    }
}
