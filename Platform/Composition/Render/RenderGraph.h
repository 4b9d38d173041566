#pragma once
// A composition made renderable in one GL context: a node per rendering patch that is not
// pointwise (programs compiled), the pool of render targets, an uploader per published image
// input. A frame follows the frame plan for its layout (see FramePlan.h; made on the first frame
// and again when the layout changes): it uploads the images it reads, renders the patches in the
// plan's order into pooled targets of the render size, pointwise patches in generated passes
// (FusedPass.h), handing each target back after its last reader, and draws the published output
// "outputImage" into the given framebuffer. Everything here needs the context current.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/Document/CompositionInputValues.h"
#include "Platform/Composition/Plan/FramePlan.h"
#include "Platform/Composition/Plan/FusedPass.h"
#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/Composition/Render/RenderNode.h"
#include "Platform/Composition/Render/RenderResources.h"
#include "Platform/Composition/Render/RenderTargetPool.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zelt::Platform {

class RenderGraph {
public:
    struct Timing {
        double time = 0.0;
        double timeDelta = 0.0;
        int64_t frameIndex = 0;
    };
    // Where the frame goes: a framebuffer of width × height pixels; swapRedBlue writes the
    // picture's blue, green, red, alpha into the framebuffer's red, green, blue, alpha. A frame
    // whose plan can be drawn wide goes to `wide` instead where one of the frame's size is given.
    struct Target {
        uint32_t framebuffer = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool swapRedBlue = false;
        const WideTarget* wide = nullptr;
    };

    // Null, with `error` set ("<path>: patch "id": log"), when a program does not compile or link.
    // The composition must outlive the graph.
    static std::unique_ptr<RenderGraph> create(const Composition& composition, std::string* error);
    ~RenderGraph();
    RenderGraph(const RenderGraph&) = delete;
    RenderGraph& operator=(const RenderGraph&) = delete;

    // Draws one frame into the target's framebuffer and leaves it bound. False, with `error` set,
    // when an image cannot be uploaded, a target cannot be made, a node fails, GL reports an
    // error, or the composition publishes no "outputImage".
    bool render(const Timing& timing, const CompositionInputValues& values, const Target& target,
                std::string* error);

    // Whether the last frame drawn went to the target's wide target.
    bool lastFrameWide() const noexcept { return mLastFrameWide; }

    // Programs the graph has made so far (they are kept until the graph goes).
    size_t programCount() const noexcept { return mResources.programCount(); }

    // Test switch: graphs made while it is off render every patch in a pass of its own and every
    // image through a texture, the layout whose bytes fused plans must match within one.
    static void setFusionForTesting(bool enabled) noexcept;

private:
    explicit RenderGraph(const Composition& composition);
    // Makes the frame plan again when the layout of this frame differs from the plan's.
    void planFrame(const CompositionInputValues& values, const Target& drawable);
    // The image a node reads from a source: a pooled target, a decoded upload, or none.
    RenderTarget imageOf(PlanSource::Kind kind, size_t index) const;
    void prepareInputs(size_t node, const CompositionInputValues& values);
    // The frame of a wide plan, into `wide`.
    bool renderWide(const Timing& timing, const CompositionInputValues& values, const WideTarget& wide,
                    std::string* error);

    const Composition& mComposition;
    RenderResources mResources;
    RenderTargetPool mPool;
    std::vector<std::unique_ptr<RenderNode>> mNodes;        // by plan node; null for pointwise ones
    std::vector<std::unique_ptr<ImageUploader>> mUploaders; // by published input
    std::optional<size_t> mOutput;                          // index of "outputImage" among the outputs
    bool mFuse = true;

    // The frame plan and the layout it was made for.
    bool mPlanned = false;
    std::vector<FrameInput> mPlannedInputs;
    int32_t mPlannedWidth = 0;
    int32_t mPlannedHeight = 0;
    bool mPlannedSwap = false;
    bool mPlannedWide = false; // the plan was made with wide frames allowed
    bool mLastFrameWide = false;
    FramePlan mFramePlan;
    std::vector<std::unique_ptr<FusedPass>> mPasses; // by plan pass, made on first use

    // Per-frame scratch, kept so that frames do not allocate.
    std::vector<FrameInput> mFrameInputs;
    std::vector<RenderTarget> mDecoded; // by published input
    std::vector<size_t> mNodeTargets;
    std::vector<NodeInput> mInputs;
    std::vector<uint32_t> mSlotTextures;
};

// Compiles the programs of the composition's Shader and ISF patches in a private GL context made
// for the check. True without GL when it has none. False with `error` set otherwise.
bool checkCompositionShaders(const Composition& composition, std::string* error);

} // namespace Zelt::Platform
