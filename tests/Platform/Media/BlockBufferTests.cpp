/*
 * Exercises byte buffers that borrow the caller's memory, allocate their own, or show ranges of
 * other buffers as pieces. The tests build them with overMemory and empty, join them with
 * appendBufferRange, and read them through dataPointer, which stays within one piece, or
 * copyDataBytes, which gathers across pieces. Lifetime is the common thread: a piece keeps its
 * memory alive after the source reference is dropped, and ReleaseLog shows when borrowed memory is
 * given back.
 */
#include "Platform/Core/Allocator.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/BlockBuffer.h"
#include "Platform/Media/MediaStatus.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <array>
#include <numeric>
#include <vector>

using namespace Zelt::Platform;

namespace {

class BlockBufferTest : public Zelt::Test::BalancedTest {};

// Reached through the callback's refCon pointer, so a log has to outlive every buffer created with
// it.
struct ReleaseLog {
    int calls = 0;
    void* memory = nullptr;
    size_t length = 0;
};

void recordRelease(void* refCon, void* memory, size_t length) {
    auto* log = static_cast<ReleaseLog*>(refCon);
    ++log->calls;
    log->memory = memory;
    log->length = length;
}

Ref<BlockBuffer> overMemory(void* memory, size_t length, ReleaseLog* log) {
    BlockBuffer* buffer = nullptr;
    EXPECT_EQ(BlockBuffer::createWithMemory(nullptr, memory, length, recordRelease, log, &buffer),
              kMediaStatus_OK);
    // Creation hands out one reference, and adopt takes it over so that the returned Ref releases
    // it.
    return adopt(buffer);
}

Ref<BlockBuffer> empty() {
    BlockBuffer* buffer = nullptr;
    EXPECT_EQ(BlockBuffer::createEmpty(nullptr, &buffer), kMediaStatus_OK);
    return adopt(buffer);
}

} // namespace

TEST_F(BlockBufferTest, BufferOverCallerMemoryIsContiguousAndReleasesItOnce) {
    std::array<uint8_t, 64> bytes{};
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    ReleaseLog log;
    {
        auto buffer = overMemory(bytes.data(), bytes.size(), &log);
        EXPECT_EQ(buffer->dataLength(), 64u);
        EXPECT_TRUE(buffer->isRangeContiguous(0, 64));
        // An empty range inside the buffer counts as contiguous. The next range ends at 10 + 55 =
        // 65, one byte past the 64, and gives false rather than an error.
        EXPECT_TRUE(buffer->isRangeContiguous(10, 0));
        EXPECT_FALSE(buffer->isRangeContiguous(10, 55)) << "past the end";

        size_t atOffset = 0;
        size_t total = 0;
        uint8_t* pointer = nullptr;
        ASSERT_EQ(buffer->dataPointer(5, &atOffset, &total, &pointer), kMediaStatus_OK);
        EXPECT_EQ(pointer, bytes.data() + 5);
        // 64 - 5 = 59 bytes can be read from the returned pointer on.
        EXPECT_EQ(atOffset, 59u);
        EXPECT_EQ(total, 64u);
        // The offset must be below the length, so 64 is already out of range. The failure also
        // sets the pointer to null, which replaces the good one from the call before.
        EXPECT_EQ(buffer->dataPointer(64, &atOffset, &total, &pointer), kMediaError_IndexOutOfRange);
        EXPECT_EQ(pointer, nullptr);

        auto second = buffer.share();
        // Drops one of two references. The memory is given back only when second goes at the end
        // of the scope.
        buffer.reset();
        EXPECT_EQ(log.calls, 0) << "another reference still holds it";
    }
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.memory, bytes.data());
    EXPECT_EQ(log.length, 64u);
}

