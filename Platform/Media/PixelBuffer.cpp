/*
 * Creates image buffers over the caller's memory or over zeroed pages of their own, and returns
 * that memory by the matching route when they are freed. Both create functions clear the out slot,
 * check the geometry, consult the test switch and only then build the object. The constructor
 * records no owner; the creating function sets it afterwards, and the destructor acts on what was
 * set. PixelBufferPool uses the same private constructor, geometry check and switch.
 */
#include "Platform/Media/PixelBuffer.h"

#include "Platform/Media/FaultSwitch.h"
#include "Platform/Media/MediaStatus.h"
#include "Platform/Media/PageMemory.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/PixelFormats.h"

#include <limits>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(PixelBuffer, "PixelBuffer")

namespace {
// One process-wide switch, shared by both create functions here and by the pool's
// createPixelBuffer.
FaultSwitch gCreateFailure;
} // namespace

void PixelBuffer::setCreateFailureForTesting(int32_t status, uint32_t calls) noexcept {
    gCreateFailure.arm(status, calls);
}

int32_t PixelBuffer::injectedFailure() noexcept {
    return gCreateFailure.take();
}

int32_t PixelBuffer::checkGeometry(int32_t width, int32_t height, uint32_t pixelFormat,
                                   size_t bytesPerRow) noexcept {
    if (width < 1 || height < 1) return kMediaError_InvalidParameter;
    // An unknown format yields a minimum of 0, so the zero test below is the only lower limit on
    // its rows.
    const size_t minimum = pixelFormatMinimumBytesPerRow(pixelFormat, width);
    if (bytesPerRow == 0 || bytesPerRow < minimum) return kMediaError_InconsistentArguments;
    // Rules out overflow of height × bytesPerRow, which lets create, dataSize and the pool
    // multiply the two without checking again.
    if (bytesPerRow > std::numeric_limits<size_t>::max() / static_cast<size_t>(height))
        return kMediaError_InconsistentArguments;
    return kMediaStatus_OK;
}

PixelBuffer::PixelBuffer(int32_t width, int32_t height, uint32_t pixelFormat, void* baseAddress,
                         size_t bytesPerRow)
    : Object(staticType()), mWidth(width), mHeight(height), mPixelFormat(pixelFormat),
      mBaseAddress(baseAddress), mBytesPerRow(bytesPerRow) {}

PixelBuffer::~PixelBuffer() {
    // At most one of these three steps applies, since each way of creating a buffer sets a
    // different owner. mPool is released only after this body, so the pool is still alive while it
    // takes the block back, even if this buffer held its last reference.
    if (mReleaseCallback) mReleaseCallback(mReleaseRefCon, mBaseAddress);
    if (mOwnsMemory) PageMemory::deallocate(mBaseAddress);
    if (mPool) mPool->recycle(mBaseAddress);
}

int32_t PixelBuffer::createWithBytes(const Allocator*, int32_t width, int32_t height, uint32_t pixelFormat,
                                     void* baseAddress, size_t bytesPerRow,
                                     PixelBufferReleaseCallback releaseCallback, void* releaseRefCon,
                                     PixelBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (!baseAddress) return kMediaError_InvalidParameter;
    if (const int32_t status = checkGeometry(width, height, pixelFormat, bytesPerRow)) return status;
    // Comes after the argument checks, so bad arguments report their own status and do not use up
    // an armed failure.
    if (const int32_t failure = injectedFailure()) return failure;
    auto* buffer = new PixelBuffer(width, height, pixelFormat, baseAddress, bytesPerRow);
    buffer->mReleaseCallback = releaseCallback;
    buffer->mReleaseRefCon = releaseRefCon;
    *out = buffer;
    return kMediaStatus_OK;
}

int32_t PixelBuffer::create(const Allocator*, int32_t width, int32_t height, uint32_t pixelFormat,
                            size_t bytesPerRow, PixelBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    // For an unknown format the default is 0 as well, which checkGeometry then refuses.
    if (bytesPerRow == 0) bytesPerRow = pixelFormatDefaultBytesPerRow(pixelFormat, width);
    if (const int32_t status = checkGeometry(width, height, pixelFormat, bytesPerRow)) return status;
    if (const int32_t failure = injectedFailure()) return failure;
    void* memory = PageMemory::allocate(bytesPerRow * static_cast<size_t>(height), true);
    if (!memory) return kMediaError_AllocationFailed;
    auto* buffer = new PixelBuffer(width, height, pixelFormat, memory, bytesPerRow);
    // Without this flag the destructor would leave the pages allocated.
    buffer->mOwnsMemory = true;
    *out = buffer;
    return kMediaStatus_OK;
}

} // namespace Zelt::Platform
