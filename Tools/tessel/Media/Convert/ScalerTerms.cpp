/*
 * Maps the converters' settings onto FFmpeg's constants and format descriptors by plain lookup,
 * with no state kept between calls.
 */
#include "Tools/tessel/Media/Convert/ScalerTerms.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace Zelt::Tessel {

using Platform::YCbCrMatrix;

int scalerFlags(PixelConverter::Mode mode) noexcept {
    return mode == PixelConverter::Mode::Exact
               ? SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT
               : SWS_BILINEAR | SWS_FULL_CHR_H_INP;
}

int swsColorspace(YCbCrMatrix matrix) noexcept {
    switch (matrix) {
    case YCbCrMatrix::BT709:
        return SWS_CS_ITU709;
    case YCbCrMatrix::SMPTE240M:
        return SWS_CS_SMPTE240M;
    case YCbCrMatrix::BT2020:
        return SWS_CS_BT2020;
    case YCbCrMatrix::BT601:
        break;
    }
    // BT601 breaks out to here instead of returning, so a value outside the enumerators gets the
    // same answer.
    return SWS_CS_ITU601;
}

bool isRgbFormat(AVPixelFormat format) noexcept {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // FFmpeg has no descriptor for AV_PIX_FMT_NONE, which therefore counts as not RGB.
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

} // namespace Zelt::Tessel
