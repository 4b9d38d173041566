#pragma once
// Renders a composition into the drawable of a GL context. The renderer is bound to its context
// and pixel format for its whole life; it may load another file into them. It is used by one
// thread at a time; every GL call it makes (and the deletion of its GL objects when it is
// destroyed) runs inside a GLContextGuard of its context, so no thread-wide current context is
// assumed or changed.
//
// Values of published inputs (see CompositionPort.h for their types): number and index take a
// Number (clamped to the input's range; index truncated), boolean a Boolean or a Number, color an
// Array of 3 or 4 Numbers, point an Array of 2 Numbers, string a String, image a PixelBuffer of
// one of the sixteen upload formats (or null to clear it).
//
// Each frame renders at the render size, which is the size of the drawable attached to the
// context: images are uploaded upright (a top-row-first picture lands with its top row at the top
// of GL's bottom-up frame), so reading the drawable back and turning the rows gives the picture
// again; an identity composition returns its input unchanged.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/Document/CompositionInputValues.h"
#include "Platform/Composition/Render/Wide/WideTexels.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLPixelFormat.h"

#include <memory>
#include <string>
#include <string_view>

namespace Zelt::Platform {

class RenderGraph;

class CompositionRenderer final : public Object {
public:
    ZELT_DECLARE_TYPE();

    // A renderer for the composition in the file, compiled in `context`; null (with `error` set)
    // when the context is null or cannot be made current, or the file does not load.
    [[nodiscard]] static Ref<CompositionRenderer> create(GLContext* context, GLPixelFormat* pixelFormat,
                                                         const std::string& path,
                                                         std::string* error = nullptr);

    // Loads another file into the same context. On success the inputs hold the new composition's
    // defaults and the frame count starts again at 0; on failure (false, `error` set) the renderer
    // keeps the composition it had.
    bool loadFile(const std::string& path, std::string* error = nullptr);

    // True when the key is a published input and its type accepts the value; false for an
    // unknown key or a refused value, changing nothing.
    bool setValueForInputKey(Object* value, std::string_view key);
    // The current value (borrowed, valid until it is set again); null for an unknown key or an
    // image input without an image.
    Object* valueForInputKey(std::string_view key) const noexcept { return mValues.get(key); }

    // The clock of one frame as shaders see it: TIME, TIMEDELTA and FRAMEINDEX.
    struct FrameTime {
        double seconds = 0.0;
        double delta = 0.0;
        int64_t index = 0;
    };

    // Renders the frame at `seconds` into the context's drawable; TIMEDELTA is the difference to
    // the previous frame this renderer drew (0 for its first) and FRAMEINDEX the number of frames
    // it drew since the file was loaded. `arguments` is reserved and may be null. True when the
    // frame was drawn; false when no drawable is attached, the context cannot be made current, or
    // rendering fails (see lastError()).
    bool renderAtTime(double seconds, const Dictionary* arguments);
    // The same with the frame's clock given whole, for a caller that keeps its own (a unit whose
    // time follows its input's media time across renderers).
    bool renderFrame(const FrameTime& time, const Dictionary* arguments);

    // How the drawable holds each rendered frame. RGBA, the default, is the picture in GL's
    // colours. BGRA swaps red and blue, so that reading the drawable with GL_RGBA and
    // GL_UNSIGNED_BYTE gives the bytes B, G, R, A: on drivers that store RGBA8 as R, G, B, A bytes
    // (llvmpipe does) that read is a plain copy, where a GL_BGRA read converts every pixel.
    enum class DrawableChannelOrder { RGBA, BGRA };
    void setDrawableChannelOrder(DrawableChannelOrder order) noexcept { mChannelOrder = order; }
    DrawableChannelOrder drawableChannelOrder() const noexcept { return mChannelOrder; }

    // Wide frames (see Render/Wide/WideTexels.h), for a caller that reads every frame from where
    // frameStore() says: while allowed, a frame whose composition can be drawn wide (its images
    // of a 32-bit RGB format and of the render size, a width a multiple of 4, one pass or blur
    // between them and the output) is drawn into the renderer's own RGBA32UI framebuffer of a
    // quarter of the drawable's width, each component one pixel's bytes B, G, R, A as a
    // little-endian word, its row 0 the picture's top row (the drawable's row 0 is the bottom
    // one), and the drawable is left as it was. Off by default.
    void setWideFramesAllowed(bool allowed) noexcept { mWideAllowed = allowed; }
    struct FrameStore {
        uint32_t framebuffer = 0; // the drawable's, or the wide framebuffer
        bool wide = false;        // wide, and so top row first
    };
    // Where the last frame drawn is.
    FrameStore frameStore() const noexcept;

    // The loaded composition (borrowed).
    Composition* composition() const noexcept { return mComposition.get(); }
    GLContext* context() const noexcept { return mContext.get(); }
    GLPixelFormat* pixelFormat() const noexcept { return mPixelFormat.get(); }
    // Why the last load or render failed; empty after a success.
    const std::string& lastError() const noexcept { return mLastError; }

private:
    CompositionRenderer(Ref<GLContext> context, Ref<GLPixelFormat> pixelFormat);
    ~CompositionRenderer() override;

    Ref<GLContext> mContext;
    Ref<GLPixelFormat> mPixelFormat;
    Ref<Composition> mComposition;
    CompositionInputValues mValues;
    std::unique_ptr<RenderGraph> mGraph;
    int64_t mFrameIndex = 0;
    double mLastTime = 0.0;
    DrawableChannelOrder mChannelOrder = DrawableChannelOrder::RGBA;
    bool mWideAllowed = false;
    bool mLastFrameWide = false;
    WideTarget mWide; // made when first used, at the drawable's size
    std::string mLastError;
};

} // namespace Zelt::Platform
