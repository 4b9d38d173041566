#pragma once
// The floor's per-frame work in the current GL context: upload the source frame, run the effect's
// passes, read the result back. Textures, framebuffers and programs are made once; a frame makes
// nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Zelt::Floor {

enum class Effect { Sepia, Blur, Unpack2vuy };

class FloorRenderer {
public:
    // Null, with `error` set, when a program does not build or a framebuffer is incomplete.
    static std::unique_ptr<FloorRenderer> create(Effect effect, int32_t width, int32_t height,
                                                 float blurRadius, std::string* error);
    ~FloorRenderer();
    FloorRenderer(const FloorRenderer&) = delete;
    FloorRenderer& operator=(const FloorRenderer&) = delete;

    // Bytes per pixel of the source: 4 for BGRA, 2 for '2vuy'.
    size_t sourcePixelBytes() const noexcept { return mEffect == Effect::Unpack2vuy ? 2 : 4; }

    // One frame: `source` holds height rows of sourceRowBytes, top row first; `result` receives
    // height rows of B, G, R, A at resultRowBytes, top row first. False when GL reports an error.
    bool renderFrame(const uint8_t* source, size_t sourceRowBytes, uint8_t* result, size_t resultRowBytes);

private:
    FloorRenderer(Effect effect, int32_t width, int32_t height)
        : mEffect(effect), mWidth(width), mHeight(height) {}
    bool build(float blurRadius, std::string* error);

    Effect mEffect;
    int32_t mWidth;
    int32_t mHeight;
    uint32_t mVertexArray = 0;
    uint32_t mSource = 0;       // the source's bytes as RGBA8 texels
    uint32_t mIntermediate = 0; // the blur's first pass
    uint32_t mResult = 0;
    uint32_t mIntermediateFramebuffer = 0;
    uint32_t mResultFramebuffer = 0;
    uint32_t mProgram = 0;
    int32_t mDirection = -1; // the blur's uniforms, set twice a frame
    int32_t mSwizzleOut = -1;
};

} // namespace Zelt::Floor
