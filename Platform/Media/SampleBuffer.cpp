/*
 * Builds samples and answers questions about their timing, sizes and attachments. The three public
 * create calls clear the out slot, check what is specific to their kind of payload, and hand the
 * common part to one private builder; only once that succeeds do they attach the payload and
 * publish the ready flag. Timing and size entries are stored as given, so a single shared entry is
 * expanded at lookup and not at creation. Per-sample dictionaries live in a vector under their own
 * mutex, filled on demand and copied out as a snapshot.
 */
#include "Platform/Media/SampleBuffer.h"

#include "Platform/Media/FaultSwitch.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/MediaStatus.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(SampleBuffer, "SampleBuffer")

namespace {
// Shared by the whole process: every create call passes through make, which consults it.
FaultSwitch gCreateFailure;

// 0, 1 or one per sample, with an array whenever there are entries.
int32_t checkEntries(int64_t numSamples, int64_t entries, const void* array) noexcept {
    if (entries < 0) return kMediaError_InvalidParameter;
    if (entries > 0 && !array) return kMediaError_InvalidParameter;
    // A single entry passes for any number of samples, zero included. With 5 samples, counts of 0,
    // 1 and 5 pass and 3 fails.
    if (entries > 1 && entries != numSamples) return kMediaError_InconsistentArguments;
    return kMediaStatus_OK;
}

template <class T>
int32_t copyArray(const std::vector<T>& source, int64_t room, T* entries, int64_t* count) noexcept {
    const auto size = static_cast<int64_t>(source.size());
    // Written before the room is checked, so a caller can learn the count from a null or too small
    // array and call again with enough room.
    if (count) *count = size;
    if (!entries) return kMediaStatus_OK;
    if (size > room) return kMediaError_ArrayTooSmall;
    std::copy(source.begin(), source.end(), entries);
    return kMediaStatus_OK;
}
} // namespace

void SampleBuffer::setCreateFailureForTesting(int32_t status, uint32_t calls) noexcept {
    gCreateFailure.arm(status, calls);
}

// Checks the counts and fills the fields that all samples share. It writes *out only on success,
// so callers null the slot first; the buffers and the ready flag are left for them to set.
int32_t SampleBuffer::make(FormatDescription* formatDescription, int64_t numSamples, int64_t numTimingEntries,
                           const SampleTimingInfo* timing, int64_t numSizeEntries, const size_t* sizes,
                           uint64_t sequenceNumber, uint32_t discontinuityFlags, SampleBuffer** out) {
    if (numSamples < 0) return kMediaError_InvalidParameter;
    if (const int32_t status = checkEntries(numSamples, numTimingEntries, timing)) return status;
    if (const int32_t status = checkEntries(numSamples, numSizeEntries, sizes)) return status;
    // Comes after the argument checks, so a call with bad counts still returns its own error while
    // the switch is armed.
    if (const int32_t failure = gCreateFailure.take()) return failure;
    auto* sample = new SampleBuffer();
    sample->mFormatDescription = Ref<FormatDescription>::retain(formatDescription);
    sample->mNumSamples = numSamples;
    sample->mTiming.assign(timing, timing + numTimingEntries);
    sample->mSizes.assign(sizes, sizes + numSizeEntries);
    sample->mSequenceNumber = sequenceNumber;
    sample->mDiscontinuityFlags = discontinuityFlags;
    *out = sample;
    return kMediaStatus_OK;
}

