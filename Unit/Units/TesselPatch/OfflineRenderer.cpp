/*
 * Renders composition frames off screen into BGRA image buffers. initWithCompositionPath builds
 * the context, composition renderer, scratch block and buffer pool; both bitmapImageForTime
 * overloads then go through renderImage, which sets the inputs, renders, takes a buffer from the
 * pool and has readInto fill it. Two flags, chosen when the object is made, decide the read format
 * and whether the driver turns the rows. Making, rendering, reloading and destroying hold the
 * driver lock. A failed frame returns null and leaves its reason in mLastFailure.
 */
#include "Unit/Units/TesselPatch/OfflineRenderer.h"

#include "Platform/Composition/Composition.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/GL/GLDriverLock.h"
#include "Platform/GL/GLErrors.h"
#include "Platform/GL/GLExtensions.h"
#include "Platform/Media/FaultSwitch.h"
#include "Platform/Media/PageMemory.h"
#include "Platform/Media/PixelFormats.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// Offscreen pixel-buffer drawables, no recovery, accelerated renderers, a 24-bit depth buffer.
constexpr uint32_t kPixelFormatAttributes[] = {90, 72, 73, 12, 24, 0};
constexpr uint32_t kTextureRectangle = 0x84F5;
constexpr uint32_t kInternalFormatRGBA = 0x1908;

// GL_MESA_pack_invert: glReadPixels writes the bottom row last, so rows land top first.
constexpr GLenum kPackInvertMesa = 0x8758;

FaultSwitch sRenderFailure;
// Process-wide, but chooseReadback looks at it only while a renderer is being made, so it must be
// set before that to change how the renderer reads.
std::atomic<bool> sPortableReadback{false};

} // namespace

void OfflineRenderer::setRenderFailureForTesting(uint32_t frames) noexcept {
    sRenderFailure.arm(frames ? 1 : 0, frames);
}

void OfflineRenderer::setPortableReadbackForTesting(bool portable) noexcept {
    sPortableReadback.store(portable);
}

OfflineRenderer::PageBlock::~PageBlock() {
    PageMemory::deallocate(bytes);
}

// Rounds 4 bytes per pixel up to a multiple of 64: width 100 needs 400 bytes and gets 448, width
// 16 stays at 64. The sum is made in 64 bits, and a result too large for 32 is answered with 0,
// which initWithCompositionPath treats as failure.
uint32_t OfflineRenderer::rowBytesForWidth(uint32_t width) noexcept {
    const uint64_t rowBytes = (4ull * width + 63) & ~uint64_t{63};
    return rowBytes > UINT32_MAX ? 0 : static_cast<uint32_t>(rowBytes);
}

std::unique_ptr<OfflineRenderer>
OfflineRenderer::initWithCompositionPath(std::string_view path, uint32_t pixelsWide, uint32_t pixelsHigh) {
    // An early return below destroys the half-built renderer while this lock is still held, and
    // the destructor takes it again, so the lock has to be recursive.
    std::lock_guard driver(glDriverLock());
    std::unique_ptr<OfflineRenderer> renderer(new OfflineRenderer());
    renderer->mFormat = GLPixelFormat::create(kPixelFormatAttributes);
    if (path.empty() || pixelsWide < kMinimumDimension || pixelsHigh < kMinimumDimension) return nullptr;
    if (!renderer->mFormat) return nullptr;

    renderer->mPixelBuffer =
        GLPixelBuffer::create(kTextureRectangle, kInternalFormatRGBA, 0, pixelsWide, pixelsHigh);
    if (!renderer->mPixelBuffer) return nullptr;
    renderer->mOpenGLContext = GLContext::create(renderer->mFormat.get(), nullptr);
    if (!renderer->mOpenGLContext) return nullptr;
    GLContext* context = renderer->mOpenGLContext.get();
    if (!context->attachPixelBuffer(renderer->mPixelBuffer.get(), 0, 0, context->currentVirtualScreen()))
        return nullptr;
    renderer->mRenderer = CompositionRenderer::create(context, renderer->mFormat.get(), std::string(path));
    if (!renderer->mRenderer) return nullptr;
    // The order matters: prepareRenderer passes on the channel order that follows from the
    // mReadSwapped chosen here.
    renderer->chooseReadback();
    renderer->prepareRenderer();

    renderer->mScratchBufferRowBytes = rowBytesForWidth(pixelsWide);
    if (renderer->mScratchBufferRowBytes == 0) return nullptr;
    // The block size is computed in 64 bits, so no product of the two can wrap.
    const size_t blockSize = size_t{renderer->mScratchBufferRowBytes} * pixelsHigh;
    renderer->mScratchBufferPtr = std::make_unique<PageBlock>();
    renderer->mScratchBufferPtr->bytes = PageMemory::allocate(blockSize, false);
    if (!renderer->mScratchBufferPtr->bytes) return nullptr;
    PixelBufferPool* pool = nullptr;
    // The pool's buffers get the scratch block's row length, so readInto can use one stride for
    // both.
    if (PixelBufferPool::create(nullptr, static_cast<int32_t>(pixelsWide), static_cast<int32_t>(pixelsHigh),
                                kPixelFormat_BGRA32, renderer->mScratchBufferRowBytes, &pool) != 0)
        return nullptr;
    renderer->mFlippedBufferPtr = adopt(pool);

    renderer->mWidth = pixelsWide;
    renderer->mHeight = pixelsHigh;
    return renderer;
}

