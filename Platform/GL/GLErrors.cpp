/*
 * Drains the current context's GL error flags and turns error codes into names. takeGLError()
 * returns the first flag it reads and discards the rest, so a following check starts from a clear
 * state unless the context is lost.
 */
#include "Platform/GL/GLErrors.h"

#include "Platform/GL/GLApi.h"

namespace Zelt::Platform {

uint32_t takeGLError() noexcept {
    const GLenum first = glGetError();
    if (first == GL_NO_ERROR) return GL_NO_ERROR;
    // Each call clears one flag; a lost context keeps reporting, so the drain is bounded.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
    return first;
}

// Returns string literals, so the pointer stays valid and must not be freed.
const char* nameOfGLError(uint32_t error) noexcept {
    switch (error) {
    case GL_NO_ERROR:
        return "GL_NO_ERROR";
    case GL_INVALID_ENUM:
        return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
        return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW:
        return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW:
        return "GL_STACK_OVERFLOW";
    case GL_CONTEXT_LOST:
        return "GL_CONTEXT_LOST";
    default:
        return "unknown GL error";
    }
}

} // namespace Zelt::Platform
