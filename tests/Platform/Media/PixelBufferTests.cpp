/*
 * Checks row-length arithmetic for pixel formats, pixel buffers over caller memory and over their
 * own, the attachments and colour spaces that go with them, and the pool that recycles their
 * blocks. Creation calls return a status and pass the object out through a pointer. Most tests
 * hand that pointer to adopt, so the reference is given back when the handle goes. Buffers over
 * caller memory report their end through recordRelease, which writes into a ReleaseLog on the
 * test's stack. The pool tests follow blocks by address and by the pool's idle and allocated
 * counts.
 */
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Media/MediaTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <cstdint>
#include <vector>

using namespace Zelt::Platform;
using Zelt::Test::makeDictionary;

namespace {

class PixelBufferTest : public Zelt::Test::BalancedTest {};

// Has to outlive the buffer it is registered with, because the callback writes through a plain
// pointer to it. The count tells a callback that ran twice from one that ran once, which a flag
// could not.
struct ReleaseLog {
    int calls = 0;
    const void* baseAddress = nullptr;
};

void recordRelease(void* refCon, const void* baseAddress) {
    auto* log = static_cast<ReleaseLog*>(refCon);
    ++log->calls;
    log->baseAddress = baseAddress;
}

// Takes over the reference that create hands out, so the caller's handle is what releases the
// pool. EXPECT is used because the ASSERT macros return without a value and cannot stand in a
// function that has a result; after a failure the caller still gets a handle.
Ref<PixelBufferPool> makePool(int32_t width, int32_t height, uint32_t format) {
    PixelBufferPool* pool = nullptr;
    EXPECT_EQ(PixelBufferPool::create(nullptr, width, height, format, 0, &pool), kMediaStatus_OK);
    return adopt(pool);
}

// Each call draws a separate buffer. Dropping the returned handle is what lets its block go back
// to the pool, so the scope of the handles decides the idle count.
Ref<PixelBuffer> fromPool(PixelBufferPool* pool) {
    PixelBuffer* buffer = nullptr;
    EXPECT_EQ(pool->createPixelBuffer(nullptr, &buffer), kMediaStatus_OK);
    return adopt(buffer);
}

} // namespace

TEST_F(PixelBufferTest, RowLengthsOfEveryFormat) {
    struct Case {
        uint32_t format;
        int32_t width;
        size_t minimum;
        size_t standard;
    };
    // The minimum covers whole pixel groups, and the default rounds it up to 16 bytes, or to 128
    // for v210. For 2vuy at width 7 the pixels pair up to 8, giving 8 * 2 = 16 bytes. For v210 at
    // width 7 two groups of six pixels at 16 bytes give 32, which the default raises to 128. An
    // unknown format or a zero width gives 0 for both lengths.
    const Case cases[] = {
        {kPixelFormat_2vuy, 720, 1440, 1440},
        {kPixelFormat_2vuy, 7, 16, 16},
        {kPixelFormat_yuvs, 1, 4, 16},
        {kPixelFormat_ARGB32, 5, 20, 32},
        {kPixelFormat_BGRA32, 1920, 7680, 7680},
        {kPixelFormat_RGB24, 5, 15, 16},
        {kPixelFormat_RGB555BE, 3, 6, 16},
        {kPixelFormat_RGB565BE, 8, 16, 16},
        {kPixelFormat_RGB555LE, 9, 18, 32},
        {kPixelFormat_RGB565LE, 1, 2, 16},
        {kPixelFormat_RGBA5551BE, 4, 8, 16},
        {kPixelFormat_v308, 4, 12, 16},
        {kPixelFormat_v408, 4, 16, 16},
        {kPixelFormat_v216, 3, 16, 16},
        {kPixelFormat_v210, 1920, 5120, 5120},
        {kPixelFormat_v210, 720, 1920, 1920},
        {kPixelFormat_v210, 7, 32, 128},
        {kPixelFormat_v410, 3, 12, 16},
        {kPixelFormat_Gray8Inverted, 17, 17, 32},
        {fourcc("avc1"), 16, 0, 0},
        {kPixelFormat_BGRA32, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pixelFormatMinimumBytesPerRow(c.format, c.width), c.minimum)
            << fourccToString(c.format) << " " << c.width;
        EXPECT_EQ(pixelFormatDefaultBytesPerRow(c.format, c.width), c.standard)
            << fourccToString(c.format) << " " << c.width;
    }
    EXPECT_EQ(fourccToString(kPixelFormat_2vuy), "2vuy");
    // A format code need not read as four characters: this one comes back as decimal digits.
    EXPECT_EQ(fourccToString(kPixelFormat_ARGB32), "32");
}

