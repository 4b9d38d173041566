/*
 * Translates between GStreamer's raw video formats and the unit's pixel format codes. Both lookups
 * and the caps builder read one constant table, so the formats announced are those that can be
 * translated.
 */
#include "Hosts/GStreamer/PixelFormatMap.h"

#include "Platform/Media/PixelFormats.h"

#include <array>
#include <bit>

namespace Zelt::GStreamer {

namespace {

using namespace Zelt::Platform;

// GStreamer's 15- and 16-bit RGB are words in the machine's byte order.
constexpr uint32_t kNativeRgb555 =
    std::endian::native == std::endian::little ? kPixelFormat_RGB555LE : kPixelFormat_RGB555BE;
// The same choice for 5-6-5: a little-endian machine pairs RGB16 with the LE code.
constexpr uint32_t kNativeRgb565 =
    std::endian::native == std::endian::little ? kPixelFormat_RGB565LE : kPixelFormat_RGB565BE;

// Each format stands once on either side, so the mapping works both ways. The order here is also
// the order of the list in the caps, BGRA first.
constexpr std::array kPairs{
    PixelFormatPair{GST_VIDEO_FORMAT_BGRA, kPixelFormat_BGRA32},
    PixelFormatPair{GST_VIDEO_FORMAT_ARGB, kPixelFormat_ARGB32},
    PixelFormatPair{GST_VIDEO_FORMAT_RGB, kPixelFormat_RGB24},
    PixelFormatPair{GST_VIDEO_FORMAT_RGB15, kNativeRgb555},
    PixelFormatPair{GST_VIDEO_FORMAT_RGB16, kNativeRgb565},
    PixelFormatPair{GST_VIDEO_FORMAT_UYVY, kPixelFormat_2vuy},
    PixelFormatPair{GST_VIDEO_FORMAT_YUY2, kPixelFormat_yuvs},
    PixelFormatPair{GST_VIDEO_FORMAT_v210, kPixelFormat_v210},
    PixelFormatPair{GST_VIDEO_FORMAT_v216, kPixelFormat_v216},
};

} // namespace

std::span<const PixelFormatPair> mappedPixelFormats() noexcept {
    return kPairs;
}

// Nullopt for a format outside the table, such as NV12.
std::optional<uint32_t> unitPixelFormatFor(GstVideoFormat format) noexcept {
    for (const PixelFormatPair& pair : kPairs)
        if (pair.videoFormat == format) return pair.unitPixelFormat;
    return std::nullopt;
}

std::optional<GstVideoFormat> videoFormatFor(uint32_t unitPixelFormat) noexcept {
    for (const PixelFormatPair& pair : kPairs)
        if (pair.unitPixelFormat == unitPixelFormat) return pair.videoFormat;
    return std::nullopt;
}

// The caller owns the result. The frame rate range starts at 0/1, which admits streams of variable
// rate.
GstCaps* makeMappedFormatsCaps() {
    GValue formats = G_VALUE_INIT;
    gst_value_list_init(&formats, kPairs.size());
    for (const PixelFormatPair& pair : kPairs) {
        GValue name = G_VALUE_INIT;
        g_value_init(&name, G_TYPE_STRING);
        g_value_set_static_string(&name, gst_video_format_to_string(pair.videoFormat));
        // Moves the string value into the list, so it needs no unset of its own.
        gst_value_list_append_and_take_value(&formats, &name);
    }
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                                        GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE,
                                        0, 1, G_MAXINT, 1, nullptr);
    // The caps take a copy, so the list is still released here.
    gst_caps_set_value(caps, "format", &formats);
    g_value_unset(&formats);
    return caps;
}

} // namespace Zelt::GStreamer
