#pragma once
// The node of Shader patches and of the built-in classes written as shaders: one full-frame pass
// of a fragment program whose uniforms are the patch's input ports (by name), plus TIME,
// TIMEDELTA, RENDERSIZE and FRAMEINDEX. Image ports take texture units in port order; an image
// connected to nothing reads as transparent black. Ports without an active uniform are ignored.

#include "Platform/Composition/Render/BuiltinShaders.h"
#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/Composition/Render/RenderNode.h"
#include "Platform/Composition/Render/ShaderProgram.h"

#include <map>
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

// The separable blur: the same program twice, across then up, through a pooled target. Programs
// are made for a number of taps and read the weights as uniforms, so a radius or sigma that
// changes costs a compile only the first time a kernel of that many taps is used.
class GaussianBlurNode final : public RenderNode {
public:
    static std::unique_ptr<GaussianBlurNode> create(const PatchSpec& patch);
    bool render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                std::string* error) override;
    // The same blur, with the first pass reading the raw texture of `rawSource` (an uploader of a
    // decodesByReordering format whose image has the frame's size) where it would read the
    // decoded image, and the second pass writing blue, green, red, alpha when swapRedBlue is set.
    // Either pass fetches texels instead of sampling where its input has its output's size: the
    // samples fall on texel centres, so the values are the same. Where the input is `opaque`
    // (alpha 1 at every pixel) both passes leave out the weighting by alpha.
    bool renderRouted(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                      const ImageUploader* rawSource, bool swapRedBlue, bool opaque, std::string* error);
    // The same blur drawn wide (see WideTexels.h and WideBlurShaders.h): across from the wide
    // upload of `rawSource`, up into `output`, which then holds B, G, R, A words.
    bool renderWide(const NodeFrame& frame, std::span<const NodeInput> inputs, const WideTarget& output,
                    const ImageUploader& rawSource, bool opaque, std::string* error);
    ~GaussianBlurNode() override { mBetween.destroy(); }

private:
    // The programs of kernels with one number of taps.
    struct Programs {
        // sampled, sampled BGRA, fetched, fetched BGRA; then the same for an opaque input; all
        // across, then all up
        std::unique_ptr<ShaderNode> variants[16];
        std::unique_ptr<ShaderNode> fromRaw[2]; // weighting by alpha, opaque
        uint32_t fromRawFormat[2] = {0, 0};     // the pixel format each reads
        ImageUploader::DecoderUniforms rawUniforms[2];
        // Drawn wide, weighting by alpha and opaque: across from a wide upload of wideFormat,
        // widePicture and wideLayout (its ImageUploader::pictureKey and wideLayoutKey), up.
        const ShaderProgram* wideAcross[2] = {nullptr, nullptr};
        uint32_t wideFormat[2] = {0, 0};
        uint64_t widePicture[2] = {0, 0};
        uint64_t wideLayout[2] = {0, 0};
        const ShaderProgram* wideUp[2] = {nullptr, nullptr};
    };

    explicit GaussianBlurNode(const PatchSpec& patch);
    // Makes mKernel the kernel of these values unless it already is.
    void useKernel(float radius, float sigma);
    // The programs of the kernel of this frame's radius and sigma, made mKernel.
    Programs& programsFor(std::span<const NodeInput> inputs);
    void setWeights(const ShaderNode& pass) const;
    // The program that samples (or fetches) its taps, weighting them by alpha unless the input is
    // opaque, across (or up), and writes RGBA (or BGRA); made on first use.
    const ShaderNode* variant(Programs& programs, const NodeFrame& frame, bool fetched, bool opaque,
                              bool swapRedBlue, bool up, std::string* error);
    // The weights as constants of the programs where the kernel never changes, else none.
    std::span<const float> constantWeights() const noexcept;

    const PatchSpec& mPatch;
    size_t mImagePort = 0;
    size_t mRadiusPort = 0;
    size_t mSigmaPort = 0;
    bool mHasRadius = false;
    bool mHasSigma = false;
    bool mFixedKernel = false; // radius and sigma come from the document
    BlurKernel mKernel;        // of mKernelRadius and mKernelSigma once mKernelKnown
    float mKernelRadius = 0.0f;
    float mKernelSigma = 0.0f;
    bool mKernelKnown = false;
    std::map<int32_t, Programs> mByTaps;
    std::vector<NodeInput> mSecondPass; // kept so that frames do not allocate
    WideTarget mBetween;                // between the passes drawn wide
};

} // namespace Zelt::Platform
