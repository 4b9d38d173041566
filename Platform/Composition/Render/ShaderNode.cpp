/*
 * Draws patches whose image comes from a fragment shader run over the whole target, and the
 * two-pass Gaussian blur. ShaderNode matches input ports to the program's uniforms once, and its
 * prepare then sets target, program and uniforms for each draw. GaussianBlurNode works out its
 * kernel from the frame's radius and sigma, finds or compiles programs for that number of taps,
 * blurs across into an intermediate target and from there up into the output. Its routed passes
 * set further uniforms between prepare and the draw, because prepare puts the program in use.
 */
#include "Platform/Composition/Render/ShaderNode.h"

#include "Platform/Composition/Document/LoadLimits.h"
#include "Platform/Composition/Document/PatchClass.h"
#include "Platform/Composition/Plan/PointwiseKernels.h"
#include "Platform/Composition/Render/BuiltinShaders.h"
#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/Composition/Render/PortUniform.h"
#include "Platform/Composition/Render/ShaderSource.h"
#include "Platform/Composition/Render/Wide/WideBlurShaders.h"
#include "Platform/Core/String.h"
#include "Platform/GL/GLApi.h"
#include "Platform/Media/FourCC.h"

#include <algorithm>
#include <cstring>

namespace Zelt::Platform {

namespace {

bool isSampler(uint32_t type) {
    return type == GL_SAMPLER_2D;
}

} // namespace

// Binds each port to the uniform named by its key. Ports without such a uniform are skipped, and
// so are those where only one side is an image. Image bindings take consecutive texture units in
// port order and the others get -1: matched ports of image, number, image receive 0, -1, 1.
ShaderNode::ShaderNode(const PatchSpec& patch, const ShaderProgram& program)
    : mPatch(patch), mProgram(program) {
    int32_t unit = 0;
    for (size_t port = 0; port < patch.inputPorts.size(); ++port) {
        const auto* uniform = program.uniform(patch.inputPorts[port].key);
        if (!uniform) continue;
        const bool image = patch.inputPorts[port].type == CompositionValueType::Image;
        if (image != isSampler(uniform->type)) continue;
        mBindings.push_back({port, uniform->location, uniform->type, image ? unit++ : -1});
    }
    // Lets prepare translate the text of the "mode" port into a number for this class alone.
    mBlendModes = patch.className == "Blend";
}

std::unique_ptr<ShaderNode> ShaderNode::create(const PatchSpec& patch, const std::string& programKey,
                                               std::string_view fragmentSource, RenderResources& resources,
                                               std::string* error) {
    std::string log;
    // The program stays owned by resources and may be shared with other nodes created under the
    // same key.
    const ShaderProgram* program = resources.program(programKey, fragmentSource, &log);
    if (!program) {
        if (error) *error = "patch \"" + patch.qualifiedId + "\": " + log;
        return nullptr;
    }
    // A document's own shader is bounded after linking too (uniforms its macros make are seen
    // only there): drivers compile for the first draw, and a program with thousands of uniforms
    // links at once and then takes many seconds for its first frame.
    if (patch.className == "Shader" && program->uniforms().size() > kMaxProgramUniforms) {
        if (error)
            *error = "patch \"" + patch.qualifiedId + "\": the program has " +
                     std::to_string(program->uniforms().size()) + " uniforms; a program may have at most " +
                     std::to_string(kMaxProgramUniforms);
        return nullptr;
    }
    return std::unique_ptr<ShaderNode>(new ShaderNode(patch, *program));
}

// Leaves framebuffer, viewport, program and textures ready for drawFullFrame. The inputs are
// indexed by port, so the span must reach the highest bound port.
void ShaderNode::prepare(const NodeFrame& frame, std::span<const NodeInput> inputs,
                         const RenderTarget& output) const {
    glBindFramebuffer(GL_FRAMEBUFFER, output.framebuffer);
    frame.resources.setFullFrameViewport(output.width, output.height);
    // The glUniform calls below act on the program in use, so this has to come before them.
    glUseProgram(mProgram.name());
    for (const auto& binding : mBindings) {
        const NodeInput& input = inputs[binding.port];
        if (binding.unit >= 0) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(binding.unit));
            glBindTexture(GL_TEXTURE_2D,
                          input.image.texture ? input.image.texture : frame.resources.transparentTexture());
            glUniform1i(binding.location, binding.unit);
        } else if (const auto* text = cast<String>(input.value)) {
            // Text sets a uniform only here; in another port it leaves the uniform as it was. A
            // name for which blendModeFromName gives a negative number falls back to mode 0.
            if (mBlendModes && mPatch.inputPorts[binding.port].key == "mode")
                glUniform1i(binding.location, std::max(blendModeFromName(text->view()), 0));
        } else {
            setPortUniform(binding.location, binding.type, input.value);
        }
    }
    // These uniforms are optional: a negative location means that the program does not have one,
    // and it is skipped.
    if (const GLint time = mProgram.location("TIME"); time >= 0)
        glUniform1f(time, static_cast<float>(frame.time));
    if (const GLint delta = mProgram.location("TIMEDELTA"); delta >= 0)
        glUniform1f(delta, static_cast<float>(frame.timeDelta));
    if (const GLint size = mProgram.location("RENDERSIZE"); size >= 0)
        glUniform2f(size, static_cast<float>(output.width), static_cast<float>(output.height));
    // The 64-bit frame index is narrowed to the 32 bits that glUniform1i takes.
    if (const GLint index = mProgram.location("FRAMEINDEX"); index >= 0)
        glUniform1i(index, static_cast<GLint>(frame.frameIndex));
}

