// Frame plans: which steps a frame takes for a composition and an input layout. Pointwise
// patches join the pass of what reads them, images of the frame's size are decoded there, and
// the output's patch draws into the drawable, unless a patch of another kind needs a texture.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/Plan/FramePlan.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

using namespace Zelt::Platform;
using namespace Zelt::Test;

namespace {

// "upload decode pass2 pass1>drawable blur(raw)>drawable node copy clear": the steps in order,
// passes with their number of stages.
std::string describe(const FramePlan& plan) {
    std::string text;
    for (const FrameStep& step : plan.steps) {
        // The separator goes in front of every step but the first, so the text has no stray space
        // at either end and a plan without steps gives an empty string.
        if (!text.empty()) text += " ";
        switch (step.kind) {
        case FrameStep::Kind::Upload:
            text += "upload";
            break;
        case FrameStep::Kind::Decode:
            text += "decode";
            break;
        case FrameStep::Kind::Node:
            text += "node";
            break;
        case FrameStep::Kind::Pass:
            // The step holds only an index into plan.passes. The stage count can be zero, which
            // shows up as "pass0".
            text += "pass" + std::to_string(plan.passes[step.pass].stages.size());
            break;
        case FrameStep::Kind::Blur:
            text += step.blurFromRaw ? "blur(raw)" : "blur";
            break;
        case FrameStep::Kind::Copy:
            text += "copy";
            break;
        case FrameStep::Kind::ClearDrawable:
            text += "clear";
            break;
        }
        // Added after the switch so that any kind of step can carry the mark, not just passes.
        if (step.toDrawable) text += ">drawable";
    }
    return text;
}

// The output of cm has two readers. The blur needs it as a texture, so it gets a pass of its own,
// and mix then reads that result: its pass has one stage, where joining cm again would make two.
constexpr const char* kBlurThenMix = R"({"inputs": [{"key": "inputImage", "type": "image"}],
    "patches": [
      {"id": "cm", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage"}},
      {"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "cm.outputImage"}},
      {"id": "mix", "class": "Blend", "inputs": {"inputImage": "blur.outputImage", "backgroundImage": "cm.outputImage"}}],
    "outputs": [{"key": "outputImage", "source": "mix.outputImage"}]})";

// The shader patch becomes a node step, so cm cannot join it and is drawn first, and the node's
// result reaches the drawable through a copy.
constexpr const char* kShaderAfterMatrix = R"({"inputs": [{"key": "inputImage", "type": "image"}],
    "patches": [
      {"id": "cm", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage"}},
      {"id": "sh", "class": "Shader", "inputs": {"inputImage": "cm.outputImage"},
       "source": "uniform sampler2D inputImage; void main() { fragColor = texture(inputImage, texCoord); }"}],
    "outputs": [{"key": "outputImage", "source": "sh.outputImage"}]})";

// Declares an input image that no patch reads, so the expected plan has no upload although an
// image is supplied.
constexpr const char* kSolid = R"({"inputs": [{"key": "inputImage", "type": "image"}],
    "patches": [{"id": "s", "class": "Solid"}],
    "outputs": [{"key": "outputImage", "source": "s.outputImage"}]})";

using FramePlans = BalancedTest;

} // namespace

TEST_F(FramePlans, FuseWhatNeedsNoTexture) {
    // Deletes its files when it goes out of scope, so it has to outlive the loop that loads them.
    TempFolder folder;
    const std::string examples = examplesFolder().string() + "/";
    // The same 64 by 36 as the frame size given to build() below; 80 by 40 differs on purpose.
    const FrameInput sameSize{true, 64, 36, true, kPixelFormat_BGRA32};
    const FrameInput otherSize{true, 80, 40, true, kPixelFormat_BGRA32};
    const FrameInput sameSize2vuy{true, 64, 36, false, kPixelFormat_2vuy};
    const FrameInput none{};
    // For sepia at 64 by 36, fusing gives one pass of two stages straight into the drawable;
    // without it the image is decoded, each stage has its own pass and a copy ends the frame. At
    // 80 by 40 a decode step comes before the fused pass. Identity has no stages, so it is a
    // "pass0" at the frame's size, a decode and a copy at another size, and a clear without an
    // image. Blur reads the BGRA upload raw but needs the 2vuy one decoded first.
    struct Case {
        std::string path;
        FrameInput input;
        bool fuse;
        const char* steps;
    } cases[] = {
        {examples + "sepia.tessel", sameSize, true, "upload pass2>drawable"},
        {examples + "sepia.tessel", otherSize, true, "upload decode pass2>drawable"},
        {examples + "sepia.tessel", sameSize2vuy, true, "upload pass2>drawable"},
        {examples + "sepia.tessel", sameSize, false, "upload decode pass1 pass1 copy"},
        {examples + "identity.tessel", sameSize, true, "upload pass0>drawable"},
        {examples + "identity.tessel", otherSize, true, "upload decode copy"},
        {examples + "identity.tessel", none, true, "clear"},
        {examples + "blur.tessel", sameSize, true, "upload blur(raw)>drawable"},
        {examples + "blur.tessel", sameSize2vuy, true, "upload decode blur>drawable"},
        {examples + "blur.tessel", sameSize, false, "upload decode blur copy"},
        {folder.write("blurmix.tessel", kBlurThenMix), sameSize, true, "upload pass1 blur pass1>drawable"},
        {folder.write("shader.tessel", kShaderAfterMatrix), sameSize, true, "upload pass1 node copy"},
        {folder.write("solid.tessel", kSolid), sameSize, true, "pass1>drawable"},
    };
    for (const Case& c : cases) {
        // The path alone would not tell the fused and unfused rows of one example apart.
        SCOPED_TRACE(c.path + (c.fuse ? "" : " unfused"));
        std::string error;
        auto composition = Composition::loadWithoutShaderCheck(c.path, &error);
        ASSERT_TRUE(composition) << error;
        const std::vector<FrameInput> inputs{c.input};
        const FramePlan plan = FramePlan::build(composition->plan(), 0, inputs, 64, 36, true, c.fuse);
        EXPECT_EQ(describe(plan), c.steps);
        for (const FrameStep& step : plan.steps) {
            if (step.kind == FrameStep::Kind::Pass && step.toDrawable) {
                // Checked only for passes that end in the drawable; rows whose last step is a
                // copy, a blur or a clear have nothing to test here.
                EXPECT_TRUE(plan.passes[step.pass].swapRedBlue);
            }
        }
    }
}
