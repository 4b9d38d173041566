/*
 * Presents a sequence of bytes made of segments, each showing a range of a shared piece of memory.
 * Callers use offsets into the whole sequence, which the methods turn into a segment and a place
 * within it. The creating functions that fill a buffer all lead to createWithMemory, which ties
 * the memory to a release callback. Appending a range from another buffer shares the memory and
 * copies no bytes, so both buffers show the same storage and the callback waits for the last of
 * them.
 */
#include "Platform/Media/BlockBuffer.h"

#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/FaultSwitch.h"
#include "Platform/Media/MediaStatus.h"
#include "Platform/Media/PixelBuffer.h"

#include <cstring>
#include <new>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(BlockBuffer, "BlockBuffer")

namespace {
FaultSwitch gCreateFailure;

// The refCon is the resolved allocator itself, so that allocator must outlive every segment
// showing the memory.
void deallocateWithAllocator(void* refCon, void* memory, size_t) {
    const auto* allocator = static_cast<const Allocator*>(refCon);
    allocator->deallocate(allocator, memory);
}

void releaseImageBuffer(void* refCon, void*, size_t) {
    static_cast<PixelBuffer*>(refCon)->release();
}
} // namespace

// One piece of memory; its release callback runs when the last segment that shows it goes.
struct BlockBuffer::Memory {
    uint8_t* bytes;
    size_t length;
    BlockBufferReleaseCallback release;
    void* refCon;

    Memory(void* memory, size_t size, BlockBufferReleaseCallback callback, void* context)
        : bytes(static_cast<uint8_t*>(memory)), length(size), release(callback), refCon(context) {}
    // A copy would run the release callback a second time for the same bytes.
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory() {
        // Without a callback the memory is left alone and stays its provider's to free.
        if (release) release(refCon, bytes, length);
    }
};

void BlockBuffer::setCreateFailureForTesting(int32_t status, uint32_t calls) noexcept {
    gCreateFailure.arm(status, calls);
}

BlockBuffer::~BlockBuffer() = default;

int32_t BlockBuffer::createEmpty(const Allocator*, BlockBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (const int32_t failure = gCreateFailure.take()) return failure;
    *out = new BlockBuffer();
    return kMediaStatus_OK;
}

int32_t BlockBuffer::createWithMemory(const Allocator*, void* memory, size_t length,
                                      BlockBufferReleaseCallback releaseCallback, void* releaseRefCon,
                                      BlockBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (!memory && length) return kMediaError_InvalidParameter;
    // Taken before the memory changes hands: after a failure status the callback does not run and
    // the caller still owns the memory. createWithLength and createForImageBuffer rely on this
    // when they clean up.
    if (const int32_t failure = gCreateFailure.take()) return failure;
    auto buffer = Ref<BlockBuffer>::adopt(new BlockBuffer());
    // From here the memory is the buffer's: the callback runs when the last segment goes. An
    // empty piece is kept as well, so its callback waits for the buffer like any other.
    buffer->appendSegment(
        {std::make_shared<const Memory>(memory, length, releaseCallback, releaseRefCon), 0, length});
    *out = buffer.detach();
    return kMediaStatus_OK;
}

int32_t BlockBuffer::createWithLength(const Allocator* allocator, size_t length, BlockBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    allocator = Allocator::resolve(allocator);
    // A length of 0 still asks for one byte, so that a null result can only mean failure.
    void* memory = allocator->allocate(allocator, length ? length : 1);
    if (!memory) return kMediaError_AllocationFailed;
    std::memset(memory, 0, length);
    const int32_t status = createWithMemory(allocator, memory, length, deallocateWithAllocator,
                                            const_cast<Allocator*>(allocator), out);
    // The buffer did not take the memory over, so no callback will free it.
    if (status != kMediaStatus_OK) allocator->deallocate(allocator, memory);
    return status;
}

int32_t BlockBuffer::createWithBytes(const Allocator* allocator, const void* bytes, size_t length,
                                     BlockBuffer** out) {
    if (!bytes && length) {
        if (out) *out = nullptr;
        return kMediaError_InvalidParameter;
    }
    const int32_t status = createWithLength(allocator, length, out);
    // A new buffer has a single segment at offset 0, so its memory can be filled directly. A
    // length of 0 is skipped because bytes may then be null.
    if (status == kMediaStatus_OK && length)
        std::memcpy((*out)->mSegments.front().memory->bytes, bytes, length);
    return status;
}

int32_t BlockBuffer::createForImageBuffer(const Allocator* allocator, PixelBuffer* imageBuffer,
                                          BlockBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (!imageBuffer) return kMediaError_InvalidParameter;
    // This reference belongs to the memory, not to the attachment, so the pixels also outlive this
    // buffer when another one shares its segment.
    imageBuffer->retain(); // given back by releaseImageBuffer
    const int32_t status = createWithMemory(allocator, imageBuffer->baseAddress(), imageBuffer->dataSize(),
                                            releaseImageBuffer, imageBuffer, out);
    if (status != kMediaStatus_OK) {
        imageBuffer->release();
        return status;
    }
    (*out)->setAttachment(kBlockBufferAttachmentKey_ImageBuffer, imageBuffer,
                          AttachmentMode::ShouldNotPropagate);
    return kMediaStatus_OK;
}

