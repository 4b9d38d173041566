#pragma once
// The unit's output samples as GstBuffers without a copy: the buffer wraps the image buffer's
// memory and holds the sample until the last reference to the GstBuffer goes. Timing comes from
// the sample (presentation time, stretched duration); its discontinuity flags become DISCONT.

#include "Platform/Media/SampleBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <optional>

namespace Zelt::GStreamer {

// The picture an output sample holds, as GStreamer describes it; none for a sample without an
// image buffer of a mapped pixel format.
struct OutputPicture {
    GstVideoFormat format;
    int width;
    int height;
    size_t bytesPerRow;
};
std::optional<OutputPicture> describeOutput(const Platform::SampleBuffer& sample) noexcept;

// A new buffer over the sample's picture (the caller's reference), with a GstVideoMeta for its
// row length. With `copy` the pixels are copied into memory of the buffer's own in GStreamer's
// default layout instead, for a peer that cannot read a row length of the meta. Null for a sample
// describeOutput refuses.
GstBuffer* wrapOutputSample(Platform::SampleBuffer& sample, bool copy);

} // namespace Zelt::GStreamer
