// The Gaussian blur with a radius and sigma fixed in the document is compiled with its kernel
// folded in; it must blur as the general program does when the same values arrive as inputs.

#include "Platform/Composition/BuiltinShaders.h"
#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Core/Number.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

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

TEST(FixedBlurKernel, DerivesTapsAndNormalisedWeightsAsTheGeneralProgramDoes) {
    for (const KernelCase& c : kKernels) {
        SCOPED_TRACE(std::to_string(c.radius) + " " + std::to_string(c.sigma));
        const FixedBlurKernel kernel = fixedBlurKernel(c.radius, c.sigma);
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
    EXPECT_EQ(fixedBlurKernel(NAN, 1.0f).radius, 0);
    EXPECT_EQ(fixedBlurKernel(INFINITY, 0.0f).radius, 0);
}

class FixedBlurRendering : public BalancedTest {
protected:
    void SetUp() override { ASSERT_TRUE(testContext()) << "no GL context"; }

    std::vector<uint8_t> render(const std::string& text, PixelBuffer& image, Object* radius, Object* sigma) {
        const std::string path = mFolder.write("blur.tessel", text);
        std::string error;
        auto renderer = CompositionRenderer::create(testContext(), testPixelFormat(), path, &error);
        EXPECT_TRUE(renderer) << error;
        if (!renderer) return {};
        Drawable drawable(kWidth, kHeight);
        EXPECT_TRUE(renderer->setValueForInputKey(&image, "inputImage"));
        if (radius) {
            EXPECT_TRUE(renderer->setValueForInputKey(radius, "radius"));
        }
        if (sigma) {
            EXPECT_TRUE(renderer->setValueForInputKey(sigma, "sigma"));
        }
        EXPECT_TRUE(renderer->renderAtTime(0.0, nullptr)) << renderer->lastError();
        return drawable.readBGRA();
    }

    static constexpr uint32_t kWidth = 41, kHeight = 29;
    TempFolder mFolder;
};

TEST_F(FixedBlurRendering, ALiteralKernelBlursAsTheSameValuesGivenAsInputs) {
    std::mt19937 random(3);
    // Translucent random pixels, so that the alpha weighting shows too.
    auto image = makeBGRA(kWidth, kHeight, [&](uint32_t, uint32_t) {
        return Rgba{int(random() & 0xff), int(random() & 0xff), int(random() & 0xff),
                    int((random() & 0xff) | 0x40)};
    });
    const struct {
        double radius, sigma;
        bool boundToDefaults; // the literal case leaves both ports unbound
    } cases[] = {
        {4.0, 0.0, false}, {2.5, 0.0, false}, {0.0, 1.5, false}, {0.0, 0.0, false}, {10.0, 0.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.radius) + " " + std::to_string(c.sigma));
        const std::string literals = c.boundToDefaults ? std::string()
                                                       : ", \"radius\": " + std::to_string(c.radius) +
                                                             ", \"sigma\": " + std::to_string(c.sigma);
        const std::string fixed = R"({"inputs": [{"key": "inputImage", "type": "image"}],
            "patches": [{"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage")" +
                                  literals + R"(}}],
            "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})";
        const std::string published = R"({"inputs": [{"key": "inputImage", "type": "image"},
              {"key": "radius", "type": "number"}, {"key": "sigma", "type": "number"}],
            "patches": [{"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage",
              "radius": "@radius", "sigma": "@sigma"}}],
            "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})";
        const auto a = render(fixed, *image, nullptr, nullptr);
        auto radius = Number::fromDouble(c.radius);
        auto sigma = Number::fromDouble(c.sigma);
        const auto b = render(published, *image, radius.get(), sigma.get());
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        // The weights differ only in their last bits (double on the processor, float in the shader).
        EXPECT_LE(worst, 1);
    }
}