int32_t SampleBuffer::createWithDataBuffer(const Allocator*, BlockBuffer* dataBuffer, bool dataReady,
                                           FormatDescription* formatDescription, int64_t numSamples,
                                           int64_t numTimingEntries, const SampleTimingInfo* timing,
                                           int64_t numSizeEntries, const size_t* sizes,
                                           uint64_t sequenceNumber, uint32_t discontinuityFlags,
                                           SampleBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (!dataBuffer) return kMediaError_InvalidParameter;
    // Negative counts and a missing array skip this check and are turned down by make. The test on
    // numSamples also keeps a negative count from becoming a huge unsigned factor below.
    if (numSizeEntries > 0 && sizes && numSamples >= 0) {
        // The samples must lie inside the data; a single size serves every sample.
        const unsigned __int128 limit = dataBuffer->dataLength();
        // 128 bits keep the product from wrapping: a size of 2^63 for 2 samples is 2^64, which
        // would be 0 in 64 bits and pass as fitting.
        unsigned __int128 total = 0;
        if (numSizeEntries == 1)
            total = static_cast<unsigned __int128>(sizes[0]) * static_cast<uint64_t>(numSamples);
        else
            for (int64_t i = 0; i < numSizeEntries && total <= limit; ++i)
                total += sizes[i];
        // The sum may fall short of the data: 30 samples of 100 bytes fit in 3000 bytes or more,
        // but not in 2999.
        if (total > limit) return kMediaError_InconsistentArguments;
    }
    const int32_t status = make(formatDescription, numSamples, numTimingEntries, timing, numSizeEntries,
                                sizes, sequenceNumber, discontinuityFlags, out);
    if (status != kMediaStatus_OK) return status;
    (*out)->mDataBuffer = Ref<BlockBuffer>::retain(dataBuffer);
    (*out)->mDataReady.store(dataReady, std::memory_order_release);
    return kMediaStatus_OK;
}

int32_t SampleBuffer::createForImageBuffer(const Allocator*, PixelBuffer* imageBuffer,
                                           FormatDescription* formatDescription,
                                           const SampleTimingInfo* timing, uint64_t sequenceNumber,
                                           uint32_t discontinuityFlags, SampleBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    if (!imageBuffer || !formatDescription || !timing) return kMediaError_InvalidParameter;
    const VideoDimensions dimensions = formatDescription->dimensions();
    // The format's subtype is compared directly with the pixel format code, so both must use the
    // same code for the same layout.
    if (formatDescription->mediaType() != kMediaType_Video ||
        formatDescription->mediaSubtype() != imageBuffer->pixelFormat() ||
        dimensions.width != imageBuffer->width() || dimensions.height != imageBuffer->height())
        return kMediaError_InconsistentArguments;
    // One sample with one timing entry and no sizes, so getSampleSize on it reports
    // kMediaError_NoSampleSizes.
    const int32_t status =
        make(formatDescription, 1, 1, timing, 0, nullptr, sequenceNumber, discontinuityFlags, out);
    if (status != kMediaStatus_OK) return status;
    (*out)->mImageBuffer = Ref<PixelBuffer>::retain(imageBuffer);
    (*out)->mDataReady.store(true, std::memory_order_release);
    return kMediaStatus_OK;
}

int32_t SampleBuffer::createWithoutData(const Allocator*, FormatDescription* formatDescription,
                                        int64_t numSamples, int64_t numTimingEntries,
                                        const SampleTimingInfo* timing, uint64_t sequenceNumber,
                                        uint32_t discontinuityFlags, SampleBuffer** out) {
    if (!out) return kMediaError_InvalidParameter;
    *out = nullptr;
    // A marker without samples may still carry the one timing entry it stands for.
    const int32_t status = make(formatDescription, numSamples, numTimingEntries, timing, 0, nullptr,
                                sequenceNumber, discontinuityFlags, out);
    // There is no data to wait for, so the sample is ready at once. The release store pairs with
    // the acquire load in dataReady().
    if (status == kMediaStatus_OK) (*out)->mDataReady.store(true, std::memory_order_release);
    return status;
}

int32_t SampleBuffer::getSampleTimingInfoArray(int64_t room, SampleTimingInfo* entries,
                                               int64_t* count) const noexcept {
    return copyArray(mTiming, room, entries, count);
}

int32_t SampleBuffer::getSampleSizeArray(int64_t room, size_t* entries, int64_t* count) const noexcept {
    return copyArray(mSizes, room, entries, count);
}

