/*
 * Turns one picture into another of a chosen format and size through a libswscale context that the
 * object owns. A conversion first gets a context that matches both views, then sets the colour
 * details on it, and only then scales the whole picture in one call.
 */
#include "Tools/tessel/Media/PixelConverter.h"

#include "Tools/tessel/Media/Convert/ScalerTerms.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace Zelt::Tessel {

using Platform::YCbCrMatrix;

YCbCrMatrix defaultMatrixForSize(int32_t width, int32_t height) noexcept {
    return height > 576 || width > 1024 ? YCbCrMatrix::BT709 : YCbCrMatrix::BT601;
}

PixelConverter::~PixelConverter() {
    sws_freeContext(mContext);
}

void PixelConverter::convert(const ImageView& from, const ImageView& to, YCbCrMatrix matrix,
                             bool fullRangeSource, bool fullRangeDestination) {
    const int flags = scalerFlags(mMode);
    // The old context goes in and is either handed back, when nothing differs, or freed and
    // replaced, so mContext has to take the result.
    mContext = sws_getCachedContext(mContext, from.width, from.height, from.format, to.width, to.height,
                                    to.format, flags, nullptr, nullptr, nullptr);
    if (!mContext)
        throw ToolError(std::string("cannot convert pictures from ") + av_get_pix_fmt_name(from.format) +
                        " to " + av_get_pix_fmt_name(to.format));
    const int* coefficients = sws_getCoefficients(swsColorspace(matrix));
    // RGB counts as full range whatever the caller passes; the two flags matter for YCbCr.
    const int sourceRange = isRgbFormat(from.format) || fullRangeSource ? 1 : 0;
    const int destinationRange = isRgbFormat(to.format) || fullRangeDestination ? 1 : 0;
    // Set on each call, because a reused context still holds the matrix and ranges of the previous
    // picture.
    sws_setColorspaceDetails(mContext, coefficients, sourceRange, coefficients, destinationRange, 0, 1 << 16,
                             1 << 16);
    const uint8_t* const* sourcePlanes = from.planes.data();
    sws_scale(mContext, sourcePlanes, from.strides.data(), 0, from.height, to.planes.data(),
              to.strides.data());
}

} // namespace Zelt::Tessel
