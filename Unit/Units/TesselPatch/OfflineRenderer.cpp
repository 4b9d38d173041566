#include "Unit/Units/TesselPatch/OfflineRenderer.h"

#include "Platform/Composition/Composition.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/Media/FaultSwitch.h"
#include "Platform/Media/PageMemory.h"
#include "Platform/Media/PixelFormats.h"

#include <cstring>
#include <string>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// Offscreen pixel-buffer drawables, no recovery, accelerated renderers, a 24-bit depth buffer.
constexpr uint32_t kPixelFormatAttributes[] = {90, 72, 73, 12, 24, 0};
constexpr uint32_t kTextureRectangle = 0x84F5;
constexpr uint32_t kInternalFormatRGBA = 0x1908;

FaultSwitch sRenderFailure;

} // namespace

void OfflineRenderer::setRenderFailureForTesting(uint32_t frames) noexcept {
    sRenderFailure.arm(frames ? 1 : 0, frames);
}

OfflineRenderer::PageBlock::~PageBlock() {
    PageMemory::deallocate(bytes);
}

uint32_t OfflineRenderer::rowBytesForWidth(uint32_t width) noexcept {
    const uint64_t rowBytes = (4ull * width + 63) & ~uint64_t{63};
    return rowBytes > UINT32_MAX ? 0 : static_cast<uint32_t>(rowBytes);
}

std::unique_ptr<OfflineRenderer>
OfflineRenderer::initWithCompositionPath(std::string_view path, uint32_t pixelsWide, uint32_t pixelsHigh) {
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

    renderer->mScratchBufferRowBytes = rowBytesForWidth(pixelsWide);
    if (renderer->mScratchBufferRowBytes == 0) return nullptr;
    // The block size is computed in 64 bits, so no product of the two can wrap.
    const size_t blockSize = size_t{renderer->mScratchBufferRowBytes} * pixelsHigh;
    renderer->mScratchBufferPtr = std::make_unique<PageBlock>();
    renderer->mScratchBufferPtr->bytes = PageMemory::allocate(blockSize, false);
    if (!renderer->mScratchBufferPtr->bytes) return nullptr;
    PixelBufferPool* pool = nullptr;
    if (PixelBufferPool::create(nullptr, static_cast<int32_t>(pixelsWide), static_cast<int32_t>(pixelsHigh),
                                kPixelFormat_BGRA32, renderer->mScratchBufferRowBytes, &pool) != 0)
        return nullptr;
    renderer->mFlippedBufferPtr = adopt(pool);

    renderer->mWidth = pixelsWide;
    renderer->mHeight = pixelsHigh;
    return renderer;
}

OfflineRenderer::~OfflineRenderer() {
    mRenderer.reset();
    if (mOpenGLContext) mOpenGLContext->detachDrawable();
    mOpenGLContext.reset();
    mPixelBuffer.reset();
    mFormat.reset();
    mScratchBufferPtr.reset();
    mFlippedBufferPtr.reset();
}

Ref<PixelBuffer> OfflineRenderer::bitmapImageForTime(double time, PixelBuffer* inputImage,
                                                     const Dictionary* settings) {
    if (!mRenderer) return nullptr;
    if (!mRenderer->setValueForInputKey(inputImage, kCompositionInputImageKey)) return nullptr;
    if (settings)
        for (const auto& entry : *settings)
            if (const auto* key = cast<String>(entry.key.get()))
                mRenderer->setValueForInputKey(entry.value.get(), key->view());
    if (sRenderFailure.take() != 0 || !mRenderer->renderAtTime(time, nullptr)) return nullptr;

    {
        GLContextGuard guard(mOpenGLContext.get());
        if (!guard) return nullptr;
        GLint previousRowLength = 0;
        glGetIntegerv(GL_PACK_ROW_LENGTH, &previousRowLength);
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(mScratchBufferRowBytes / 4));
        glReadPixels(0, 0, static_cast<GLsizei>(mWidth), static_cast<GLsizei>(mHeight), GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, mScratchBufferPtr->bytes);
        glPixelStorei(GL_PACK_ROW_LENGTH, previousRowLength);
        if (glGetError() != GL_NO_ERROR) return nullptr;
    }

    PixelBuffer* output = nullptr;
    if (mFlippedBufferPtr->createPixelBuffer(nullptr, &output) != 0) return nullptr;
    Ref<PixelBuffer> image = adopt(output);
    const auto* scratch = static_cast<const uint8_t*>(mScratchBufferPtr->bytes);
    auto* flipped = static_cast<uint8_t*>(image->baseAddress());
    for (uint32_t row = 0; row < mHeight; ++row)
        std::memcpy(flipped + size_t{mHeight - 1 - row} * mScratchBufferRowBytes,
                    scratch + size_t{row} * mScratchBufferRowBytes, mScratchBufferRowBytes);
    return image;
}

void OfflineRenderer::setCompositionPath(std::string_view path) {
    if (!mOpenGLContext || !mFormat || path.empty()) return;
    // After a failed load the renderer is gone; the next path makes a new one in the same context,
    // so the object stays usable.
    if (mRenderer && mRenderer->loadFile(std::string(path))) return;
    mRenderer = CompositionRenderer::create(mOpenGLContext.get(), mFormat.get(), std::string(path));
}

} // namespace Zelt::Unit
