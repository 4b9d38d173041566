#include "bench/floor/FloorRenderer.h"

#include "bench/floor/FloorShaders.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <string>

namespace Zelt::Floor {

namespace {

uint32_t compile(GLenum stage, std::string_view source, std::string* error) {
    const GLuint shader = glCreateShader(stage);
    const GLchar* text = source.data();
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    std::array<char, 4096> log{};
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    *error = std::string("a shader does not compile: ") + log.data();
    glDeleteShader(shader);
    return 0;
}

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
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;
    *error = "a program does not link";
    glDeleteProgram(program);
    return 0;
}

// Every effect reads exact texels, so every texture samples its nearest one.
uint32_t makeTexture(int32_t width, int32_t height) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return texture;
}

bool makeFramebuffer(uint32_t texture, uint32_t* framebuffer) {
    glGenFramebuffers(1, framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

} // namespace

std::unique_ptr<FloorRenderer> FloorRenderer::create(const FloorSetup& setup, std::string* error) {
    std::unique_ptr<FloorRenderer> renderer(new FloorRenderer(setup));
    if (!renderer->build(error)) return nullptr;
    return renderer;
}

bool FloorRenderer::build(std::string* error) {
    const FloorSetup& s = mSetup;
    glGenVertexArrays(1, &mVertexArray);
    glBindVertexArray(mVertexArray);
    const bool blur = s.effect == Effect::Blur;
    if (blur) {
        mProgram = link(blurFragmentShader(s.blurRadius, true, s.blurTaps), error);
        mSecondProgram = mProgram ? link(blurFragmentShader(s.blurRadius, false, s.blurTaps), error) : 0;
        if (!mSecondProgram) return false;
    } else {
        mProgram = link(s.effect == Effect::Sepia ? std::string(sepiaFragmentShader())
                                                  : unpack2vuyFragmentShader(s.width, s.height),
                        error);
        if (!mProgram) return false;
    }

    mResult = makeTexture(s.width, s.height);
    if (!makeFramebuffer(mResult, &mResultFramebuffer)) {
        *error = "the result framebuffer is incomplete";
        return false;
    }
    if (blur) {
        glActiveTexture(GL_TEXTURE1);
        mIntermediate = makeTexture(s.width, s.height);
        if (!makeFramebuffer(mIntermediate, &mIntermediateFramebuffer)) {
            *error = "the intermediate framebuffer is incomplete";
            return false;
        }
    }
    glActiveTexture(GL_TEXTURE0);
    mSource = makeTexture(sourceTexels(), s.height);
    if (s.effect != Effect::Unpack2vuy) {
        // BGRA bytes land as they lie; the sampler swaps red and blue back.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }

    auto bindSampler = [](uint32_t program, const char* name, GLint unit) {
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, name), unit);
    };
    if (blur) {
        bindSampler(mSecondProgram, "image", 1);
        bindSampler(mProgram, "image", 0);
    } else {
        bindSampler(mProgram, "raw", 0);
    }
    // The result is read where it is drawn; the blur's first pass draws elsewhere.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, mResultFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mResultFramebuffer);
    glViewport(0, 0, s.width, s.height);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DITHER);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s.sourceRowBytes / 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(s.resultRowBytes / 4));
    return glGetError() == GL_NO_ERROR;
}

FloorRenderer::~FloorRenderer() {
    const uint32_t framebuffers[] = {mIntermediateFramebuffer, mResultFramebuffer};
    const uint32_t textures[] = {mSource, mIntermediate, mResult};
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(3, textures);
    if (mProgram) glDeleteProgram(mProgram);
    if (mSecondProgram) glDeleteProgram(mSecondProgram);
    if (mVertexArray) glDeleteVertexArrays(1, &mVertexArray);
}

bool FloorRenderer::renderFrame(const uint8_t* source, uint8_t* result) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sourceTexels(), mSetup.height, GL_RGBA, GL_UNSIGNED_BYTE, source);
    if (mSetup.effect == Effect::Blur) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mIntermediateFramebuffer);
        glUseProgram(mProgram);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, mResultFramebuffer);
        glUseProgram(mSecondProgram);
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glReadPixels(0, 0, mSetup.width, mSetup.height, GL_RGBA, GL_UNSIGNED_BYTE, result);
    return glGetError() == GL_NO_ERROR;
}

} // namespace Zelt::Floor
