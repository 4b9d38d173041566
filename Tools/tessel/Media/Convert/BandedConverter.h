#pragma once
// Converts a picture between pixel formats of the same size in horizontal bands, each with a
// scaler of its own, on a few threads at once (FFmpeg's scaler converts one picture on one
// thread). Pictures of different sizes go through one scaler.

#include "Tools/tessel/Media/Convert/BandWorkers.h"
#include "Tools/tessel/Media/PixelConverter.h"

#include <memory>
#include <vector>

namespace Zelt::Tessel {

class BandedConverter {
public:
    // `helpers` threads besides the caller.
    explicit BandedConverter(size_t helpers, PixelConverter::Mode mode = PixelConverter::Mode::Fast);

    // As PixelConverter::convert. Throws ToolError.
    void convert(const ImageView& from, const ImageView& to, Platform::YCbCrMatrix matrix,
                 bool fullRangeSource = false, bool fullRangeDestination = false);

private:
    BandWorkers mWorkers;
    std::vector<std::unique_ptr<PixelConverter>> mConverters;
};

// The rows [firstRow, firstRow + rows) of a picture as a picture of its own; `firstRow` must be a
// multiple of the format's vertical chroma subsampling.
ImageView bandOf(const ImageView& picture, int32_t firstRow, int32_t rows) noexcept;

// Row counts of `bands` bands covering `height` rows, each a multiple of `alignment` but the last.
std::vector<std::pair<int32_t, int32_t>> bandRows(int32_t height, size_t bands, int32_t alignment);

} // namespace Zelt::Tessel
