#pragma once
// The raw video formats whose memory layout is one of the unit's pixel formats byte for byte, so
// that a frame goes to the unit without a conversion. Formats that only look alike are left out:
// GStreamer's v308 is Y-U-V where the unit's is Cr-Y-Cb, AYUV is A-Y-U-V where v408 is Cb-Y-Cr-A,
// and xRGB/BGRx leave alpha undefined where the unit's ARGB/BGRA carry it.

#include <gst/video/video.h>

#include <cstdint>
#include <optional>
#include <span>

namespace Zelt::GStreamer {

struct PixelFormatPair {
    GstVideoFormat videoFormat;
    uint32_t unitPixelFormat;
};

// Every mapped pair, in the order the sink pad prefers them (BGRA, the unit's own output, first).
std::span<const PixelFormatPair> mappedPixelFormats() noexcept;
std::optional<uint32_t> unitPixelFormatFor(GstVideoFormat format) noexcept;
std::optional<GstVideoFormat> videoFormatFor(uint32_t unitPixelFormat) noexcept;
// "video/x-raw, format={...}, width=[1,MAX], height=[1,MAX], framerate=[0/1,MAX]" for every mapped
// format (the caller's reference).
GstCaps* makeMappedFormatsCaps();

} // namespace Zelt::GStreamer
