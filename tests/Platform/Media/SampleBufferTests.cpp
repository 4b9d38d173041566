/*
 * Checks how sample buffers are created over data, over an image or with neither, and how they
 * answer for timing, sizes, attachments and lifetime. The fixture supplies a small video format
 * and the dataSample helper, which builds a block buffer and a sample over it in one step. Timing
 * and size arrays may have no entry, one entry shared by the samples, or one per sample, and
 * several tests turn on that rule. Tests that need a special status or a refused argument call the
 * creation functions directly and take over the raw pointer with adopt or Release. One test sets a
 * process-wide failure switch and must turn it off again.
 */
#include "Platform/Core/Array.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/PixelFormats.h"
#include "Platform/Media/SampleBuffer.h"
#include "tests/Platform/Media/MediaTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <array>

using namespace Zelt::Platform;
using Zelt::Test::makeFormat;
using Zelt::Test::makeVideoFormat;

namespace {

// The initialiser follows the field order, which puts the duration before the presentation time
// although the parameters come the other way round. The decode time is left invalid. With the
// defaults a sample lasts 1001/30000 s, so consecutive samples start 1001 units apart.
SampleTimingInfo timing(int64_t pts, int64_t duration = 1001, int32_t timescale = 30000) {
    return {MediaTimeMake(duration, timescale), MediaTimeMake(pts, timescale), kMediaTimeInvalid};
}

// Compares field by field and not by the moment meant: 1/2 and 2/4 count as different. That suits
// checks that a time comes back exactly as it was stored.
bool sameTime(const MediaTime& a, const MediaTime& b) {
    return a.value == b.value && a.timescale == b.timescale && a.flags == b.flags && a.epoch == b.epoch;
}

// GoogleTest builds a new fixture object for each test, so a test may drop or replace mFormat
// without affecting the next one.
class SampleBufferTest : public Zelt::Test::BalancedTest {
protected:
    // The format goes before the base class tears down. Left to the member's destructor it would
    // still be alive at that point, since the fixture object is destroyed later.
    void TearDown() override {
        mFormat.reset();
        BalancedTest::TearDown();
    }
    // The returned handle owns the sole reference, which lets tests reason about retain counts
    // from 1.
    Ref<BlockBuffer> data(size_t length) {
        BlockBuffer* buffer = nullptr;
        EXPECT_EQ(BlockBuffer::createWithLength(nullptr, length, &buffer), kMediaStatus_OK);
        return adopt(buffer);
    }
    // Entry counts are taken from the vectors, so an empty one means no timing or no sizes and a
    // single element is shared by the samples. The sample is created with its data marked ready.
    // The local block handle ends on return, after which the sample's own reference keeps the data
    // alive.
    Ref<SampleBuffer> dataSample(size_t length, int64_t numSamples,
                                 const std::vector<SampleTimingInfo>& timings,
                                 const std::vector<size_t>& sizes, uint64_t sequence = 1,
                                 uint32_t flags = 0) {
        auto buffer = data(length);
        SampleBuffer* sample = nullptr;
        EXPECT_EQ(SampleBuffer::createWithDataBuffer(nullptr, buffer.get(), true, mFormat.get(), numSamples,
                                                     static_cast<int64_t>(timings.size()), timings.data(),
                                                     static_cast<int64_t>(sizes.size()), sizes.data(),
                                                     sequence, flags, &sample),
                  kMediaStatus_OK);
        return adopt(sample);
    }

    // 4 by 2 pixels of 2vuy take 4 * 2 * 2 = 16 bytes. The image buffer test creates its image
    // with the same size and format so that the two match.
    Ref<FormatDescription> mFormat = makeVideoFormat(kPixelFormat_2vuy, 4, 2);
};

} // namespace

