/*
 * Turns a composition's plan into GL work. create builds one node per plan entry and one uploader
 * per published input, so plan indices serve directly as indices into these vectors. render walks
 * the plan in order, resolves each input port to a texture or a value, draws each needed node into
 * a pooled target, and finally copies the published image into the caller's framebuffer. Failures
 * inside render end the frame through one path that gives the targets back.
 * checkCompositionShaders builds the same kind of nodes in a context of its own, just to see
 * whether they compile.
 */
#include "Platform/Composition/RenderGraph.h"

#include "Platform/Composition/ISF/Program.h"
#include "Platform/Composition/RenderPlan.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/GL/GLDisplay.h"
#include "Platform/GL/GLErrors.h"
#include "Platform/Media/PixelBuffer.h"

namespace Zelt::Platform {

namespace {

// With `exact`, each fragment fetches the texel at its own pixel position, with no filtering. That
// fits only when the image has the drawable's size; otherwise texture() scales it through
// texCoord.
constexpr std::string_view kCopyToDrawable = R"(#version 330 core
in vec2 texCoord;
uniform sampler2D image;
uniform bool exact;
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = exact ? texelFetch(image, ivec2(gl_FragCoord.xy), 0) : texture(image, texCoord);
}
)";

// The same copy, writing blue, green, red, alpha.
constexpr std::string_view kCopyToDrawableSwapped = R"(#version 330 core
in vec2 texCoord;
uniform sampler2D image;
uniform bool exact;
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = (exact ? texelFetch(image, ivec2(gl_FragCoord.xy), 0) : texture(image, texCoord)).bgra;
}
)";

bool needsCompiling(const PatchSpec& patch) {
    return patch.className == "Shader" || patch.className == "ISF";
}

} // namespace

RenderGraph::RenderGraph(const Composition& composition) : mComposition(composition) {}

RenderGraph::~RenderGraph() {
    // Nodes and uploaders hold GL objects of their own; they go before the shared resources.
    mNodes.clear();
    mUploaders.clear();
    mPool.clear();
}

std::unique_ptr<RenderGraph> RenderGraph::create(const Composition& composition, std::string* error) {
    std::unique_ptr<RenderGraph> graph(new RenderGraph(composition));
    // Every plan node gets a render node, even one that is not needed, because mNodes must line up
    // with plan.nodes(). The first failure drops the half-built graph.
    for (const auto& node : composition.plan().nodes()) {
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
    graph->mUploaded.resize(inputs);
    graph->mUploadedThisFrame.resize(inputs);
    // SIZE_MAX stands for no target, the same value that the pool's acquire gives on failure.
    graph->mNodeTargets.resize(graph->mNodes.size(), SIZE_MAX);
    const auto& outputs = composition.document().outputs;
    // A composition without this output still yields a graph; it is render that then fails on the
    // empty mOutput.
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].port.key == kCompositionOutputImageKey) graph->mOutput = i;
    return graph;
}

