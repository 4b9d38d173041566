#include "Platform/Composition/CompositionRenderer.h"

#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/Composition/Render/RenderGraph.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/Media/PixelBuffer.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(CompositionRenderer, "CompositionRenderer")

CompositionRenderer::CompositionRenderer(Ref<GLContext> context, Ref<GLPixelFormat> pixelFormat)
    : Object(staticType()), mContext(std::move(context)), mPixelFormat(std::move(pixelFormat)) {}

CompositionRenderer::~CompositionRenderer() {
    if (!mGraph) return;
    GLContextGuard guard(mContext.get());
    if (guard) {
        mGraph.reset();
    } else {
        // The context is current on another thread: its GL objects cannot be reached from here
        // and go with the context itself.
        (void)mGraph.release();
    }
}

Ref<CompositionRenderer> CompositionRenderer::create(GLContext* context, GLPixelFormat* pixelFormat,
                                                     const std::string& path, std::string* error) {
    if (!context) {
        if (error) *error = "no OpenGL context";
        return nullptr;
    }
    auto renderer = Ref<CompositionRenderer>::adopt(
        new CompositionRenderer(Ref<GLContext>::retain(context), Ref<GLPixelFormat>::retain(pixelFormat)));
    if (!renderer->loadFile(path, error)) return nullptr;
    return renderer;
}

bool CompositionRenderer::loadFile(const std::string& path, std::string* error) {
    auto fail = [&](std::string message) {
        mLastError = std::move(message);
        if (error) *error = mLastError;
        return false;
    };
    std::string message;
    auto composition = Composition::loadWithoutShaderCheck(path, &message);
    if (!composition) return fail(message);
    GLContextGuard guard(mContext.get());
    if (!guard) return fail("the OpenGL context cannot be made current");
    auto graph = RenderGraph::create(*composition, &message);
    if (!graph) return fail(message);
    mGraph = std::move(graph);
    mValues = CompositionInputValues(composition->inputPorts());
    mComposition = std::move(composition);
    mFrameIndex = 0;
    mLastTime = 0.0;
    mLastError.clear();
    return true;
}

bool CompositionRenderer::setValueForInputKey(Object* value, std::string_view key) {
    if (const auto* image = cast<PixelBuffer>(value);
        image && !ImageUploader::supportsPixelFormat(image->pixelFormat()))
        return false;
    return mValues.set(key, value);
}

bool CompositionRenderer::renderAtTime(double seconds, const Dictionary* arguments) {
    return renderFrame({seconds, mFrameIndex == 0 ? 0.0 : seconds - mLastTime, mFrameIndex}, arguments);
}

bool CompositionRenderer::renderFrame(const FrameTime& time, const Dictionary*) {
    if (!mGraph) return false;
    GLContextGuard guard(mContext.get());
    if (!guard) {
        mLastError = "the OpenGL context cannot be made current";
        return false;
    }
    // The composition's passes test no depth, so they draw without the drawable's depth buffer.
    const uint32_t framebuffer = mContext->drawableColorFramebuffer();
    if (!framebuffer) {
        mLastError = "no drawable is attached to the context";
        return false;
    }
    RenderGraph::Timing timing;
    timing.time = time.seconds;
    timing.timeDelta = time.delta;
    timing.frameIndex = time.index;
    RenderGraph::Target target;
    target.framebuffer = framebuffer;
    target.width = static_cast<int32_t>(mContext->drawableWidth());
    target.height = static_cast<int32_t>(mContext->drawableHeight());
    target.swapRedBlue = mChannelOrder == DrawableChannelOrder::BGRA;
    const bool rendered = mGraph->render(timing, mValues, target, &mLastError);
    glBindFramebuffer(GL_FRAMEBUFFER, mContext->drawableFramebuffer());
    if (!rendered) return false;
    ++mFrameIndex;
    mLastTime = time.seconds;
    mLastError.clear();
    return true;
}

} // namespace Zelt::Platform
