#pragma once
// Internal to Platform/GL: picks the EGL config for desktop GL rendering into our framebuffer
// objects.

#include <EGL/egl.h>

#include <cstdint>

namespace Zelt::Platform {

// An RGBA8 config renderable with desktop OpenGL, with pbuffer surfaces when needPbuffer, and a
// depth buffer of at least depthSize bits. Among matches it prefers exact 8-bit channels, then the
// depth closest to the one asked for, then configs without a caveat. Null when nothing matches.
// The OpenGL API need not be bound.
EGLConfig chooseEGLConfig(EGLDisplay display, bool needPbuffer, uint32_t depthSize) noexcept;

} // namespace Zelt::Platform
