#pragma once
// Stateless helpers that take an input sample to an image buffer the composition renderer can
// draw from, and fit a requested render size to the source's visible aspect. A frame held as bytes
// is shown through an image buffer over the same bytes: no pixel is copied, and the data buffer
// lives as long as that image buffer.

#include "Platform/Core/Allocator.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"

#include <array>
#include <cstdint>

namespace Zelt::Unit {

// The sample cannot be described or wrapped (no format, no data, an unsupported pixel format, a
// size below one pixel, a data buffer too short for its rows, ...).
inline constexpr int32_t kZeltUnitErr_FormatNotSupported = -67447;
// The sample's data is not ready yet.
inline constexpr int32_t kZeltUnitErr_DataNotReady = -67431;
// The data buffer's bytes are not contiguous.
inline constexpr int32_t kZeltUnitErr_DataNotContiguous = -67430;

// The pixel formats the unit accepts, in the order they are tested.
extern const std::array<uint32_t, 16> kSupportedPixelFormats;
bool IsSupportedPixelFormat(uint32_t pixelFormat) noexcept;

struct ImageDescription {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixelFormat = 0;
    uint64_t bytesPerRow = 0;
    // Extensions of the format that image buffers share, plus a colour space; owned here.
    Platform::Ref<Platform::MutableDictionary> attachments;
};

// 0, -50 when the sample or the description is missing, kZeltUnitErr_FormatNotSupported when the
// sample cannot be described.
int32_t GetImageDescriptionFromSampleBuffer(const Platform::Allocator* allocator,
                                            Platform::SampleBuffer* sample, ImageDescription* outDescription);

// On 0, *outImageBuffer holds an image buffer reference owned by the caller: the sample's own
// image buffer (retained), the one its data buffer shows, or a new one over the data buffer's
// bytes. A data buffer shorter than height × bytes per row is refused with
// kZeltUnitErr_FormatNotSupported, so the image buffer never reaches past its bytes.
int32_t CreateImageBufferFromSampleBuffer(const Platform::Allocator* allocator,
                                          Platform::SampleBuffer* sample, int32_t width, int32_t height,
                                          uint32_t pixelFormat, uint64_t bytesPerRow,
                                          const Platform::Dictionary* attachments,
                                          Platform::PixelBuffer** outImageBuffer);

// A new dictionary of the sample format's extensions that image buffers share (bytes per row
// excepted) with a colour space derived from them; null when the platform lists no keys.
Platform::Ref<Platform::MutableDictionary>
CreateImageBufferAttachmentsFromFormat(const Platform::Allocator* allocator, Platform::SampleBuffer* sample);

// Shrinks the dimension of (width, height) that would stretch the format's clean-aperture picture,
// keeps even sizes and snaps results within 4 pixels or 2 % to the request. Leaves both untouched
// when the format presents less than a pixel.
void FitDimensionsToPresentationSize(const Platform::FormatDescription* format, int32_t* width,
                                     int32_t* height);

// Release callback of image buffers made over data-buffer bytes: gives back the data buffer's
// reference held in refCon.
void pixelBufferReleaseCallback(void* refCon, const void* baseAddress);

} // namespace Zelt::Unit