// Reports no failure of its own; compile and link errors have already come out of create.
bool ShaderNode::render(const NodeFrame& frame, std::span<const NodeInput> inputs, const RenderTarget& output,
                        std::string*) {
    prepare(frame, inputs, output);
    frame.resources.drawFullFrame();
    return true;
}

namespace {

// The blur's first pass reading an uploaded 8-bit RGB image's raw texture, turned upright: the
// decoded image's texel at p is the raw texel at sourcePixel(p), reordered.
constexpr std::string_view kRawSourcePrefix = "zeltSource_";

// Supplies the blur's two ways of reading a tap, by a loop index and by a constant offset. The
// first clamps the upright position before mapping it to the raw texel, so taps past an edge
// repeat the edge: at x = 0, tap -3 reads x = 0. The second flips the vertical coordinate itself.
std::string rawTaps(const ImageUploader& source) {
    return source.decoderFunction(kRawSourcePrefix, ImageUploader::DecoderConstants::Layout) +
           "vec4 zeltBlurTap(int i, vec2 stepSize) {\n"
           "    ivec2 p = clamp(ivec2(gl_FragCoord.xy) + i * ivec2(direction), ivec2(0),\n"
           "                    textureSize(zeltSource_raw, 0) - 1);\n"
           "    return zeltSource_reorder(texelFetch(zeltSource_raw, zeltSource_sourcePixel(p), 0));\n"
           "}\n"
           // The raw picture is upside down; the first pass reads across, so offsets are along x.
           "#define zeltBlurTapAt(offset) "
           "zeltSource_reorder(textureOffset(zeltSource_raw, vec2(texCoord.x, 1.0 - texCoord.y), offset))\n";
}

// `weights` (empty: uniforms) and `direction` become constants of the source, which then names
// everything the program depends on and so is its own cache key.
std::unique_ptr<ShaderNode> blurVariant(const PatchSpec& patch, int32_t tapRadius, const std::string& key,
                                        BlurTaps taps, bool swapRedBlue, std::string_view raw, bool opaque,
                                        std::span<const float> weights, BlurDirection direction,
                                        RenderResources& resources, std::string* error) {
    std::string log;
    auto source = buildShaderFragmentSource(
        withBlurConstants(gaussianBlurShaderSource(taps, swapRedBlue, tapRadius, raw, opaque,
                                                   direction != BlurDirection::Uniform),
                          weights, direction),
        &log);
    if (!source) {
        if (error) *error = "patch \"" + patch.qualifiedId + "\": " + log;
        return nullptr;
    }
    // Constant weights vary with values that key does not mention, so the whole source is the key
    // then. Otherwise key and the tap radius tell programs apart, as in
    // "GaussianBlur.fetched.taps4".
    const bool constants = !weights.empty() || direction != BlurDirection::Uniform;
    return ShaderNode::create(patch, constants ? *source : key + ".taps" + std::to_string(tapRadius), *source,
                              resources, error);
}

float firstComponent(const Object* value) {
    // Starts at zero, so a component that the reader leaves unwritten counts as 0.
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    readCompositionComponents(value, c);
    return c[0];
}

} // namespace

