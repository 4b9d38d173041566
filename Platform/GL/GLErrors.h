#pragma once
// GL error flags of the current context. Call inside a GLContextGuard.

#include <cstdint>

namespace Zelt::Platform {

// Reads and clears every pending GL error flag; returns the first one, 0 (GL_NO_ERROR) when clear.
uint32_t takeGLError() noexcept;
// "GL_INVALID_ENUM" and so on; "GL_NO_ERROR" for 0; "unknown GL error" otherwise.
const char* nameOfGLError(uint32_t error) noexcept;

} // namespace Zelt::Platform
