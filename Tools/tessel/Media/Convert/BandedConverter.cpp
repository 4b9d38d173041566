/*
 * Converts a picture in horizontal bands, with a PixelConverter for each band so that no two
 * threads share one. convert picks a row alignment that suits both formats, splits the rows and
 * hands the bands to the workers, where bandOf presents each band as a smaller picture in the same
 * memory. When the sizes differ or there are no helpers, the whole picture goes through the first
 * converter.
 */
#include "Tools/tessel/Media/Convert/BandedConverter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>

namespace Zelt::Tessel {

namespace {

int32_t chromaRowShift(AVPixelFormat format) noexcept {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // A format FFmpeg has no descriptor for counts as having no vertical subsampling.
    return descriptor ? descriptor->log2_chroma_h : 0;
}

} // namespace

ImageView bandOf(const ImageView& picture, int32_t firstRow, int32_t rows) noexcept {
    ImageView band = picture;
    band.height = rows;
    const int32_t shift = chromaRowShift(picture.format);
    for (size_t plane = 0; plane < band.planes.size(); ++plane) {
        if (!band.planes[plane]) continue;
        // Planes 1 and 2 hold the chroma of YCbCr formats; RGB formats have no subsampling.
        const int32_t row = plane == 1 || plane == 2 ? firstRow >> shift : firstRow;
        // With 4:2:0, a band starting at row 270 begins at chroma row 135. The signed product also
        // lets a negative stride step backwards through memory.
        band.planes[plane] += static_cast<ptrdiff_t>(row) * band.strides[plane];
    }
    return band;
}

std::vector<std::pair<int32_t, int32_t>> bandRows(int32_t height, size_t bands, int32_t alignment) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    const int32_t units = (height + alignment - 1) / alignment;
    const auto count =
        static_cast<int32_t>(std::clamp<size_t>(bands, 1, static_cast<size_t>(std::max(units, 1))));
    int32_t first = 0;
    for (int32_t band = 0; band < count; ++band) {
        const int32_t last =
            band + 1 == count ? height : std::min(height, (units * (band + 1) / count) * alignment);
        if (last > first) rows.emplace_back(first, last - first);
        first = last;
    }
    return rows;
}

BandedConverter::BandedConverter(size_t helpers, PixelConverter::Mode mode) : mWorkers(helpers) {
    // The bound is inclusive because the caller works on bands too: 2 helpers need 3 converters.
    for (size_t index = 0; index <= helpers; ++index)
        mConverters.push_back(std::make_unique<PixelConverter>(mode));
}

void BandedConverter::convert(const ImageView& from, const ImageView& to, Platform::YCbCrMatrix matrix,
                              bool fullRangeSource, bool fullRangeDestination) {
    if (from.width != to.width || from.height != to.height || mConverters.size() == 1) {
        mConverters.front()->convert(from, to, matrix, fullRangeSource, fullRangeDestination);
        return;
    }
    // A band must start on a whole chroma row in both pictures, so the coarser format decides:
    // 4:2:0 to BGRA has shifts 1 and 0, which gives an alignment of 2.
    const int32_t alignment = 1 << std::max(chromaRowShift(from.format), chromaRowShift(to.format));
    const auto rows = bandRows(from.height, mConverters.size(), alignment);
    // bandRows returns no more bands than it is asked for, so each band index has a converter; a
    // very low picture leaves some of them idle.
    mWorkers.run(rows.size(), [&](size_t band) {
        const auto [first, count] = rows[band];
        mConverters[band]->convert(bandOf(from, first, count), bandOf(to, first, count), matrix,
                                   fullRangeSource, fullRangeDestination);
    });
}

} // namespace Zelt::Tessel