bool RenderGraph::render(const Timing& timing, const CompositionInputValues& values, const Target& drawable,
                         std::string* error) {
    const uint32_t framebuffer = drawable.framebuffer;
    const int32_t width = drawable.width;
    const int32_t height = drawable.height;
    // Gives back every pooled target, so a frame that stops halfway does not keep targets from the
    // next one.
    auto fail = [&](std::string message) {
        mPool.releaseAll();
        if (error) *error = std::move(message);
        return false;
    };
    if (!mOutput) return fail(mComposition.path() + ": the composition publishes no \"outputImage\"");
    if (width < 1 || height < 1) return fail("the drawable is empty");

    // Takes an error left by earlier GL calls, so that the check at the end of the frame does not
    // report it as this frame's.
    takeGLError();
    // The context may arrive with state set by other code. Blending, tests or culling could alter
    // or drop the full-frame passes, and the scissor and colour mask would also limit the glClear
    // below.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    mPool.setSize(width, height);
    mPool.releaseAll();
    mUploadedThisFrame.assign(mUploadedThisFrame.size(), false);
    const RenderPlan& plan = mComposition.plan();
    std::string uploadError;
    bool uploadFailed = false;

    // Resolves an image port. A published image is uploaded when the first needed node asks for it
    // and then reused for the rest of the frame. An empty target is a valid answer, meaning no
    // image, so a failed upload is reported through uploadFailed instead.
    auto imageOf = [&](const PlanSource& source) -> RenderTarget {
        switch (source.kind) {
        case PlanSource::Kind::NodeOutput:
            return mPool.at(mNodeTargets[source.index]);
        case PlanSource::Kind::PublishedInput: {
            const size_t i = source.index;
            if (!mUploadedThisFrame[i]) {
                // Set before the upload, so a failed or absent image is not tried again by the
                // next reader in this frame.
                mUploadedThisFrame[i] = true;
                mUploaded[i] = {};
                if (const auto* image = cast<PixelBuffer>(values.at(i))) {
                    if (!mUploaders[i]->upload(*image, mResources, &mUploaded[i], &uploadError)) {
                        uploadFailed = true;
                        mUploaded[i] = {};
                    }
                }
            }
            return mUploaded[i];
        }
        default:
            return {};
        }
    };
    // Resolves a port that is not an image; a node's output carries only a texture here, so it
    // gives null.
    auto valueOf = [&](const PlanSource& source) -> const Object* {
        if (source.kind == PlanSource::Kind::Literal) return source.literal.get();
        if (source.kind == PlanSource::Kind::PublishedInput) return values.at(source.index);
        return nullptr;
    };

    NodeFrame frame{mResources,
                    mPool,
                    width,
                    height,
                    timing.time,
                    timing.timeDelta,
                    timing.frameIndex,
                    Isf::FrameContext::dateNow()};
    const auto& nodes = plan.nodes();
    for (size_t n = 0; n < nodes.size(); ++n) {
        const PlanNode& node = nodes[n];
        // A skipped node takes no target and triggers no upload of its inputs.
        if (!node.needed) continue;
        mInputs.resize(node.inputs.size());
        for (size_t port = 0; port < node.inputs.size(); ++port) {
            NodeInput& input = mInputs[port];
            input = {};
            if (node.patch->inputPorts[port].type == CompositionValueType::Image)
                input.image = imageOf(node.inputs[port]);
            else
                input.value = valueOf(node.inputs[port]);
        }
        // Checked once all ports are resolved and before a target is taken, because imageOf cannot
        // return the failure itself.
        if (uploadFailed) return fail(uploadError);
        // Taken while the inputs' targets are still held. Were they released first, the pool could
        // hand one back as the output, and the node would draw into a texture it is sampling,
        // which GL leaves undefined.
        const size_t target = mPool.acquire();
        if (target == SIZE_MAX)
            return fail("no render target of " + std::to_string(width) + "x" + std::to_string(height));
        mNodeTargets[n] = target;
        std::string nodeError;
        if (!mNodes[n]->render(frame, mInputs, mPool.at(target), &nodeError))
            return fail(mComposition.path() + ": " + nodeError);
        // If node 0 is read by nodes 1 and 3, its lastUse is 3: its target survives node 1 and is
        // reusable from node 4 on.
        for (const auto& source : node.inputs)
            if (source.kind == PlanSource::Kind::NodeOutput && nodes[source.index].lastUse == n)
                mPool.release(mNodeTargets[source.index]);
    }

    // The output may be wired straight to a published input that no node has read, so this call
    // can upload too and needs its own check.
    const RenderTarget output = imageOf(plan.outputs()[*mOutput]);
    if (uploadFailed) return fail(uploadError);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    if (output.texture) {
        std::string log;
        const ShaderProgram* copy =
            drawable.swapRedBlue ? mResources.program("copyToDrawable.bgra", kCopyToDrawableSwapped, &log)
                                 : mResources.program("copyToDrawable", kCopyToDrawable, &log);
        if (!copy) return fail("the final copy failed: " + log);
        glUseProgram(copy->name());
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, output.texture);
        glUniform1i(copy->location("image"), 0);
        glUniform1i(copy->location("exact"), output.width == width && output.height == height);
        mResources.drawFullFrame();
    } else {
        // With no image to show, the frame becomes transparent black instead of keeping the
        // framebuffer's old content.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    mPool.releaseAll();
    if (const GLenum glError = takeGLError(); glError != GL_NO_ERROR)
        return fail(std::string("rendering failed: ") + nameOfGLError(glError));
    return true;
}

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
    auto pixelFormat = GLPixelFormat::create(kAttributes);
    if (!pixelFormat)
        return fail("cannot check the shaders: no OpenGL display (" + GLDisplay::unavailableReason() + ")");
    auto context = GLContext::create(pixelFormat.get());
    if (!context) return fail("cannot check the shaders: no OpenGL 3.3 context");
    // Declared before `resources`, so that C++ destroys the resources first, while the context is
    // still current for deleting their GL objects.
    GLContextGuard guard(context.get());
    if (!guard) return fail("cannot check the shaders: the OpenGL context cannot be made current");
    RenderResources resources;
    for (const PatchSpec* patch : patches) {
        std::string log;
        // The node is discarded at once, as only its creation matters here. The first patch that
        // fails ends the check, so one log is reported at a time.
        if (!RenderNode::create(*patch, resources, &log)) return fail(log);
    }
    return true;
}

} // namespace Zelt::Platform