TEST_F(PixelBufferTest, CreationOverCallerMemoryChecksTheGeometry) {
    std::vector<uint8_t> memory(4096);
    struct Case {
        const char* label;
        int32_t width;
        int32_t height;
        uint32_t format;
        void* base;
        size_t bytesPerRow;
        int32_t status;
    };
    // A known format sets a lower limit on the row: 17 BGRA pixels need 68 bytes, so 64 is
    // refused, while 15 need 60 and leave padding. Three 2vuy pixels take the space of four, 8
    // bytes, so 6 is refused. An unknown format has no minimum to compare with, so even 3 bytes
    // pass, but a row length of 0 does not.
    const Case cases[] = {
        {"fits", 16, 4, kPixelFormat_BGRA32, memory.data(), 64, kMediaStatus_OK},
        {"padded rows", 15, 4, kPixelFormat_BGRA32, memory.data(), 64, kMediaStatus_OK},
        {"unknown format with rows", 4, 4, fourcc("abcd"), memory.data(), 3, kMediaStatus_OK},
        {"rows too short", 17, 4, kPixelFormat_BGRA32, memory.data(), 64, kMediaError_InconsistentArguments},
        {"4:2:2 odd width needs the whole pair", 3, 1, kPixelFormat_2vuy, memory.data(), 6,
         kMediaError_InconsistentArguments},
        {"unknown format without rows", 4, 4, fourcc("abcd"), memory.data(), 0,
         kMediaError_InconsistentArguments},
        {"no memory", 16, 4, kPixelFormat_BGRA32, nullptr, 64, kMediaError_InvalidParameter},
        {"zero width", 0, 4, kPixelFormat_BGRA32, memory.data(), 64, kMediaError_InvalidParameter},
        {"negative height", 16, -1, kPixelFormat_BGRA32, memory.data(), 64, kMediaError_InvalidParameter},
    };
    for (const auto& c : cases) {
        // A fresh log for each case keeps the count of one case from hiding a missing or extra
        // call in the next.
        ReleaseLog log;
        PixelBuffer* raw = nullptr;
        EXPECT_EQ(PixelBuffer::createWithBytes(nullptr, c.width, c.height, c.format, c.base, c.bytesPerRow,
                                               recordRelease, &log, &raw),
                  c.status)
            << c.label;
        // The callback must stay silent on failure, since the caller still owns the memory and
        // would otherwise see it released twice.
        if (c.status != kMediaStatus_OK) {
            EXPECT_EQ(raw, nullptr) << c.label;
            EXPECT_EQ(log.calls, 0) << c.label << ": a failed creation does not run the callback";
            continue;
        }
        ASSERT_NE(raw, nullptr) << c.label;
        EXPECT_EQ(raw->width(), c.width);
        EXPECT_EQ(raw->height(), c.height);
        EXPECT_EQ(raw->pixelFormat(), c.format);
        EXPECT_EQ(raw->bytesPerRow(), c.bytesPerRow);
        EXPECT_EQ(raw->baseAddress(), c.base);
        EXPECT_EQ(raw->dataSize(), c.bytesPerRow * static_cast<size_t>(c.height));
        // Creation handed out one reference, so this single release ends the buffer and must run
        // the callback before it returns.
        raw->release();
        EXPECT_EQ(log.calls, 1) << c.label;
        EXPECT_EQ(log.baseAddress, c.base) << c.label;
    }
}

TEST_F(PixelBufferTest, ReleaseCallbackRunsOnceWhenTheLastReferenceGoes) {
    std::vector<uint8_t> memory(64 * 4);
    ReleaseLog log;
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(PixelBuffer::createWithBytes(nullptr, 16, 4, kPixelFormat_BGRA32, memory.data(), 64,
                                           recordRelease, &log, &raw),
              kMediaStatus_OK);
    auto first = adopt(raw);
    auto second = first.share();
    // The second handle still holds a reference, so the caller's memory must not be reported as
    // free yet.
    first.reset();
    EXPECT_EQ(log.calls, 0);
    second.reset();
    EXPECT_EQ(log.calls, 1);
}

