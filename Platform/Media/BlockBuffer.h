#pragma once
// A data buffer: a run of bytes made of one or more pieces of memory. A buffer over one piece is
// contiguous; one built by appending ranges of other buffers may not be, and then the bytes are
// reached piece by piece (dataPointer) or gathered (copyDataBytes). Pieces are shared, never
// copied: appending a range of another buffer keeps that buffer's memory alive, not the buffer.
// Build a buffer (append) before handing it to other threads; reading it is then thread-safe.

#include "Platform/Core/Allocator.h"
#include "Platform/Core/Ref.h"
#include "Platform/Media/Attachments.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zelt::Platform {

class PixelBuffer;

// Runs exactly once, on whichever thread lets the memory go, when no buffer shows it any more.
using BlockBufferReleaseCallback = void (*)(void* refCon, void* memory, size_t length);

class BlockBuffer final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // Every create call returns a status and, on 0, one reference to a new buffer in *out (the
    // caller's); on failure *out is null and nothing was taken over.

    // `length` zeroed bytes of its own, from the allocator (null: the default one).
    static int32_t createWithLength(const Allocator* allocator, size_t length, BlockBuffer** out);
    // A copy of `length` bytes.
    static int32_t createWithBytes(const Allocator* allocator, const void* bytes, size_t length,
                                   BlockBuffer** out);
    // Over the caller's memory. The callback (may be null) runs once when the memory is let go; it
    // does not run when creation fails, and the memory then stays the caller's.
    static int32_t createWithMemory(const Allocator* allocator, void* memory, size_t length,
                                    BlockBufferReleaseCallback releaseCallback, void* releaseRefCon,
                                    BlockBuffer** out);
    // Over an image buffer's bytes (dataSize of them). The buffer keeps the image buffer alive and
    // carries it as its kBlockBufferAttachmentKey_ImageBuffer attachment.
    static int32_t createForImageBuffer(const Allocator* allocator, PixelBuffer* imageBuffer,
                                        BlockBuffer** out);
    // No bytes yet; pieces are added with appendBufferRange.
    static int32_t createEmpty(const Allocator* allocator, BlockBuffer** out);

    // Adds `length` bytes of `piece` from `offset` at the end. Ranges that continue the last
    // piece's memory merge with it, so appending the two halves of one buffer stays contiguous.
    // kMediaError_InvalidParameter for a null piece or this buffer itself,
    // kMediaError_IndexOutOfRange when the range is not inside the piece.
    int32_t appendBufferRange(const BlockBuffer* piece, size_t offset, size_t length);

    size_t dataLength() const noexcept { return mLength; }
    // True when [offset, offset + length) lies inside the buffer and in one piece of memory. An
    // empty range is contiguous when its offset is not past the end.
    bool isRangeContiguous(size_t offset, size_t length) const noexcept;
    // The byte at `offset` and how many bytes follow it contiguously (lengthAtOffset, up to the end
    // of its piece) and in all (totalLength, the data length). It does not fail for a buffer that
    // is not contiguous: the caller compares lengthAtOffset with what it needs. Every out argument
    // may be null. kMediaError_IndexOutOfRange when the offset is not below the data length (so
    // always for an empty buffer); the outs are then 0 and null.
    int32_t dataPointer(size_t offset, size_t* lengthAtOffset, size_t* totalLength,
                        uint8_t** pointer) const noexcept;
    // Gathers `length` bytes from `offset` across pieces into the destination.
    int32_t copyDataBytes(size_t offset, size_t length, void* destination) const noexcept;
    // Number of separate pieces of memory.
    size_t pieceCount() const noexcept { return mSegments.size(); }

    void setAttachment(std::string_view key, Object* value, AttachmentMode mode) {
        mAttachments.set(key, value, mode);
    }
    Object* getAttachment(std::string_view key, AttachmentMode* mode = nullptr) const {
        return mAttachments.get(key, mode);
    }
    void removeAttachment(std::string_view key) { mAttachments.remove(key); }
    Attachments& attachments() noexcept { return mAttachments; }
    const Attachments& attachments() const noexcept { return mAttachments; }

    // Test switch: the next `calls` create calls fail with `status` (0 turns it off).
    static void setCreateFailureForTesting(int32_t status, uint32_t calls = UINT32_MAX) noexcept;

private:
    struct Memory;
    struct Segment {
        std::shared_ptr<const Memory> memory;
        size_t offset; // into the memory
        size_t length;
    };

    BlockBuffer() : Object(staticType()) {}
    ~BlockBuffer() override;
    void appendSegment(Segment segment);
    // Index of the segment holding `offset` and the offset at which that segment starts.
    bool locate(size_t offset, size_t* index, size_t* segmentStart) const noexcept;

    std::vector<Segment> mSegments;
    size_t mLength = 0;
    Attachments mAttachments;
};

} // namespace Zelt::Platform
