#pragma once
// Converts pictures between pixel formats and sizes with FFmpeg's scaler. YCbCr on either side is
// video range (Y 16-235) unless the source says it is full range, and uses the given matrix; the
// scaler context is kept between calls of the same geometry.

#include "Platform/Composition/Render/YCbCrMatrix.h"
#include "Tools/tessel/Media/ImageView.h"

struct SwsContext;

namespace Zelt::Tessel {

// The matrix the renderer assumes for an untagged picture of this size: BT.709 for high
// definition (taller than 576 or wider than 1024 pixels), BT.601 otherwise.
Platform::YCbCrMatrix defaultMatrixForSize(int32_t width, int32_t height) noexcept;

class PixelConverter {
public:
    // Exact keeps chroma and rounding exact (pictures at the edges of a pipeline survive a round
    // trip unchanged); Fast takes the scaler's quick paths, for frames on their way to an encoder.
    enum class Mode { Exact, Fast };

    explicit PixelConverter(Mode mode = Mode::Exact) : mMode(mode) {}
    ~PixelConverter();
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // Writes `from` into `to`, scaling when their sizes differ. Throws ToolError when the scaler
    // cannot convert between the two.
    void convert(const ImageView& from, const ImageView& to, Platform::YCbCrMatrix matrix,
                 bool fullRangeSource = false, bool fullRangeDestination = false);

private:
    Mode mMode;
    SwsContext* mContext = nullptr;
};

} // namespace Zelt::Tessel
