/*
 * Picks one EGL config in two passes. eglChooseConfig first filters by minimum requirements, then
 * penalty scores each survivor and the lowest score wins. The second pass matters because EGL
 * treats sizes as lower bounds and sorts deeper colour first, so its first match may have more
 * than 8 bits per channel.
 */
#include "Platform/GL/EGLConfigChooser.h"

#include <climits>
#include <cstddef>
#include <vector>

namespace Zelt::Platform {
namespace {

EGLint attribute(EGLDisplay display, EGLConfig config, EGLint name) noexcept {
    EGLint value = 0;
    return eglGetConfigAttrib(display, config, name, &value) ? value : 0;
}

// Lower is better.
long penalty(EGLDisplay display, EGLConfig config, uint32_t depthSize) noexcept {
    // The weights rank the criteria: 1000 per channel that is not 8 bits, 10 per surplus depth
    // bit, 1 for a caveat. With 16 depth bits asked for, RGBA8 with 24 scores 10 * (24 - 16) = 80,
    // or 81 with a caveat.
    long result = 0;
    for (EGLint channel : {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE})
        if (attribute(display, config, channel) != 8) result += 1000;
    result += 10L * (attribute(display, config, EGL_DEPTH_SIZE) - static_cast<long>(depthSize));
    if (attribute(display, config, EGL_CONFIG_CAVEAT) != EGL_NONE) result += 1;
    return result;
}

} // namespace

EGLConfig chooseEGLConfig(EGLDisplay display, bool needPbuffer, uint32_t depthSize) noexcept {
    // The surface type is spelled out even when any will do, since EGL's default for a missing
    // entry is EGL_WINDOW_BIT.
    const EGLint wanted[] = {
        EGL_SURFACE_TYPE,
        needPbuffer ? EGL_PBUFFER_BIT : EGL_DONT_CARE,
        EGL_RENDERABLE_TYPE,
        EGL_OPENGL_BIT,
        EGL_COLOR_BUFFER_TYPE,
        EGL_RGB_BUFFER,
        EGL_RED_SIZE,
        8,
        EGL_GREEN_SIZE,
        8,
        EGL_BLUE_SIZE,
        8,
        EGL_ALPHA_SIZE,
        8,
        EGL_DEPTH_SIZE,
        static_cast<EGLint>(depthSize),
        EGL_NONE,
    };
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, nullptr, 0, &count) || count <= 0) return nullptr;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    if (!eglChooseConfig(display, wanted, configs.data(), count, &count) || count <= 0) return nullptr;
    // The second call may return fewer configs than the first counted; the unfilled tail must not
    // be scored.
    configs.resize(static_cast<size_t>(count));

    EGLConfig best = nullptr;
    long bestPenalty = LONG_MAX;
    for (EGLConfig config : configs) {
        const long p = penalty(display, config, depthSize);
        // Strictly less, so a tie keeps the config EGL listed first.
        if (p < bestPenalty) {
            best = config;
            bestPenalty = p;
        }
    }
    return best;
}

} // namespace Zelt::Platform
