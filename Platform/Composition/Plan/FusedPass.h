#pragma once
// One full-frame pass whose GLSL is generated for a frame's layout: it computes a chain of
// pointwise built-in patches (see PointwiseKernels.h) together with the decoding of the uploaded
// images they read, where separate passes would each write an RGBA8 texture for the next to
// read. Values within the pass keep their precision where the bytes written stay within one of
// those of the separate passes (see stageValue in FusedPass.cpp), which spares the rounding of
// every stage to what a texture would hold; a pass that writes a texture for other steps rounds
// every stage so and writes the bytes of the separate passes. A pass of one stage reading
// textures is the patch computed on its own.
//
// Made and drawn with the renderer's context current.

#include "Platform/Composition/Document/CompositionInputValues.h"
#include "Platform/Composition/Plan/RenderPlan.h"
#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/Composition/Render/RenderResources.h"
#include "Platform/Core/Ref.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Zelt::Platform {

// Where a stage of a pass takes one of its images from.
struct PassImage {
    enum class Kind {
        Transparent, // connected to nothing, or to an input without an image
        Texture,     // texture slot `index`, sampled at texCoord
        Stage,       // the value of plan node `index`, computed by an earlier stage of the pass
        Decoded,     // published input `index`, decoded in the pass (its image has the frame's size)
    };
    Kind kind = Kind::Transparent;
    size_t index = 0;
};

struct PassStage {
    size_t node = 0;               // a pointwise plan node
    std::vector<PassImage> images; // one per image port of the node, in port order
};

struct PassLayout {
    // Stages in plan order; the last one is what the pass writes. Empty when the pass writes the
    // decoded published input `decodedOutput`.
    std::vector<PassStage> stages;
    std::optional<size_t> decodedOutput;
    size_t textureSlots = 0;
    bool swapRedBlue = false;
    // The pass writes a texture that other steps read: it gives the bytes of one pass per patch
    // where it can, since a byte off there can reach the frame by more than one way and add up.
    bool writesTexture = false;

    // The published inputs the pass decodes, each once, in the order of their first use.
    std::vector<size_t> decodedInputs() const;
    // Texture units the pass binds.
    size_t textureUnits() const { return textureSlots + decodedInputs().size(); }
};

// Number ports bound to published inputs whose current value makes part of a kernel trivial (see
// foldableValues) are constants of the program while they hold that value: the pass keeps one
// program per combination of such values it has met, made the first time, so a change of value
// picks another program and never compiles one per frame. The height and YCbCr matrix of the
// pictures it decodes are constants of its programs in the same way.
class FusedPass {
public:
    // Compiles nothing yet. The plan and the layout must outlive the pass.
    FusedPass(const PassLayout& layout, const RenderPlan& plan);

    // Draws into the framebuffer (width × height). `textures` holds the GL texture of each slot,
    // 0 for none. The uploaders are those of the published inputs, holding this frame's raw
    // uploads. False, with `error` set, when the program for these values does not compile.
    bool draw(const CompositionInputValues& values, std::span<const uint32_t> textures,
              std::span<const std::unique_ptr<ImageUploader>> uploaders, RenderResources& resources,
              uint32_t framebuffer, int32_t width, int32_t height, std::string* error);
    // The same wide (see WideTexels.h) into the wide target, for a pass that reads no texture slot
    // and no fragment place, its images uploaded wide.
    bool drawWide(const CompositionInputValues& values,
                  std::span<const std::unique_ptr<ImageUploader>> uploaders, RenderResources& resources,
                  const WideTarget& target, std::string* error);

private:
    struct ValueBinding {
        int32_t location;
        uint32_t type;
        const PlanSource* source;
        bool blendMode; // a Blend's "mode": the text names the mode
    };
    struct DecodeBinding {
        size_t input;
        ImageUploader::DecoderUniforms uniforms;
    };
    // A port bound to a published input that has values worth a program of their own.
    struct Fold {
        size_t stage;
        size_t port;
        size_t input;
        std::span<const float> values;
        std::vector<Ref<Object>> constants; // the values as the literals of the source
    };
    // A decoded input as its program is made for it: its ImageUploader::pictureKey, its
    // wideLayoutKey in a wide pass (0 otherwise), and whether every alpha of this frame's image is
    // at its maximum (its program then takes alpha as 1).
    struct Picture {
        uint64_t key = 0;
        uint64_t wideLayout = 0;
        bool opaque = false;
        bool operator==(const Picture&) const = default;
    };
    // The program for one combination of folded values and decoded pictures.
    struct Variant {
        uint64_t key = 0;
        bool wide = false;
        std::vector<Picture> pictures; // one for each of mDecoded
        const ShaderProgram* program = nullptr;
        std::vector<int32_t> slotSamplers; // by slot
        std::vector<DecodeBinding> decodes;
        std::vector<int32_t> wideSamplers; // by decoded input, for wide variants
        std::vector<ValueBinding> values;
    };

    // Two bits for each fold: 0 for a value kept as a uniform, else 1 + the index of the value.
    uint64_t keyFor(const CompositionInputValues& values) const;
    void pictureKeys(const CompositionInputValues& values, bool wide,
                     std::span<const std::unique_ptr<ImageUploader>> uploaders,
                     std::vector<Picture>& pictures) const;
    const Variant* variantFor(const CompositionInputValues& values, uint64_t key, bool wide,
                              std::span<const std::unique_ptr<ImageUploader>> uploaders,
                              RenderResources& resources, std::string* error);
    void setValueUniforms(const Variant& variant, const CompositionInputValues& values) const;

    const PassLayout& mLayout;
    const RenderPlan& mPlan;
    std::vector<size_t> mDecoded; // the published inputs the pass decodes
    std::vector<Fold> mFolds;
    std::vector<Variant> mVariants;
    std::vector<Picture> mPictures; // scratch, so that frames do not allocate
};

} // namespace Zelt::Platform
