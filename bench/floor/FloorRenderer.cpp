/*
 * Runs an image effect over frames in CPU memory by drawing one triangle into an offscreen texture
 * and reading that texture back. Creation compiles the programs for the chosen effect, allocates
 * textures and framebuffers, and leaves bindings, viewport and pixel store settings in place. Each
 * frame then depends on that leftover state, so the same context must be current throughout and
 * other code must not disturb it. A scan of the source's alpha picks between two program sets
 * before the draw.
 */
#include "bench/floor/FloorRenderer.h"

#include "bench/floor/FloorShaders.h"
#include "bench/floor/FloorWideShaders.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <cstring>
#include <string>

namespace Zelt::Floor {

namespace {

// Returns 0, which GL never gives to a shader, on failure, so callers can test the name itself.
// The length goes to GL explicitly because a string_view need not end in a null.
uint32_t compile(GLenum stage, std::string_view source, std::string* error) {
    const GLuint shader = glCreateShader(stage);
    const GLchar* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    // GL cuts a longer log to 4095 characters and a null; the zero fill keeps the text terminated
    // even if nothing is written.
    std::array<char, 4096> log{};
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    *error = std::string("a shader does not compile: ") + log.data();
    glDeleteShader(shader);
    return 0;
}

// The fragment stage is compiled only once the vertex stage has succeeded, so the error text
// describes the first failure.
uint32_t link(std::string_view fragmentSource, std::string* error) {
    const uint32_t vertex = compile(GL_VERTEX_SHADER, fullFrameVertexShader(), error);
    const uint32_t fragment = vertex ? compile(GL_FRAGMENT_SHADER, fragmentSource, error) : 0;
    if (!fragment) {
        if (vertex) glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it along with the program, so neither
    // path below has shaders left to clean up.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;
    *error = "a program does not link";
    glDeleteProgram(program);
    return 0;
}

// GL_AMD_pinned_memory: a buffer whose data store is the client memory given to glBufferData.
constexpr GLenum kExternalVirtualMemoryBuffer = 0x9160;

// Bytes per texel tie these formats to memory: 4 bytes are one BGRA pixel or one 2vuy pair, 16
// bytes are four BGRA pixels, and 8 bytes are four 2vuy pixels.
constexpr TexelFormat kUnorm8{GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4};
constexpr TexelFormat kFourPixels{GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16};
constexpr TexelFormat kFourPixelsOf2vuy{GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8};

// Every effect reads exact texels, so every texture samples its nearest one (which integer
// textures must).
uint32_t makeTexture(const TexelFormat& texel, int32_t width, int32_t height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    // The texture stays bound to the active unit on return, and build relies on that to place its
    // textures.
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(texel.internalFormat), width, height, 0, texel.format,
                 texel.type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return texture;
}

// Leaves the framebuffer bound for both reading and drawing. The name is stored even when the
// check fails, so the destructor can delete it.
bool makeFramebuffer(uint32_t texture, uint32_t* framebuffer) {
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

} // namespace

std::unique_ptr<FloorRenderer> FloorRenderer::create(const FloorSetup& setup, std::string* error) {
    std::unique_ptr<FloorRenderer> renderer(new FloorRenderer(setup));
    // On failure the unique_ptr destroys the half-built renderer, and its destructor releases
    // whatever had been made.
    if (!renderer->build(error)) return nullptr;
    return renderer;
}

bool FloorRenderer::build(std::string* error) {
    const FloorSetup& s = mSetup;
    // A core context draws nothing without a vertex array bound, even though the vertex shader
    // takes its positions from gl_VertexID alone.
    glGenVertexArrays(1, &mVertexArray);
    glBindVertexArray(mVertexArray);
    const bool blur = s.effect == Effect::Blur;
    const bool wide = this->wide();
    // Texel counts come from width / 4, so a width of 10 would give 2 texels and lose the last two
    // pixels.
    if (wide && s.width % 4 != 0) {
        *error = "the wide form needs a width that is a multiple of 4";
        return false;
    }
    if (s.readInPlace && (!wide || !canReadInPlace())) {
        *error = wide ? "the driver takes no client memory as a buffer's store (GL_AMD_pinned_memory)"
                      : "only the wide form reads the source in place";
        return false;
    }
    // The blur and sepia have programs for an opaque source and for any other; 2vuy has no alpha
    // and uses the first.
    for (const bool opaque : {false, true}) {
        Programs& p = mPrograms[opaque ? 1 : 0];
        if (blur) {
            auto pass = [&](bool horizontal) {
                return wide ? wideBlurFragmentShader(s.blurRadius, horizontal, s.blurTaps, opaque,
                                                     resultTexels(), s.wideBytes, wideSource())
                            : blurFragmentShader(s.blurRadius, horizontal, s.blurTaps, opaque);
            };
            // A failed first pass leaves second at 0 too, so the one test below covers both.
            p.first = link(pass(true), error);
            p.second = p.first ? link(pass(false), error) : 0;
            if (!p.second) return false;
        } else if (s.effect == Effect::Sepia) {
            p.first = link(wide ? wideSepiaFragmentShader(opaque, s.wideBytes, wideSource())
                                : sepiaFragmentShader(opaque),
                           error);
            if (!p.first) return false;
        } else if (!opaque) {
            p.first = link(wide ? wideUnpack2vuyFragmentShader(s.width, s.height, s.wideBytes, wideSource())
                                : unpack2vuyFragmentShader(s.width, s.height),
                           error);
            if (!p.first) return false;
        }
    }

    const TexelFormat& resultTexel = wide ? kFourPixels : kUnorm8;
    mSourceTexel = !wide ? kUnorm8 : s.effect == Effect::Unpack2vuy ? kFourPixelsOf2vuy : kFourPixels;
    mResultTexel = resultTexel;
    // GL takes row lengths in texels, so the division further down must be exact: rows of 7680
    // bytes make 480 texels of 16, while 7688 would leave 8 bytes over.
    if (s.sourceRowBytes % mSourceTexel.bytes != 0 || s.resultRowBytes % resultTexel.bytes != 0) {
        *error = "the rows are not whole texels";
        return false;
    }
    mResult = makeTexture(resultTexel, resultTexels(), s.height);
    if (!makeFramebuffer(mResult, &mResultFramebuffer)) {
        *error = "the result framebuffer is incomplete";
        return false;
    }
    if (blur) {
        // With unit 1 active the intermediate stays bound there, leaving unit 0 to the source.
        // Frames can then run both blur passes without rebinding 2D textures.
        glActiveTexture(GL_TEXTURE1);
        mIntermediate = makeTexture(resultTexel, resultTexels(), s.height);
        if (!makeFramebuffer(mIntermediate, &mIntermediateFramebuffer)) {
            *error = "the intermediate framebuffer is incomplete";
            return false;
        }
    }
    glActiveTexture(GL_TEXTURE0);
    if (s.readInPlace) {
        // Made over the source's memory by the first frame.
        glGenTextures(1, &mSource);
        glGenBuffers(1, &mSourceBuffer);
    } else {
        mSource = makeTexture(mSourceTexel, sourceTexels(), s.height);
    }
    // This acts on the source texture, the last one bound on unit 0. Wide texels are packed
    // integers and 2vuy texels hold Cb Y0 Cr Y1, so swapping channels would scramble either.
    if (!wide && s.effect != Effect::Unpack2vuy) {
        // BGRA bytes land as they lie; the sampler swaps red and blue back.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }

    auto bindSampler = [](uint32_t program, const char* name, GLint unit) {
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, name), unit);
    };
    // For 2vuy the opaque entry holds no program, hence the test of p.first.
    for (const Programs& p : mPrograms) {
        if (blur) {
            bindSampler(p.second, "image", 1);
            bindSampler(p.first, "image", 0);
        } else if (p.first) {
            bindSampler(p.first, "raw", 0);
        }
    }
    // The result is read where it is drawn; the blur's first pass draws elsewhere.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, mResultFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mResultFramebuffer);
    GLint largest[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, largest);
    // glViewport silently clamps sizes that are too large, which would shift the sampling
    // positions. With a limit of 16384, a frame may measure up to 8192 texels each way.
    if (resultTexels() > largest[0] / 2 || s.height > largest[1] / 2) {
        *error = "the frame is larger than half the largest viewport";
        return false;
    }
    glViewport(0, 0, 2 * resultTexels(), 2 * s.height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DITHER);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Row lengths let padded rows through: 1918 classic BGRA pixels in rows of 7680 bytes give a
    // length of 1920, and the last two texels are skipped.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s.sourceRowBytes / mSourceTexel.bytes));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(s.resultRowBytes / resultTexel.bytes));
    return glGetError() == GL_NO_ERROR;
}

// GL ignores the name 0 when deleting framebuffers and textures, so this also works after a build
// that stopped early. The context must be current.
FloorRenderer::~FloorRenderer() {
    const uint32_t framebuffers[] = {mIntermediateFramebuffer, mResultFramebuffer};
    const uint32_t textures[] = {mSource, mIntermediate, mResult};
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(3, textures);
    if (mSourceBuffer) glDeleteBuffers(1, &mSourceBuffer);
    for (const Programs& p : mPrograms)
        for (const uint32_t program : {p.first, p.second})
            if (program) glDeleteProgram(program);
    if (mVertexArray) glDeleteVertexArrays(1, &mVertexArray);
}

// Uploads go to whatever unit 0 holds, and drawing starts with the result framebuffer bound, as
// build and the previous frame left them.
bool FloorRenderer::renderFrame(const uint8_t* source, uint8_t* result) {
    // The choice is made for every frame, on the processor, as the unit makes it: a held frame
    // could change between calls.
    const bool opaque = mSetup.effect != Effect::Unpack2vuy &&
                        bgraIsOpaque(source, mSetup.width, mSetup.height, mSetup.sourceRowBytes);
    const Programs& p = mPrograms[opaque ? 1 : 0];
    if (!mSetup.readInPlace) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sourceTexels(), mSetup.height, mSourceTexel.format,
                        mSourceTexel.type, source);
    } else if (source != mSourceBytes) {
        // The buffer's store is the frame's memory: the passes read the pixels where they lie.
        const size_t bytes =
            mSetup.sourceRowBytes * size_t(mSetup.height - 1) + size_t(sourceTexels()) * mSourceTexel.bytes;
        // Reached only when the source address changes; new pixels at the same address need no GL
        // call here. The size omits the last row's padding: two rows of 48 bytes with 2 texels of
        // 16 give 48 + 32 = 80.
        glBindBuffer(kExternalVirtualMemoryBuffer, mSourceBuffer);
        glBufferData(kExternalVirtualMemoryBuffer, static_cast<GLsizeiptr>(bytes), source, GL_STREAM_READ);
        glBindBuffer(kExternalVirtualMemoryBuffer, 0);
        glBindTexture(GL_TEXTURE_BUFFER, mSource);
        glTexBuffer(GL_TEXTURE_BUFFER, mSourceTexel.internalFormat, mSourceBuffer);
        mSourceBytes = source;
    }
    if (mSetup.effect == Effect::Blur) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mIntermediateFramebuffer);
        glUseProgram(p.first);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        // Restores the result as the target for the vertical pass, and thereby for the next frame.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mResultFramebuffer);
        glUseProgram(p.second);
    } else {
        glUseProgram(p.first);
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Texture row 0 holds the source's first row and is also the first row read, so the image
    // needs no flip.
    glReadPixels(0, 0, resultTexels(), mSetup.height, mResultTexel.format, mResultTexel.type, result);
    return glGetError() == GL_NO_ERROR;
}

