#pragma once
// A pool of page-aligned memory blocks of one size, for image buffers of one geometry. An image
// buffer made by the pool keeps the pool alive and gives its block back when it is freed (on any
// thread); the next image buffer reuses it, so in the steady state no memory is allocated and no
// page is faulted in again. A reused block holds the pixels of its previous use.

#include "Platform/Core/Allocator.h"
#include "Platform/Core/Ref.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelt::Platform {

class PixelBuffer;

class PixelBufferPool final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // Status and, on 0, one reference to a new pool in *out. bytesPerRow 0 picks the format's
    // default row length (unknown formats must give one). The statuses of PixelBuffer::create.
    static int32_t create(const Allocator* allocator, int32_t width, int32_t height, uint32_t pixelFormat,
                          size_t bytesPerRow, PixelBufferPool** out);

    // A new image buffer over an idle block, or a new block when none is idle. Status and, on 0,
    // one reference in *out; kMediaError_AllocationFailed when no memory is left.
    int32_t createPixelBuffer(const Allocator* allocator, PixelBuffer** out);

    int32_t width() const noexcept { return mWidth; }
    int32_t height() const noexcept { return mHeight; }
    uint32_t pixelFormat() const noexcept { return mPixelFormat; }
    size_t bytesPerRow() const noexcept { return mBytesPerRow; }
    // Bytes of one block: height × bytesPerRow rounded up to whole pages.
    size_t blockSize() const noexcept { return mBlockSize; }
    // Blocks that wait for reuse, and blocks that the pool has allocated and not yet freed.
    size_t idleBlockCount() const;
    size_t allocatedBlockCount() const;
    // Frees the idle blocks.
    void flushIdleBlocks();

private:
    friend class PixelBuffer;
    PixelBufferPool(int32_t width, int32_t height, uint32_t pixelFormat, size_t bytesPerRow,
                    size_t blockSize);
    ~PixelBufferPool() override;
    void recycle(void* block) noexcept;

    int32_t mWidth;
    int32_t mHeight;
    uint32_t mPixelFormat;
    size_t mBytesPerRow;
    size_t mBlockSize;
    mutable std::mutex mMutex;
    std::vector<void*> mIdleBlocks;
    size_t mAllocatedBlocks = 0;
};

} // namespace Zelt::Platform
