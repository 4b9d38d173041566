#include "Platform/Composition/Plan/FusedPass.h"

#include "Platform/Composition/Document/PatchClass.h"
#include "Platform/Composition/Plan/PointwiseKernels.h"
#include "Platform/Composition/Render/PortUniform.h"
#include "Platform/Composition/Render/ShaderSource.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/GL/GLApi.h"
#include "Platform/Media/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Zelt::Platform {

namespace {

std::string stagePrefix(size_t node) {
    return "n" + std::to_string(node) + "_";
}

std::string inputPrefix(size_t input) {
    return "in" + std::to_string(input) + "_";
}

std::string slotSampler(size_t slot) {
    return "zeltSlot" + std::to_string(slot);
}

// The GLSL expression of an image a stage reads.
std::string imageExpression(const PassImage& image) {
    switch (image.kind) {
    case PassImage::Kind::Texture:
        return "s" + std::to_string(image.index);
    case PassImage::Kind::Stage:
        return "v" + std::to_string(image.index);
    case PassImage::Kind::Decoded:
        return "d" + std::to_string(image.index);
    case PassImage::Kind::Transparent:
        break;
    }
    return "vec4(0.0)";
}

PatchClassKind kindOf(const PlanNode& node) {
    const PatchClass* patchClass = findPatchClass(node.patch->className);
    return patchClass ? patchClass->kind : PatchClassKind::Shader;
}

// The GLSL constant of a literal for a uniform of `type`, with the value draw() would give the
// uniform (a Blend's mode text as its mode number); nothing for values without a finite float
// form or types that are not set from literals.
std::optional<std::string> constantFor(std::string_view type, const Object* literal) {
    if (type == "int") {
        if (const auto* text = cast<String>(literal))
            return std::to_string(std::max(blendModeFromName(text->view()), 0));
        float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        readCompositionComponents(literal, c);
        return std::isfinite(c[0]) ? std::optional(std::to_string(static_cast<int32_t>(c[0]))) : std::nullopt;
    }
    const size_t count = type == "float"  ? 1
                         : type == "vec2" ? 2
                         : type == "vec3" ? 3
                         : type == "vec4" ? 4
                                          : 0;
    if (count == 0) return std::nullopt;
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    readCompositionComponents(literal, c);
    if (!std::all_of(c, c + count, [](float v) { return std::isfinite(v); })) return std::nullopt;
    if (count == 1) return glslFloatLiteral(c[0]);
    std::string value = std::string(type) + "(";
    for (size_t i = 0; i < count; ++i)
        value += (i ? ", " : "") + glslFloatLiteral(c[i]);
    return value + ")";
}

// The value each port of each stage of a pass takes as a constant of its source (by stage, by
// port): the literal it is bound to, or a published input's folded value; null for the rest.
using StageConstants = std::vector<std::vector<const Object*>>;

// Makes the kernel's uniforms of ports with a constant value constants, so that the compiler drops
// what they make trivial (zero matrix columns, a zero bias, the other blend modes' branches, an
// opacity of 1, which llvmpipe otherwise evaluates for every pixel). The rest stay uniforms.
void fixConstantPorts(std::string& kernel, const PlanNode& node, std::string_view prefix,
                      const std::vector<const Object*>& constants) {
    for (size_t port = 0; port < node.patch->inputPorts.size(); ++port) {
        const CompositionPort& input = node.patch->inputPorts[port];
        if (input.type == CompositionValueType::Image || !constants[port]) continue;
        const std::string name = std::string(prefix) + input.key;
        const size_t at = kernel.find(" " + name + ";");
        if (at == std::string::npos) continue;
        const size_t line = kernel.rfind('\n', at) + 1; // npos + 1 is 0: the first line
        constexpr std::string_view kUniform = "uniform ";
        if (kernel.compare(line, kUniform.size(), kUniform) != 0) continue;
        const std::string type = kernel.substr(line + kUniform.size(), at - line - kUniform.size());
        const std::optional<std::string> value = constantFor(type, constants[port]);
        if (!value) continue;
        kernel.replace(line, at + name.size() + 2 - line,
                       "const " + type + " " + name + " = " + *value + ";");
    }
}

// The components of a port with a constant value; false for the others.
bool constantComponents(const PlanNode& node, const std::vector<const Object*>& constants,
                        std::string_view key, float (&c)[4]) {
    size_t port = 0;
    if (!node.patch->findInputPort(key, &port) || !constants[port]) return false;
    std::fill(c, c + 4, 0.0f);
    readCompositionComponents(constants[port], c);
    return true;
}

// Whether a ColorMatrix hands its input's alpha on unchanged: an alpha row of (0, 0, 0, 1) and an
// alpha bias of 0.
bool matrixKeepsAlpha(const PlanNode& node, const std::vector<const Object*>& constants) {
    float row[4];
    float bias[4];
    return constantComponents(node, constants, "aVector", row) &&
           constantComponents(node, constants, "biasVector", bias) && row[0] == 0.0f && row[1] == 0.0f &&
           row[2] == 0.0f && row[3] == 1.0f && bias[3] == 0.0f;
}

// A stage's value as the next stage of the pass reads it. Every image a stage reads lies in
// [0, 1] with an alpha an 8-bit target can hold (a texel, a decoded image, or an earlier stage's
// value made so here), so the colours need no rounding: a stage's colour is a weighted mean or a
// clamped sum of its inputs', and half a step in it moves the bytes written at the end by at most
// one. The alpha is rounded where a stage computes it, because a Blend weighs colours by it and
// half a step in the alpha of a nearly transparent pixel moves them far. The generators' colours
// come unclamped from their ports, so they are stored as a whole.
//
// That holds for the bytes of a pass read once. Those of a pass that writes a texture can meet
// again further on, a blur of them blended with them, where the steps they are off add up (two
// where a difference takes one side up and the other down), so there every stage's value is the
// texel its texture would hold, and the pass writes the bytes of one pass per patch.
std::string stageValue(const PlanNode& node, const std::vector<const Object*>& constants,
                       const std::string& call, bool writesTexture) {
    if (writesTexture) return "zeltTexel8(" + call + ")";
    switch (kindOf(node)) {
    case PatchClassKind::ColorControls:
    case PatchClassKind::Crop:
        return call;
    case PatchClassKind::ColorMatrix:
        if (matrixKeepsAlpha(node, constants)) return call;
        [[fallthrough]];
    case PatchClassKind::Blend:
        return "zeltStoredAlpha8(" + call + ")";
    default:
        return "zeltStored8(" + call + ")";
    }
}

// The decoders' layouts, heights and matrices are constants of the pass: every uniform costs
// llvmpipe a checked load where it is read.
constexpr auto kDecoderConstants = ImageUploader::DecoderConstants::LayoutAndPicture;

// `opaque` lists the decoded inputs whose images have every alpha at its maximum.
// The kernels of the pass's stages, their constant ports fixed.
std::string stageKernels(const PassLayout& layout, const RenderPlan& plan, const StageConstants& constants) {
    std::string source;
    for (size_t i = 0; i < layout.stages.size(); ++i) {
        const PlanNode& node = plan.nodes()[layout.stages[i].node];
        std::string kernel = pointwiseKernel(kindOf(node), stagePrefix(layout.stages[i].node));
        fixConstantPorts(kernel, node, stagePrefix(layout.stages[i].node), constants[i]);
        source += kernel;
    }
    return source;
}

// The statements that compute the stages from the decoded images d<input>, each stage's value
// v<node> as the next reads it; returns the expression of the pass's result.
std::string stageStatements(const PassLayout& layout, const RenderPlan& plan, const StageConstants& constants,
                            std::string& source) {
    std::string result;
    if (layout.decodedOutput) result = "d" + std::to_string(*layout.decodedOutput);
    for (size_t i = 0; i < layout.stages.size(); ++i) {
        const PassStage& stage = layout.stages[i];
        std::string call = stagePrefix(stage.node) + "apply(";
        for (size_t k = 0; k < stage.images.size(); ++k)
            call += (k ? ", " : "") + imageExpression(stage.images[k]);
        call += ")";
        if (i + 1 < layout.stages.size())
            source += "    vec4 v" + std::to_string(stage.node) + " = " +
                      stageValue(plan.nodes()[stage.node], constants[i], call, layout.writesTexture) + ";\n";
        else
            result = call;
    }
    return result;
}

// The wide form of the pass (see WideTexels.h): the stages as a function of the decoded pixels,
// called for each of the four pixels of the fragment's texel; every image it reads is decoded
// from a wide upload. Its words hold B, G, R, A whatever the drawable's order.
std::string generateWide(const PassLayout& layout, const RenderPlan& plan, std::span<const size_t> decoded,
                         std::span<const std::unique_ptr<ImageUploader>> uploaders,
                         const StageConstants& constants, std::span<const size_t> opaque) {
    std::string source = "#version 330 core\n"
                         "in vec2 texCoord;\n"
                         "layout(location = 0) out uvec4 fragColor;\n";
    source += stored8Function();
    source += widePackFunction();
    for (size_t input : decoded) {
        const bool seenOpaque = std::find(opaque.begin(), opaque.end(), input) != opaque.end();
        source += uploaders[input]->wideDecoderFunction(inputPrefix(input), seenOpaque);
    }
    source += stageKernels(layout, plan, constants);
    std::string parameters;
    for (size_t input : decoded)
        parameters += (parameters.empty() ? "vec4 d" : ", vec4 d") + std::to_string(input);
    source += "vec4 zeltPixelOf(" + parameters + ") {\n";
    const std::string result = stageStatements(layout, plan, constants, source);
    source += "    return " + result + ";\n}\n";
    source += "void main() {\n";
    for (size_t input : decoded)
        source += "    uvec4 w" + std::to_string(input) + " = " + inputPrefix(input) + "here();\n";
    // The four pixels first, then their words: packing each pixel as it is computed costs
    // llvmpipe about 4% more instructions a frame.
    for (int32_t lane = 0; lane < kWidePixels; ++lane) {
        std::string arguments;
        for (size_t input : decoded) {
            // As in the pass drawn a pixel a fragment: a decoder that computes its colours gives
            // them as its decoding pass would store them.
            const ImageUploader& uploader = *uploaders[input];
            const std::string texel = "w" + std::to_string(input);
            // The decoded output goes to the target unrounded, as it does there too.
            arguments +=
                (arguments.empty() ? "" : ", ") +
                (input == layout.decodedOutput ? uploader.wideLane(inputPrefix(input), texel, lane)
                                               : uploader.wideStoredLane(inputPrefix(input), texel, lane));
        }
        source += "    vec4 p" + std::to_string(lane) + " = zeltPixelOf(" + arguments + ");\n";
    }
    source += "    fragColor = uvec4(";
    for (int32_t lane = 0; lane < kWidePixels; ++lane)
        source += std::string(lane ? ", " : "") + "zeltWidePack(p" + std::to_string(lane) + ")";
    return source + ");\n}\n";
}

std::string generate(const PassLayout& layout, const RenderPlan& plan,
                     std::span<const std::unique_ptr<ImageUploader>> uploaders,
                     const StageConstants& constants, std::span<const size_t> opaque) {
    const std::vector<size_t> decoded = layout.decodedInputs();
    std::string source = "#version 330 core\n"
                         "in vec2 texCoord;\n"
                         "layout(location = 0) out vec4 fragColor;\n";
    source += stored8Function();
    for (size_t slot = 0; slot < layout.textureSlots; ++slot)
        source += "uniform sampler2D " + slotSampler(slot) + ";\n";
    for (size_t input : decoded) {
        const bool seenOpaque = std::find(opaque.begin(), opaque.end(), input) != opaque.end();
        source += uploaders[input]->decoderFunction(inputPrefix(input), kDecoderConstants, seenOpaque);
    }
    if (layout.decodedOutput)
        source += uploaders[*layout.decodedOutput]->decoderFunction(inputPrefix(*layout.decodedOutput),
                                                                    kDecoderConstants);
    source += stageKernels(layout, plan, constants);

    source += "void main() {\n    ivec2 zeltPixel = ivec2(gl_FragCoord.xy);\n";
    for (size_t slot = 0; slot < layout.textureSlots; ++slot)
        source += "    vec4 s" + std::to_string(slot) + " = texture(" + slotSampler(slot) + ", texCoord);\n";
    for (size_t input : decoded)
        // A reordered 8-bit texel is already what the decoded texture would hold; other decoders
        // give the picture's colours as the decoding pass would store them, so that the pass
        // starts from the bytes of the decoded image, and as a texel where the pass's own bytes
        // must be those of the patch drawn from the decoded texture.
        source += "    vec4 d" + std::to_string(input) + " = " +
                  (uploaders[input]->decodesByReordering()
                       ? inputPrefix(input) + "decode(zeltPixel)"
                       : std::string(layout.writesTexture ? "zeltTexel8(" : "zeltStored8(") +
                             inputPrefix(input) + "decode(zeltPixel))") +
                  ";\n";
    if (layout.decodedOutput)
        source += "    vec4 d" + std::to_string(*layout.decodedOutput) + " = " +
                  inputPrefix(*layout.decodedOutput) + "decode(zeltPixel);\n";
    const std::string result = stageStatements(layout, plan, constants, source);
    source += "    fragColor = " + result + (layout.swapRedBlue ? ".bgra" : "") + ";\n}\n";
    return source;
}

} // namespace