std::unique_ptr<GaussianBlurNode> GaussianBlurNode::create(const PatchSpec& patch) {
    // Its programs depend on the kernel's number of taps, known only from a frame's values: each
    // is made when first needed.
    return std::unique_ptr<GaussianBlurNode>(new GaussianBlurNode(patch));
}

GaussianBlurNode::GaussianBlurNode(const PatchSpec& patch) : mPatch(patch) {
    patch.findInputPort("inputImage", &mImagePort);
    // A missing radius or sigma port is no error: programsFor uses 0 in its place.
    mHasRadius = patch.findInputPort("radius", &mRadiusPort) != nullptr;
    mHasSigma = patch.findInputPort("sigma", &mSigmaPort) != nullptr;
    // Radius and sigma from the document (or their defaults) give one kernel for good.
    mFixedKernel =
        std::all_of(patch.bindings.begin(), patch.bindings.end(), [&](const PatchSpec::Binding& b) {
            // Bindings of other ports do not matter, and a patch without bindings counts as fixed
            // too, since all_of is true for an empty range.
            const bool kernelPort =
                (mHasRadius && b.port == mRadiusPort) || (mHasSigma && b.port == mSigmaPort);
            return !kernelPort || b.source.kind == InputBinding::Kind::Literal;
        });
}

void GaussianBlurNode::useKernel(float radius, float sigma) {
    // Compared bit for bit, so that a NaN does not make a new kernel for every frame.
    if (mKernelKnown && std::memcmp(&radius, &mKernelRadius, sizeof radius) == 0 &&
        std::memcmp(&sigma, &mKernelSigma, sizeof sigma) == 0)
        return;
    // Kernel and stored inputs change together, so the comparison above describes the current
    // mKernel. Zero and negative zero differ in their bits and so merely cause a recomputation.
    mKernel = blurKernel(radius, sigma);
    mKernelRadius = radius;
    mKernelSigma = sigma;
    mKernelKnown = true;
}

// Needs the program of this pass in use, so renderRouted calls it after prepare.
void GaussianBlurNode::setWeights(const ShaderNode& pass) const {
    if (mKernel.radius <= 0) return;
    glUniform1fv(pass.program().location("zeltBlurWeights"), static_cast<GLsizei>(mKernel.weights.size()),
                 mKernel.weights.data());
}

bool GaussianBlurNode::render(const NodeFrame& frame, std::span<const NodeInput> inputs,
                              const RenderTarget& output, std::string* error) {
    // The plain route: no raw source, red and blue in place, and the weighting by alpha kept.
    return renderRouted(frame, inputs, output, nullptr, false, false, error);
}

// An empty result means that the weights travel as uniforms. A kernel that can change from frame
// to frame needs this, or each new value would compile another program. The span points into
// mKernel, so it must not be kept past the next useKernel.
std::span<const float> GaussianBlurNode::constantWeights() const noexcept {
    if (!mFixedKernel || mKernel.radius <= 0) return {};
    return mKernel.weights;
}

const ShaderNode* GaussianBlurNode::variant(Programs& programs, const NodeFrame& frame, bool fetched,
                                            bool opaque, bool swapRedBlue, bool up, std::string* error) {
    // The four flags form an index from 0 to 15: an upward, opaque, fetched pass without the swap
    // uses 8 + 4 + 2 = 14. The radius is not part of it because programs already belongs to one
    // number of taps.
    std::unique_ptr<ShaderNode>& slot =
        programs.variants[(up ? 8 : 0) + (opaque ? 4 : 0) + (fetched ? 2 : 0) + (swapRedBlue ? 1 : 0)];
    if (!slot) {
        // The key leaves out the direction, which is compiled in as a constant; blurVariant then
        // uses the source itself as the key.
        const std::string key = std::string("GaussianBlur") + (fetched ? ".fetched" : "") +
                                (opaque ? ".opaque" : "") + (swapRedBlue ? ".bgra" : "");
        // After a failure the slot stays null, so the caller reports the error and the next frame
        // tries again.
        slot = blurVariant(mPatch, mKernel.radius, key, fetched ? BlurTaps::Fetched : BlurTaps::Sampled,
                           swapRedBlue, {}, opaque, constantWeights(),
                           up ? BlurDirection::Up : BlurDirection::Across, frame.resources, error);
    }
    return slot.get();
}

