#pragma once
// One rendering patch of a composition in a GL context: it draws its output image into a render
// target of the frame's size from the values and images of its inputs. Nodes are made once per
// renderer (compiling their programs) and used for every frame; creation, rendering and
// destruction need the renderer's context current.

#include "Platform/Composition/Document/CompositionModel.h"
#include "Platform/Composition/Render/RenderResources.h"
#include "Platform/Composition/Render/RenderTargetPool.h"

#include <array>
#include <memory>
#include <span>
#include <string>

namespace Zelt::Platform {

struct NodeFrame {
    RenderResources& resources;
    RenderTargetPool& pool;
    int32_t width = 0;
    int32_t height = 0;
    double time = 0.0;
    double timeDelta = 0.0;
    int64_t frameIndex = 0;
    std::array<float, 4> date{};
};

// The value of one input port for this frame, by the port's index.
struct NodeInput {
    const Object* value = nullptr; // non-image ports: a checked value
    RenderTarget image;            // image ports: texture 0 when nothing is connected
};

class RenderNode {
public:
    virtual ~RenderNode() = default;

    // Draws into `output` (a target of the frame's size). False, with `error` set, on a failure.
    virtual bool render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                        std::string* error) = 0;

    // The node for a patch (never a Macro), or null with `error` set to "patch "id": reason".
    static std::unique_ptr<RenderNode> create(const PatchSpec& patch, RenderResources& resources,
                                              std::string* error);
};

} // namespace Zelt::Platform