std::vector<size_t> PassLayout::decodedInputs() const {
    std::vector<size_t> inputs;
    for (const PassStage& stage : stages)
        for (const PassImage& image : stage.images)
            if (image.kind == PassImage::Kind::Decoded &&
                std::find(inputs.begin(), inputs.end(), image.index) == inputs.end())
                inputs.push_back(image.index);
    return inputs;
}

FusedPass::FusedPass(const PassLayout& layout, const RenderPlan& plan)
    : mLayout(layout), mPlan(plan), mDecoded(layout.decodedInputs()) {
    if (layout.decodedOutput) mDecoded.push_back(*layout.decodedOutput);
    // Two bits of the key each.
    constexpr size_t kMostFolds = 32;
    for (size_t i = 0; i < layout.stages.size(); ++i) {
        const PlanNode& node = plan.nodes()[layout.stages[i].node];
        for (size_t port = 0; port < node.patch->inputPorts.size(); ++port) {
            const PlanSource& source = node.inputs[port];
            if (source.kind != PlanSource::Kind::PublishedInput || mFolds.size() == kMostFolds) continue;
            const std::span<const float> values =
                foldableValues(kindOf(node), node.patch->inputPorts[port].key);
            if (values.empty()) continue;
            Fold fold{i, port, source.index, values, {}};
            for (const float value : values)
                fold.constants.push_back(Number::fromFloat(value));
            mFolds.push_back(std::move(fold));
        }
    }
}

