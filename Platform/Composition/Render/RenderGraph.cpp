/*
 * Carries out frame plans: it compares the frame's layout with the planned one, rebuilds the plan
 * where they differ, and then runs the plan's steps in order. Steps refer to nodes, uploaders and
 * passes by index, so those vectors stay aligned with the composition's plan, its inputs and the
 * frame plan. Images travel between steps through mDecoded and through pooled targets, which
 * mNodeTargets finds by node. A wide plan leaves the ordinary loop for one of its own that writes
 * to the wide target. The shader check at the end builds nodes in a temporary context and draws
 * nothing.
 */
#include "Platform/Composition/Render/RenderGraph.h"

#include "Platform/Composition/Document/PatchClass.h"
#include "Platform/Composition/ISF/Program.h"
#include "Platform/Composition/Plan/PointwiseKernels.h"
#include "Platform/Composition/Plan/RenderPlan.h"
#include "Platform/Composition/Render/ShaderNode.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/GL/GLDisplay.h"
#include "Platform/GL/GLDriverLock.h"
#include "Platform/GL/GLErrors.h"
#include "Platform/Media/PixelBuffer.h"

#include <algorithm>
#include <atomic>

namespace Zelt::Platform {

namespace {

// The final copy into the drawable: texels fetched where the image has the drawable's size,
// sampled otherwise, and written as RGBA or BGRA; one program each, so that no pixel reads a
// uniform to choose.
struct CopyProgram {
    const char* key;
    std::string_view source;
};
// Indexed first by whether red and blue are swapped, then by whether the image has the drawable's
// size. A 1280x720 image for a swapped 1280x720 drawable takes [1][1], the exact BGRA program; the
// same image for an unswapped 640x360 drawable takes [0][0], which samples.
constexpr CopyProgram kCopyPrograms[2][2] = {
    {{"copyToDrawable.sampled", R"(#version 330 core
in vec2 texCoord;
uniform sampler2D image;
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = texture(image, texCoord);
}
)"},
     {"copyToDrawable.exact", R"(#version 330 core
uniform sampler2D image;
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = texelFetch(image, ivec2(gl_FragCoord.xy), 0);
}
)"}},
    {{"copyToDrawable.sampled.bgra", R"(#version 330 core
in vec2 texCoord;
uniform sampler2D image;
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = texture(image, texCoord).bgra;
}
)"},
     {"copyToDrawable.exact.bgra", R"(#version 330 core
uniform sampler2D image;
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = texelFetch(image, ivec2(gl_FragCoord.xy), 0).bgra;
}
)"}},
};

bool needsCompiling(const PatchSpec& patch) {
    return patch.className == "Shader" || patch.className == "ISF";
}

// Read once by each graph in create and kept there as mFuse, so a change does not reach graphs
// that already exist. Atomic because graphs may be made on another thread than the one that sets
// it.
std::atomic<bool> sFusion{true};

} // namespace

void RenderGraph::setFusionForTesting(bool enabled) noexcept {
    sFusion.store(enabled);
}

RenderGraph::RenderGraph(const Composition& composition) : mComposition(composition) {}

RenderGraph::~RenderGraph() {
    // Nodes and uploaders hold GL objects of their own; they go before the shared resources.
    mNodes.clear();
    mUploaders.clear();
    mPool.clear();
}

// Builds one mNodes entry per plan node and stops at the first that fails, returning null; the
// half-built graph is then destroyed by its unique_ptr. A missing "outputImage" is no error here:
// mOutput stays empty and render reports it.
std::unique_ptr<RenderGraph> RenderGraph::create(const Composition& composition, std::string* error) {
    std::unique_ptr<RenderGraph> graph(new RenderGraph(composition));
    graph->mFuse = sFusion.load();
    for (const auto& node : composition.plan().nodes()) {
        const PatchClass* patchClass = findPatchClass(node.patch->className);
        if (patchClass && isPointwiseClass(patchClass->kind)) {
            // The null entry keeps later nodes at their plan index, which is how frame steps
            // address them.
            graph->mNodes.push_back(nullptr); // computed by generated passes
            continue;
        }
        std::string log;
        auto renderNode = RenderNode::create(*node.patch, graph->mResources, &log);
        if (!renderNode) {
            if (error) *error = composition.path() + ": " + log;
            return nullptr;
        }
        graph->mNodes.push_back(std::move(renderNode));
    }
    const size_t inputs = composition.inputPorts().size();
    for (size_t i = 0; i < inputs; ++i)
        graph->mUploaders.push_back(std::make_unique<ImageUploader>());
    graph->mDecoded.resize(inputs);
    graph->mFrameInputs.resize(inputs);
    // SIZE_MAX stands for no target, the same value the pool's acquire is checked against in
    // render.
    graph->mNodeTargets.resize(graph->mNodes.size(), SIZE_MAX);
    const auto& outputs = composition.document().outputs;
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].port.key == kCompositionOutputImageKey) graph->mOutput = i;
    return graph;
}

