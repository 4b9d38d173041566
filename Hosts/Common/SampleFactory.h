#pragma once
// Turns the pictures of a source into samples as a capture device would hand them over: a video
// format per geometry, one timing entry (decode time = presentation time), sequence numbers
// 0, 1, 2, ... and the host-time attachment of the moment the frame was made. A frame is either
// held as an image buffer, or as bytes in a data buffer over the image buffer's memory, which the
// unit then shows to the renderer without a copy.

#include "Hosts/Common/Rational.h"
#include "Platform/Core/Ref.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Zelt::Hosts {

// What a source knows about its pictures beyond their size and pixel format.
struct FrameFormatHints {
    // Width / height of one pixel; none or 1:1 for square pixels.
    std::optional<Rational> pixelAspectRatio;
    // A kYCbCrMatrix_... value; none leaves the choice to the receiver.
    std::optional<std::string> yCbCrMatrix;
    friend bool operator==(const FrameFormatHints&, const FrameFormatHints&) = default;
};

enum class SampleStorage { ImageBuffer, DataBuffer };

class SampleFactory {
public:
    explicit SampleFactory(SampleStorage storage) : mStorage(storage) {}

    void setHints(FrameFormatHints hints);
    // A new sample of the image with the given times; takes over the reference to `image`.
    // Throws HostError when the media layer refuses.
    Platform::Ref<Platform::SampleBuffer> makeSample(Platform::Ref<Platform::PixelBuffer> image,
                                                     const Platform::MediaTime& presentationTime,
                                                     const Platform::MediaTime& duration);
    uint64_t nextSequenceNumber() const noexcept { return mNextSequenceNumber; }

private:
    Platform::FormatDescription* formatFor(const Platform::PixelBuffer& image);

    SampleStorage mStorage;
    FrameFormatHints mHints;
    Platform::Ref<Platform::FormatDescription> mFormat;
    uint64_t mNextSequenceNumber = 0;
};

} // namespace Zelt::Hosts
