/*
 * Renders a composition offscreen and hands out one timed BGRA sample per call. The constructor
 * builds a chain in which each link needs the one before it: pixel format, surface, context with
 * the surface attached, then the renderer; a buffer pool and a read-back array for one frame
 * follow. nextFrame turns the running frame number into a time, and renderFrame draws at that
 * time, reads the pixels into the array and copies them into a pool buffer. Construction,
 * rendering and the renderer's teardown each hold the driver lock.
 */
#include "Tools/tessel/Media/Generator/GeneratorSource.h"

#include "Platform/GL/GLDriverLock.h"

#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/ToolError.h"

#include <cstring>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// Offscreen pixel-buffer drawables and a 24-bit depth buffer, as the unit's renderer asks for.
constexpr uint32_t kPixelFormatAttributes[] = {
    kGLPixelFormatAttribute_PixelBuffer, kGLPixelFormatAttribute_DepthSize, 24, kGLPixelFormatAttribute_End};
constexpr uint32_t kTextureRectangle = 0x84F5;
constexpr uint32_t kInternalFormatRGBA = 0x1908;

} // namespace

GeneratorSource::GeneratorSource(GeneratorOptions options) : mOptions(std::move(options)) {
    const std::string size = std::to_string(mOptions.width) + "x" + std::to_string(mOptions.height);
    mInfo.width = mOptions.width;
    mInfo.height = mOptions.height;
    mInfo.frameRate = mOptions.frameRate;
    mInfo.timescale = static_cast<int32_t>(mOptions.frameRate.numerator);
    mInfo.frameCount = mOptions.frameCount;
    mInfo.description = mOptions.name + " (generator) " + size + " @ " + formatRational(mOptions.frameRate);

    // The generator renders on the reading thread while units render on others: its GL work takes
    // turns with theirs, as the driver needs.
    std::lock_guard driver(glDriverLock());
    mFormat = GLPixelFormat::create(kPixelFormatAttributes);
    if (!mFormat) throw ToolError("cannot render " + mOptions.name + ": no OpenGL display");
    mSurface =
        GLPixelBuffer::create(kTextureRectangle, kInternalFormatRGBA, 0,
                              static_cast<uint32_t>(mOptions.width), static_cast<uint32_t>(mOptions.height));
    // A failed surface leaves mContext null, so the single test below catches a missing surface, a
    // missing context and a failed attachment.
    if (mSurface) mContext = GLContext::create(mFormat.get(), nullptr);
    if (!mContext || !mContext->attachPixelBuffer(mSurface.get(), 0, 0, mContext->currentVirtualScreen()))
        throw ToolError("cannot make a " + size + " surface to render " + mOptions.name + " into");
    std::string error;
    mRenderer = CompositionRenderer::create(mContext.get(), mFormat.get(), mOptions.compositionPath, &error);
    if (!mRenderer) throw ToolError(mOptions.name + ": " + (error.empty() ? "does not load" : error));
    // Inputs are set once, before the first frame; an entry whose key is not a String is passed
    // over.
    if (mOptions.settings)
        for (const auto& entry : *mOptions.settings)
            if (const auto* key = cast<String>(entry.key.get()))
                mRenderer->setValueForInputKey(entry.value.get(), key->view());

    PixelBufferPool* pool = nullptr;
    if (const int32_t status =
            PixelBufferPool::create(nullptr, mOptions.width, mOptions.height, kPixelFormat_BGRA32, 0, &pool))
        throw ToolError("cannot make frames of " + size + " for " + mOptions.name + ": " +
                        describeUnitStatus(status));
    mPool = Ref<PixelBufferPool>::adopt(pool);
    // Four bytes a pixel without row padding: 640x360 takes 2560 * 360 = 921600 bytes. The casts
    // make the product size_t rather than 32-bit.
    mReadBack.resize(static_cast<size_t>(mOptions.width) * 4 * static_cast<size_t>(mOptions.height));
}

GeneratorSource::~GeneratorSource() {
    // The renderer deletes its GL objects in the context, which still has its drawable then.
    std::lock_guard driver(glDriverLock());
    // Members are destroyed after this body, when the lock is already released, so the renderer is
    // reset here while it is still held.
    mRenderer.reset();
    if (mContext) mContext->detachDrawable();
}

Ref<PixelBuffer> GeneratorSource::renderFrame(double seconds) {
    std::lock_guard driver(glDriverLock());
    GLContextGuard guard(mContext.get());
    if (!guard || !mRenderer->renderAtTime(seconds, nullptr)) {
        const std::string reason = mRenderer->lastError();
        throw ToolError(mOptions.name + ": frame " + std::to_string(mNextFrame) + " does not render" +
                        (reason.empty() ? "" : ": " + reason));
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, mContext->drawableFramebuffer());
    // A row length left by other GL code would space the rows differently from the array's layout,
    // so it is set to 0 (rows as wide as the read) and put back afterwards. Rows of 4-byte pixels
    // are multiples of 4, so an alignment of 4 adds no padding.
    GLint previousRowLength = 0;
    glGetIntegerv(GL_PACK_ROW_LENGTH, &previousRowLength);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, mOptions.width, mOptions.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                 mReadBack.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, previousRowLength);
    if (glGetError() != GL_NO_ERROR)
        throw ToolError(mOptions.name + ": frame " + std::to_string(mNextFrame) + " cannot be read back");

    PixelBuffer* raw = nullptr;
    if (const int32_t status = mPool->createPixelBuffer(nullptr, &raw))
        throw ToolError("cannot make a frame for " + mOptions.name + ": " + describeUnitStatus(status));
    auto image = Ref<PixelBuffer>::adopt(raw);
    // GL's first row is the bottom one.
    const size_t rowBytes = static_cast<size_t>(mOptions.width) * 4;
    auto* rows = static_cast<uint8_t*>(image->baseAddress());
    // Row 0 of a 640x360 frame comes from GL row 359, at byte 359 * 2560 = 919040. Rows are copied
    // singly because the buffer's bytesPerRow may be larger than rowBytes.
    for (int32_t row = 0; row < mOptions.height; ++row)
        std::memcpy(rows + static_cast<size_t>(row) * image->bytesPerRow(),
                    mReadBack.data() + static_cast<size_t>(mOptions.height - 1 - row) * rowBytes, rowBytes);
    return image;
}

Ref<SampleBuffer> GeneratorSource::nextFrame() {
    if (mNextFrame >= mOptions.frameCount) return nullptr;
    // At 30000/1001 the timescale is 30000 and a frame lasts 1001 units, so frame 3 starts at
    // 3003/30000 = 0.1001 s. Multiplying the frame number in integers keeps rounding from building
    // up over a long run.
    const int64_t frameDuration = mOptions.frameRate.denominator;
    const MediaTime presentationTime = MediaTimeMake(mNextFrame * frameDuration, mInfo.timescale);
    Ref<PixelBuffer> image = renderFrame(MediaTimeGetSeconds(presentationTime));
    // Advanced after renderFrame returns, because its error messages read mNextFrame as the number
    // of the frame being rendered.
    ++mNextFrame;
    return mSamples.makeSample(std::move(image), presentationTime,
                               MediaTimeMake(frameDuration, mInfo.timescale));
}

} // namespace Zelt::Tessel