TEST_F(PixelBufferTest, OwnMemoryIsZeroedPageAlignedAndUsesTheDefaultRowLength) {
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(PixelBuffer::create(nullptr, 100, 3, kPixelFormat_v210, 0, &raw), kMediaStatus_OK);
    auto buffer = adopt(raw);
    // 100 pixels need 17 groups of six, 17 * 16 = 272 bytes, and the next multiple of 128 is 384.
    EXPECT_EQ(buffer->bytesPerRow(), 384u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->baseAddress()) % 4096, 0u);
    const auto* bytes = static_cast<const uint8_t*>(buffer->baseAddress());
    EXPECT_EQ(std::count(bytes, bytes + buffer->dataSize(), 0), static_cast<ptrdiff_t>(buffer->dataSize()));
    // With row length 0 the default is used, and an unknown format has none, so creation fails.
    // raw still holds the address of the first buffer here, so the null check below proves that a
    // failed call clears the out pointer.
    EXPECT_EQ(PixelBuffer::create(nullptr, 4, 4, fourcc("abcd"), 0, &raw), kMediaError_InconsistentArguments);
    EXPECT_EQ(raw, nullptr);
}

TEST_F(PixelBufferTest, AttachmentsKeepTheirModes) {
    PixelBuffer* raw = nullptr;
    ASSERT_EQ(PixelBuffer::create(nullptr, 2, 2, kPixelFormat_BGRA32, 0, &raw), kMediaStatus_OK);
    auto buffer = adopt(raw);
    EXPECT_EQ(buffer->copyPropagatedAttachments(), nullptr) << "none yet";

    auto given = makeDictionary({{kFormatExtensionKey_YCbCrMatrix, String::create("ITU_R_601_4").get()},
                                 {kFormatExtensionKey_ColorPrimaries, String::create("SMPTE_C").get()}});
    // The mode given here applies to both entries of the dictionary.
    buffer->setAttachments(given.get(), AttachmentMode::ShouldPropagate);
    buffer->setAttachment("private", Number::fromInt(1).get(), AttachmentMode::ShouldNotPropagate);
    // Setting a key again replaces value and mode.
    buffer->setAttachment(kFormatExtensionKey_ColorPrimaries, String::create("EBU_3213").get(),
                          AttachmentMode::ShouldNotPropagate);

    // Starts as the opposite of the mode expected first, so a lookup that leaves it unwritten is
    // caught. The second lookup likewise finds the other mode left behind by the first.
    AttachmentMode mode = AttachmentMode::ShouldNotPropagate;
    EXPECT_EQ(cast<String>(buffer->getAttachment(kFormatExtensionKey_YCbCrMatrix, &mode))->str(),
              "ITU_R_601_4");
    EXPECT_EQ(mode, AttachmentMode::ShouldPropagate);
    EXPECT_EQ(cast<String>(buffer->getAttachment(kFormatExtensionKey_ColorPrimaries, &mode))->str(),
              "EBU_3213");
    EXPECT_EQ(mode, AttachmentMode::ShouldNotPropagate);
    EXPECT_EQ(buffer->getAttachment("absent", &mode), nullptr);

    auto propagated = buffer->copyPropagatedAttachments();
    ASSERT_TRUE(propagated);
    // Three attachments are set, but the private one and the replaced primaries do not propagate,
    // which leaves the matrix.
    EXPECT_EQ(propagated->count(), 1u);
    EXPECT_TRUE(propagated->contains(kFormatExtensionKey_YCbCrMatrix));

    // Removal goes by key: the entry goes although the mode passed differs from the one it was
    // stored with. The matrix and the primaries remain.
    buffer->setAttachment("private", nullptr, AttachmentMode::ShouldPropagate);
    EXPECT_EQ(buffer->getAttachment("private"), nullptr) << "a null value removes";
    EXPECT_EQ(buffer->attachments().count(), 2u);
}

TEST_F(PixelBufferTest, ColourSpaceFromAttachments) {
    auto full = makeDictionary({{kFormatExtensionKey_ColorPrimaries, String::create("ITU_R_709_2").get()},
                                {kFormatExtensionKey_TransferFunction, String::create("ITU_R_709_2").get()},
                                {kFormatExtensionKey_YCbCrMatrix, String::create("ITU_R_709_2").get()}});
    auto space = PixelBuffer::createColorSpaceFromAttachments(full.get());
    ASSERT_TRUE(space);
    EXPECT_EQ(space->primaries(), "ITU_R_709_2");
    EXPECT_EQ(space->transferFunction(), "ITU_R_709_2");
    EXPECT_EQ(space->yCbCrMatrix(), "ITU_R_709_2");
    EXPECT_TRUE(space->isEqual(*ColorSpace::create("ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2")));

    auto matrixOnly =
        makeDictionary({{kFormatExtensionKey_YCbCrMatrix, String::create("ITU_R_601_4").get()}});
    // One colour key is enough to get a colour space, but the result must not compare equal to one
    // with all three parts set.
    auto partial = PixelBuffer::createColorSpaceFromAttachments(matrixOnly.get());
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->primaries(), "");
    EXPECT_EQ(partial->yCbCrMatrix(), "ITU_R_601_4");
    EXPECT_FALSE(partial->isEqual(*space));

    // Neither entry is usable: the first key says nothing about colour, and the matrix has a
    // number where a string is needed. With nothing left the result is null, as it is for a null
    // dictionary.
    auto unrelated = makeDictionary({{kFormatExtensionKey_BytesPerRow, Number::fromInt(64).get()},
                                     {kFormatExtensionKey_YCbCrMatrix, Number::fromInt(1).get()}});
    EXPECT_EQ(PixelBuffer::createColorSpaceFromAttachments(unrelated.get()), nullptr);
    EXPECT_EQ(PixelBuffer::createColorSpaceFromAttachments(nullptr), nullptr);
}