void FusedPass::pictureKeys(const CompositionInputValues& values, bool wide,
                            std::span<const std::unique_ptr<ImageUploader>> uploaders,
                            std::vector<Picture>& pictures) const {
    pictures.clear();
    const size_t published = mLayout.decodedOutput ? mDecoded.size() - 1 : mDecoded.size();
    for (size_t i = 0; i < mDecoded.size(); ++i) {
        const ImageUploader& uploader = *uploaders[mDecoded[i]];
        // Only a reordered 8-bit texel with an alpha of its own gains from the look: the other
        // decoders compute their alpha, and the output's decoding is left as it is.
        bool opaque = false;
        if (i < published && uploader.decodesByReordering())
            if (const auto* image = cast<PixelBuffer>(values.at(mDecoded[i])))
                opaque = image->pixelFormat() == uploader.uploadedPixelFormat() &&
                         ImageUploader::imageIsOpaque(*image);
        pictures.push_back({uploader.pictureKey(), wide ? uploader.wideLayoutKey() : 0, opaque});
    }
}

uint64_t FusedPass::keyFor(const CompositionInputValues& values) const {
    uint64_t key = 0;
    for (size_t f = 0; f < mFolds.size(); ++f) {
        const Fold& fold = mFolds[f];
        float c[4] = {NAN, NAN, NAN, NAN};
        readCompositionComponents(values.at(fold.input), c);
        // Compared as the uniform would hold the value.
        const auto at = std::find(fold.values.begin(), fold.values.end(), c[0]);
        if (at != fold.values.end()) key |= uint64_t(1 + (at - fold.values.begin())) << (2 * f);
    }
    return key;
}

