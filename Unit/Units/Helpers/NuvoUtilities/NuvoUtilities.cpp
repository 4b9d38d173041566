/*
 * Turns a sample into something a renderer can draw from, in two steps.
 * GetImageDescriptionFromSampleBuffer works out the size, row length, pixel format and
 * attachments; CreateImageBufferFromSampleBuffer takes values of that kind and hands out an
 * existing image buffer or wraps the data bytes in a new one. A wrapped buffer holds a reference
 * to its data buffer until pixelBufferReleaseCallback gives it back.
 * FitDimensionsToPresentationSize stands apart from both and only does arithmetic on a requested
 * size.
 */
#include "Unit/Units/Helpers/NuvoUtilities/NuvoUtilities.h"

#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelFormats.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <cmath>

namespace Zelt::Unit {

using namespace Zelt::Platform;

const std::array<uint32_t, 16> kSupportedPixelFormats = {
    kPixelFormat_2vuy,     kPixelFormat_yuvs,       kPixelFormat_ARGB32,   kPixelFormat_BGRA32,
    kPixelFormat_RGB24,    kPixelFormat_RGB555BE,   kPixelFormat_RGB565BE, kPixelFormat_RGB555LE,
    kPixelFormat_RGB565LE, kPixelFormat_RGBA5551BE, kPixelFormat_v308,     kPixelFormat_v408,
    kPixelFormat_v216,     kPixelFormat_v210,       kPixelFormat_v410,     kPixelFormat_Gray8Inverted,
};

bool IsSupportedPixelFormat(uint32_t pixelFormat) noexcept {
    for (uint32_t supported : kSupportedPixelFormats)
        if (supported == pixelFormat) return true;
    return false;
}

int32_t GetImageDescriptionFromSampleBuffer(const Allocator* allocator, SampleBuffer* sample,
                                            ImageDescription* outDescription) {
    if (!sample || !outDescription) return -50;
    *outDescription = ImageDescription{};

    FormatDescription* format = sample->formatDescription();
    if (!format) return kZeltUnitErr_FormatNotSupported;
    BlockBuffer* data = sample->dataBuffer();
    // A sample may carry an image buffer in place of data. Its length then stays 0, and so does
    // the row length unless the format states one.
    if (!data && !sample->imageBuffer()) return kZeltUnitErr_FormatNotSupported;
    uint64_t length = 0;
    if (data) {
        length = data->dataLength();
        if (length == 0) return kZeltUnitErr_FormatNotSupported;
    }
    const uint32_t subtype = format->mediaSubtype();
    if (subtype == 0 || !IsSupportedPixelFormat(subtype)) return kZeltUnitErr_FormatNotSupported;
    const VideoDimensions dimensions = format->dimensions();
    // Also keeps the division by the height below from dividing by zero.
    if (dimensions.width < 1 || dimensions.height < 1) return kZeltUnitErr_FormatNotSupported;

    // The bytes shared evenly among the rows: 8,294,400 bytes in 1080 rows give 7680.
    uint64_t bytesPerRow = length / static_cast<uint64_t>(dimensions.height);
    // The format's own row length wins over the even share; a zero counts as not given.
    if (const auto* rowBytes = cast<Number>(format->extension(kFormatExtensionKey_BytesPerRow))) {
        // A signed value widened with its sign: a negative one becomes too large for any buffer and
        // is refused when the image buffer is made.
        if (const int32_t value = rowBytes->int32Value(); value != 0)
            bytesPerRow = static_cast<uint64_t>(static_cast<int64_t>(value));
    }

    outDescription->width = dimensions.width;
    outDescription->height = dimensions.height;
    outDescription->bytesPerRow = bytesPerRow;
    outDescription->pixelFormat = subtype;
    outDescription->attachments = CreateImageBufferAttachmentsFromFormat(allocator, sample);
    return 0;
}

Ref<MutableDictionary> CreateImageBufferAttachmentsFromFormat(const Allocator*, SampleBuffer* sample) {
    auto attachments = MutableDictionary::create();
    const FormatDescription* format = sample ? sample->formatDescription() : nullptr;
    const Dictionary* extensions = format ? format->extensions() : nullptr;
    // The keys as texts: making them as objects for every frame would cost more than the frame's
    // own description.
    for (const std::string_view name : FormatDescription::imageBufferSharedExtensionKeys()) {
        // The row length describes how the bytes lie, not the picture, and ImageDescription has a
        // field of its own for it.
        if (name == kFormatExtensionKey_BytesPerRow) continue;
        if (Object* value = extensions ? extensions->get(name) : nullptr) attachments->set(name, value);
    }
    // A colour space copied from the format wins. Otherwise one is derived from the attachments
    // just gathered, and the key stays unset when that yields none.
    if (!attachments->contains(kImageBufferAttachmentKey_ColorSpace)) {
        if (Ref<ColorSpace> colorSpace = PixelBuffer::createColorSpaceFromAttachments(attachments.get()))
            attachments->set(kImageBufferAttachmentKey_ColorSpace, colorSpace.get());
    }
    return attachments;
}

// Takes the nearest source first: the sample's own image buffer, then one attached to the data
// buffer, and only then the raw bytes. On the first two paths the size, format, row length and
// attachments passed in are ignored, and the data's readiness is not asked for.
int32_t CreateImageBufferFromSampleBuffer(const Allocator* allocator, SampleBuffer* sample, int32_t width,
                                          int32_t height, uint32_t pixelFormat, uint64_t bytesPerRow,
                                          const Dictionary* attachments, PixelBuffer** outImageBuffer) {
    if (!sample || !outImageBuffer) return -50;
    *outImageBuffer = nullptr;

    if (PixelBuffer* image = sample->imageBuffer()) {
        image->retain();
        *outImageBuffer = image;
        return 0;
    }
    BlockBuffer* data = sample->dataBuffer();
    if (data) {
        if (auto* shown = cast<PixelBuffer>(data->getAttachment(kBlockBufferAttachmentKey_ImageBuffer))) {
            shown->retain();
            *outImageBuffer = shown;
            return 0;
        }
    }
    if (!data) return kZeltUnitErr_FormatNotSupported;
    if (!sample->dataReady()) return kZeltUnitErr_DataNotReady;

    // Only the numbers of entries are asked for: reading them into room for one would answer a
    // sample with several entries with the platform's "array too small" instead of refusing it.
    int64_t sizeEntries = 0;
    if (int32_t status = sample->getSampleSizeArray(0, nullptr, &sizeEntries); status != 0) return status;
    // No entry at all is refused as well as several.
    if (sizeEntries != 1) return kZeltUnitErr_FormatNotSupported;
    int64_t timingEntries = 0;
    if (int32_t status = sample->getSampleTimingInfoArray(0, nullptr, &timingEntries); status != 0)
        return status;
    if (timingEntries != 1) return kZeltUnitErr_FormatNotSupported;

    const uint64_t length = data->dataLength();
    if (length == 0) return kZeltUnitErr_FormatNotSupported;
    // The image buffer gets one base address and a row stride, so the bytes must lie in one piece.
    if (!data->isRangeContiguous(0, length)) return kZeltUnitErr_DataNotContiguous;
    uint8_t* bytes = nullptr;
    if (int32_t status = data->dataPointer(0, nullptr, nullptr, &bytes); status != 0) return status;

    // Comes before the two divisions by the height.
    if (height < 1 || width < 1) return kZeltUnitErr_FormatNotSupported;
    // Zero asks for the even share. The check that follows divides the length instead of
    // multiplying height by row length, so it cannot overflow: with 1000 bytes and 3 rows, 333
    // passes and 334 is refused.
    if (bytesPerRow == 0) bytesPerRow = length / static_cast<uint64_t>(height);
    // The rows must lie inside the buffer's bytes.
    if (bytesPerRow == 0 || bytesPerRow > length / static_cast<uint64_t>(height))
        return kZeltUnitErr_FormatNotSupported;

    PixelBuffer* image = nullptr;
    if (int32_t status = PixelBuffer::createWithBytes(allocator, width, height, pixelFormat, bytes,
                                                      static_cast<size_t>(bytesPerRow),
                                                      pixelBufferReleaseCallback, data, &image);
        status != 0)
        return status;
    // Taken only once creation has succeeded, so the error return above has no reference to give
    // back.
    data->retain(); // given back by pixelBufferReleaseCallback
    if (attachments) image->setAttachments(attachments, AttachmentMode::ShouldPropagate);
    *outImageBuffer = image;
    return 0;
}

// refCon is the data buffer handed to createWithBytes, and this release pairs with the retain made
// there. The base address is ignored because the bytes belong to that data buffer.
void pixelBufferReleaseCallback(void* refCon, const void*) {
    if (refCon) {
        static_cast<BlockBuffer*>(refCon)->release();
        return;
    }
    ZELT_LOG(Utility::kDebugModule_NuvoUtilities, 1, "pixelBufferReleaseCallback",
             "NULL passed as inReleaseRefCon!!!");
}

// Scales the presented size by the smaller of the two ratios, so that it fits inside the request.
// A request of 1920 × 1080 for a 640 × 480 picture has ratios 3 and 2.25; 2.25 gives 1440 × 1080.
void FitDimensionsToPresentationSize(const FormatDescription* format, int32_t* width, int32_t* height) {
    if (!format || !width || !height) return;
    const PresentationDimensions presented = format->presentationDimensions(true, false);
    if (presented.width < 1.0 || presented.height < 1.0) return;

    const int32_t requestedWidth = *width;
    const int32_t requestedHeight = *height;
    const double scale = std::min(requestedWidth / presented.width, requestedHeight / presented.height);

    auto fit = [](double scaled, int32_t requested) -> int32_t {
        return scaled >= requested ? requested : static_cast<int32_t>(scaled + 0.5);
    };
    int32_t newWidth = fit(presented.width * scale, requestedWidth);
    int32_t newHeight = fit(presented.height * scale, requestedHeight);
    // A very thin picture can round to nothing: 10000 × 1 in a 100 × 100 request gives a height of
    // 0.01. The request is then left as it was.
    if (newWidth == 0 || newHeight == 0) return;

    // Odd results go up by one. That can pass an odd request, 811 becoming 812, but the snap below
    // then returns the requested 811.
    newWidth += newWidth & 1;
    newHeight += newHeight & 1;

    auto snap = [](int32_t value, int32_t requested) -> int32_t {
        // For a request of 1920, 1882 is off by 38 pixels or 1.98 % and snaps to 1920; 1880 is off
        // by 2.08 % and stays.
        const double difference = std::fabs(static_cast<double>(requested) - value);
        if (difference <= 4.0 || difference / requested <= 0.02) return requested;
        return value;
    };
    *width = snap(newWidth, requestedWidth);
    *height = snap(newHeight, requestedHeight);
}

} // namespace Zelt::Unit
