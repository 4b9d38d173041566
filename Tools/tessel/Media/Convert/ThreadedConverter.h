#pragma once
// Converts pictures between pixel formats (and sizes) with FFmpeg's scaler on several threads:
// the scaler's own slice threads, each of which sees the whole source, so the result is the same
// as one thread's. YCbCr is video range unless a side is said to be full range.

#include "Platform/Composition/Render/YCbCrMatrix.h"
#include "Tools/tessel/Media/ImageView.h"
#include "Tools/tessel/Media/PixelConverter.h"

struct SwsContext;

namespace Zelt::Tessel {

class ThreadedConverter {
public:
    explicit ThreadedConverter(int threads, PixelConverter::Mode mode = PixelConverter::Mode::Fast);
    ~ThreadedConverter();
    ThreadedConverter(const ThreadedConverter&) = delete;
    ThreadedConverter& operator=(const ThreadedConverter&) = delete;

    // Throws ToolError when the scaler cannot convert between the two.
    void convert(const ImageView& from, const ImageView& to, Platform::YCbCrMatrix matrix,
                 bool fullRangeSource = false, bool fullRangeDestination = false);

private:
    struct Geometry {
        int32_t fromWidth, fromHeight, toWidth, toHeight;
        AVPixelFormat fromFormat, toFormat;
        Platform::YCbCrMatrix matrix;
        bool fullRangeSource, fullRangeDestination;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };
    void prepare(const Geometry& geometry);

    int mThreads;
    PixelConverter::Mode mMode;
    SwsContext* mContext = nullptr;
    Geometry mGeometry{};
};

// Scaler threads for a picture of `height` rows: one per 270 rows or so, 1 to 8, so that a
// conversion stage takes a few cores and leaves the rest to the unit.
int converterThreadsFor(int32_t height) noexcept;

} // namespace Zelt::Tessel
