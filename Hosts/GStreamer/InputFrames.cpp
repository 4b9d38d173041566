/*
 * Turns GStreamer buffers into samples that share the buffer's memory. setFormat must accept a
 * format first; it stores the video info used for mapping and passes pixel aspect and colour
 * matrix to the sample factory. wrap then maps each buffer, gives the mapping to an image buffer
 * and has the factory add timing and a sequence number. The two time functions convert between
 * clock times and media times at nanosecond scale.
 */
#include "Hosts/GStreamer/InputFrames.h"

#include "Hosts/Common/HostError.h"
#include "Hosts/Common/UnitStatusNames.h"
#include "Hosts/GStreamer/PixelFormatMap.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelBuffer.h"

#include <memory>

namespace Zelt::GStreamer {

using namespace Zelt::Platform;

namespace {

constexpr int32_t kNanoseconds = 1000000000;

// A mapped input frame; the image buffer over its memory owns it and frees it on its release.
struct MappedFrame {
    GstVideoFrame frame{};
};

void releaseMappedFrame(void* refCon, const void*) {
    auto* mapped = static_cast<MappedFrame*>(refCon);
    // Unmapping comes first because the struct holds the mapping's state.
    gst_video_frame_unmap(&mapped->frame);
    delete mapped;
}

std::optional<std::string> yCbCrMatrixFor(const GstVideoInfo& info) {
    // RGB and other non-YUV input has no such matrix to report.
    if (!GST_VIDEO_INFO_IS_YUV(&info)) return std::nullopt;
    switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709:
        return std::string(kYCbCrMatrix_ITU_R_709_2);
    case GST_VIDEO_COLOR_MATRIX_BT601:
        return std::string(kYCbCrMatrix_ITU_R_601_4);
    case GST_VIDEO_COLOR_MATRIX_SMPTE240M:
        return std::string(kYCbCrMatrix_SMPTE_240M_1995);
    case GST_VIDEO_COLOR_MATRIX_BT2020:
        return std::string(kYCbCrMatrix_ITU_R_2020);
    default:
        // The unit chooses by the picture's size, as for a source that does not say.
        return std::nullopt;
    }
}

} // namespace

MediaTime mediaTimeFromClockTime(GstClockTime time) noexcept {
    // GST_CLOCK_TIME_NONE is the largest unsigned 64-bit value. Other values above INT64_MAX would
    // not fit the signed media time, so they become invalid too.
    if (!GST_CLOCK_TIME_IS_VALID(time) || time > static_cast<GstClockTime>(INT64_MAX))
        return kMediaTimeInvalid;
    return MediaTimeMake(static_cast<int64_t>(time), kNanoseconds);
}

GstClockTime clockTimeFromMediaTime(const MediaTime& time) noexcept {
    if (!time.isNumeric()) return GST_CLOCK_TIME_NONE;
    // One unit at timescale 25 becomes 40000000 nanoseconds. The result is checked again below,
    // since a conversion may itself yield a time that is not numeric.
    const MediaTime nanoseconds =
        time.timescale == kNanoseconds ? time : MediaTimeConvertScale(time, kNanoseconds);
    if (!nanoseconds.isNumeric() || nanoseconds.value < 0) return GST_CLOCK_TIME_NONE;
    return static_cast<GstClockTime>(nanoseconds.value);
}

bool InputFrames::setFormat(const GstVideoInfo& info) {
    const auto pixelFormat = unitPixelFormatFor(GST_VIDEO_INFO_FORMAT(&info));
    // Returns before any member changes, so a refused format leaves the earlier one in force.
    if (!pixelFormat) return false;
    mInfo = info;
    mPixelFormat = *pixelFormat;
    mHasFormat = true;
    Hosts::FrameFormatHints hints;
    // Terms that are zero or negative are treated as unknown, and equal ones as square pixels;
    // both leave the hint empty.
    if (info.par_n > 0 && info.par_d > 0 && info.par_n != info.par_d)
        hints.pixelAspectRatio = Hosts::Rational{info.par_n, info.par_d};
    hints.yCbCrMatrix = yCbCrMatrixFor(info);
    mSamples.setHints(std::move(hints));
    return true;
}

Ref<SampleBuffer> InputFrames::wrap(GstBuffer* buffer) {
    if (!mHasFormat) return nullptr;
    auto mapped = std::make_unique<MappedFrame>();
    // The frame's mapping holds its own reference to the buffer until it is unmapped.
    if (!gst_video_frame_map(&mapped->frame, &mInfo, buffer, GST_MAP_READ)) return nullptr;
    PixelBuffer* image = nullptr;
    const int32_t status = PixelBuffer::createWithBytes(
        nullptr, GST_VIDEO_FRAME_WIDTH(&mapped->frame), GST_VIDEO_FRAME_HEIGHT(&mapped->frame), mPixelFormat,
        GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0),
        static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0)), &releaseMappedFrame,
        mapped.get(), &image);
    if (status) {
        // The unique_ptr frees the struct but does not unmap it, so that is done here before the
        // throw.
        gst_video_frame_unmap(&mapped->frame);
        throw Hosts::HostError("cannot wrap an input frame: " + Hosts::describeUnitStatus(status));
    }
    // The image buffer's release callback now owns the frame, so the unique_ptr must let go or the
    // struct would be deleted twice.
    mapped.release();
    return mSamples.makeSample(Ref<PixelBuffer>::adopt(image), mediaTimeFromClockTime(GST_BUFFER_PTS(buffer)),
                               mediaTimeFromClockTime(GST_BUFFER_DURATION(buffer)));
}

} // namespace Zelt::GStreamer
