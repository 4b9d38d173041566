/*
 * Builds timed, numbered samples around images. makeSample first gets a format description from
 * formatFor, which reuses the last one while the image's layout matches, then wraps the image
 * directly or puts a block buffer over its memory, depending on the storage mode. The hints go
 * through addHints into the format and, in image mode, into the image's attachments as well, so
 * both carry the same keys. The cached format and the sequence counter are changed without
 * locking, so calls on one factory must not overlap.
 */
#include "Hosts/Common/SampleFactory.h"

#include "Hosts/Common/HostError.h"
#include "Hosts/Common/UnitStatusNames.h"
#include "Platform/Core/Number.h"
#include "Platform/Host/HostClock.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/BlockBuffer.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/FourCC.h"

namespace Zelt::Hosts {

using namespace Zelt::Platform;

namespace {

// Gives the data buffer's memory back: the image buffer it belongs to returns its block to the
// source's pool.
void releaseImageMemory(void* refCon, void*, size_t) {
    static_cast<PixelBuffer*>(refCon)->release();
}

void addHints(MutableDictionary& extensions, const FrameFormatHints& hints) {
    // Equal terms such as 1:1 or 2:2 mean square pixels and are left out; 4:3 gives a horizontal
    // spacing of 4 and a vertical spacing of 3.
    if (hints.pixelAspectRatio &&
        !(hints.pixelAspectRatio->numerator == hints.pixelAspectRatio->denominator)) {
        auto aspect = MutableDictionary::create();
        aspect->set(kPixelAspectRatioKey_HorizontalSpacing,
                    Number::fromInt(hints.pixelAspectRatio->numerator));
        aspect->set(kPixelAspectRatioKey_VerticalSpacing,
                    Number::fromInt(hints.pixelAspectRatio->denominator));
        extensions.set(kFormatExtensionKey_PixelAspectRatio, aspect.get());
    }
    if (hints.yCbCrMatrix)
        extensions.set(kFormatExtensionKey_YCbCrMatrix, String::create(*hints.yCbCrMatrix));
}

void check(int32_t status, const char* what) {
    if (status) throw HostError(std::string("cannot make ") + what + ": " + describeUnitStatus(status));
}

} // namespace

void SampleFactory::setHints(FrameFormatHints hints) {
    if (hints == mHints) return;
    mHints = std::move(hints);
    // The cached format carries the old hints, and formatFor does not compare hints, so it has to
    // be dropped here.
    mFormat = nullptr;
}

FormatDescription* SampleFactory::formatFor(const PixelBuffer& image) {
    if (mFormat) {
        const VideoDimensions size = mFormat->dimensions();
        const auto* bytesPerRow = cast<Number>(mFormat->extension(kFormatExtensionKey_BytesPerRow));
        // Row length counts as part of the match because it is written into the extensions: two
        // 100x100 images with rows of 400 and 448 bytes need different formats.
        if (mFormat->mediaSubtype() == image.pixelFormat() && size.width == image.width() &&
            size.height == image.height() && bytesPerRow &&
            bytesPerRow->int64Value() == static_cast<int64_t>(image.bytesPerRow()))
            return mFormat.get();
    }
    auto extensions = MutableDictionary::create();
    extensions->set(kFormatExtensionKey_BytesPerRow,
                    Number::fromInt(static_cast<int64_t>(image.bytesPerRow())));
    addHints(*extensions, mHints);
    FormatDescription* format = nullptr;
    check(FormatDescription::create(nullptr, kMediaType_Video, image.pixelFormat(), image.width(),
                                    image.height(), extensions.get(), &format),
          "a video format");
    mFormat = Ref<FormatDescription>::adopt(format);
    return mFormat.get();
}

Ref<SampleBuffer> SampleFactory::makeSample(Ref<PixelBuffer> image, const MediaTime& presentationTime,
                                            const MediaTime& duration) {
    const SampleTimingInfo timing{duration, presentationTime, presentationTime};
    FormatDescription* format = formatFor(*image);
    SampleBuffer* sample = nullptr;
    if (mStorage == SampleStorage::ImageBuffer) {
        // The pixel aspect and matrix travel as attachments of the image buffer too, so a
        // receiver that only looks at the image sees them.
        auto hints = MutableDictionary::create();
        addHints(*hints, mHints);
        image->setAttachments(hints.get(), AttachmentMode::ShouldPropagate);
        check(SampleBuffer::createForImageBuffer(nullptr, image.get(), format, &timing, mNextSequenceNumber,
                                                 0, &sample),
              "a frame sample");
    } else {
        const size_t length = image->dataSize();
        void* bytes = image->baseAddress();
        // The block buffer gets this raw reference as its refCon, and releaseImageMemory gives it
        // back, which keeps the pixels alive after this call. Length and address are read
        // beforehand because image no longer holds the buffer once detached.
        PixelBuffer* owner = image.detach();
        BlockBuffer* block = nullptr;
        if (const int32_t status =
                BlockBuffer::createWithMemory(nullptr, bytes, length, &releaseImageMemory, owner, &block)) {
            // No block was made to run the release callback, so the reference is dropped by hand
            // before check throws.
            owner->release();
            check(status, "a frame's data buffer");
        }
        auto data = Ref<BlockBuffer>::adopt(block);
        // One sample, one timing entry and one size: the whole block is a single frame.
        check(SampleBuffer::createWithDataBuffer(nullptr, data.get(), true, format, 1, 1, &timing, 1, &length,
                                                 mNextSequenceNumber, 0, &sample),
              "a frame sample");
    }
    auto result = Ref<SampleBuffer>::adopt(sample);
    result->setAttachment(kSampleAttachmentKey_HostTime,
                          Number::fromInt(static_cast<int64_t>(HostClock::now())).get(),
                          AttachmentMode::ShouldPropagate);
    // Reached only when nothing threw, so a failed frame leaves no gap in the numbering.
    ++mNextSequenceNumber;
    return result;
}

} // namespace Zelt::Hosts
