#pragma once
// An image buffer: width × height pixels of one pixel format (PixelFormats.h) in rows of
// bytesPerRow bytes from the base address. The memory is the caller's (with a release callback),
// the platform's own, or a block of a PixelBufferPool that goes back to the pool when the buffer
// is freed. Everything but the attachments is fixed at creation; the pixels themselves are
// whatever the owner writes.

#include "Platform/Core/Allocator.h"
#include "Platform/Core/Ref.h"
#include "Platform/Media/Attachments.h"
#include "Platform/Media/ColorSpace.h"

#include <cstddef>
#include <cstdint>

namespace Zelt::Platform {

class PixelBufferPool;

// Runs exactly once, when the last reference to the image buffer goes, on whichever thread lets
// it go.
using PixelBufferReleaseCallback = void (*)(void* refCon, const void* baseAddress);

class PixelBuffer final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // Create calls return a status and, on 0, one reference to a new image buffer in *out (the
    // caller's). kMediaError_InvalidParameter for a null out slot or base address, or a width or
    // height below 1; kMediaError_InconsistentArguments when the rows are shorter than the pixel
    // format needs (an unknown format only needs bytesPerRow above 0). On failure *out is null.

    // Over the caller's memory, which must hold height × bytesPerRow bytes. The callback (may be
    // null) runs once when the buffer is freed; it does not run when creation fails.
    static int32_t createWithBytes(const Allocator* allocator, int32_t width, int32_t height,
                                   uint32_t pixelFormat, void* baseAddress, size_t bytesPerRow,
                                   PixelBufferReleaseCallback releaseCallback, void* releaseRefCon,
                                   PixelBuffer** out);
    // Zeroed, page-aligned memory of its own; bytesPerRow 0 picks the format's default row length
    // (unknown formats must give one).
    static int32_t create(const Allocator* allocator, int32_t width, int32_t height, uint32_t pixelFormat,
                          size_t bytesPerRow, PixelBuffer** out);

    int32_t width() const noexcept { return mWidth; }
    int32_t height() const noexcept { return mHeight; }
    uint32_t pixelFormat() const noexcept { return mPixelFormat; }
    size_t bytesPerRow() const noexcept { return mBytesPerRow; }
    void* baseAddress() const noexcept { return mBaseAddress; }
    // height × bytesPerRow.
    size_t dataSize() const noexcept { return mBytesPerRow * static_cast<size_t>(mHeight); }
    // The pool the memory came from; null otherwise. Borrowed.
    PixelBufferPool* pool() const noexcept { return mPool.get(); }

    void setAttachment(std::string_view key, Object* value, AttachmentMode mode) {
        mAttachments.set(key, value, mode);
    }
    Object* getAttachment(std::string_view key, AttachmentMode* mode = nullptr) const {
        return mAttachments.get(key, mode);
    }
    void removeAttachment(std::string_view key) { mAttachments.remove(key); }
    void removeAllAttachments() { mAttachments.removeAll(); }
    // Every String-keyed entry of the dictionary, with the one mode.
    void setAttachments(const Dictionary* attachments, AttachmentMode mode) {
        mAttachments.setAll(attachments, mode);
    }
    // A new dictionary of the propagating attachments; null when there are none.
    [[nodiscard]] Ref<Dictionary> copyPropagatedAttachments() const {
        return mAttachments.copy(AttachmentMode::ShouldPropagate);
    }
    Attachments& attachments() noexcept { return mAttachments; }
    const Attachments& attachments() const noexcept { return mAttachments; }

    // The colour space that attachments (or format extensions) describe; null when they name no
    // colour primaries, transfer function or matrix.
    [[nodiscard]] static Ref<ColorSpace> createColorSpaceFromAttachments(const Dictionary* attachments) {
        return ColorSpace::createFromAttachments(attachments);
    }

    // Test switch: the next `calls` create calls (pool buffers included) fail with `status`
    // (0 turns it off).
    static void setCreateFailureForTesting(int32_t status, uint32_t calls = UINT32_MAX) noexcept;

private:
    friend class PixelBufferPool;
    PixelBuffer(int32_t width, int32_t height, uint32_t pixelFormat, void* baseAddress, size_t bytesPerRow);
    ~PixelBuffer() override;
    // The failure status the test switch asks for, or 0.
    static int32_t injectedFailure() noexcept;
    static int32_t checkGeometry(int32_t width, int32_t height, uint32_t pixelFormat,
                                 size_t bytesPerRow) noexcept;

    int32_t mWidth;
    int32_t mHeight;
    uint32_t mPixelFormat;
    void* mBaseAddress;
    size_t mBytesPerRow;
    PixelBufferReleaseCallback mReleaseCallback = nullptr;
    void* mReleaseRefCon = nullptr;
    bool mOwnsMemory = false;
    Ref<PixelBufferPool> mPool;
    Attachments mAttachments;
};

} // namespace Zelt::Platform
