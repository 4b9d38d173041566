/*
 * Turns the unit's output samples into GstBuffers, either by copying the pixels or by lending out
 * the sample's own memory. describeOutput decides whether the picture can be expressed as a
 * GStreamer format, and wrapOutputSample returns null when it cannot. Both routes end in
 * setTiming, which carries over times and discontinuity. The returned buffer belongs to the
 * caller.
 */
#include "Hosts/GStreamer/OutputBuffers.h"

#include "Hosts/GStreamer/InputFrames.h"
#include "Hosts/GStreamer/PixelFormatMap.h"
#include "Platform/Media/PixelBuffer.h"

#include <cstring>

namespace Zelt::GStreamer {

using namespace Zelt::Platform;

namespace {

void releaseSample(gpointer sample) {
    static_cast<SampleBuffer*>(sample)->release();
}

void setTiming(GstBuffer* buffer, const SampleBuffer& sample) {
    SampleTimingInfo timing{};
    // Without a timing entry the buffer keeps the unset times it was created with.
    if (sample.getSampleTimingInfo(0, &timing) == 0) {
        GST_BUFFER_PTS(buffer) = clockTimeFromMediaTime(timing.presentationTimeStamp);
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = clockTimeFromMediaTime(timing.duration);
    }
    if (sample.discontinuityFlags() != 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
}

} // namespace

std::optional<OutputPicture> describeOutput(const SampleBuffer& sample) noexcept {
    const PixelBuffer* image = sample.imageBuffer();
    // Both routes need the pixels at a CPU address, so an image without one is refused here.
    if (!image || !image->baseAddress()) return std::nullopt;
    const auto format = videoFormatFor(image->pixelFormat());
    if (!format) return std::nullopt;
    return OutputPicture{*format, image->width(), image->height(), image->bytesPerRow()};
}

GstBuffer* wrapOutputSample(SampleBuffer& sample, bool copy) {
    const auto picture = describeOutput(sample);
    if (!picture) return nullptr;
    PixelBuffer* image = sample.imageBuffer();
    GstBuffer* buffer = nullptr;
    if (copy) {
        GstVideoInfo info;
        gst_video_info_set_format(&info, picture->format, static_cast<guint>(picture->width),
                                  static_cast<guint>(picture->height));
        buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (buffer) gst_buffer_unref(buffer);
            return nullptr;
        }
        const size_t stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        // The two row lengths may differ, and the shorter one bounds the copy. With source rows of
        // 448 bytes and a stride of 400, row 2 is read at 896, written at 800, and 400 bytes are
        // copied.
        const size_t row = std::min(stride, picture->bytesPerRow);
        const auto* source = static_cast<const uint8_t*>(image->baseAddress());
        for (int y = 0; y < picture->height; ++y)
            std::memcpy(map.data + static_cast<size_t>(y) * stride,
                        source + static_cast<size_t>(y) * picture->bytesPerRow, row);
        gst_buffer_unmap(buffer, &map);
    } else {
        // The buffer will point at memory of the sample's image, so it needs its own reference to
        // the sample; releaseSample drops it when GStreamer frees the memory. The read-only flag
        // keeps downstream elements from writing into the unit's picture.
        sample.retain();
        buffer =
            gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, image->baseAddress(), image->dataSize(), 0,
                                        image->dataSize(), &sample, &releaseSample);
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
        // The unit's row length can differ from the one GStreamer would assume for this format and
        // width, so the video meta states it explicitly.
        gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(picture->bytesPerRow)};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, picture->format,
                                       static_cast<guint>(picture->width),
                                       static_cast<guint>(picture->height), 1, offsets, strides);
    }
    setTiming(buffer, sample);
    return buffer;
}

} // namespace Zelt::GStreamer