// Describes each published input by presence, size and pixel format, then keeps the old plan if
// that description, the drawable's size and swap, and the permission for wide frames are
// unchanged. New pixels in images of the same layout therefore reuse the plan and its passes,
// while a drawable going from 1920x1080 to 1280x720 rebuilds both. mOutput must hold a value,
// which render checks before calling.
void RenderGraph::planFrame(const CompositionInputValues& values, const Target& drawable) {
    for (size_t i = 0; i < mFrameInputs.size(); ++i) {
        FrameInput& input = mFrameInputs[i];
        const auto* image = cast<PixelBuffer>(values.at(i));
        input.image = image != nullptr;
        input.width = image ? image->width() : 0;
        input.height = image ? image->height() : 0;
        input.reorders = image && ImageUploader::reordersPixelFormat(image->pixelFormat());
        input.pixelFormat = image ? image->pixelFormat() : 0;
    }
    const bool wideAllowed = drawable.wide && drawable.wide->fits(drawable.width, drawable.height);
    if (mPlanned && drawable.width == mPlannedWidth && drawable.height == mPlannedHeight &&
        drawable.swapRedBlue == mPlannedSwap && wideAllowed == mPlannedWide && mFrameInputs == mPlannedInputs)
        return;
    mFramePlan = FramePlan::build(mComposition.plan(), *mOutput, mFrameInputs, drawable.width,
                                  drawable.height, drawable.swapRedBlue, mFuse, wideAllowed);
    // Clearing before resizing matters: resize alone would keep passes made for the old plan, and
    // render makes a pass only where the entry is null.
    mPasses.clear();
    mPasses.resize(mFramePlan.passes.size());
    // One scratch array serves every pass, so it takes the longest slot list: passes with 2, 5 and
    // 3 slots give 5 entries.
    size_t slots = 0;
    for (const auto& sources : mFramePlan.slots)
        slots = std::max(slots, sources.size());
    mSlotTextures.assign(slots, 0);
    mPlannedInputs = mFrameInputs;
    mPlannedWidth = drawable.width;
    mPlannedHeight = drawable.height;
    mPlannedSwap = drawable.swapRedBlue;
    mPlannedWide = wideAllowed;
    mPlanned = true;
}

// For a node's output this goes through mNodeTargets into the pool, so it means something only
// after the node's step has acquired a target and before a step releases it. A published input
// gives what its Decode step stored this frame, or an empty target if it had none. Other kinds of
// source give an empty target too.
RenderTarget RenderGraph::imageOf(PlanSource::Kind kind, size_t index) const {
    if (kind == PlanSource::Kind::NodeOutput) return mPool.at(mNodeTargets[index]);
    if (kind == PlanSource::Kind::PublishedInput && index < mDecoded.size()) return mDecoded[index];
    return {};
}

void RenderGraph::prepareInputs(size_t node, const CompositionInputValues& values) {
    const PlanNode& planNode = mComposition.plan().nodes()[node];
    mInputs.resize(planNode.inputs.size());
    for (size_t port = 0; port < planNode.inputs.size(); ++port) {
        const PlanSource& source = planNode.inputs[port];
        NodeInput& input = mInputs[port];
        // mInputs is shared by all nodes, so each entry is reset first; otherwise a port without a
        // source here would see the image or value of the node prepared before.
        input = {};
        if (planNode.patch->inputPorts[port].type == CompositionValueType::Image) {
            input.image = imageOf(source.kind, source.index);
        } else if (source.kind == PlanSource::Kind::Literal) {
            // The pointer is borrowed from the plan, as the one below is from `values`; both must
            // outlive the node's render call.
            input.value = source.literal.get();
        } else if (source.kind == PlanSource::Kind::PublishedInput) {
            input.value = values.at(source.index);
        }
    }
}

