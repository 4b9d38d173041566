#pragma once
// The node of Shader patches and of the built-in classes written as shaders: one full-frame pass
// of a fragment program whose uniforms are the patch's input ports (by name), plus TIME,
// TIMEDELTA, RENDERSIZE and FRAMEINDEX. Image ports take texture units in port order; an image
// connected to nothing reads as transparent black. Ports without an active uniform are ignored.

#include "Platform/Composition/BuiltinShaders.h"
#include "Platform/Composition/ImageUploader.h"
#include "Platform/Composition/RenderNode.h"
#include "Platform/Composition/ShaderProgram.h"

#include <optional>
#include <vector>

namespace Zelt::Platform {

class ShaderNode : public RenderNode {
public:
    // `fragmentSource` is complete (see buildShaderFragmentSource); `programKey` names it in the
    // resources' program cache.
    static std::unique_ptr<ShaderNode> create(const PatchSpec& patch, const std::string& programKey,
                                              std::string_view fragmentSource, RenderResources& resources,
                                              std::string* error);

    bool render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                std::string* error) override;

    // Binds the output, the program, its uniforms and textures.
    void prepare(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output) const;
    const ShaderProgram& program() const noexcept { return mProgram; }

protected:
    ShaderNode(const PatchSpec& patch, const ShaderProgram& program);

    const PatchSpec& mPatch;
    const ShaderProgram& mProgram;

private:
    struct Binding {
        size_t port;
        int32_t location;
        uint32_t type;
        int32_t unit; // texture unit of image ports, -1 otherwise
    };
    std::vector<Binding> mBindings;
    bool mBlendModes = false; // the string port "mode" holds a blend mode
};

// The separable blur: the same program twice, across then up, through a pooled target.
class GaussianBlurNode final : public RenderNode {
public:
    static std::unique_ptr<GaussianBlurNode> create(const PatchSpec& patch, RenderResources& resources,
                                                    std::string* error);
    bool render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                std::string* error) override;
    // The same blur, with the first pass reading the raw texture of `rawSource` (an uploader of a
    // decodesByReordering format whose image has the frame's size) where it would read the
    // decoded image, and the second pass writing blue, green, red, alpha when swapRedBlue is set.
    // Either pass fetches texels instead of sampling where its input has its output's size: the
    // samples fall on texel centres, so the values are the same.
    bool renderRouted(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                      const ImageUploader* rawSource, bool swapRedBlue, std::string* error);

private:
    GaussianBlurNode(const PatchSpec& patch, std::optional<FixedBlurKernel> kernel,
                     std::unique_ptr<ShaderNode> sampled)
        : mPatch(patch), mKernel(std::move(kernel)) {
        mVariants[0] = std::move(sampled);
    }
    // The program that samples (or fetches) its taps and writes RGBA (or BGRA); made on first use.
    const ShaderNode* variant(const NodeFrame& frame, bool fetched, bool swapRedBlue, std::string* error);

    const PatchSpec& mPatch;
    std::optional<FixedBlurKernel> mKernel;   // when the document fixes radius and sigma
    std::unique_ptr<ShaderNode> mVariants[4]; // sampled, sampled BGRA, fetched, fetched BGRA
    std::unique_ptr<ShaderNode> mFromRaw;     // made on first use
    uint32_t mFromRawFormat = 0;              // the pixel format mFromRaw reads
    ImageUploader::DecoderUniforms mRawUniforms;
    std::vector<NodeInput> mSecondPass; // kept so that frames do not allocate
};

} // namespace Zelt::Platform
