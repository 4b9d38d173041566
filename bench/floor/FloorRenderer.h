#pragma once
// The floor's per-frame work in the current GL context: upload the source frame, run the effect's
// passes, read the result back. Textures, framebuffers, programs and every piece of GL state are
// set once; a frame makes nothing and changes only what its passes must (the program, chosen by
// whether the source is opaque, and the blur's target between its two passes).

#include "bench/floor/FloorShaders.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Zelt::Floor {

enum class Effect { Sepia, Blur, Unpack2vuy };

struct FloorSetup {
    Effect effect = Effect::Sepia;
    int32_t width = 0;
    int32_t height = 0;
    float blurRadius = 4.0f;
    BlurTaps blurTaps = BlurTaps::Offset;
    size_t sourceRowBytes = 0; // the source frame's rows, a multiple of 4
    size_t resultRowBytes = 0; // the result's rows, a multiple of 4
};

class FloorRenderer {
public:
    // Null, with `error` set, when a program does not build or a framebuffer is incomplete.
    static std::unique_ptr<FloorRenderer> create(const FloorSetup& setup, std::string* error);
    ~FloorRenderer();
    FloorRenderer(const FloorRenderer&) = delete;
    FloorRenderer& operator=(const FloorRenderer&) = delete;

    // One frame: `source` holds height rows of sourceRowBytes, top row first; `result` receives
    // height rows of B, G, R, A at resultRowBytes, top row first. False when GL reports an error.
    bool renderFrame(const uint8_t* source, uint8_t* result);

private:
    explicit FloorRenderer(const FloorSetup& setup) : mSetup(setup) {}
    bool build(std::string* error);
    int32_t sourceTexels() const noexcept {
        return mSetup.effect == Effect::Unpack2vuy ? (mSetup.width + 1) / 2 : mSetup.width;
    }

    FloorSetup mSetup;
    uint32_t mVertexArray = 0;
    uint32_t mSource = 0;       // the source's bytes as RGBA8 texels, on texture unit 0
    uint32_t mIntermediate = 0; // the blur's first pass, on texture unit 1
    uint32_t mResult = 0;
    uint32_t mIntermediateFramebuffer = 0;
    uint32_t mResultFramebuffer = 0;
    struct Programs {
        uint32_t first = 0;  // the effect, or the blur's horizontal pass
        uint32_t second = 0; // the blur's vertical pass
    };
    Programs mPrograms[2]; // for any source, and for an opaque one
};

// Whether every pixel of a B, G, R, A image has an alpha of 255.
bool bgraIsOpaque(const uint8_t* bytes, int32_t width, int32_t height, size_t rowBytes) noexcept;

} // namespace Zelt::Floor