const FusedPass::Variant* FusedPass::variantFor(const CompositionInputValues& values, uint64_t key, bool wide,
                                                std::span<const std::unique_ptr<ImageUploader>> uploaders,
                                                RenderResources& resources, std::string* error) {
    pictureKeys(values, wide, uploaders, mPictures);
    for (const Variant& variant : mVariants)
        if (variant.key == key && variant.wide == wide && variant.pictures == mPictures) return &variant;

    StageConstants constants(mLayout.stages.size());
    for (size_t i = 0; i < mLayout.stages.size(); ++i) {
        const PlanNode& node = mPlan.nodes()[mLayout.stages[i].node];
        for (const PlanSource& source : node.inputs)
            constants[i].push_back(source.kind == PlanSource::Kind::Literal ? source.literal.get() : nullptr);
    }
    for (size_t f = 0; f < mFolds.size(); ++f)
        if (const uint64_t state = (key >> (2 * f)) & 3u; state != 0)
            constants[mFolds[f].stage][mFolds[f].port] = mFolds[f].constants[state - 1].get();

    std::vector<size_t> opaque;
    for (size_t i = 0; i < mDecoded.size(); ++i)
        if (mPictures[i].opaque) opaque.push_back(mDecoded[i]);
    const std::string source = wide ? generateWide(mLayout, mPlan, mDecoded, uploaders, constants, opaque)
                                    : generate(mLayout, mPlan, uploaders, constants, opaque);
    std::string log;
    // The source names everything the program depends on, so it is its own cache key.
    const ShaderProgram* program = resources.program(source, source, &log);
    if (!program) {
        if (error) *error = "a generated pass does not compile: " + log;
        return nullptr;
    }
    Variant variant;
    variant.key = key;
    variant.wide = wide;
    variant.pictures = mPictures;
    variant.program = program;
    for (size_t slot = 0; slot < mLayout.textureSlots; ++slot)
        variant.slotSamplers.push_back(program->location(slotSampler(slot)));
    for (size_t input : mDecoded) {
        if (wide)
            variant.wideSamplers.push_back(program->location(inputPrefix(input) + "wide"));
        else
            variant.decodes.push_back({input, ImageUploader::decoderUniforms(*program, inputPrefix(input))});
    }
    for (const PassStage& stage : mLayout.stages) {
        const PlanNode& node = mPlan.nodes()[stage.node];
        const bool blend = kindOf(node) == PatchClassKind::Blend;
        for (size_t port = 0; port < node.patch->inputPorts.size(); ++port) {
            const CompositionPort& input = node.patch->inputPorts[port];
            if (input.type == CompositionValueType::Image) continue;
            const ShaderProgram::Uniform* uniform = program->uniform(stagePrefix(stage.node) + input.key);
            if (!uniform) continue;
            variant.values.push_back(
                {uniform->location, uniform->type, &node.inputs[port], blend && input.key == "mode"});
        }
    }
    mVariants.push_back(std::move(variant));
    return &mVariants.back();
}