// Checks the output and size, resets GL state and the pool, brings the plan up to date and then
// either hands over to renderWide or runs the steps itself. The early checks come before planFrame
// because it dereferences mOutput.
bool RenderGraph::render(const Timing& timing, const CompositionInputValues& values, const Target& drawable,
                         std::string* error) {
    const uint32_t framebuffer = drawable.framebuffer;
    const int32_t width = drawable.width;
    const int32_t height = drawable.height;
    // Ends a failed frame: the pooled targets go back, so that an early return from the middle of
    // the plan does not keep them taken.
    auto fail = [&](std::string message) {
        mPool.releaseAll();
        if (error) *error = std::move(message);
        return false;
    };
    mLastFrameWide = false;
    if (!mOutput) return fail(mComposition.path() + ": the composition publishes no \"outputImage\"");
    if (width < 1 || height < 1) return fail("the drawable is empty");

    // Takes an error left by earlier GL work, so that the check at the end does not blame this
    // frame for it.
    takeGLError();
    // The caller's state may be anything, and blending, tests, culling or a colour mask left on
    // would alter or cut off the full-frame draws.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    mPool.setSize(width, height);
    mPool.releaseAll();
    planFrame(values, drawable);
    // An input not decoded in this frame must read as no image, not as the picture of an earlier
    // frame.
    for (auto& decoded : mDecoded)
        decoded = {};
    // A plan is reused only while wideAllowed is what it was built with, so one made with a wide
    // target at hand is not run for a frame without it.
    if (mFramePlan.wide) return renderWide(timing, values, *drawable.wide, error);

    NodeFrame frame{mResources,
                    mPool,
                    width,
                    height,
                    timing.time,
                    timing.timeDelta,
                    timing.frameIndex,
                    Isf::FrameContext::dateNow()};
    // The texture is 0 because the drawable is only drawn into; no step can sample it.
    const RenderTarget drawableTarget{0, framebuffer, width, height};
    // Notes the target under its node so that imageOf and the releases below can find it. SIZE_MAX
    // means the pool had none, and callers check for it before using the index.
    auto acquireFor = [&](size_t node) {
        const size_t target = mPool.acquire();
        mNodeTargets[node] = target;
        return target;
    };
    for (const FrameStep& step : mFramePlan.steps) {
        switch (step.kind) {
        case FrameStep::Kind::Upload: {
            std::string uploadError;
            // Only the raw bytes go up here. Decoding is a step of its own, so a pass or blur that
            // decodes the raw texture itself can do without it.
            if (!mUploaders[step.index]->uploadRaw(*cast<PixelBuffer>(values.at(step.index)), &uploadError))
                return fail(uploadError);
            break;
        }
        case FrameStep::Kind::Decode: {
            std::string uploadError;
            if (!mUploaders[step.index]->decode(mResources, &mDecoded[step.index], &uploadError)) {
                mDecoded[step.index] = {};
                return fail(uploadError);
            }
            break;
        }
        case FrameStep::Kind::Node:
        case FrameStep::Kind::Blur: {
            prepareInputs(step.index, values);
            RenderTarget output = drawableTarget;
            if (!step.toDrawable) {
                const size_t target = acquireFor(step.index);
                if (target == SIZE_MAX)
                    return fail("no render target of " + std::to_string(width) + "x" +
                                std::to_string(height));
                output = mPool.at(target);
            }
            std::string nodeError;
            bool rendered = false;
            if (step.kind == FrameStep::Kind::Blur) {
                const PlanNode& node = mComposition.plan().nodes()[step.index];
                const ImageUploader* rawSource = nullptr;
                bool opaque = false;
                size_t port = 0;
                // Both the raw source and the opacity test need the blur's image to be a published
                // input. When it comes from another patch, rawSource stays null and the blur reads
                // the prepared input.
                if (node.patch->findInputPort("inputImage", &port) &&
                    node.inputs[port].kind == PlanSource::Kind::PublishedInput) {
                    const size_t input = node.inputs[port].index;
                    if (step.blurFromRaw) rawSource = mUploaders[input].get();
                    // Only a published image is known to be opaque; a patch's output is taken not to be.
                    if (const auto* image = cast<PixelBuffer>(values.at(input)))
                        opaque = ImageUploader::imageIsOpaque(*image);
                }
                // The swap is asked for only when the blur draws into the drawable. A pooled
                // target keeps RGBA order, since the Copy step swaps by itself and two swaps would
                // cancel out.
                rendered = static_cast<GaussianBlurNode&>(*mNodes[step.index])
                               .renderRouted(frame, mInputs, output, rawSource,
                                             step.toDrawable && drawable.swapRedBlue, opaque, &nodeError);
            } else {
                rendered = mNodes[step.index]->render(frame, mInputs, output, &nodeError);
            }
            if (!rendered) return fail(mComposition.path() + ": " + nodeError);
            break;
        }
        case FrameStep::Kind::Pass: {
            auto& pass = mPasses[step.pass];
            // Made on first use and kept until planFrame makes another plan, so later frames of
            // the same layout reuse it.
            if (!pass) pass = std::make_unique<FusedPass>(mFramePlan.passes[step.pass], mComposition.plan());
            const SlotSources& slots = mFramePlan.slots[step.pass];
            for (size_t slot = 0; slot < slots.size(); ++slot)
                mSlotTextures[slot] = imageOf(slots[slot].kind, slots[slot].index).texture;
            RenderTarget output = drawableTarget;
            if (!step.toDrawable) {
                // Filed under step.index, the node whose output the pass produces, so later steps
                // find it just as they find the target of a node with a step of its own.
                const size_t target = acquireFor(step.index);
                if (target == SIZE_MAX)
                    return fail("no render target of " + std::to_string(width) + "x" +
                                std::to_string(height));
                output = mPool.at(target);
            }
            std::string passError;
            // The span ends at this pass's own slots, because entries beyond them may hold
            // textures of a longer pass drawn earlier.
            if (!pass->draw(values, std::span<const uint32_t>(mSlotTextures.data(), slots.size()), mUploaders,
                            mResources, output.framebuffer, output.width, output.height, &passError))
                return fail(mComposition.path() + ": " + passError);
            break;
        }
        case FrameStep::Kind::Copy: {
            const RenderTarget output = imageOf(step.source.kind, step.source.index);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            mResources.setFullFrameViewport(width, height);
            // A published output with no image behind it gives a fully transparent frame. The
            // break leaves only the switch, so the releases below still run.
            if (!output.texture) {
                glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                break;
            }
            std::string log;
            const CopyProgram& chosen =
                kCopyPrograms[drawable.swapRedBlue ? 1 : 0]
                             [output.width == width && output.height == height ? 1 : 0];
            const ShaderProgram* copy = mResources.program(chosen.key, chosen.source, &log);
            if (!copy) return fail("the final copy failed: " + log);
            glUseProgram(copy->name());
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, output.texture);
            glUniform1i(copy->location("image"), 0);
            mResources.drawFullFrame();
            break;
        }
        case FrameStep::Kind::ClearDrawable:
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            glViewport(0, 0, width, height);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            break;
        }
        // Targets go back only after the step has drawn. Released earlier, one could be acquired
        // as the output of the very step that samples it, and GL leaves reading and writing the
        // same texture undefined.
        for (size_t node : step.releases)
            mPool.release(mNodeTargets[node]);
    }
    // Steps may leave a pooled framebuffer bound, and the caller is promised its own.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    mPool.releaseAll();
    if (const GLenum glError = takeGLError(); glError != GL_NO_ERROR)
        return fail(std::string("rendering failed: ") + nameOfGLError(glError));
    return true;
}

