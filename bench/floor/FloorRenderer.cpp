#include "bench/floor/FloorRenderer.h"

#include "bench/floor/FloorShaders.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <array>
#include <string>
#include <vector>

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

uint32_t makeTexture(int32_t width, int32_t height, GLint filter) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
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

// BT.709 video range (the matrix for high-definition frames without one of their own): the Y,
// Cb and Cr columns of the conversion of 8-bit units to RGB.
std::array<float, 9> bt709VideoRange() {
    const double kr = 0.2126, kb = 0.0722, kg = 1.0 - kr - kb;
    const double y = 1.0 / 219.0, c = 1.0 / 224.0;
    const double rCr = 2.0 * (1.0 - kr) * c, bCb = 2.0 * (1.0 - kb) * c;
    return {float(y),
            float(y),
            float(y),
            0.0f,
            float(-kb * bCb / kg),
            float(bCb),
            float(rCr),
            float(-kr * rCr / kg),
            0.0f};
}

} // namespace

std::unique_ptr<FloorRenderer> FloorRenderer::create(Effect effect, int32_t width, int32_t height,
                                                     float blurRadius, std::string* error) {
    std::unique_ptr<FloorRenderer> renderer(new FloorRenderer(effect, width, height));
    if (!renderer->build(blurRadius, error)) return nullptr;
    return renderer;
}

bool FloorRenderer::build(float blurRadius, std::string* error) {
    glGenVertexArrays(1, &mVertexArray);
    const std::string fragment = mEffect == Effect::Sepia  ? std::string(sepiaFragmentShader())
                                 : mEffect == Effect::Blur ? blurFragmentShader(blurRadius)
                                                           : std::string(unpack2vuyFragmentShader());
    mProgram = link(fragment, error);
    if (!mProgram) return false;

    // '2vuy' holds two pixels in each four-byte texel; its decoder fetches exact texels.
    const bool packed = mEffect == Effect::Unpack2vuy;
    mSource = makeTexture(packed ? (mWidth + 1) / 2 : mWidth, mHeight, packed ? GL_NEAREST : GL_LINEAR);
    if (!packed) {
        // BGRA bytes land as they lie; the sampler swaps red and blue back.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
    mResult = makeTexture(mWidth, mHeight, GL_LINEAR);
    if (!makeFramebuffer(mResult, &mResultFramebuffer)) {
        *error = "the result framebuffer is incomplete";
        return false;
    }
    if (mEffect == Effect::Blur) {
        mIntermediate = makeTexture(mWidth, mHeight, GL_LINEAR);
        if (!makeFramebuffer(mIntermediate, &mIntermediateFramebuffer)) {
            *error = "the intermediate framebuffer is incomplete";
            return false;
        }
    }

    glUseProgram(mProgram);
    auto location = [&](const char* name) { return glGetUniformLocation(mProgram, name); };
    switch (mEffect) {
    case Effect::Sepia:
        glUniform1i(location("raw"), 0);
        glUniform1f(location("opacity"), 1.0f);
        break;
    case Effect::Blur:
        glUniform1i(location("image"), 0);
        {
            const std::vector<float> weights = blurWeights(blurRadius);
            glUniform1fv(location("weights"), static_cast<GLsizei>(weights.size()), weights.data());
        }
        mDirection = location("direction");
        mSwizzleOut = location("swizzleOut");
        break;
    case Effect::Unpack2vuy: {
        glUniform1i(location("raw"), 0);
        const auto matrix = bt709VideoRange();
        glUniformMatrix3fv(location("yuvMatrix"), 1, GL_FALSE, matrix.data());
        break;
    }
    }
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    return glGetError() == GL_NO_ERROR;
}

FloorRenderer::~FloorRenderer() {
    const uint32_t framebuffers[] = {mIntermediateFramebuffer, mResultFramebuffer};
    const uint32_t textures[] = {mSource, mIntermediate, mResult};
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(3, textures);
    if (mProgram) glDeleteProgram(mProgram);
    if (mVertexArray) glDeleteVertexArrays(1, &mVertexArray);
}

bool FloorRenderer::renderFrame(const uint8_t* source, size_t sourceRowBytes, uint8_t* result,
                                size_t resultRowBytes) {
    const bool packed = mEffect == Effect::Unpack2vuy;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mSource);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(sourceRowBytes / 4));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, packed ? (mWidth + 1) / 2 : mWidth, mHeight, GL_RGBA,
                    GL_UNSIGNED_BYTE, source);

    glBindVertexArray(mVertexArray);
    glViewport(0, 0, mWidth, mHeight);
    if (mEffect == Effect::Blur) {
        glBindFramebuffer(GL_FRAMEBUFFER, mIntermediateFramebuffer);
        glUniform2f(mDirection, 1.0f, 0.0f);
        glUniform1i(mSwizzleOut, 0);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_2D, mIntermediate);
        glBindFramebuffer(GL_FRAMEBUFFER, mResultFramebuffer);
        glUniform2f(mDirection, 0.0f, 1.0f);
        glUniform1i(mSwizzleOut, 1);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, mResultFramebuffer);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }

    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(resultRowBytes / 4));
    glReadPixels(0, 0, mWidth, mHeight, GL_RGBA, GL_UNSIGNED_BYTE, result);
    return glGetError() == GL_NO_ERROR;
}

} // namespace Zelt::Floor