TEST_F(SampleBufferTest, SampleOverDataKeepsWhatItWasGiven) {
    auto buffer = data(16);
    const SampleTimingInfo info = timing(3003);
    const size_t size = 16;
    SampleBuffer* raw = nullptr;
    // The sequence number does not fit in 32 bits and would come back as 5 if it were cut short.
    // The data is passed as not ready so that the later change through setDataReady can be seen.
    ASSERT_EQ(SampleBuffer::createWithDataBuffer(nullptr, buffer.get(), false, mFormat.get(), 1, 1, &info, 1,
                                                 &size, 0x1'0000'0005ull, 0x2040, &raw),
              kMediaStatus_OK);
    auto sample = adopt(raw);
    EXPECT_EQ(sample->dataBuffer(), buffer.get());
    EXPECT_EQ(sample->imageBuffer(), nullptr);
    EXPECT_EQ(sample->formatDescription(), mFormat.get());
    EXPECT_EQ(sample->numSamples(), 1);
    EXPECT_EQ(sample->sequenceNumber(), 0x1'0000'0005ull);
    EXPECT_EQ(sample->discontinuityFlags(), 0x2040u);
    EXPECT_FALSE(sample->dataReady());
    sample->setDataReady(true);
    EXPECT_TRUE(sample->dataReady());
    // One reference belongs to the local handle and one to the sample.
    EXPECT_EQ(buffer->retainCount(), 2) << "the sample holds its own reference";

    SampleTimingInfo read = kSampleTimingInfoInvalid;
    ASSERT_EQ(sample->getSampleTimingInfo(0, &read), kMediaStatus_OK);
    EXPECT_TRUE(sameTime(read.presentationTimeStamp, info.presentationTimeStamp));
    EXPECT_TRUE(sameTime(read.duration, info.duration));
    size_t readSize = 0;
    ASSERT_EQ(sample->getSampleSize(0, &readSize), kMediaStatus_OK);
    EXPECT_EQ(readSize, 16u);
}

TEST_F(SampleBufferTest, CreationChecksCountsAndSizes) {
    auto buffer = data(10);
    const std::array<SampleTimingInfo, 3> timings{timing(0), timing(1001), timing(2002)};
    const std::array<size_t, 3> sizes{3, 3, 4};
    struct Case {
        const char* label;
        int64_t numSamples;
        int64_t numTimings;
        const SampleTimingInfo* timing;
        int64_t numSizes;
        const size_t* sizes;
        int32_t status;
    };
    // A count may be 0, 1 or the number of samples; two timings for three samples fit none of
    // these. The sizes must stay within the 10 bytes of data: 3 + 3 + 4 fills them exactly, while
    // one shared size of 4 for three samples needs 12. A sample may use less than the data, as the
    // first row does with 3 bytes.
    const Case cases[] = {
        {"one of each", 1, 1, timings.data(), 1, sizes.data(), kMediaStatus_OK},
        {"one entry per sample", 3, 3, timings.data(), 3, sizes.data(), kMediaStatus_OK},
        {"one timing for three samples", 3, 1, timings.data(), 3, sizes.data(), kMediaStatus_OK},
        {"no timing, no sizes", 2, 0, nullptr, 0, nullptr, kMediaStatus_OK},
        {"two timings for three samples", 3, 2, timings.data(), 0, nullptr,
         kMediaError_InconsistentArguments},
        {"sizes past the data", 3, 0, nullptr, 1, sizes.data() + 2, kMediaError_InconsistentArguments},
        {"negative samples", -1, 0, nullptr, 0, nullptr, kMediaError_InvalidParameter},
        {"count without array", 1, 1, nullptr, 0, nullptr, kMediaError_InvalidParameter},
    };
    for (const auto& c : cases) {
        SampleBuffer* raw = nullptr;
        EXPECT_EQ(SampleBuffer::createWithDataBuffer(nullptr, buffer.get(), true, nullptr, c.numSamples,
                                                     c.numTimings, c.timing, c.numSizes, c.sizes, 0, 0, &raw),
                  c.status)
            << c.label;
        // The out pointer is set exactly when creation succeeds. Failing rows therefore reach
        // Release with null, which it has to accept.
        EXPECT_EQ(raw == nullptr, c.status != kMediaStatus_OK) << c.label;
        Release(raw);
    }
    SampleBuffer* raw = nullptr;
    // Creation over data needs a data buffer, even when no sizes are given that could be checked
    // against it.
    EXPECT_EQ(SampleBuffer::createWithDataBuffer(nullptr, nullptr, true, nullptr, 1, 0, nullptr, 0, nullptr,
                                                 0, 0, &raw),
              kMediaError_InvalidParameter);
    // Without an out pointer there is nowhere to put the new sample, so the call is refused.
    EXPECT_EQ(SampleBuffer::createWithDataBuffer(nullptr, buffer.get(), true, nullptr, 1, 0, nullptr, 0,
                                                 nullptr, 0, 0, nullptr),
              kMediaError_InvalidParameter);
}