// Runs a wide plan, which consists of uploads, fused passes and blurs that write to the wide
// target. Every way out passes through endReadsInPlace, on success before the final GL error
// check.
bool RenderGraph::renderWide(const Timing& timing, const CompositionInputValues& values,
                             const WideTarget& wide, std::string* error) {
    // Passes that read an image where it lies are done before the caller may change or free it,
    // and the uploaders let go of its memory then, whether the frame rendered or not.
    auto endReadsInPlace = [&] {
        // glFinish stalls until the GPU is done, so frames whose uploads were all copied skip it.
        // A second call in the same frame also returns here, since endWideFrame has ended the
        // in-place reads; that happens when the error check at the end fails.
        if (std::none_of(mUploaders.begin(), mUploaders.end(),
                         [](const auto& uploader) { return uploader && uploader->readsWideInPlace(); }))
            return;
        glFinish();
        for (const auto& uploader : mUploaders)
            if (uploader) uploader->endWideFrame();
    };
    auto fail = [&](std::string message) {
        endReadsInPlace();
        mPool.releaseAll();
        if (error) *error = std::move(message);
        return false;
    };
    for (const FrameStep& step : mFramePlan.steps) {
        std::string stepError;
        switch (step.kind) {
        case FrameStep::Kind::Upload:
            if (!mUploaders[step.index]->uploadWide(*cast<PixelBuffer>(values.at(step.index)), &stepError))
                return fail(stepError);
            break;
        case FrameStep::Kind::Decode:
            break; // the blur that reads the image decodes its wide upload itself
        case FrameStep::Kind::Pass: {
            auto& pass = mPasses[step.pass];
            if (!pass) pass = std::make_unique<FusedPass>(mFramePlan.passes[step.pass], mComposition.plan());
            if (!pass->drawWide(values, mUploaders, mResources, wide, &stepError))
                return fail(mComposition.path() + ": " + stepError);
            break;
        }
        case FrameStep::Kind::Blur: {
            prepareInputs(step.index, values);
            const PlanNode& node = mComposition.plan().nodes()[step.index];
            size_t port = 0;
            node.patch->findInputPort("inputImage", &port);
            const size_t input = node.inputs[port].index;
            const auto* image = cast<PixelBuffer>(values.at(input));
            // A wide texel holds kWidePixels pixels side by side, so the width is multiplied to
            // give the blur the picture's size in pixels; rows are not grouped, so the height
            // stays.
            NodeFrame frame{mResources,
                            mPool,
                            wide.width * kWidePixels,
                            wide.height,
                            timing.time,
                            timing.timeDelta,
                            timing.frameIndex,
                            Isf::FrameContext::dateNow()};
            if (!static_cast<GaussianBlurNode&>(*mNodes[step.index])
                     .renderWide(frame, mInputs, wide, *mUploaders[input],
                                 image && ImageUploader::imageIsOpaque(*image), &stepError))
                return fail(mComposition.path() + ": " + stepError);
            break;
        }
        // Plain nodes, copies and clears write ordinary pixels, not packed words, so a plan with
        // one of them fails instead of leaving a wrong picture.
        default:
            return fail("a wide frame cannot hold this step");
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, wide.framebuffer);
    mPool.releaseAll();
    endReadsInPlace();
    if (const GLenum glError = takeGLError(); glError != GL_NO_ERROR)
        return fail(std::string("rendering failed: ") + nameOfGLError(glError));
    // Set only here, after the error check; render clears it at its start, so a failed frame does
    // not count as wide.
    mLastFrameWide = true;
    return true;
}

// Gathers the patches to compile first, so a composition without Shader or ISF patches passes even
// where no GL can be had. The first patch that fails ends the check with its log.
bool checkCompositionShaders(const Composition& composition, std::string* error) {
    std::vector<const PatchSpec*> patches;
    for (const auto& node : composition.plan().nodes())
        if (needsCompiling(*node.patch)) patches.push_back(node.patch);
    if (patches.empty()) return true;

    auto fail = [&](std::string message) {
        if (error) *error = composition.path() + ": " + message;
        return false;
    };
    static constexpr uint32_t kAttributes[] = {kGLPixelFormatAttribute_PixelBuffer,
                                               kGLPixelFormatAttribute_End};
    // Taken before the context is made, so that it is released only after the context is gone.
    std::lock_guard driver(glDriverLock());
    auto pixelFormat = GLPixelFormat::create(kAttributes);
    if (!pixelFormat)
        return fail("cannot check the shaders: no OpenGL display (" + GLDisplay::unavailableReason() + ")");
    auto context = GLContext::create(pixelFormat.get());
    if (!context) return fail("cannot check the shaders: no OpenGL 3.3 context");
    GLContextGuard guard(context.get());
    if (!guard) return fail("cannot check the shaders: the OpenGL context cannot be made current");
    // Declared after the guard, so it is destroyed first, while the context its GL objects belong
    // to is still current.
    RenderResources resources;
    for (const PatchSpec* patch : patches) {
        std::string log;
        // Making the node compiles its programs, which is all that is wanted; the node itself is
        // dropped at once.
        if (!RenderNode::create(*patch, resources, &log)) return fail(log);
    }
    return true;
}

} // namespace Zelt::Platform