OfflineRenderer::~OfflineRenderer() {
    std::lock_guard driver(glDriverLock());
    // The composition renderer goes while its context still exists, and the drawable is detached
    // before the context and the pixel buffer are let go.
    mRenderer.reset();
    if (mOpenGLContext) mOpenGLContext->detachDrawable();
    mOpenGLContext.reset();
    mPixelBuffer.reset();
    mFormat.reset();
    mScratchBufferPtr.reset();
    mFlippedBufferPtr.reset();
}

Ref<PixelBuffer> OfflineRenderer::failFrame(std::string reason) {
    mLastFailure = std::move(reason);
    return nullptr;
}

// The render callable is all that differs between the two public overloads. When it returns false,
// the reason comes from the composition renderer's lastError, or is a general text if that is
// empty.
template <class Render>
Ref<PixelBuffer> OfflineRenderer::renderImage(PixelBuffer* inputImage, const Dictionary* settings,
                                              Render&& render) {
    std::lock_guard driver(glDriverLock());
    if (!mRenderer) return failFrame("no composition is loaded");
    if (!mRenderer->setValueForInputKey(inputImage, kCompositionInputImageKey))
        return failFrame("the composition takes no input image");
    if (settings) applySettings(*settings);
    // One make-current for the whole frame; the composition renderer's own guards nest inside it.
    GLContextGuard guard(mOpenGLContext.get());
    if (sRenderFailure.take() != 0) return failFrame("the GL render failed");
    if (!render())
        return failFrame(mRenderer->lastError().empty() ? "the composition did not render"
                                                        : mRenderer->lastError());
    if (!guard) return failFrame("the OpenGL context cannot be made current");

    // Asked for only after the render has succeeded, so a failed render takes no buffer from the
    // pool.
    PixelBuffer* output = nullptr;
    if (mFlippedBufferPtr->createPixelBuffer(nullptr, &output) != 0)
        return failFrame("no image buffer is left for the frame");
    Ref<PixelBuffer> image = adopt(output);
    if (!readInto(*image)) return failFrame("the frame cannot be read back from the GL");
    // Only a finished frame gets here, so a reason found in mLastFailure belongs to the latest
    // frame.
    mLastFailure.clear();
    return image;
}

Ref<PixelBuffer> OfflineRenderer::bitmapImageForTime(double time, PixelBuffer* inputImage,
                                                     const Dictionary* settings) {
    return renderImage(inputImage, settings, [&] { return mRenderer->renderAtTime(time, nullptr); });
}

Ref<PixelBuffer> OfflineRenderer::bitmapImageForTime(const CompositionRenderer::FrameTime& time,
                                                     PixelBuffer* inputImage, const Dictionary* settings) {
    return renderImage(inputImage, settings, [&] { return mRenderer->renderFrame(time, nullptr); });
}

// Runs with the context current. The drawable is bound for reading so that the query answers for it.
void OfflineRenderer::chooseReadback() {
    // Both flags false is the portable read: GL_BGRA words, with the rows turned by a copy. The
    // early returns leave that choice in place.
    mReadSwapped = false;
    mReadInverted = false;
    if (sPortableReadback.load()) return;
    GLContextGuard guard(mOpenGLContext.get());
    if (!guard) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, mOpenGLContext->drawableFramebuffer());
    GLint format = 0;
    GLint type = 0;
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    // The driver then reads RGBA bytes as its own preferred format. They still land as B, G, R, A,
    // because prepareRenderer tells the composition renderer to draw with its channels in BGRA
    // order.
    mReadSwapped = format == GL_RGBA && type == GL_UNSIGNED_BYTE;
    mReadInverted = currentContextHasExtension("GL_MESA_pack_invert");
    takeGLError();
}

// These choices are kept by the composition renderer, not by the context, so each newly created
// one needs this call.
void OfflineRenderer::prepareRenderer() {
    if (!mRenderer) return;
    mRenderer->setDrawableChannelOrder(mReadSwapped ? CompositionRenderer::DrawableChannelOrder::BGRA
                                                    : CompositionRenderer::DrawableChannelOrder::RGBA);
    // A wide frame's words are the output's B, G, R, A bytes: read back as they lie.
    mRenderer->setWideFramesAllowed(!sPortableReadback.load());
}