TEST_F(SampleBufferTest, TimingArrayQueryFailsWhenTheRoomIsTooSmall) {
    // Two samples with one shared size of 4 use the 8 bytes exactly.
    auto sample = dataSample(8, 2, {timing(0), timing(1001)}, {4});
    SampleTimingInfo one[1] = {kSampleTimingInfoInvalid};
    int64_t count = -1;
    // Room for one entry is not filled with a part of the answer: the call fails, leaves the array
    // alone and still reports the full count.
    EXPECT_EQ(sample->getSampleTimingInfoArray(1, one, &count), kMediaError_ArrayTooSmall);
    EXPECT_EQ(kMediaError_ArrayTooSmall, -12737);
    EXPECT_EQ(count, 2) << "the count says how much room it needs";
    EXPECT_FALSE(one[0].duration.isValid()) << "nothing copied";

    // Reset so that the count left by the failed call cannot satisfy the next check.
    count = -1;
    // No room and no array is a plain question for the count and succeeds, unlike too little room
    // in a real array.
    EXPECT_EQ(sample->getSampleTimingInfoArray(0, nullptr, &count), kMediaStatus_OK);
    EXPECT_EQ(count, 2);

    SampleTimingInfo two[2] = {};
    ASSERT_EQ(sample->getSampleTimingInfoArray(2, two, &count), kMediaStatus_OK);
    EXPECT_EQ(two[1].presentationTimeStamp.value, 1001);

    size_t sizes[1] = {};
    // The array call deals in stored entries, not samples: two samples share one size, so the
    // count is 1.
    ASSERT_EQ(sample->getSampleSizeArray(1, sizes, &count), kMediaStatus_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sizes[0], 4u);
}

TEST_F(SampleBufferTest, TimingOfEachSample) {
    // Each sample has its own entry here, with times that do not follow from one another, so an
    // answer computed from the first entry would show.
    auto perSample = dataSample(8, 2, {timing(0, 1001), timing(5000, 7)}, {});
    auto shared = dataSample(8, 3, {timing(100, 1001)}, {});
    auto none = dataSample(8, 1, {}, {});
    struct Case {
        const char* label;
        const SampleBuffer* sample;
        int64_t index;
        int32_t status;
        int64_t pts;
        int64_t duration;
    };
    // With a shared entry, sample n starts n durations after the first: for index 2 that is 100 +
    // 2 * 1001 = 2102. The index is checked against the three samples and not against the single
    // timing entry, so 2 is valid and 3 is not. A sample without timing reports its own status for
    // index 0, distinct from a bad index.
    const Case cases[] = {
        {"entry per sample, second", perSample.get(), 1, kMediaStatus_OK, 5000, 7},
        {"shared entry, first", shared.get(), 0, kMediaStatus_OK, 100, 1001},
        {"shared entry advanced by two durations", shared.get(), 2, kMediaStatus_OK, 100 + 2 * 1001, 1001},
        {"past the samples", shared.get(), 3, kMediaError_IndexOutOfRange, 0, 0},
        {"negative index", shared.get(), -1, kMediaError_IndexOutOfRange, 0, 0},
        {"no timing", none.get(), 0, kMediaError_NoTimingInfo, 0, 0},
    };
    for (const auto& c : cases) {
        SampleTimingInfo info{};
        EXPECT_EQ(c.sample->getSampleTimingInfo(c.index, &info), c.status) << c.label;
        if (c.status != kMediaStatus_OK) {
            // The zeroed info has no valid duration, and a failed query must not leave one behind.
            EXPECT_FALSE(info.duration.isValid()) << c.label;
            continue;
        }
        EXPECT_EQ(info.presentationTimeStamp.value, c.pts) << c.label;
        EXPECT_EQ(info.duration.value, c.duration) << c.label;
        // Moving a shared entry forward applies to the presentation time; an invalid decode time
        // must not turn into a number that looks usable.
        EXPECT_FALSE(info.decodeTimeStamp.isValid()) << c.label << ": an invalid decode time stays invalid";
    }
    size_t size = 0;
    // The sizes were left out when the sample was made, which has a status of its own and is not
    // reported as size 0.
    EXPECT_EQ(none->getSampleSize(0, &size), kMediaError_NoSampleSizes);
}