WideSource FloorRenderer::wideSource() const noexcept {
    if (!mSetup.readInPlace) return {};
    // Worked out here rather than taken from mSourceTexel, because build calls this while
    // generating shaders, before that member is set. Rows of 7936 bytes make a stride of 496
    // texels of 16 bytes.
    const size_t texelBytes = mSetup.effect == Effect::Unpack2vuy ? 8 : 16;
    return {true, static_cast<int32_t>(mSetup.sourceRowBytes / texelBytes), sourceTexels()};
}

bool FloorRenderer::canReadInPlace() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
            name && std::strcmp(name, "GL_AMD_pinned_memory") == 0)
            return true;
    return false;
}

// The mask expects a little-endian processor, where alpha, the fourth byte, is the top byte of a
// pixel's word. An image without pixels counts as opaque.
bool bgraIsOpaque(const uint8_t* bytes, int32_t width, int32_t height, size_t rowBytes) noexcept {
    // The AND of a row's pixels keeps the alpha bits set in every one: two pixels a word, in four
    // independent chains, as the unit checks a frame.
    constexpr uint64_t kAlphas = 0xff000000ff000000ull;
    // For a width of 11 there are 5 pairs: four go through the unrolled loop, one through the
    // tail, and the odd pixel is read at byte 40.
    const size_t pairs = static_cast<size_t>(width) / 2;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* p = bytes + static_cast<size_t>(row) * rowBytes;
        uint64_t all[4] = {~0ull, ~0ull, ~0ull, ~0ull};
        size_t i = 0;
        for (; i + 4 <= pairs; i += 4)
            for (size_t k = 0; k < 4; ++k) {
                uint64_t two;
                // memcpy allows rows that do not start on an 8-byte boundary.
                std::memcpy(&two, p + 8 * (i + k), sizeof two);
                all[k] &= two;
            }
        for (; i < pairs; ++i) {
            uint64_t two;
            std::memcpy(&two, p + 8 * i, sizeof two);
            all[0] &= two;
        }
        if (width % 2 != 0) {
            uint32_t last;
            std::memcpy(&last, p + 8 * pairs, sizeof last);
            // The upper half is filled with ones so that the missing second pixel cannot clear any
            // alpha bits.
            all[0] &= 0xffffffff00000000ull | last;
        }
        // Testing after each row ends the scan early: a single alpha of 254 clears one masked bit,
        // and later rows are not read.
        if ((all[0] & all[1] & all[2] & all[3] & kAlphas) != kAlphas) return false;
    }
    return true;
}

} // namespace Zelt::Floor