// Brings mKernel up to date before choosing the programs. Both render paths call it first, since
// what follows reads the kernel's radius and weights.
GaussianBlurNode::Programs& GaussianBlurNode::programsFor(std::span<const NodeInput> inputs) {
    useKernel(mHasRadius ? firstComponent(inputs[mRadiusPort].value) : 0.0f,
              mHasSigma ? firstComponent(inputs[mSigmaPort].value) : 0.0f);
    // One set of programs per number of taps, made when a kernel of that size is first used.
    return mByTaps[mKernel.radius];
}

// Blurs across into a pooled target, then up into output. A rawSource replaces the input image in
// the first pass only; swapRedBlue affects only the second, so the components are exchanged once;
// opaque applies to both.
bool GaussianBlurNode::renderRouted(const NodeFrame& frame, std::span<const NodeInput> inputs,
                                    const RenderTarget& output, const ImageUploader* rawSource,
                                    bool swapRedBlue, bool opaque, std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = "patch \"" + mPatch.qualifiedId + "\": " + message;
        return false;
    };
    Programs& programs = programsFor(inputs);
    std::string log;
    // The raw source's component order is part of the program: one per pixel format.
    const size_t raw = opaque ? 1 : 0;
    if (rawSource &&
        (!programs.fromRaw[raw] || programs.fromRawFormat[raw] != rawSource->uploadedPixelFormat())) {
        // The slot remembers only the latest pixel format. Going back to an earlier one builds the
        // source again, but resources still has the program compiled for that source.
        programs.fromRaw[raw] = blurVariant(mPatch, mKernel.radius,
                                            "GaussianBlur.fromRaw" + std::string(opaque ? ".opaque." : ".") +
                                                fourccToString(rawSource->uploadedPixelFormat()),
                                            BlurTaps::Raw, false, rawTaps(*rawSource), opaque,
                                            constantWeights(), BlurDirection::Across, frame.resources, &log);
        if (!programs.fromRaw[raw]) return fail(log);
        programs.fromRawFormat[raw] = rawSource->uploadedPixelFormat();
        // Uniform locations belong to one program, so they are looked up again whenever it is
        // replaced.
        programs.rawUniforms[raw] =
            ImageUploader::decoderUniforms(programs.fromRaw[raw]->program(), kRawSourcePrefix);
    }
    // Borrowed for this call only: an exit added after a successful acquire must release it, as
    // the failure path below and the end do.
    const size_t across = frame.pool.acquire();
    if (across == SIZE_MAX) return fail("no render target for the blur");
    const RenderTarget between = frame.pool.at(across);

    // Both passes fetch texels where their input has the size of their output; the blur of an
    // opaque image is opaque, so both leave out the weighting by alpha.
    const RenderTarget& input = inputs[mImagePort].image;
    // A 1920x1080 image fetches into a target of that size, while a 960x540 image has to be
    // sampled with linear filtering.
    const bool firstFetches = input.width == between.width && input.height == between.height;
    // A raw source brings its own tap functions, so the comparison of sizes does not choose its
    // program.
    const ShaderNode* first = rawSource ? programs.fromRaw[raw].get()
                                        : variant(programs, frame, firstFetches, opaque, false, false, &log);
    const bool secondFetches = between.width == output.width && between.height == output.height;
    const ShaderNode* second = variant(programs, frame, secondFetches, opaque, swapRedBlue, true, &log);
    if (!first || !second) {
        frame.pool.release(across);
        return fail(log);
    }
    // A pass that fetches reads its taps at constant offsets through the nearest texel: the
    // sampler object stands in for the texture's own filtering on unit 0, where each pass reads its
    // input, until unbound; a pass that samples keeps the texture's linear filtering.
    glBindSampler(0, rawSource || firstFetches ? frame.resources.nearestSampler() : 0);
    first->prepare(frame, inputs, between);
    // Has to follow prepare, which puts this pass's program in use.
    if (rawSource) rawSource->setDecoderUniforms(programs.rawUniforms[raw], 0);
    glUniform2f(first->program().location("direction"), 1.0f, 0.0f);
    setWeights(*first);
    frame.resources.drawFullFrame();

    // The second pass gets the same inputs except for the image, which is now the result of the
    // first. The caller's span is const, hence the copy.
    mSecondPass.assign(inputs.begin(), inputs.end());
    mSecondPass[mImagePort].image = between;
    glBindSampler(0, secondFetches ? frame.resources.nearestSampler() : 0);
    second->prepare(frame, mSecondPass, output);
    glUniform2f(second->program().location("direction"), 0.0f, 1.0f);
    setWeights(*second);
    frame.resources.drawFullFrame();
    // Left bound, the sampler object would override the filtering of whatever texture a later pass
    // reads on unit 0.
    glBindSampler(0, 0);
    // GL carries out commands in order, so a later pass can draw into this target without
    // disturbing the one just issued.
    frame.pool.release(across);
    return true;
}