TEST_F(SampleBufferTest, SampleForAnImageBufferMustMatchItsFormat) {
    PixelBuffer* rawImage = nullptr;
    ASSERT_EQ(PixelBuffer::create(nullptr, 4, 2, kPixelFormat_2vuy, 0, &rawImage), kMediaStatus_OK);
    auto image = adopt(rawImage);
    const SampleTimingInfo info = timing(42);

    SampleBuffer* raw = nullptr;
    ASSERT_EQ(SampleBuffer::createForImageBuffer(nullptr, image.get(), mFormat.get(), &info, 9, 0x40, &raw),
              kMediaStatus_OK);
    auto sample = adopt(raw);
    EXPECT_EQ(sample->imageBuffer(), image.get());
    EXPECT_EQ(sample->dataBuffer(), nullptr);
    // No ready argument is passed for an image; the sample counts as ready from the start and has
    // one sample and no size entry.
    EXPECT_TRUE(sample->dataReady());
    EXPECT_EQ(sample->numSamples(), 1);
    EXPECT_EQ(sample->numTimingEntries(), 1);
    EXPECT_EQ(sample->numSizeEntries(), 0);
    EXPECT_EQ(sample->sequenceNumber(), 9u);
    EXPECT_EQ(sample->discontinuityFlags(), 0x40u);

    struct Case {
        const char* label;
        Ref<FormatDescription> format;
    };
    // Each row differs from the image in one property. The last keeps size and pixel format and
    // changes the media type, so comparing dimensions and code alone would let it through.
    Case mismatches[] = {
        {"other size", makeVideoFormat(kPixelFormat_2vuy, 4, 4)},
        {"other pixel format", makeVideoFormat(kPixelFormat_yuvs, 4, 2)},
        {"not video", makeFormat(kMediaType_Audio, kPixelFormat_2vuy, 4, 2)},
    };
    for (const auto& c : mismatches) {
        EXPECT_EQ(SampleBuffer::createForImageBuffer(nullptr, image.get(), c.format.get(), &info, 0, 0, &raw),
                  kMediaError_InconsistentArguments)
            << c.label;
        // raw still held the address of the first sample before the loop, so null here shows that
        // failure clears it.
        EXPECT_EQ(raw, nullptr);
    }
    // Timing is required for an image sample, whereas samples over data may go without.
    EXPECT_EQ(SampleBuffer::createForImageBuffer(nullptr, image.get(), mFormat.get(), nullptr, 0, 0, &raw),
              kMediaError_InvalidParameter);
}

TEST_F(SampleBufferTest, DataLessMarkerSample) {
    const SampleTimingInfo info = timing(77);
    SampleBuffer* raw = nullptr;
    // No samples, yet one timing entry: a marker has a position in time but carries no media.
    ASSERT_EQ(SampleBuffer::createWithoutData(nullptr, nullptr, 0, 1, &info, 3, 0x8, &raw), kMediaStatus_OK);
    auto marker = adopt(raw);
    EXPECT_EQ(marker->dataBuffer(), nullptr);
    EXPECT_EQ(marker->imageBuffer(), nullptr);
    EXPECT_EQ(marker->formatDescription(), nullptr);
    EXPECT_EQ(marker->numSamples(), 0);
    SampleTimingInfo read{};
    // Index 0 answers from the single entry although the sample count is 0, so the range check
    // must make room for this case.
    ASSERT_EQ(marker->getSampleTimingInfo(0, &read), kMediaStatus_OK);
    EXPECT_EQ(read.presentationTimeStamp.value, 77);

    ASSERT_EQ(SampleBuffer::createWithoutData(nullptr, mFormat.get(), 0, 0, nullptr, 4, 0, &raw),
              kMediaStatus_OK);
    auto bare = adopt(raw);
    // Without an entry the status is the one for missing timing, not the one for an index out of
    // range.
    EXPECT_EQ(bare->getSampleTimingInfo(0, &read), kMediaError_NoTimingInfo);
}