TEST_F(PixelBufferTest, PoolReusesBlocksAndOutlivesItsBuffers) {
    auto pool = makePool(64, 16, kPixelFormat_BGRA32);
    EXPECT_EQ(pool->bytesPerRow(), 256u);
    EXPECT_EQ(pool->blockSize() % 4096, 0u);
    // A block holds at least the 256 * 16 = 4096 bytes of pixels and is a whole number of
    // 4096-byte units.
    EXPECT_GE(pool->blockSize(), 256u * 16u);

    // Kept past the scope below to recognise the blocks later; the addresses are compared and not
    // read through.
    void* addresses[2] = {};
    {
        auto first = fromPool(pool.get());
        auto second = fromPool(pool.get());
        addresses[0] = first->baseAddress();
        addresses[1] = second->baseAddress();
        EXPECT_NE(addresses[0], addresses[1]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(addresses[0]) % 4096, 0u);
        EXPECT_EQ(first->pool(), pool.get());
        EXPECT_EQ(first->width(), 64);
        EXPECT_EQ(first->pixelFormat(), kPixelFormat_BGRA32);
        EXPECT_EQ(pool->allocatedBlockCount(), 2u);
        EXPECT_EQ(pool->idleBlockCount(), 0u);
    }
    // Both handles went out of scope, so their blocks are idle but still count as allocated.
    EXPECT_EQ(pool->idleBlockCount(), 2u);

    for (int frame = 0; frame < 10; ++frame) {
        auto a = fromPool(pool.get());
        auto b = fromPool(pool.get());
        // Two buffers are alive at once, so both idle blocks are needed in each round. The order
        // in which the pool hands them out is left open.
        for (const auto* buffer : {a.get(), b.get()})
            EXPECT_TRUE(buffer->baseAddress() == addresses[0] || buffer->baseAddress() == addresses[1])
                << "frame " << frame << " got a new block";
    }
    EXPECT_EQ(pool->allocatedBlockCount(), 2u) << "steady state allocates no block";

    // The pool lives while a buffer of it does, and frees its blocks when both are gone.
    auto survivor = fromPool(pool.get());
    // Drops the test's own reference to the pool; the surviving buffer now keeps it alive.
    pool.reset();
    EXPECT_EQ(LiveObjects::count("PixelBufferPool"), 1);
    survivor.reset();
    EXPECT_EQ(LiveObjects::count("PixelBufferPool"), 0);
}

TEST_F(PixelBufferTest, PoolFlushAndFaultInjection) {
    auto pool = makePool(8, 8, kPixelFormat_2vuy);
    // The temporary handle gives its buffer back at once, which leaves one idle block for the
    // flush to free.
    fromPool(pool.get()).reset();
    EXPECT_EQ(pool->idleBlockCount(), 1u);
    pool->flushIdleBlocks();
    EXPECT_EQ(pool->idleBlockCount(), 0u);
    EXPECT_EQ(pool->allocatedBlockCount(), 0u);

    // Makes the next two creations fail with this status. The count is shared by the pool and by
    // direct creation, so one call of each uses it up and the third succeeds. Nothing has to be
    // switched off afterwards.
    PixelBuffer::setCreateFailureForTesting(-12345, 2);
    PixelBuffer* raw = nullptr;
    EXPECT_EQ(pool->createPixelBuffer(nullptr, &raw), -12345);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(PixelBuffer::create(nullptr, 8, 8, kPixelFormat_2vuy, 0, &raw), -12345);
    EXPECT_EQ(pool->createPixelBuffer(nullptr, &raw), kMediaStatus_OK);
    Release(raw);

    PixelBufferPool* badPool = nullptr;
    EXPECT_EQ(PixelBufferPool::create(nullptr, 0, 8, kPixelFormat_2vuy, 0, &badPool),
              kMediaError_InvalidParameter);
    EXPECT_EQ(badPool, nullptr);
}
