/*
 * Opens a display, picks a configuration, then creates a context and makes it current, stopping at
 * the first step that fails with its reason in mError. The display chosen steers the later steps:
 * only the default one needs a pbuffer. What a failed open already made stays in the members for
 * the destructor to release, on the thread that constructed the session.
 */
#include "bench/floor/EglSession.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstring>

namespace Zelt::Floor {

namespace {

// Matches whole space-separated names, so a name that is only the start of a longer one does not
// count; the search then resumes one character on.
bool hasWord(const char* list, const char* word) {
    if (!list) return false;
    const size_t length = std::strlen(word);
    for (const char* at = std::strstr(list, word); at; at = std::strstr(at + 1, word))
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
    return false;
}

EGLDisplay surfacelessDisplay() {
    // An EGL without client extensions returns null here and raises an error, which the next call
    // clears.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    eglGetError();
    if (!hasWord(client, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

} // namespace

EglSession::EglSession() {
    mReady = open();
}

bool EglSession::open() {
    bool surfaceless = true;
    mDisplay = surfacelessDisplay();
    if (mDisplay == EGL_NO_DISPLAY || !eglInitialize(mDisplay, nullptr, nullptr)) {
        surfaceless = false;
        mDisplay = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (mDisplay == EGL_NO_DISPLAY || !eglInitialize(mDisplay, nullptr, nullptr)) {
            // With the handle reset, the destructor has nothing to terminate.
            mDisplay = EGL_NO_DISPLAY;
            mError = "no EGL display";
            return false;
        }
    }
    // eglCreateContext makes a context for the API bound to the thread, which starts as OpenGL ES,
    // so this comes first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        mError = "the EGL display offers no desktop OpenGL";
        return false;
    }
    // A surface mask of 0 accepts any configuration; leaving the attribute out would ask for
    // window support.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, surfaceless ? 0 : EGL_PBUFFER_BIT,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (!eglChooseConfig(mDisplay, configAttributes, &config, 1, &found) || found < 1) {
        mError = "no EGL configuration for desktop OpenGL";
        return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    mContext = eglCreateContext(mDisplay, config, EGL_NO_CONTEXT, contextAttributes);
    if (mContext == EGL_NO_CONTEXT) {
        mError = "no OpenGL 3.3 core context";
        return false;
    }
    if (!surfaceless) {
        const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        mSurface = eglCreatePbufferSurface(mDisplay, config, surfaceAttributes);
        if (mSurface == EGL_NO_SURFACE) {
            mError = "no pbuffer surface";
            return false;
        }
    }
    // On the surfaceless path mSurface is still EGL_NO_SURFACE.
    if (!eglMakeCurrent(mDisplay, mSurface, mSurface, mContext)) {
        mError = "the context cannot be made current";
        return false;
    }
    return true;
}

EglSession::~EglSession() {
    if (mDisplay == EGL_NO_DISPLAY) return;
    // A context that is still current would only be marked for deletion, so it is unbound first.
    eglMakeCurrent(mDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (mSurface != EGL_NO_SURFACE) eglDestroySurface(mDisplay, mSurface);
    if (mContext != EGL_NO_CONTEXT) eglDestroyContext(mDisplay, mContext);
    eglTerminate(mDisplay);
}

std::string EglSession::renderer() const {
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return name ? name : "";
}

} // namespace Zelt::Floor
