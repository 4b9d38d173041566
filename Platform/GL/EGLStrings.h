#pragma once
// Internal to Platform/GL: reading EGL's strings and error codes.

#include <EGL/egl.h>

namespace Zelt::Platform {

// True when the space-separated list holds the name as a whole word.
bool hasEGLWord(const char* list, const char* name) noexcept;
// "EGL_BAD_MATCH" and so on, for log lines and failure reasons.
const char* nameOfEGLError(EGLint error) noexcept;

} // namespace Zelt::Platform
