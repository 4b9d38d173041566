#pragma once
// The floor's per-frame work in the current GL context: upload the source frame, run the effect's
// passes, read the result back. Textures, framebuffers, programs and every piece of GL state are
// set once; a frame makes nothing and changes only what its passes must (the program, chosen by
// whether the source is opaque, and the blur's target between its two passes).

#include "bench/floor/FloorShaders.h"
#include "bench/floor/FloorWideShaders.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Zelt::Floor {

enum class Effect { Sepia, Blur, Unpack2vuy };

// How the frame's pixels meet GL: one RGBA8 texel a pixel (a pair for '2vuy'), or, for a width
// that is a multiple of 4, the wide layout of FloorWideShaders.h (four pixels a texel and a
// fragment). Both give the same bytes within 1.
enum class Form { Classic, Wide };

struct FloorSetup {
    Effect effect = Effect::Sepia;
    int32_t width = 0;
    int32_t height = 0;
    float blurRadius = 4.0f;
    BlurTaps blurTaps = BlurTaps::Offset;
    Form form = Form::Classic;
    WideBytes wideBytes = WideBytes::Near;
    size_t sourceRowBytes = 0; // the source frame's rows, a multiple of 4 (of its texel's size if wide)
    size_t resultRowBytes = 0; // the result's rows, a multiple of 4 (of 16 if wide)
    // Wide only: the passes read the source frame where it lies, through a buffer texture over its
    // memory (which must start on a page), instead of a texture it is uploaded into.
    bool readInPlace = false;
};

// A texture's texel: its internal format, and the format and type of its bytes in memory.
struct TexelFormat {
    uint32_t internalFormat = 0;
    uint32_t format = 0;
    uint32_t type = 0;
    size_t bytes = 0;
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

    // Whether the current context takes client memory as a buffer's store (needed to read in place).
    static bool canReadInPlace();

private:
    explicit FloorRenderer(const FloorSetup& setup) : mSetup(setup) {}
    bool build(std::string* error);
    bool wide() const noexcept { return mSetup.form == Form::Wide; }
    int32_t sourceTexels() const noexcept {
        if (wide()) return mSetup.width / 4;
        return mSetup.effect == Effect::Unpack2vuy ? (mSetup.width + 1) / 2 : mSetup.width;
    }
    int32_t resultTexels() const noexcept { return wide() ? mSetup.width / 4 : mSetup.width; }
    WideSource wideSource() const noexcept;

    FloorSetup mSetup;
    uint32_t mVertexArray = 0;
    TexelFormat mSourceTexel;
    TexelFormat mResultTexel;              // the result's and the intermediate's
    uint32_t mSource = 0;                  // the source's bytes as they lie, on texture unit 0
    uint32_t mSourceBuffer = 0;            // read in place: the buffer whose store is the source's memory
    const uint8_t* mSourceBytes = nullptr; // the memory it stands for
    uint32_t mIntermediate = 0;            // the blur's first pass, on texture unit 1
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
