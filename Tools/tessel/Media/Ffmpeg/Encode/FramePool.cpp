/*
 * Hands out video frames whose pixels lie in equally sized blocks of one AVBufferPool. The
 * constructor works out the block size once; take() wraps a block in a new AVFrame and points the
 * planes into it.
 */
#include "Tools/tessel/Media/Ffmpeg/Encode/FramePool.h"

#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <new>
#include <string>

namespace Zelt::Tessel {

namespace {

// Rows and planes start on 64 bytes: the widest vector loads of the scaler and x264.
constexpr int kAlignment = 64;

} // namespace

FramePool::FramePool(int32_t width, int32_t height, AVPixelFormat format)
    : mWidth(width), mHeight(height), mFormat(format) {
    // take() must lay out its planes with this same format, size and alignment, or they would not
    // fit the block.
    const int size = av_image_get_buffer_size(format, width, height, kAlignment);
    if (size < 0)
        throw ToolError("cannot lay out frames of " + std::to_string(width) + "x" + std::to_string(height) +
                        " " + (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?") + ": " +
                        ffmpegErrorText(size));
    mPool = av_buffer_pool_init(static_cast<size_t>(size), nullptr);
    if (!mPool) throw std::bad_alloc();
}

FramePool::~FramePool() {
    // Frees the blocks once the frames still out come back.
    av_buffer_pool_uninit(&mPool);
}

FfmpegFrame FramePool::take() {
    FfmpegFrame frame = makeFfmpegFrame();
    frame->width = mWidth;
    frame->height = mHeight;
    frame->format = mFormat;
    // This one reference covers all the planes, so freeing the frame, also when a throw below does
    // it, gives the block back.
    frame->buf[0] = av_buffer_pool_get(mPool);
    if (!frame->buf[0]) throw std::bad_alloc();
    if (av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, mFormat, mWidth, mHeight,
                             kAlignment) < 0)
        throw std::bad_alloc();
    return frame;
}

} // namespace Zelt::Tessel
