/*
 * Packs 8-bit 4:2:0 and 4:2:2 pictures into 4:2:2 rows, working out for each row where its luma
 * and chroma lie and then interleaving them; rows that are packed already are copied whole.
 * Nothing is kept between calls and rows are addressed by their absolute number, so separate calls
 * can fill separate row ranges of one picture.
 */
#include "Tools/tessel/Media/Convert/YCbCrRepack.h"

#include <cstring>

namespace Zelt::Tessel {

namespace {

// One row from separate Cb and Cr rows (`chromaStep` 1) or an interleaved CbCr row (2).
void packRow(const uint8_t* __restrict luma, const uint8_t* __restrict cb, const uint8_t* __restrict cr,
             int chromaStep, uint8_t* __restrict out, int32_t width) noexcept {
    const int32_t pairs = width / 2;
    for (int32_t pair = 0; pair < pairs; ++pair) {
        out[4 * pair + 0] = cb[chromaStep * pair];
        out[4 * pair + 1] = luma[2 * pair];
        out[4 * pair + 2] = cr[chromaStep * pair];
        out[4 * pair + 3] = luma[2 * pair + 1];
    }
    // At width 5 the loop writes bytes 0 to 7 from two pairs; this writes bytes 8 to 11 from
    // chroma sample 2, with luma[4] in both places because there is no luma[5] to read.
    if (width & 1) {
        uint8_t* last = out + 4 * pairs;
        last[0] = cb[chromaStep * pairs];
        last[1] = luma[2 * pairs];
        last[2] = cr[chromaStep * pairs];
        last[3] = luma[2 * pairs];
    }
}

} // namespace

bool repacksInto2vuy(AVPixelFormat format) noexcept {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P || format == AV_PIX_FMT_NV12 ||
           format == AV_PIX_FMT_UYVY422;
}

void repackInto2vuy(const ImageView& from, uint8_t* to, size_t stride, int32_t firstRow,
                    int32_t rows) noexcept {
    // Rounded up to whole pairs: width 5 takes 12 bytes, so the stride must be at least that even
    // though 5 pixels fill only 10.
    const size_t packedRow = static_cast<size_t>(from.width + 1) / 2 * 4;
    for (int32_t row = firstRow; row < firstRow + rows; ++row) {
        uint8_t* out = to + static_cast<size_t>(row) * stride;
        const uint8_t* luma = from.planes[0] + static_cast<ptrdiff_t>(row) * from.strides[0];
        switch (from.format) {
        case AV_PIX_FMT_UYVY422:
            std::memcpy(out, luma, packedRow);
            break;
        case AV_PIX_FMT_NV12: {
            const uint8_t* chroma = from.planes[1] + static_cast<ptrdiff_t>(row / 2) * from.strides[1];
            packRow(luma, chroma, chroma + 1, 2, out, from.width);
            break;
        }
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV422P: {
            // In 4:2:0, rows 6 and 7 both read chroma row 3, so a range may start on an odd row.
            const int32_t chromaRow = from.format == AV_PIX_FMT_YUV420P ? row / 2 : row;
            packRow(luma, from.planes[1] + static_cast<ptrdiff_t>(chromaRow) * from.strides[1],
                    from.planes[2] + static_cast<ptrdiff_t>(chromaRow) * from.strides[2], 1, out, from.width);
            break;
        }
        default:
            // Leaves the destination untouched, so callers check repacksInto2vuy first.
            return;
        }
    }
}

} // namespace Zelt::Tessel