TEST_F(SampleBufferTest, NonRequiredAttachmentsCopyByMode) {
    auto from = dataSample(8, 1, {timing(0)}, {8});
    auto to = dataSample(8, 1, {timing(0)}, {8});
    from->setAttachment(kSampleAttachmentKey_HostTime, Number::fromInt(123456789).get(),
                        AttachmentMode::ShouldPropagate);
    from->setAttachment(kSampleAttachmentKey_SMPTETime, String::create("01:00:00:00").get(),
                        AttachmentMode::ShouldNotPropagate);
    from->setAttachment(kSampleAttachmentKey_PulldownCadenceInfo, Number::fromInt(2).get(),
                        AttachmentMode::ShouldPropagate);
    // The target already has this key with another value and mode, to show what a copy does when
    // both sides have it.
    to->setAttachment(kSampleAttachmentKey_HostTime, Number::fromInt(1).get(),
                      AttachmentMode::ShouldNotPropagate);

    // Each pass takes just the source entries whose mode equals the argument, so a full copy needs
    // one pass for each mode.
    ASSERT_EQ(SampleBuffer::copyNonRequiredAttachments(from.get(), to.get(), AttachmentMode::ShouldPropagate),
              kMediaStatus_OK);
    AttachmentMode mode = AttachmentMode::ShouldNotPropagate;
    EXPECT_EQ(cast<Number>(to->getAttachment(kSampleAttachmentKey_HostTime, &mode))->int64Value(), 123456789);
    EXPECT_EQ(mode, AttachmentMode::ShouldPropagate) << "the copy replaces the value and takes its mode";
    EXPECT_EQ(to->getAttachment(kSampleAttachmentKey_SMPTETime), nullptr)
        << "not copied in the propagating pass";

    ASSERT_EQ(
        SampleBuffer::copyNonRequiredAttachments(from.get(), to.get(), AttachmentMode::ShouldNotPropagate),
        kMediaStatus_OK);
    EXPECT_EQ(cast<String>(to->getAttachment(kSampleAttachmentKey_SMPTETime, &mode))->str(), "01:00:00:00");
    EXPECT_EQ(mode, AttachmentMode::ShouldNotPropagate);
    // Host time, pulldown cadence and SMPTE time; the replaced host time does not count twice.
    EXPECT_EQ(to->attachments().count(), 3u);

    auto propagating = to->copyAttachments(AttachmentMode::ShouldPropagate);
    ASSERT_TRUE(propagating);
    // The SMPTE time arrived in the other pass and kept its mode, so it is left out here.
    EXPECT_EQ(propagating->count(), 2u);

    // A sample cannot be both source and target, and a null source is refused with the same
    // status.
    EXPECT_EQ(
        SampleBuffer::copyNonRequiredAttachments(from.get(), from.get(), AttachmentMode::ShouldPropagate),
        kMediaError_InvalidParameter);
    EXPECT_EQ(SampleBuffer::copyNonRequiredAttachments(nullptr, to.get(), AttachmentMode::ShouldPropagate),
              kMediaError_InvalidParameter);
}