void BlockBuffer::appendSegment(Segment segment) {
    // Counted before the merge test, because both outcomes add the same number of bytes.
    mLength += segment.length;
    if (!mSegments.empty()) {
        // A range that continues the last one in the same memory extends it, so the bytes stay
        // in one run.
        Segment& last = mSegments.back();
        // For example, offset 0 with length 4 followed by offset 4 with length 6 in the same
        // memory becomes one segment of 10 bytes.
        if (last.memory == segment.memory && last.offset + last.length == segment.offset) {
            last.length += segment.length;
            return;
        }
    }
    mSegments.push_back(std::move(segment));
}

int32_t BlockBuffer::appendBufferRange(const BlockBuffer* piece, size_t offset, size_t length) {
    // A buffer cannot be appended to itself: the loop below walks the piece's segments while
    // appendSegment may grow that same vector.
    if (!piece || piece == this) return kMediaError_InvalidParameter;
    // Subtracting after the first test avoids the overflow that offset + length could have.
    if (offset > piece->mLength || length > piece->mLength - offset) return kMediaError_IndexOutOfRange;
    size_t start = 0;
    for (const Segment& segment : piece->mSegments) {
        const size_t end = start + segment.length;
        if (end > offset && start < offset + length) {
            // With segments of 4 and 6 bytes, offset 3 and length 5, the first gives bytes 3 to 4
            // (one byte) and the second 0 to 4 (four bytes).
            const size_t from = offset > start ? offset - start : 0;
            const size_t to = std::min(segment.length, offset + length - start);
            appendSegment({segment.memory, segment.offset + from, to - from});
        }
        start = end;
    }
    return kMediaStatus_OK;
}

bool BlockBuffer::locate(size_t offset, size_t* index, size_t* segmentStart) const noexcept {
    size_t start = 0;
    for (size_t i = 0; i < mSegments.size(); ++i) {
        // With segments of 4 and 6 bytes, offset 5 gives index 1 and start 4. Empty segments are
        // passed over.
        if (offset < start + mSegments[i].length) {
            *index = i;
            *segmentStart = start;
            return true;
        }
        start += mSegments[i].length;
    }
    // An offset equal to the total length ends here too, as no byte lies there.
    return false;
}

bool BlockBuffer::isRangeContiguous(size_t offset, size_t length) const noexcept {
    if (offset > mLength || length > mLength - offset) return false;
    // Answered before locate, which would find nothing for an empty range at the very end.
    if (length == 0) return true;
    size_t index = 0;
    size_t start = 0;
    if (!locate(offset, &index, &start)) return false;
    return offset + length <= start + mSegments[index].length;
}

int32_t BlockBuffer::dataPointer(size_t offset, size_t* lengthAtOffset, size_t* totalLength,
                                 uint8_t** pointer) const noexcept {
    // Cleared first, so a failed call leaves zeros and null behind.
    if (lengthAtOffset) *lengthAtOffset = 0;
    if (totalLength) *totalLength = 0;
    if (pointer) *pointer = nullptr;
    size_t index = 0;
    size_t start = 0;
    if (!locate(offset, &index, &start)) return kMediaError_IndexOutOfRange;
    const Segment& segment = mSegments[index];
    const size_t within = offset - start;
    // Counts to the end of this segment only: with segments of 4 and 6 bytes, offset 5 gives 5
    // here and a total of 10.
    if (lengthAtOffset) *lengthAtOffset = segment.length - within;
    if (totalLength) *totalLength = mLength;
    if (pointer) *pointer = segment.memory->bytes + segment.offset + within;
    return kMediaStatus_OK;
}

int32_t BlockBuffer::copyDataBytes(size_t offset, size_t length, void* destination) const noexcept {
    if (!destination && length) return kMediaError_InvalidParameter;
    if (offset > mLength || length > mLength - offset) return kMediaError_IndexOutOfRange;
    auto* target = static_cast<uint8_t*>(destination);
    size_t start = 0;
    for (const Segment& segment : mSegments) {
        if (!length) break;
        const size_t end = start + segment.length;
        if (offset < end) {
            // After the first copy offset equals the start of the next segment, so within is 0
            // from then on. Reading 5 bytes at offset 3 from segments of 4 and 6 copies 1 and then
            // 4.
            const size_t within = offset - start;
            const size_t count = std::min(segment.length - within, length);
            std::memcpy(target, segment.memory->bytes + segment.offset + within, count);
            target += count;
            offset += count;
            length -= count;
        }
        start = end;
    }
    return kMediaStatus_OK;
}

} // namespace Zelt::Platform
