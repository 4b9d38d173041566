/*
 * Searches EGL's space-separated lists for whole words and turns EGL error codes into static
 * strings, without allocating or calling EGL.
 */
#include "Platform/GL/EGLStrings.h"

#include <cstring>

namespace Zelt::Platform {

bool hasEGLWord(const char* list, const char* name) noexcept {
    // An empty name has to stop here: strstr would match it at once and a step of length 0 would
    // never advance.
    if (!list || !name || !*name) return false;
    const size_t length = std::strlen(name);
    // A hit inside a longer word is skipped whole. Looking for "EGL_KHR_image" in
    // "EGL_KHR_image_base EGL_KHR_image", the first hit ends at '_' and fails, the second ends at
    // the terminator and succeeds. A name without spaces cannot be missed by this step.
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == '\0' || p[length] == ' ';
        if (startsWord && endsWord) return true;
    }
    return false;
}

// Takes a code already read, because eglGetError resets the thread's error when called.
const char* nameOfEGLError(EGLint error) noexcept {
    switch (error) {
    case EGL_SUCCESS:
        return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED:
        return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
        return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
        return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
        return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
        return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
        return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE:
        return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY:
        return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
        return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP:
        return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW:
        return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER:
        return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
        return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST:
        return "EGL_CONTEXT_LOST";
    default:
        return "unknown EGL error";
    }
}

} // namespace Zelt::Platform