TEST_F(SampleBufferTest, PerSampleAttachmentsCopyOntoTheSameSamples) {
    auto from = dataSample(8, 2, {timing(0)}, {4});
    auto to = dataSample(8, 2, {timing(0)}, {4});
    auto single = dataSample(8, 1, {timing(0)}, {4});

    // With false as the second argument the lookup does not create a dictionary, so the
    // whole-buffer copy on the next line still finds nothing.
    EXPECT_EQ(from->perSampleAttachments(0, false), nullptr);
    EXPECT_EQ(from->copyPerSampleAttachments(), nullptr);
    EXPECT_EQ(SampleBuffer::copyPerSampleAttachments(from.get(), single.get()), kMediaStatus_OK)
        << "nothing to copy is not a mismatch";

    // Passing true creates the dictionary on demand. Only the second sample gets entries, which
    // lets the test check below that positions are kept.
    from->perSampleAttachments(1, true)->set("DependsOnOthers", Boolean::create(false));
    to->perSampleAttachments(1, true)->set("Keep", Number::fromInt(1));
    EXPECT_EQ(from->perSampleAttachments(2, true), nullptr) << "outside the samples";

    ASSERT_EQ(SampleBuffer::copyPerSampleAttachments(from.get(), to.get()), kMediaStatus_OK);
    auto copied = to->copyPerSampleAttachments();
    ASSERT_TRUE(copied);
    ASSERT_EQ(copied->count(), 2u);
    // A sample without attachments still takes a place in the array, as an empty dictionary, so
    // that indexes match sample numbers.
    EXPECT_EQ(copied->atAs<Dictionary>(0)->count(), 0u);
    const auto* second = copied->atAs<Dictionary>(1);
    EXPECT_TRUE(second->contains("DependsOnOthers"));
    EXPECT_TRUE(second->contains("Keep")) << "entries merge";

    // The same pair was accepted earlier while there was nothing to copy. Now that entries exist,
    // two samples cannot be mapped onto one.
    EXPECT_EQ(SampleBuffer::copyPerSampleAttachments(from.get(), single.get()),
              kMediaError_InconsistentArguments);
}

TEST_F(SampleBufferTest, CreationFailureSwitchFailsTheGivenNumberOfCalls) {
    auto buffer = data(4);
    // Fails one creation and then lets the next through, so no reset is needed after this part.
    SampleBuffer::setCreateFailureForTesting(-67000, 1);
    SampleBuffer* raw = nullptr;
    EXPECT_EQ(SampleBuffer::createWithDataBuffer(nullptr, buffer.get(), true, nullptr, 1, 0, nullptr, 0,
                                                 nullptr, 0, 0, &raw),
              -67000);
    EXPECT_EQ(raw, nullptr);
    // The test's handle holds the one reference left; a block retained before the failure would
    // show as 2.
    EXPECT_EQ(buffer->retainCount(), 1) << "a failed creation keeps nothing";
    ASSERT_EQ(SampleBuffer::createWithDataBuffer(nullptr, buffer.get(), true, nullptr, 1, 0, nullptr, 0,
                                                 nullptr, 0, 0, &raw),
              kMediaStatus_OK);
    Release(raw);

    // Without a count the failure lasts until it is switched off. It acts on a different creation
    // function than above, so the switch covers both.
    SampleBuffer::setCreateFailureForTesting(-1);
    EXPECT_EQ(SampleBuffer::createWithoutData(nullptr, nullptr, 0, 0, nullptr, 0, 0, &raw), -1);
    EXPECT_EQ(SampleBuffer::createWithoutData(nullptr, nullptr, 0, 0, nullptr, 0, 0, &raw), -1);
    // The switch is static and would outlive this test, making sample creation fail in later ones.
    SampleBuffer::setCreateFailureForTesting(0);
    ASSERT_EQ(SampleBuffer::createWithoutData(nullptr, nullptr, 0, 0, nullptr, 0, 0, &raw), kMediaStatus_OK);
    Release(raw);
}

TEST_F(SampleBufferTest, LiveCountersFollowEveryMediaObject) {
    // Starting values are recorded because the fixture's format is already alive; the checks below
    // look at differences.
    const int64_t samples = LiveObjects::count("SampleBuffer");
    const int64_t blocks = LiveObjects::count("BlockBuffer");
    const int64_t formats = LiveObjects::count("FormatDescription");
    {
        auto sample = dataSample(8, 1, {timing(0)}, {8});
        EXPECT_EQ(LiveObjects::count("SampleBuffer"), samples + 1);
        // dataSample has already dropped its own block handle, so this object is alive through the
        // sample alone.
        EXPECT_EQ(LiveObjects::count("BlockBuffer"), blocks + 1);
        // Gives up the fixture's reference while the sample still has one, so the count must not
        // move until the scope ends. After it the total is one below the start, because the
        // fixture's format is gone too.
        mFormat.reset();
        EXPECT_EQ(LiveObjects::count("FormatDescription"), formats) << "the sample holds the format";
    }
    EXPECT_EQ(LiveObjects::count("SampleBuffer"), samples);
    EXPECT_EQ(LiveObjects::count("BlockBuffer"), blocks);
    EXPECT_EQ(LiveObjects::count("FormatDescription"), formats - 1);
}
