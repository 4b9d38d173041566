#pragma once
// The steps that render one frame of a composition, chosen for the frame's layout: which images
// each pass reads from textures and which it computes itself. Pointwise built-in patches (see
// PointwiseKernels.h) are computed inside the pass of the patch that reads them, and uploaded
// images of the frame's size are decoded there, unless a patch of another kind needs them as a
// texture; the patch that makes the published "outputImage" draws into the drawable itself where
// it can. The steps give the bytes of rendering every patch into a texture of its own, or bytes
// within one of them (see FusedPass.h).
//
// A plan depends on which published inputs hold images, their pixel formats and sizes, the
// render size and the drawable's channel order; the renderer makes a new one when those change.

#include "Platform/Composition/Plan/FusedPass.h"
#include "Platform/Composition/Plan/RenderPlan.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Zelt::Platform {

// An image a step reads: the pooled target of a plan node (NodeOutput) or the decoded texture of
// a published input (PublishedInput).
struct ImageSource {
    PlanSource::Kind kind = PlanSource::Kind::None;
    size_t index = 0;
    friend bool operator==(const ImageSource&, const ImageSource&) = default;
};

struct FrameStep {
    enum class Kind {
        Upload,        // the image of published input `index` into its raw texture
        Decode,        // and on into its decoded texture
        Node,          // plan node `index` (not pointwise) into a pooled target
        Pass,          // pass `pass`, into a pooled target for plan node `index`, or the drawable
        Blur,          // the GaussianBlur of plan node `index`, into a pooled target or the drawable
        Copy,          // `source` into the drawable
        ClearDrawable, // no output image: transparent black
    };
    Kind kind = Kind::Node;
    size_t index = 0;
    size_t pass = 0;
    bool toDrawable = false;
    bool blurFromRaw = false; // the blur's first pass reads its input's raw texture
    ImageSource source;
    // Plan nodes whose pooled targets are read for the last time by this step.
    std::vector<size_t> releases;
};

// What a pass samples in each of its texture slots.
using SlotSources = std::vector<ImageSource>;

// Published input `i` of the frame: whether it holds an image, its size, whether its decoder
// only reorders channels (ImageUploader::decodesByReordering), and its pixel format (the passes
// that decode it depend on it).
struct FrameInput {
    bool image = false;
    int32_t width = 0;
    int32_t height = 0;
    bool reorders = false;
    uint32_t pixelFormat = 0;
    friend bool operator==(const FrameInput&, const FrameInput&) = default;
};

struct FramePlan {
    std::vector<FrameStep> steps;
    std::vector<PassLayout> passes;
    std::vector<SlotSources> slots; // by pass
    // The frame is drawn wide (see WideTexels.h) into a wide target instead of the drawable: its
    // images are uploaded wide and one pass or blur makes the whole frame from them.
    bool wide = false;

    // `output`: the index among the published outputs of "outputImage". fuse false gives one
    // step per patch, every image through a texture: the reference that fused plans match.
    // `wideAllowed`: the caller takes wide frames, which the plan then uses where the frame allows.
    static FramePlan build(const RenderPlan& plan, size_t output, const std::vector<FrameInput>& inputs,
                           int32_t width, int32_t height, bool swapRedBlue, bool fuse,
                           bool wideAllowed = false);
};

} // namespace Zelt::Platform
