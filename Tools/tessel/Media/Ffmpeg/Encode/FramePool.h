#pragma once
// Frames of one size and pixel format whose memory is kept for the next: a frame's buffer goes
// back to the pool when its last reference is dropped (the encoder copies what it takes before
// that), so a run of frames touches the same few blocks instead of fresh pages every frame. The
// pool's memory lives until the pool and every frame taken from it are gone.

#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"

extern "C" {
#include <libavutil/buffer.h>
}

#include <cstdint>

namespace Zelt::Tessel {

class FramePool {
public:
    // Throws std::bad_alloc; throws ToolError for a size or format FFmpeg cannot lay out.
    FramePool(int32_t width, int32_t height, AVPixelFormat format);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // A frame of the pool's size and format, planes and rows aligned for the scaler's and the
    // encoders' vector code; its samples are whatever the last frame in that block held.
    // Throws std::bad_alloc.
    FfmpegFrame take();

private:
    int32_t mWidth;
    int32_t mHeight;
    AVPixelFormat mFormat;
    AVBufferPool* mPool = nullptr;
};

} // namespace Zelt::Tessel