// Runs the same two passes on wide targets, whose width counts texels of kWidePixels pixels each.
// The image comes from rawSource; inputs only supply radius and sigma. The programs are used
// directly, without a ShaderNode, so the draw lambda does the work of prepare.
bool GaussianBlurNode::renderWide(const NodeFrame& frame, std::span<const NodeInput> inputs,
                                  const WideTarget& output, const ImageUploader& rawSource, bool opaque,
                                  std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error) *error = "patch \"" + mPatch.qualifiedId + "\": " + message;
        return false;
    };
    Programs& programs = programsFor(inputs);
    const size_t variant = opaque ? 1 : 0;
    std::string log;
    // The sources hold everything the programs depend on, so they are their own cache keys.
    if (!programs.wideAcross[variant] || programs.wideFormat[variant] != rawSource.uploadedPixelFormat() ||
        programs.widePicture[variant] != rawSource.pictureKey() ||
        programs.wideLayout[variant] != rawSource.wideLayoutKey()) {
        // The pixels as the texture the image would decode into holds them.
        const std::string source = wideBlurAcrossSource(
            mKernel.radius,
            std::string(stored8Function()) + rawSource.wideDecoderFunction(kRawSourcePrefix, false),
            kRawSourcePrefix, opaque, constantWeights(), [&](const std::string& texel, int32_t lane) {
                return rawSource.wideStoredLane(kRawSourcePrefix, texel, lane);
            });
        programs.wideAcross[variant] = frame.resources.program(source, source, &log);
        if (!programs.wideAcross[variant]) return fail("the wide blur does not compile: " + log);
        // What the program was built for is recorded only once it has compiled; a failure leaves a
        // null program, which forces another attempt.
        programs.wideFormat[variant] = rawSource.uploadedPixelFormat();
        programs.widePicture[variant] = rawSource.pictureKey();
        programs.wideLayout[variant] = rawSource.wideLayoutKey();
    }
    // The upward pass reads nothing but mBetween, so a new pixel format, picture or layout leaves
    // its program valid.
    if (!programs.wideUp[variant]) {
        const std::string source = wideBlurUpSource(mKernel.radius, opaque, constantWeights());
        programs.wideUp[variant] = frame.resources.program(source, source, &log);
        if (!programs.wideUp[variant]) return fail("the wide blur does not compile: " + log);
    }
    // Kept from frame to frame instead of coming from the pool, and replaced only when it no
    // longer fits. The size is given in pixels, hence the multiplication.
    if (!mBetween.fits(output.width * kWidePixels, output.height)) {
        mBetween.destroy();
        mBetween = WideTarget::create(output.width * kWidePixels, output.height);
        if (!mBetween.texture) return fail("no wide target for the blur");
    }
    auto draw = [&](const ShaderProgram& program, const WideTarget& target, const char* sampler,
                    auto&& bindSource) {
        glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
        frame.resources.setFullFrameViewport(target.width, target.height);
        glUseProgram(program.name());
        // Called after glUseProgram because it sets the sampler uniform of the program in use.
        bindSource(program.location(sampler));
        // Mirrors the choice made when the sources were built: weights are sent only if they were
        // not compiled in and the kernel has a positive radius.
        if (mKernel.radius > 0 && constantWeights().empty())
            glUniform1fv(program.location("zeltBlurWeights"), static_cast<GLsizei>(mKernel.weights.size()),
                         mKernel.weights.data());
        frame.resources.drawFullFrame();
    };
    // Fills mBetween, which the second draw then reads, so the order of the two is fixed.
    draw(*programs.wideAcross[variant], mBetween, "zeltSource_wide",
         [&](int32_t location) { rawSource.bindWide(location, 0); });
    draw(*programs.wideUp[variant], output, "zeltBetween", [&](int32_t location) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, mBetween.texture);
        glUniform1i(location, 0);
    });
    return true;
}

} // namespace Zelt::Platform
