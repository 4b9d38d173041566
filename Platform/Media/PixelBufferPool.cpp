/*
 * Recycles equally sized memory blocks between image buffers of one geometry. createPixelBuffer
 * takes an idle block or allocates one, and the destructor of the image buffer passes it back
 * through recycle. The mutex guards the idle list and the count of allocated blocks, while memory
 * is allocated and freed outside it. The list's capacity is kept at no less than that count, so a
 * returning block always finds room.
 */
#include "Platform/Media/PixelBufferPool.h"

#include "Platform/Media/MediaStatus.h"
#include "Platform/Media/PageMemory.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(PixelBufferPool, "PixelBufferPool")

PixelBufferPool::PixelBufferPool(int32_t width, int32_t height, uint32_t pixelFormat, size_t bytesPerRow,
                                 size_t blockSize)
    : Object(staticType()), mWidth(width), mHeight(height), mPixelFormat(pixelFormat),
      mBytesPerRow(bytesPerRow), mBlockSize(blockSize) {}

PixelBufferPool::~PixelBufferPool() {
    // Every image buffer of the pool holds a reference to it, so all blocks are idle by now.
    for (void* block : mIdleBlocks)
        PageMemory::deallocate(block);
}

int32_t PixelBufferPool::create(const Allocator*, int32_t width, int32_t height, uint32_t pixelFormat,
                                size_t bytesPerRow, PixelBufferPool** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (bytesPerRow == 0) bytesPerRow = pixelFormatDefaultBytesPerRow(pixelFormat, width);
    if (const int32_t status = PixelBuffer::checkGeometry(width, height, pixelFormat, bytesPerRow))
        return status;
    // The product is already known to fit; rounding up to whole pages can still overflow, which
    // shows as 0.
    const size_t blockSize = PageMemory::roundUp(bytesPerRow * static_cast<size_t>(height));
    if (!blockSize) return kMediaError_InconsistentArguments;
    *out = new PixelBufferPool(width, height, pixelFormat, bytesPerRow, blockSize);
    return kMediaStatus_OK;
}

int32_t PixelBufferPool::createPixelBuffer(const Allocator*, PixelBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (const int32_t failure = PixelBuffer::injectedFailure()) return failure;
    void* block = nullptr;
    {
        std::lock_guard lock(mMutex);
        if (!mIdleBlocks.empty()) {
            // Takes the block returned last, so the longest idle ones stay at the bottom of the
            // list.
            block = mIdleBlocks.back();
            mIdleBlocks.pop_back();
        }
    }
    if (!block) {
        // The block is not zeroed, so new and reused blocks alike have undefined pixels until the
        // owner writes them.
        block = PageMemory::allocate(mBlockSize, false);
        if (!block) return kMediaError_AllocationFailed;
        std::lock_guard lock(mMutex);
        ++mAllocatedBlocks;
        // Room for every block to come back, so that recycling never allocates.
        mIdleBlocks.reserve(mAllocatedBlocks);
    }
    auto* buffer = new PixelBuffer(mWidth, mHeight, mPixelFormat, block, mBytesPerRow);
    // This reference keeps the pool alive until the block is back, and it is also what tells the
    // buffer's destructor to recycle.
    buffer->mPool = Ref<PixelBufferPool>::retain(this);
    *out = buffer;
    return kMediaStatus_OK;
}

void PixelBufferPool::recycle(void* block) noexcept {
    std::lock_guard lock(mMutex);
    // Stays within the reserved capacity, which matters because a throwing push_back would end the
    // program in this noexcept function.
    mIdleBlocks.push_back(block);
}

size_t PixelBufferPool::idleBlockCount() const {
    std::lock_guard lock(mMutex);
    return mIdleBlocks.size();
}

size_t PixelBufferPool::allocatedBlockCount() const {
    std::lock_guard lock(mMutex);
    return mAllocatedBlocks;
}

void PixelBufferPool::flushIdleBlocks() {
    std::vector<void*> blocks;
    {
        std::lock_guard lock(mMutex);
        // The swap also gives away the list's capacity, so room for the blocks still in use is
        // reserved anew. With 5 allocated and 3 idle, the count drops to 2 and the list gets room
        // for 2.
        blocks.swap(mIdleBlocks);
        mAllocatedBlocks -= blocks.size();
        mIdleBlocks.reserve(mAllocatedBlocks);
    }
    for (void* block : blocks)
        PageMemory::deallocate(block);
}

} // namespace Zelt::Platform
