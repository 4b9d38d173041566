#pragma once
// The pixels of a video sample as a view for the converters and writers: an image buffer's memory,
// or the bytes of a data buffer laid out by the sample's format (gathered into memory of its own
// when the buffer is made of several pieces). The sample's buffers stay alive as long as this
// object does.

#include "Platform/Core/Ref.h"
#include "Platform/Media/BlockBuffer.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/SampleBuffer.h"
#include "Tools/tessel/Media/ImageView.h"

#include <vector>

namespace Zelt::Tessel {

// A view of the image buffer's memory; the format is AV_PIX_FMT_NONE for pixel formats without an
// FFmpeg equivalent.
ImageView viewOfPixelBuffer(const Platform::PixelBuffer& image) noexcept;

class SampleImage {
public:
    // Throws ToolError for a sample that holds no picture the writers can read.
    explicit SampleImage(Platform::SampleBuffer& sample);

    const ImageView& view() const noexcept { return mView; }

private:
    Platform::Ref<Platform::PixelBuffer> mImage;
    Platform::Ref<Platform::BlockBuffer> mData;
    std::vector<uint8_t> mGathered;
    ImageView mView;
};

} // namespace Zelt::Tessel
