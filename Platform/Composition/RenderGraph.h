#pragma once
// A composition made renderable in one GL context: a node per rendering patch (programs
// compiled), the pool of render targets, an uploader per published image input. A frame uploads
// the images it reads, renders the needed patches in the plan's order into pooled targets of the
// render size, handing each target back after its last reader, and draws the published output
// "outputImage" into the given framebuffer. Everything here needs the context current.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/CompositionInputValues.h"
#include "Platform/Composition/ImageUploader.h"
#include "Platform/Composition/RenderNode.h"
#include "Platform/Composition/RenderResources.h"
#include "Platform/Composition/RenderTargetPool.h"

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
    // picture's blue, green, red, alpha into the framebuffer's red, green, blue, alpha.
    struct Target {
        uint32_t framebuffer = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool swapRedBlue = false;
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

private:
    explicit RenderGraph(const Composition& composition);

    const Composition& mComposition;
    RenderResources mResources;
    RenderTargetPool mPool;
    std::vector<std::unique_ptr<RenderNode>> mNodes;        // by plan node
    std::vector<std::unique_ptr<ImageUploader>> mUploaders; // by published input
    std::optional<size_t> mOutput;                          // index of "outputImage" among the outputs
    // Per-frame scratch, kept so that frames do not allocate.
    std::vector<RenderTarget> mUploaded;
    std::vector<bool> mUploadedThisFrame;
    std::vector<size_t> mNodeTargets;
    std::vector<NodeInput> mInputs;
};

// Compiles the programs of the composition's Shader and ISF patches in a private GL context made
// for the check. True without GL when it has none. False with `error` set otherwise.
bool checkCompositionShaders(const Composition& composition, std::string* error);

} // namespace Zelt::Platform
