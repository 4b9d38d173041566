#pragma once
// Renders a composition without a window: a fixed-size offscreen GL surface, a context whose
// drawable it is, a composition renderer bound to that context, and main memory for reading the
// picture back. Each frame sets the input image, applies the settings, renders at the given time,
// reads the pixels back as BGRA and returns them top row first in a new image buffer.
//
// The returned image buffers come from a pool of page-aligned blocks and keep their pixels for
// their whole life, also after later renders and after the renderer is gone; a block returns to
// the pool when its image buffer is freed, so the steady state allocates nothing.
//
// Read-back takes the layout the driver reads fastest. Where reading the drawable as GL_RGBA
// bytes is a plain copy (llvmpipe stores RGBA8 so), the composition renderer draws with red and
// blue swapped (so callbacks that read its drawable see B, G, R, A in the R, G, B, A channels)
// and the pixels are read as GL_RGBA; elsewhere they are read as GL_BGRA from an RGBA drawable.
// Where GL_MESA_pack_invert is offered, GL writes the rows top first straight into the returned
// buffer; elsewhere they go to a scratch block and are flipped into it. Either way the bytes are
// the same: B, G, R, A, top row first, and zero past 4 × width in each row.
//
// Settings are handed to the composition renderer only where they differ from what it holds, so
// an unchanged dictionary costs no input writes.
//
// Used by one thread at a time. Every GL call runs inside a guard of the renderer's own context,
// so no thread-wide current context is assumed or changed.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLPixelBuffer.h"
#include "Platform/GL/GLPixelFormat.h"
#include "Platform/Media/PixelBuffer.h"
#include "Platform/Media/PixelBufferPool.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Unit {

class OfflineRenderer {
public:
    // Smallest width and height a renderer is made for.
    static constexpr uint32_t kMinimumDimension = 17;

    // A complete renderer, or null: for an empty path, a size below 17 in either direction, rows
    // whose byte count does not fit 32 bits, or a surface, context, composition or memory block that
    // cannot be made.
    static std::unique_ptr<OfflineRenderer> initWithCompositionPath(std::string_view path,
                                                                    uint32_t pixelsWide, uint32_t pixelsHigh);
    ~OfflineRenderer();
    OfflineRenderer(const OfflineRenderer&) = delete;
    OfflineRenderer& operator=(const OfflineRenderer&) = delete;

    // A new 'BGRA' image buffer of the rendered frame (the caller's reference), or null when the
    // composition refuses the input image, the render fails, GL reports an error or no buffer can
    // be made. Settings keys the composition does not know are ignored.
    Platform::Ref<Platform::PixelBuffer> bitmapImageForTime(double time, Platform::PixelBuffer* inputImage,
                                                            const Platform::Dictionary* settings);
    // The same with the frame's whole clock (TIME, TIMEDELTA, FRAMEINDEX) chosen by the caller,
    // which then follows its own time across renderers instead of this renderer's frame count.
    Platform::Ref<Platform::PixelBuffer>
    bitmapImageForTime(const Platform::CompositionRenderer::FrameTime& time,
                       Platform::PixelBuffer* inputImage, const Platform::Dictionary* settings);
    // Why the last frame yielded null (the composition renderer's reason where it gave one);
    // empty after a frame that rendered.
    const std::string& lastFailure() const noexcept { return mLastFailure; }
    // Test switch: the next `frames` renders of any renderer fail as a failed GL render does
    // (UINT32_MAX: every one; 0 turns it off).
    static void setRenderFailureForTesting(uint32_t frames) noexcept;
    // Test switch: renderers made while it is on read back as GL_BGRA from an RGBA drawable into
    // the scratch block and flip the rows on the processor, as drivers without the faster layouts do.
    static void setPortableReadbackForTesting(bool portable) noexcept;
    // Whether this renderer reads GL_RGBA bytes from a drawable drawn with red and blue swapped,
    // and whether GL writes the rows top first itself.
    bool readsSwappedChannels() const noexcept { return mReadSwapped; }
    bool readsRowsInverted() const noexcept { return mReadInverted; }
    // Loads another composition into the same context and surface; after a failed load renderer()
    // is null and every frame yields null until a later path loads. An empty path changes nothing.
    void setCompositionPath(std::string_view path);
    // Borrowed; null after a failed reload.
    Platform::CompositionRenderer* renderer() const noexcept { return mRenderer.get(); }

    uint32_t width() const noexcept { return mWidth; }
    uint32_t height() const noexcept { return mHeight; }
    uint32_t scratchBufferRowBytes() const noexcept { return mScratchBufferRowBytes; }
    // 4 × width rounded up to a multiple of 64, or 0 when that does not fit 32 bits.
    static uint32_t rowBytesForWidth(uint32_t width) noexcept;

private:
    OfflineRenderer() = default;
    struct PageBlock {
        void* bytes = nullptr;
        ~PageBlock();
    };
    // One settings entry as it was last handed over: the key and value of the dictionary and the
    // value the composition renderer kept for it (the same, or its clamped or completed form).
    // Held so that none of them can be freed and its address reused while it is compared.
    struct AppliedSetting {
        Platform::Ref<Platform::Object> key;
        Platform::Ref<Platform::Object> value;
        Platform::Ref<Platform::Object> kept;
    };

    // Sets the input image and the settings, runs `render` and reads the frame back.
    template <class Render>
    Platform::Ref<Platform::PixelBuffer> renderImage(Platform::PixelBuffer* inputImage,
                                                     const Platform::Dictionary* settings, Render&& render);
    // Keeps `reason` as the last failure; returns null for the frame.
    Platform::Ref<Platform::PixelBuffer> failFrame(std::string reason);
    void chooseReadback();
    void prepareRenderer();
    void applySettings(const Platform::Dictionary& settings);
    bool readInto(Platform::PixelBuffer& image);

    Platform::Ref<Platform::GLPixelBuffer> mPixelBuffer;
    Platform::Ref<Platform::GLContext> mOpenGLContext;
    Platform::Ref<Platform::CompositionRenderer> mRenderer;
    Platform::Ref<Platform::GLPixelFormat> mFormat;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    // Receives the read-back pixels, bottom row first.
    std::unique_ptr<PageBlock> mScratchBufferPtr;
    // The flipped, top-row-first blocks: one per returned image buffer, from this pool.
    Platform::Ref<Platform::PixelBufferPool> mFlippedBufferPtr;
    uint32_t mScratchBufferRowBytes = 0;
    bool mReadSwapped = false;
    bool mReadInverted = false;
    std::vector<AppliedSetting> mAppliedSettings;
    std::string mLastFailure;
};

} // namespace Zelt::Unit