TEST_F(BlockBufferTest, BufferOfPiecesIsNotContiguousAndGathersAcrossThem) {
    std::array<uint8_t, 8> first{0, 1, 2, 3, 4, 5, 6, 7};
    std::array<uint8_t, 8> second{8, 9, 10, 11, 12, 13, 14, 15};
    ReleaseLog firstLog;
    ReleaseLog secondLog;
    auto whole = empty();
    {
        // a and b end with this scope, so from then on only whole keeps the two blocks of memory
        // in use.
        auto a = overMemory(first.data(), first.size(), &firstLog);
        auto b = overMemory(second.data(), second.size(), &secondLog);
        ASSERT_EQ(whole->appendBufferRange(a.get(), 2, 6), kMediaStatus_OK); // 2..7
        ASSERT_EQ(whole->appendBufferRange(b.get(), 0, 5), kMediaStatus_OK); // 8..12
    }
    EXPECT_EQ(firstLog.calls, 0) << "the pieces' memory lives as long as the buffer that shows it";
    EXPECT_EQ(whole->dataLength(), 11u);
    EXPECT_EQ(whole->pieceCount(), 2u);

    struct Case {
        size_t offset;
        size_t length;
        bool contiguous;
    };
    // The pieces meet at offset 6. {5, 2} covers bytes 5 and 6 and so crosses the seam, while {3,
    // 3} ends at byte 5 and stays in the first piece. {11, 0} is empty and sits exactly at the
    // end, which is allowed.
    const Case cases[] = {{0, 11, false}, {0, 6, true}, {6, 5, true},
                          {5, 2, false},  {3, 3, true}, {11, 0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(whole->isRangeContiguous(c.offset, c.length), c.contiguous) << c.offset << "+" << c.length;

    size_t atOffset = 0;
    size_t total = 0;
    uint8_t* pointer = nullptr;
    ASSERT_EQ(whole->dataPointer(4, &atOffset, &total, &pointer), kMediaStatus_OK);
    // The first piece starts at byte 2 of its memory, so offset 4 is byte 2 + 4 = 6, with 6 - 4 =
    // 2 bytes left in that piece.
    EXPECT_EQ(pointer, first.data() + 6);
    EXPECT_EQ(atOffset, 2u) << "only the rest of the first piece";
    EXPECT_EQ(total, 11u);
    // Offset 7 is 7 - 6 = 1 byte into the second piece, which leaves 5 - 1 = 4. An output that is
    // not wanted may be null.
    ASSERT_EQ(whole->dataPointer(7, &atOffset, nullptr, &pointer), kMediaStatus_OK);
    EXPECT_EQ(pointer, second.data() + 1);
    EXPECT_EQ(atOffset, 4u);

    std::array<uint8_t, 11> gathered{};
    ASSERT_EQ(whole->copyDataBytes(0, gathered.size(), gathered.data()), kMediaStatus_OK);
    // Byte i holds i + 2, because the first piece begins at value 2 and the values run on across
    // the seam.
    for (size_t i = 0; i < gathered.size(); ++i)
        EXPECT_EQ(gathered[i], i + 2) << i;
    std::array<uint8_t, 3> middle{};
    ASSERT_EQ(whole->copyDataBytes(5, 3, middle.data()), kMediaStatus_OK);
    // Offset 5 is the last byte of the first piece, value 7; 8 and 9 come from the second.
    EXPECT_EQ(middle, (std::array<uint8_t, 3>{7, 8, 9}));
    // 9 + 3 = 12 is more than the 11 bytes present.
    EXPECT_EQ(whole->copyDataBytes(9, 3, middle.data()), kMediaError_IndexOutOfRange);

    whole.reset();
    EXPECT_EQ(firstLog.calls, 1);
    EXPECT_EQ(secondLog.calls, 1);
}

TEST_F(BlockBufferTest, AdjacentRangesOfOneBufferStayContiguousAndRangesOfAPieceAreFlattened) {
    std::array<uint8_t, 16> bytes{};
    ReleaseLog log;
    auto source = overMemory(bytes.data(), bytes.size(), &log);
    auto joined = empty();
    ASSERT_EQ(joined->appendBufferRange(source.get(), 0, 8), kMediaStatus_OK);
    ASSERT_EQ(joined->appendBufferRange(source.get(), 8, 8), kMediaStatus_OK);
    // Bytes 0 to 7 and 8 to 15 touch in the same source, so the second append extends the existing
    // piece instead of adding one.
    EXPECT_EQ(joined->pieceCount(), 1u);
    EXPECT_TRUE(joined->isRangeContiguous(0, 16));

    // A range of a buffer of pieces takes the pieces it covers.
    auto other = empty();
    ASSERT_EQ(other->appendBufferRange(joined.get(), 4, 4), kMediaStatus_OK);
    ASSERT_EQ(other->appendBufferRange(source.get(), 0, 2), kMediaStatus_OK);
    EXPECT_EQ(other->dataLength(), 6u);
    // Bytes 4 to 7 are followed by bytes 0 and 1 of the same memory. These do not continue the
    // first range, so they stay a piece of their own.
    EXPECT_EQ(other->pieceCount(), 2u);
    uint8_t* pointer = nullptr;
    ASSERT_EQ(other->dataPointer(0, nullptr, nullptr, &pointer), kMediaStatus_OK);
    EXPECT_EQ(pointer, bytes.data() + 4);

    // 10 + 7 = 17 runs past the 16 bytes of the source. A buffer may not be appended to itself,
    // and a null source is refused even for an empty range.
    EXPECT_EQ(joined->appendBufferRange(source.get(), 10, 7), kMediaError_IndexOutOfRange);
    EXPECT_EQ(joined->appendBufferRange(joined.get(), 0, 1), kMediaError_InvalidParameter);
    EXPECT_EQ(joined->appendBufferRange(nullptr, 0, 0), kMediaError_InvalidParameter);
    EXPECT_EQ(joined->dataLength(), 16u) << "failed appends change nothing";
}

TEST_F(BlockBufferTest, OwnedAndCopiedMemoryComesFromTheAllocator) {
    struct Counting {
        Allocator allocator;
        int allocations = 0;
        int deallocations = 0;
    } counting{};
    // The callbacks are lambdas without captures, as plain function pointers require, so they find
    // their counters through this context. counting must therefore stay in place while buffers use
    // the allocator.
    counting.allocator.context = &counting;
    counting.allocator.allocate = [](const Allocator* a, size_t size) -> void* {
        ++static_cast<Counting*>(a->context)->allocations;
        return std::malloc(size);
    };
    counting.allocator.deallocate = [](const Allocator* a, void* block) {
        ++static_cast<Counting*>(a->context)->deallocations;
        std::free(block);
    };

    const std::array<uint8_t, 5> text{'h', 'e', 'l', 'l', 'o'};
    {
        BlockBuffer* raw = nullptr;
        ASSERT_EQ(BlockBuffer::createWithBytes(&counting.allocator, text.data(), text.size(), &raw),
                  kMediaStatus_OK);
        auto copy = adopt(raw);
        // raw can be used again because copy has already taken over the first buffer.
        ASSERT_EQ(BlockBuffer::createWithLength(&counting.allocator, 32, &raw), kMediaStatus_OK);
        auto zeroed = adopt(raw);
        std::array<uint8_t, 5> back{};
        ASSERT_EQ(copy->copyDataBytes(0, 5, back.data()), kMediaStatus_OK);
        EXPECT_EQ(back, text);
        uint8_t* pointer = nullptr;
        ASSERT_EQ(zeroed->dataPointer(0, nullptr, nullptr, &pointer), kMediaStatus_OK);
        // malloc does not clear its memory, so the 32 zeros have to come from createWithLength.
        EXPECT_EQ(std::count(pointer, pointer + 32, 0), 32);
        // One allocation for each of the two buffers; both are returned when the scope ends, as
        // the count after it checks.
        EXPECT_EQ(counting.allocations, 2);
    }
    EXPECT_EQ(counting.deallocations, 2);

    BlockBuffer* raw = nullptr;
    // A null source with a length above zero is refused, and so is a null place for the result.
    EXPECT_EQ(BlockBuffer::createWithBytes(nullptr, nullptr, 3, &raw), kMediaError_InvalidParameter);
    EXPECT_EQ(BlockBuffer::createWithLength(nullptr, 3, nullptr), kMediaError_InvalidParameter);
}

TEST_F(BlockBufferTest, FailedCreationLeavesTheCallerMemoryAlone) {
    std::array<uint8_t, 4> bytes{};
    ReleaseLog log;
    BlockBuffer::setCreateFailureForTesting(-99, 1);
    BlockBuffer* raw = nullptr;
    // The status set on the switch has to come back unchanged.
    EXPECT_EQ(BlockBuffer::createWithMemory(nullptr, bytes.data(), bytes.size(), recordRelease, &log, &raw),
              -99);
    EXPECT_EQ(raw, nullptr);
    // After a failure the memory still belongs to the caller. Calling the release callback as well
    // would lead to the memory being given back twice.
    EXPECT_EQ(log.calls, 0);
}

TEST_F(BlockBufferTest, BufferOverAnImageBufferCarriesItAndKeepsItAlive) {
    PixelBuffer* rawImage = nullptr;
    ASSERT_EQ(PixelBuffer::create(nullptr, 16, 4, kPixelFormat_BGRA32, 0, &rawImage), kMediaStatus_OK);
    auto image = adopt(rawImage);
    BlockBuffer* rawBuffer = nullptr;
    ASSERT_EQ(BlockBuffer::createForImageBuffer(nullptr, image.get(), &rawBuffer), kMediaStatus_OK);
    auto buffer = adopt(rawBuffer);

    EXPECT_EQ(buffer->dataLength(), image->dataSize());
    // Starts with the opposite of the expected mode, so the check below shows that getAttachment
    // really wrote it.
    AttachmentMode mode = AttachmentMode::ShouldPropagate;
    EXPECT_EQ(buffer->getAttachment(kBlockBufferAttachmentKey_ImageBuffer, &mode), image.get());
    EXPECT_EQ(mode, AttachmentMode::ShouldNotPropagate);
    uint8_t* pointer = nullptr;
    ASSERT_EQ(buffer->dataPointer(0, nullptr, nullptr, &pointer), kMediaStatus_OK);
    // The buffer shows the image's own memory rather than a copy, which is why it has to hold the
    // image.
    EXPECT_EQ(pointer, image->baseAddress());

    image.reset();
    // The test's own reference is already gone, so the one image still counted is held by the data
    // buffer. Releasing that buffer lets the image go too.
    EXPECT_EQ(LiveObjects::count("PixelBuffer"), 1) << "the data buffer holds the image buffer";
    buffer.reset();
    EXPECT_EQ(LiveObjects::count("PixelBuffer"), 0);
}