int32_t SampleBuffer::getSampleTimingInfo(int64_t index, SampleTimingInfo* info) const noexcept {
    if (!info) return kMediaError_InvalidParameter;
    *info = kSampleTimingInfoInvalid;
    if (mTiming.empty()) return kMediaError_NoTimingInfo;
    // Answered before the range check, so a marker with zero samples still yields its one timing
    // entry.
    if (index == 0) {
        *info = mTiming.front();
        return kMediaStatus_OK;
    }
    if (index < 0 || index >= mNumSamples) return kMediaError_IndexOutOfRange;
    // More than one entry means exactly one per sample, as make checked, so the index just tested
    // against mNumSamples fits the vector too.
    if (mTiming.size() > 1) {
        *info = mTiming[static_cast<size_t>(index)];
        return kMediaStatus_OK;
    }
    const SampleTimingInfo& first = mTiming.front();
    // With a duration of 1/30 s and a presentation time of 10/30 s, index 3 gives an offset of
    // 3/30 s and a presentation time of 13/30 s; the duration stays 1/30 s.
    const MediaTime offset = MediaTimeMultiply(first.duration, index);
    *info = first;
    // An invalid time is passed on as it is, not advanced.
    if (first.presentationTimeStamp.isValid())
        info->presentationTimeStamp = MediaTimeAdd(first.presentationTimeStamp, offset);
    if (first.decodeTimeStamp.isValid()) info->decodeTimeStamp = MediaTimeAdd(first.decodeTimeStamp, offset);
    return kMediaStatus_OK;
}

int32_t SampleBuffer::getSampleSize(int64_t index, size_t* size) const noexcept {
    if (!size) return kMediaError_InvalidParameter;
    *size = 0;
    if (mSizes.empty()) return kMediaError_NoSampleSizes;
    // Index 0 gets no exception here, unlike in getSampleTimingInfo: with zero samples it is out
    // of range even when a size entry exists.
    if (index < 0 || index >= mNumSamples) return kMediaError_IndexOutOfRange;
    *size = mSizes.size() == 1 ? mSizes.front() : mSizes[static_cast<size_t>(index)];
    return kMediaStatus_OK;
}

// The lock covers the vector and the making of a slot, not later use of the returned dictionary.
// The vector is sized once and a filled slot is never replaced, so the pointer holds for as long
// as the sample lives.
MutableDictionary* SampleBuffer::perSampleAttachments(int64_t index, bool createIfNecessary) {
    if (index < 0 || index >= mNumSamples) return nullptr;
    std::lock_guard lock(mPerSampleMutex);
    if (mPerSample.empty()) {
        if (!createIfNecessary) return nullptr;
        mPerSample.resize(static_cast<size_t>(mNumSamples));
    }
    auto& slot = mPerSample[static_cast<size_t>(index)];
    if (!slot && createIfNecessary) slot = MutableDictionary::create();
    return slot.get();
}

Ref<Array> SampleBuffer::copyPerSampleAttachments() const {
    std::lock_guard lock(mPerSampleMutex);
    // One dictionary made for any sample, even if still empty, is enough to get an array back.
    if (mPerSample.empty()) return nullptr;
    std::vector<Ref<Object>> dictionaries;
    dictionaries.reserve(mPerSample.size());
    // Empty slots become empty dictionaries so that position i in the array still means sample i.
    for (const auto& slot : mPerSample)
        dictionaries.push_back(slot ? Dictionary::createCopy(slot.get()) : Dictionary::create());
    return Array::create(std::move(dictionaries));
}

int32_t SampleBuffer::copyNonRequiredAttachments(const SampleBuffer* from, SampleBuffer* to,
                                                 AttachmentMode mode) {
    if (!from || !to || from == to) return kMediaError_InvalidParameter;
    from->mAttachments.copyTo(to->mAttachments, mode);
    return kMediaStatus_OK;
}

int32_t SampleBuffer::copyPerSampleAttachments(const SampleBuffer* from, SampleBuffer* to) {
    if (!from || !to || from == to) return kMediaError_InvalidParameter;
    // Works from a snapshot: the lock of `from` is released before perSampleAttachments takes that
    // of `to`. The two are never held together, so copies running in opposite directions cannot
    // deadlock.
    auto source = from->copyPerSampleAttachments();
    // Tested before the sample counts, so a source without per-sample attachments succeeds
    // whatever the two counts are.
    if (!source) return kMediaStatus_OK;
    if (from->mNumSamples != to->mNumSamples) return kMediaError_InconsistentArguments;
    for (int64_t i = 0; i < to->mNumSamples; ++i) {
        const auto* entries = source->atAs<Dictionary>(static_cast<size_t>(i));
        // Skipping empty dictionaries avoids creating needless ones in the target.
        if (!entries || !entries->count()) continue;
        MutableDictionary* target = to->perSampleAttachments(i, true);
        for (const auto& entry : *entries)
            target->set(entry.key.get(), entry.value.get());
    }
    return kMediaStatus_OK;
}

} // namespace Zelt::Platform
