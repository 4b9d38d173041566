#pragma once
// Input frames as the unit's samples without a copy: the mapped memory of a GstBuffer becomes the
// unit's image buffer, which keeps the buffer (and its mapping) until the unit lets go of it.

#include "Hosts/Common/SampleFactory.h"
#include "Platform/Core/Ref.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>

namespace Zelt::GStreamer {

// Nanoseconds as a media time of timescale 10^9; GST_CLOCK_TIME_NONE is the invalid time.
Platform::MediaTime mediaTimeFromClockTime(GstClockTime time) noexcept;
// Back to nanoseconds; a time that is not numeric (or is negative) is GST_CLOCK_TIME_NONE.
GstClockTime clockTimeFromMediaTime(const Platform::MediaTime& time) noexcept;

class InputFrames {
public:
    InputFrames() : mSamples(Hosts::SampleStorage::ImageBuffer) {}

    // Takes the negotiated input; false when its format is not one the unit reads as it is.
    bool setFormat(const GstVideoInfo& info);
    const GstVideoInfo& info() const noexcept { return mInfo; }
    bool hasFormat() const noexcept { return mHasFormat; }

    // A sample over the buffer's pixels (the buffer gains a reference held by the image buffer);
    // null when the buffer cannot be mapped as the negotiated format. Throws HostError when the
    // media layer refuses.
    Platform::Ref<Platform::SampleBuffer> wrap(GstBuffer* buffer);

private:
    GstVideoInfo mInfo{};
    bool mHasFormat = false;
    uint32_t mPixelFormat = 0;
    Hosts::SampleFactory mSamples;
};

} // namespace Zelt::GStreamer
