// The encoder's frame pool: frames of its geometry with aligned planes, a block handed back once
// its frame is gone (so that a run does not fault in fresh pages for every frame), distinct blocks
// for frames out at once, and frames that outlive their pool.

#include "Tools/tessel/Media/Ffmpeg/Encode/FramePool.h"
#include "Tools/tessel/ToolError.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <cstring>
#include <memory>

using namespace Zelt::Tessel;

namespace {

bool aligned(const void* pointer, size_t alignment) {
    return reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
}

} // namespace

TEST(FramePools, HandOutFramesOfTheirGeometryWithAlignedPlanes) {
    struct Case {
        int32_t width, height;
        AVPixelFormat format;
    };
    for (const Case& test : {Case{1920, 1080, AV_PIX_FMT_YUV420P}, Case{33, 17, AV_PIX_FMT_YUV420P},
                             Case{1279, 721, AV_PIX_FMT_YUV444P10LE}, Case{64, 48, AV_PIX_FMT_NV12}}) {
        SCOPED_TRACE(std::to_string(test.width) + "x" + std::to_string(test.height) + " " +
                     av_get_pix_fmt_name(test.format));
        FramePool pool(test.width, test.height, test.format);
        const FfmpegFrame frame = pool.take();
        EXPECT_EQ(frame->width, test.width);
        EXPECT_EQ(frame->height, test.height);
        EXPECT_EQ(frame->format, test.format);
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(test.format);
        const uint8_t* end = frame->buf[0]->data + frame->buf[0]->size;
        for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
            SCOPED_TRACE("plane " + std::to_string(plane));
            EXPECT_TRUE(aligned(frame->data[plane], 64));
            EXPECT_EQ(frame->linesize[plane] % 64, 0);
            const bool chroma = (plane == 1 || plane == 2) && descriptor->nb_components > 2;
            const int rows = chroma ? AV_CEIL_RSHIFT(test.height, descriptor->log2_chroma_h) : test.height;
            // The last row of every plane lies inside the frame's block.
            EXPECT_LE(frame->data[plane] + static_cast<ptrdiff_t>(rows) * frame->linesize[plane], end);
        }
    }
}

TEST(FramePools, ReuseABlockOnceItsFrameIsGoneAndNeverShareOne) {
    FramePool pool(320, 180, AV_PIX_FMT_YUV420P);
    FfmpegFrame first = pool.take();
    const uint8_t* firstBlock = first->data[0];
    FfmpegFrame second = pool.take();
    EXPECT_NE(second->data[0], firstBlock) << "two frames out at once share a block";
    std::memset(second->data[0], 7, static_cast<size_t>(second->linesize[0]) * 180);
    first.reset();
    const FfmpegFrame third = pool.take();
    EXPECT_EQ(third->data[0], firstBlock) << "a block handed back is not taken again";
    EXPECT_EQ(second->data[0][0], 7);
}

TEST(FramePools, LeaveFramesValidAfterThePoolIsGone) {
    auto pool = std::make_unique<FramePool>(64, 64, AV_PIX_FMT_YUV420P);
    FfmpegFrame frame = pool->take();
    pool.reset();
    // Written and read after the pool ended: the address sanitizer sees a freed block here.
    std::memset(frame->data[0], 200, static_cast<size_t>(frame->linesize[0]) * 64);
    EXPECT_EQ(frame->data[0][frame->linesize[0] * 63], 200);
}

TEST(FramePools, RefuseAGeometryFfmpegCannotLayOut) {
    EXPECT_THROW(FramePool(0, 0, AV_PIX_FMT_YUV420P), ToolError);
    EXPECT_THROW(FramePool(64, 64, AV_PIX_FMT_NONE), ToolError);
}
