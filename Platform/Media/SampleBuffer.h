#pragma once
// A sample: one or more media samples with their format, timing and sizes, held as bytes in a
// data buffer (BlockBuffer), as an image buffer (PixelBuffer), or as neither (a data-less marker
// sample that only carries timing and flags). It also carries a 64-bit sequence number, 32-bit
// discontinuity flags, attachments with propagation modes, and optionally one attachments
// dictionary per sample. Everything but the data-ready state and the attachments is fixed at
// creation.
//
// Timing entries: none, one that serves every sample, or one per sample; likewise size entries.

#include "Platform/Core/Allocator.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/Ref.h"
#include "Platform/Media/Attachments.h"
#include "Platform/Media/BlockBuffer.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleTimingInfo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Zelt::Platform {

class SampleBuffer final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // Create calls return a status and, on 0, one reference to a new sample in *out (the
    // caller's); the sample retains what it is given. On failure *out is null.
    // kMediaError_InvalidParameter: a null out slot or required argument, a negative count, or a
    // count above 0 with a null array. kMediaError_InconsistentArguments: timing or size entries
    // other than 0, 1 or numSamples, or sizes whose sum reaches past the data.

    // Over a data buffer (required); the format may be null.
    static int32_t createWithDataBuffer(const Allocator* allocator, BlockBuffer* dataBuffer, bool dataReady,
                                        FormatDescription* formatDescription, int64_t numSamples,
                                        int64_t numTimingEntries, const SampleTimingInfo* timing,
                                        int64_t numSizeEntries, const size_t* sizes, uint64_t sequenceNumber,
                                        uint32_t discontinuityFlags, SampleBuffer** out);
    // One video frame held as an image buffer, with one timing entry. The format must be a video
    // format of the image buffer's pixel format and size (else kMediaError_InconsistentArguments).
    // Data is ready; there are no size entries.
    static int32_t createForImageBuffer(const Allocator* allocator, PixelBuffer* imageBuffer,
                                        FormatDescription* formatDescription, const SampleTimingInfo* timing,
                                        uint64_t sequenceNumber, uint32_t discontinuityFlags,
                                        SampleBuffer** out);
    // A data-less marker; format and timing optional (numTimingEntries 0, 1 or numSamples).
    static int32_t createWithoutData(const Allocator* allocator, FormatDescription* formatDescription,
                                     int64_t numSamples, int64_t numTimingEntries,
                                     const SampleTimingInfo* timing, uint64_t sequenceNumber,
                                     uint32_t discontinuityFlags, SampleBuffer** out);

    // Borrowed; null when absent.
    BlockBuffer* dataBuffer() const noexcept { return mDataBuffer.get(); }
    PixelBuffer* imageBuffer() const noexcept { return mImageBuffer.get(); }
    FormatDescription* formatDescription() const noexcept { return mFormatDescription.get(); }

    int64_t numSamples() const noexcept { return mNumSamples; }
    int64_t numTimingEntries() const noexcept { return static_cast<int64_t>(mTiming.size()); }
    int64_t numSizeEntries() const noexcept { return static_cast<int64_t>(mSizes.size()); }
    uint64_t sequenceNumber() const noexcept { return mSequenceNumber; }
    uint32_t discontinuityFlags() const noexcept { return mDiscontinuityFlags; }
    bool dataReady() const noexcept { return mDataReady.load(std::memory_order_acquire); }
    void setDataReady(bool ready) noexcept { mDataReady.store(ready, std::memory_order_release); }

    // Copies the timing entries into `entries` (room for `room` of them) and writes their number
    // to *count (may be null). With null entries only the count is written. kMediaError_ArrayTooSmall
    // when the sample has more entries than the room: nothing is copied, *count says how many.
    int32_t getSampleTimingInfoArray(int64_t room, SampleTimingInfo* entries, int64_t* count) const noexcept;
    // The timing of sample `index`. Index 0 is the first entry whenever there is one; a single
    // entry serves sample n > 0 with its times advanced by n durations. kMediaError_NoTimingInfo
    // without entries, kMediaError_IndexOutOfRange for an index outside the samples.
    int32_t getSampleTimingInfo(int64_t index, SampleTimingInfo* info) const noexcept;
    // Like getSampleTimingInfoArray, for the sizes.
    int32_t getSampleSizeArray(int64_t room, size_t* entries, int64_t* count) const noexcept;
    // The size of sample `index`; kMediaError_NoSampleSizes without size entries.
    int32_t getSampleSize(int64_t index, size_t* size) const noexcept;

    void setAttachment(std::string_view key, Object* value, AttachmentMode mode) {
        mAttachments.set(key, value, mode);
    }
    Object* getAttachment(std::string_view key, AttachmentMode* mode = nullptr) const {
        return mAttachments.get(key, mode);
    }
    void removeAttachment(std::string_view key) { mAttachments.remove(key); }
    void removeAllAttachments() { mAttachments.removeAll(); }
    // A new dictionary of the attachments with the mode; null when there are none.
    [[nodiscard]] Ref<Dictionary> copyAttachments(AttachmentMode mode) const {
        return mAttachments.copy(mode);
    }
    Attachments& attachments() noexcept { return mAttachments; }
    const Attachments& attachments() const noexcept { return mAttachments; }

    // The attachments dictionary of sample `index`, made empty on first use when asked; borrowed,
    // null when absent or the index is outside the samples.
    MutableDictionary* perSampleAttachments(int64_t index, bool createIfNecessary);
    // A new array with one dictionary per sample (copies; empty dictionaries for samples without
    // any); null when no sample has per-sample attachments.
    [[nodiscard]] Ref<Array> copyPerSampleAttachments() const;

    // Copies the sample-level attachments with the mode from one sample to another (the mode is
    // kept). Samples have no attachments that the platform requires for itself, so every one of
    // the mode is copied. kMediaError_InvalidParameter for a null sample or from == to.
    static int32_t copyNonRequiredAttachments(const SampleBuffer* from, SampleBuffer* to,
                                              AttachmentMode mode);
    // Copies every per-sample dictionary of `from` onto the same sample of `to` (entries merged,
    // those of `from` winning). kMediaError_InvalidParameter for a null sample or from == to,
    // kMediaError_InconsistentArguments when `from` has per-sample attachments and the two differ
    // in their number of samples.
    static int32_t copyPerSampleAttachments(const SampleBuffer* from, SampleBuffer* to);

    // Test switch: the next `calls` create calls fail with `status` (0 turns it off).
    static void setCreateFailureForTesting(int32_t status, uint32_t calls = UINT32_MAX) noexcept;

private:
    SampleBuffer() : Object(staticType()) {}
    ~SampleBuffer() override = default;
    static int32_t make(FormatDescription* formatDescription, int64_t numSamples, int64_t numTimingEntries,
                        const SampleTimingInfo* timing, int64_t numSizeEntries, const size_t* sizes,
                        uint64_t sequenceNumber, uint32_t discontinuityFlags, SampleBuffer** out);

    Ref<BlockBuffer> mDataBuffer;
    Ref<PixelBuffer> mImageBuffer;
    Ref<FormatDescription> mFormatDescription;
    int64_t mNumSamples = 0;
    std::vector<SampleTimingInfo> mTiming;
    std::vector<size_t> mSizes;
    uint64_t mSequenceNumber = 0;
    uint32_t mDiscontinuityFlags = 0;
    std::atomic<bool> mDataReady{false};
    Attachments mAttachments;
    mutable std::mutex mPerSampleMutex;
    std::vector<Ref<MutableDictionary>> mPerSample; // empty until first used, then one per sample
};

} // namespace Zelt::Platform
