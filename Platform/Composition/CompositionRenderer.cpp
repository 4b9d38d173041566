/*
 * Draws a composition into its context's drawable, one frame per call. loadFile builds a render
 * graph and, only once that has worked, replaces graph, input values and clock together.
 * renderFrame hands the current values and the frame's clock to the graph, and a successful frame
 * updates the count and time from which renderAtTime works out the next clock.
 */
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
    // With neither a graph nor a wide texture there is nothing in GL to delete, so the context is
    // left alone, as after a first load that failed.
    if (!mGraph && !mWide.texture) return;
    GLContextGuard guard(mContext.get());
    if (guard) {
        mGraph.reset();
        mWide.destroy();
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
    // Replacing the graph destroys the old one with its GL objects, so the guard must still be
    // held here.
    mGraph = std::move(graph);
    // Must read the ports before the next line moves composition away.
    mValues = CompositionInputValues(composition->inputPorts());
    mComposition = std::move(composition);
    mFrameIndex = 0;
    mLastTime = 0.0;
    mLastError.clear();
    return true;
}

bool CompositionRenderer::setValueForInputKey(Object* value, std::string_view key) {
    // Screens only the pixel format of images; whether the key exists and takes the value is left
    // to mValues.
    if (const auto* image = cast<PixelBuffer>(value);
        image && !ImageUploader::supportsPixelFormat(image->pixelFormat()))
        return false;
    return mValues.set(key, value);
}

bool CompositionRenderer::renderAtTime(double seconds, const Dictionary* arguments) {
    // After frames at 1.0 and 1.5 seconds, a call for 1.75 passes delta 0.25 and index 2. An
    // earlier time than the last gives a negative delta.
    return renderFrame({seconds, mFrameIndex == 0 ? 0.0 : seconds - mLastTime, mFrameIndex}, arguments);
}

bool CompositionRenderer::renderFrame(const FrameTime& time, const Dictionary*) {
    if (!mGraph) return false;
    GLContextGuard guard(mContext.get());
    if (!guard) {
        mLastError = "the OpenGL context cannot be made current";
        return false;
    }
    const uint32_t framebuffer = mContext->drawableFramebuffer();
    if (!framebuffer) {
        mLastError = "no drawable is attached to the context";
        return false;
    }
    RenderGraph::Timing timing;
    timing.time = time.seconds;
    timing.timeDelta = time.delta;
    timing.frameIndex = time.index;
    RenderGraph::Target target;
    // Nothing the graph draws tests depth.
    target.framebuffer = mContext->drawableColorFramebuffer();
    target.width = static_cast<int32_t>(mContext->drawableWidth());
    target.height = static_cast<int32_t>(mContext->drawableHeight());
    target.swapRedBlue = mChannelOrder == DrawableChannelOrder::BGRA;
    if (mWideAllowed && isWideWidth(target.width)) {
        // The wide target is kept between frames and remade only when the size no longer fits. If
        // no texture comes of it, target.wide is not set here.
        if (!mWide.fits(target.width, target.height)) {
            mWide.destroy();
            mWide = WideTarget::create(target.width, target.height);
        }
        if (mWide.texture) target.wide = &mWide;
    }
    const bool rendered = mGraph->render(timing, mValues, target, &mLastError);
    // Allowing wide frames does not make each frame wide, so the graph is asked; after a failed
    // render frameStore names the drawable.
    mLastFrameWide = rendered && mGraph->lastFrameWide();
    // Comes before the result is tested, so the drawable's framebuffer is bound again after a
    // failure too.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (!rendered) return false;
    // A failed frame leaves count and time alone, so the next delta spans the gap. The count goes
    // up by one whatever index the caller gave.
    ++mFrameIndex;
    mLastTime = time.seconds;
    mLastError.clear();
    return true;
}

CompositionRenderer::FrameStore CompositionRenderer::frameStore() const noexcept {
    if (mLastFrameWide) return {mWide.framebuffer, true};
    return {mContext->drawableFramebuffer(), false};
}

} // namespace Zelt::Platform
