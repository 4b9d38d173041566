#pragma once
// Runs an ISF document on a GL context: compiles its shaders, holds its input values, and renders
// its passes into render targets of its own, the last one into the caller's framebuffer.
//
// Every call, the destructor included, must be made with the context the program was created in
// current on the calling thread (inside the caller's GLContextGuard). releaseGL() deletes the GL
// objects early, after which the destructor makes no GL call.
//
// GL state: render() binds its own program, vertex array, framebuffers and textures (units 0 to
// the number of images - 1), sets the viewport, the clear colour and the pixel unpack state, and
// disables blending, depth, stencil, scissor and face culling. It does not restore them; on return
// the caller's output framebuffer is bound (for drawing and reading) and texture unit 0 is active.
//
// Passes: each pass draws a full-frame quad at its size (WIDTH/HEIGHT, evaluated once per frame,
// floored and kept between 1 and the GL's texture size limit; else the output size). A pass with a
// TARGET renders into that target, which later passes (and, when PERSISTENT, later frames) read
// by its name; reading a target a pass renders into gives its previous contents. The last pass
// draws into the output framebuffer; when it has a target or a size of its own, it renders there
// first and is then copied (scaled) into the output.

#include "Platform/Composition/ISF/Document.h"
#include "Platform/Core/Ref.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Zelt::Platform::Isf {

// A GL_TEXTURE_2D (bottom row first) holding exactly one image of this size.
struct Texture {
    uint32_t name = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// An image for an image, audio or audioFFT input, by input name.
struct ImageBinding {
    std::string_view input;
    Texture texture;
};

struct FrameContext {
    // The framebuffer the last pass draws into, and its size (the render size of the frame:
    // $WIDTH, $HEIGHT and the RENDERSIZE of passes without their own size).
    uint32_t outputFramebuffer = 0;
    int32_t outputWidth = 0;
    int32_t outputHeight = 0;
    double time = 0.0;           // TIME, seconds
    double timeDelta = 0.0;      // TIMEDELTA, 0 on the first frame
    int64_t frameIndex = 0;      // FRAMEINDEX
    std::array<float, 4> date{}; // DATE: year, month, day, seconds within the day
    // Images of this frame, valid for the call. Image inputs without one read as transparent
    // black of size 1x1; audio inputs without one as silence (see below).
    std::span<const ImageBinding> images;

    // DATE for the local time now.
    static std::array<float, 4> dateNow();
};

class Program {
public:
    // Compiles and links the document's shaders on the current context and uploads its imported
    // images. On failure returns null and sets error to the compile or link log.
    [[nodiscard]] static std::unique_ptr<Program> create(const Document* document, std::string* error);

    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const Document& document() const noexcept { return *mDocument; }

    // Sets the value of a non-sampler input: Number for float and long, Boolean or Number for bool
    // and event, Array of 2 Numbers for point2D, Array of 3 or 4 Numbers for color (alpha 1 when
    // absent). An event is true for the next rendered frame only. Returns false, changing nothing,
    // for an unknown name, a sampler input or a value of the wrong type.
    bool setInput(std::string_view name, const Object* value);
    // The current value of a non-sampler input (a new object), null for unknown names and samplers.
    [[nodiscard]] Ref<Object> copyInputValue(std::string_view name) const;

    // Renders one frame. Returns false (with a message) when the output is not drawable, for
    // example an incomplete framebuffer or a zero size.
    bool render(const FrameContext& frame, std::string* error = nullptr);

    // Deletes every GL object now (needs the context current). Rendering afterwards fails.
    void releaseGL() noexcept;

    // Silent audio handed to audio inputs without an image: one row of this many samples when the
    // input's MAX is absent; "audio" reads 0.5 (the wave's centre), "audioFFT" 0.
    static constexpr int32_t kDefaultAudioSamples = 256;

private:
    class Impl;
    explicit Program(std::unique_ptr<Impl> impl, Ref<Document> document);
    std::unique_ptr<Impl> mImpl;
    Ref<Document> mDocument;
};

} // namespace Zelt::Platform::Isf