bool FusedPass::draw(const CompositionInputValues& values, std::span<const uint32_t> textures,
                     std::span<const std::unique_ptr<ImageUploader>> uploaders, RenderResources& resources,
                     uint32_t framebuffer, int32_t width, int32_t height, std::string* error) {
    const Variant* variant = variantFor(values, keyFor(values), false, uploaders, resources, error);
    if (!variant) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    resources.setFullFrameViewport(width, height);
    glUseProgram(variant->program->name());
    int32_t unit = 0;
    for (size_t slot = 0; slot < variant->slotSamplers.size(); ++slot, ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, textures[slot] ? textures[slot] : resources.transparentTexture());
        if (variant->slotSamplers[slot] >= 0) glUniform1i(variant->slotSamplers[slot], unit);
    }
    for (const DecodeBinding& decode : variant->decodes)
        uploaders[decode.input]->setDecoderUniforms(decode.uniforms, unit++);
    setValueUniforms(*variant, values);
    resources.drawFullFrame();
    return true;
}

bool FusedPass::drawWide(const CompositionInputValues& values,
                         std::span<const std::unique_ptr<ImageUploader>> uploaders,
                         RenderResources& resources, const WideTarget& target, std::string* error) {
    const Variant* variant = variantFor(values, keyFor(values), true, uploaders, resources, error);
    if (!variant) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    resources.setFullFrameViewport(target.width, target.height);
    glUseProgram(variant->program->name());
    for (size_t i = 0; i < mDecoded.size(); ++i)
        uploaders[mDecoded[i]]->bindWide(variant->wideSamplers[i], static_cast<int32_t>(i));
    setValueUniforms(*variant, values);
    resources.drawFullFrame();
    return true;
}

void FusedPass::setValueUniforms(const Variant& variant, const CompositionInputValues& values) const {
    for (const ValueBinding& binding : variant.values) {
        const Object* value = nullptr;
        if (binding.source->kind == PlanSource::Kind::Literal) value = binding.source->literal.get();
        if (binding.source->kind == PlanSource::Kind::PublishedInput)
            value = values.at(binding.source->index);
        if (const auto* text = cast<String>(value)) {
            if (binding.blendMode)
                glUniform1i(binding.location, std::max(blendModeFromName(text->view()), 0));
        } else {
            setPortUniform(binding.location, binding.type, value);
        }
    }
}

} // namespace Zelt::Platform