// Slot n of mAppliedSettings remembers the key, the value and what the renderer kept for the nth
// text-keyed entry of the previous frame. Passing the same objects in the same order therefore
// costs no writes; a changed order only causes entries to be written again.
void OfflineRenderer::applySettings(const Dictionary& settings) {
    size_t index = 0;
    for (const auto& entry : settings) {
        const auto* key = cast<String>(entry.key.get());
        if (!key) continue;
        Object* value = entry.value.get();
        if (index == mAppliedSettings.size()) mAppliedSettings.emplace_back();
        // Objects are compared by identity, not by content. The last of the three tests covers a
        // renderer that no longer holds what it kept, for example after another composition was
        // loaded: the setting is then written again.
        AppliedSetting& applied = mAppliedSettings[index++];
        // Writing what the renderer already keeps for this very entry would change nothing.
        if (applied.key.get() == entry.key.get() && applied.value.get() == value &&
            applied.kept.get() == mRenderer->valueForInputKey(key->view()))
            continue;
        mRenderer->setValueForInputKey(value, key->view());
        // Holding references keeps these objects alive, so no new object can turn up at a
        // remembered address and pass for the old one.
        applied.key = entry.key.share();
        applied.value = Ref<Object>::retain(value);
        applied.kept = Ref<Object>::retain(mRenderer->valueForInputKey(key->view()));
    }
    // Drops the slots left from a frame with more settings.
    mAppliedSettings.resize(index);
}

// Runs with the context current.
bool OfflineRenderer::readInto(PixelBuffer& image) {
    const CompositionRenderer::FrameStore store = mRenderer->frameStore();
    // A wide frame's rows are the image's, top first; the drawable's are bottom first, turned by
    // the read where the driver can, or else by a copy from the scratch block.
    const bool invert = mReadInverted && !store.wide;
    const bool upright = store.wide || invert;
    auto* destination = static_cast<uint8_t*>(upright ? image.baseAddress() : mScratchBufferPtr->bytes);
    // Pack settings belong to the context, which the composition renderer uses too, so they are
    // saved here and put back after the read. The invert setting is touched only where the
    // extension was found.
    GLint previousRowLength = 0;
    glGetIntegerv(GL_PACK_ROW_LENGTH, &previousRowLength);
    GLint previousInvert = GL_FALSE;
    if (invert) glGetIntegerv(kPackInvertMesa, &previousInvert);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, store.framebuffer);
    if (invert) glPixelStorei(kPackInvertMesa, GL_TRUE);
    // A wide texel carries four 32-bit words, one output pixel each. At width 100 a row of 448
    // bytes is 28 texels, of which 25 are read and 3 are padding.
    if (store.wide) {
        // Rows are a multiple of 64 bytes (rowBytesForWidth), so whole texels of 16.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(mScratchBufferRowBytes / (4 * kWidePixels)));
        glReadPixels(0, 0, static_cast<GLsizei>(mWidth / kWidePixels), static_cast<GLsizei>(mHeight),
                     GL_RGBA_INTEGER, GL_UNSIGNED_INT, destination);
    } else {
        // GL counts the row length in pixels, not bytes: 448 / 4 = 112 for a width of 100.
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(mScratchBufferRowBytes / 4));
        glReadPixels(0, 0, static_cast<GLsizei>(mWidth), static_cast<GLsizei>(mHeight),
                     mReadSwapped ? GL_RGBA : GL_BGRA,
                     mReadSwapped ? GL_UNSIGNED_BYTE : GL_UNSIGNED_INT_8_8_8_8_REV, destination);
    }
    // Put back before the error test, so a failed read leaves the pack settings as they were too.
    if (invert) glPixelStorei(kPackInvertMesa, previousInvert);
    glPixelStorei(GL_PACK_ROW_LENGTH, previousRowLength);
    if (glGetError() != GL_NO_ERROR) return false;

    // Rows hold 4 × width bytes of pixels; the rest of each row is zero, whatever the block held.
    auto* rows = static_cast<uint8_t*>(image.baseAddress());
    const size_t pixelBytes = size_t{mWidth} * 4;
    const size_t padding = mScratchBufferRowBytes - pixelBytes;
    // Nothing to turn and no padding to clear: the read has already completed the image.
    if (upright && !padding) return true;
    for (uint32_t row = 0; row < mHeight; ++row) {
        uint8_t* to = rows + size_t{row} * mScratchBufferRowBytes;
        // The scratch block holds the bottom row first: with 480 rows, image row 0 is copied from
        // scratch row 479 and row 479 from row 0.
        if (!upright)
            std::memcpy(to, destination + size_t{mHeight - 1 - row} * mScratchBufferRowBytes, pixelBytes);
        if (padding) std::memset(to + pixelBytes, 0, padding);
    }
    return true;
}

void OfflineRenderer::setCompositionPath(std::string_view path) {
    if (!mOpenGLContext || !mFormat || path.empty()) return;
    std::lock_guard driver(glDriverLock());
    // After a failed load the renderer is gone; the next path makes a new one in the same context,
    // so the object stays usable.
    if (mRenderer && mRenderer->loadFile(std::string(path))) return;
    // If this yields null, renderImage answers each frame with "no composition is loaded" until a
    // later path succeeds.
    mRenderer = CompositionRenderer::create(mOpenGLContext.get(), mFormat.get(), std::string(path));
    prepareRenderer();
}

} // namespace Zelt::Unit
