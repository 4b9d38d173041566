/*
 * Keeps one scaler context and reuses it from picture to picture. Each conversion first has the
 * context matched to the sizes, formats, matrix and ranges of the two views, then wraps both views
 * as frames without copying pixels and scales one into the other. The context is rebuilt just when
 * one of those values changes, so a run of like pictures pays for the set-up once. No lock guards
 * the context, so calls on one converter must not overlap.
 */
#include "Tools/tessel/Media/Convert/ThreadedConverter.h"

#include "Tools/tessel/Media/Convert/ScalerTerms.h"
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <string>

namespace Zelt::Tessel {

using Platform::YCbCrMatrix;

namespace {

void keepMemory(void*, uint8_t*) noexcept {}

// A frame over the view's memory, which the caller keeps alive: the scaler takes frames that
// own their buffers, so the first plane gets a buffer that frees nothing.
FfmpegFrame frameOver(const ImageView& view) {
    FfmpegFrame frame = makeFfmpegFrame();
    frame->width = view.width;
    frame->height = view.height;
    frame->format = view.format;
    for (size_t plane = 0; plane < 4; ++plane) {
        frame->data[plane] = view.planes[plane];
        frame->linesize[plane] = view.strides[plane];
    }
    // The size of 1 is nominal, as the pixels are reached through data and linesize. The buffer
    // marks the frame as reference-counted: av_frame_ref on a frame without one copies the pixels
    // into new memory.
    frame->buf[0] = av_buffer_create(view.planes[0], 1, keepMemory, nullptr, 0);
    if (!frame->buf[0]) throw std::bad_alloc();
    return frame;
}

} // namespace

int converterThreadsFor(int32_t height) noexcept {
    // 1080 rows give 4 threads; 200 rows divide to 0 and are raised to 1; 4320 rows give 16 and
    // are cut to 8.
    return std::clamp(height / 270, 1, 8);
}

ThreadedConverter::ThreadedConverter(int threads, PixelConverter::Mode mode)
    : mThreads(std::max(threads, 1)), mMode(mode) {}

ThreadedConverter::~ThreadedConverter() {
    sws_freeContext(mContext);
}

void ThreadedConverter::prepare(const Geometry& geometry) {
    // The geometry alone is not enough: after a failed set-up mGeometry still holds the last one
    // that worked, while the context is null and has to be built again.
    if (mContext && geometry == mGeometry) return;
    sws_freeContext(mContext);
    mContext = sws_alloc_context();
    if (!mContext) throw std::bad_alloc();
    const int flags = scalerFlags(mMode);
    av_opt_set_int(mContext, "srcw", geometry.fromWidth, 0);
    av_opt_set_int(mContext, "srch", geometry.fromHeight, 0);
    av_opt_set_int(mContext, "src_format", geometry.fromFormat, 0);
    av_opt_set_int(mContext, "dstw", geometry.toWidth, 0);
    av_opt_set_int(mContext, "dsth", geometry.toHeight, 0);
    av_opt_set_int(mContext, "dst_format", geometry.toFormat, 0);
    av_opt_set_int(mContext, "sws_flags", flags, 0);
    av_opt_set_int(mContext, "threads", mThreads, 0);
    const int* coefficients = sws_getCoefficients(swsColorspace(geometry.matrix));
    // RGB counts as full range whatever the caller's flag says. BGRA into yuv420p with both flags
    // false gives 1 for the source and 0 for the destination.
    const int sourceRange = isRgbFormat(geometry.fromFormat) || geometry.fullRangeSource ? 1 : 0;
    const int destinationRange = isRgbFormat(geometry.toFormat) || geometry.fullRangeDestination ? 1 : 0;
    av_opt_set_int(mContext, "src_range", sourceRange, 0);
    av_opt_set_int(mContext, "dst_range", destinationRange, 0);
    if (sws_init_context(mContext, nullptr, nullptr) < 0) {
        sws_freeContext(mContext);
        // Cleared so that neither the destructor nor the next prepare frees the context a second
        // time.
        mContext = nullptr;
        throw ToolError(std::string("cannot convert pictures from ") +
                        av_get_pix_fmt_name(geometry.fromFormat) + " to " +
                        av_get_pix_fmt_name(geometry.toFormat));
    }
    // Both sides get the same coefficients, so the matrix stays the same from YCbCr to YCbCr.
    // Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, for contrast and saturation
    // leave the picture unadjusted.
    sws_setColorspaceDetails(mContext, coefficients, sourceRange, coefficients, destinationRange, 0, 1 << 16,
                             1 << 16);
    mGeometry = geometry;
}

void ThreadedConverter::convert(const ImageView& from, const ImageView& to, YCbCrMatrix matrix,
                                bool fullRangeSource, bool fullRangeDestination) {
    prepare({from.width, from.height, to.width, to.height, from.format, to.format, matrix, fullRangeSource,
             fullRangeDestination});
    const FfmpegFrame source = frameOver(from);
    const FfmpegFrame destination = frameOver(to);
    if (const int error = sws_scale_frame(mContext, destination.get(), source.get()); error < 0)
        throw ToolError(std::string("cannot convert pictures from ") + av_get_pix_fmt_name(from.format) +
                        " to " + av_get_pix_fmt_name(to.format) + ": " + ffmpegErrorText(error));
}

} // namespace Zelt::Tessel
