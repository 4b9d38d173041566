/*
 * Holds the GL objects that full-frame passes share and decides how large a viewport they use. A
 * pass calls setFullFrameViewport and then drawFullFrame, which relies on the choice stored by the
 * former. Programs are compiled on first request and found by key afterwards.
 */
#include "Platform/Composition/Render/RenderResources.h"

#include "Platform/GL/GLApi.h"

namespace Zelt::Platform {

RenderResources::RenderResources() {
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, mLargestViewport);
    glGenVertexArrays(1, &mVertexArray);
    const uint8_t clear[4] = {0, 0, 0, 0};
    glGenTextures(1, &mTransparent);
    glBindTexture(GL_TEXTURE_2D, mTransparent);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, clear);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glGenSamplers(1, &mNearest);
    glSamplerParameteri(mNearest, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(mNearest, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(mNearest, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(mNearest, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

RenderResources::~RenderResources() {
    mPrograms.clear();
    if (mNearest) glDeleteSamplers(1, &mNearest);
    if (mTransparent) glDeleteTextures(1, &mTransparent);
    if (mVertexArray) glDeleteVertexArrays(1, &mVertexArray);
}

const ShaderProgram* RenderResources::program(std::string_view key, std::string_view fragmentSource,
                                              std::string* error) {
    // The key alone decides: once it is present, fragmentSource is not looked at, so a key must
    // stand for one source.
    if (const ShaderProgram* found = findProgram(key)) return found;
    auto program = ShaderProgram::create(ShaderProgram::fullFrameVertexShader(), fragmentSource, error);
    // A failed program is not stored, so the next request for the key compiles again.
    if (!program) return nullptr;
    return mPrograms.emplace(std::string(key), std::move(program)).first->second.get();
}

const ShaderProgram* RenderResources::findProgram(std::string_view key) const noexcept {
    const auto found = mPrograms.find(key);
    return found == mPrograms.end() ? nullptr : found->second.get();
}

void RenderResources::setFullFrameViewport(int32_t width, int32_t height) {
    // With a limit of 16384, a width of 8192 is doubled and one of 8193 is not. Both dimensions
    // must fit, as one triangle serves both.
    mDoubledViewport = width <= mLargestViewport[0] / 2 && height <= mLargestViewport[1] / 2;
    const int32_t scale = mDoubledViewport ? 2 : 1;
    glViewport(0, 0, scale * width, scale * height);
}

void RenderResources::drawFullFrame() const {
    glBindVertexArray(mVertexArray);
    // Vertices 0 to 2 go with the doubled viewport, 3 to 5 with the plain one.
    glDrawArrays(GL_TRIANGLES, mDoubledViewport ? 0 : 3, 3);
}

} // namespace Zelt::Platform
