/*
 * Finds an EGL display that can really run desktop OpenGL and keeps the outcome for the rest of
 * the process. The first call of shared() or unavailableReason() runs GLDisplayOpener::open()
 * once, inside a function-local static; later calls read the stored result. open() passes
 * candidates path by path to tryDisplay(), which initialises one, proves it with a throwaway
 * context in probe() and only then builds the GLDisplay. Rejected candidates leave clauses in one
 * reason string, which callers see only when no display was found.
 */
#include "Platform/GL/GLDisplay.h"

#include "Platform/GL/EGLConfigChooser.h"
#include "Platform/GL/EGLCurrentState.h"
#include "Platform/GL/EGLStrings.h"
#include "Platform/GL/GLApi.h"

#include <EGL/eglext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace Zelt::Platform {

// Opens the shared display; a friend so it can fill in the private fields.
struct GLDisplayOpener {
    // Outcome of one opening run. reason may hold text even when display is set, because an
    // earlier path can fail before a later one succeeds.
    struct Shared {
        GLDisplay* display = nullptr;
        std::string reason;
    };

    // The first path that works ends the search. A path ruled out by the environment variable is
    // skipped by the short-circuit and adds no clause, so with "device" the reason speaks of
    // devices alone.
    static Shared open() {
        Shared shared;
        const std::optional<GLDisplay::Path> only = restrictedPath();
        const auto wanted = [&](GLDisplay::Path path) { return !only || *only == path; };
        if (wanted(GLDisplay::Path::Surfaceless) && trySurfaceless(shared)) return shared;
        if (wanted(GLDisplay::Path::Device) && tryDevices(shared)) return shared;
        if (wanted(GLDisplay::Path::Default) && tryDefault(shared)) return shared;
        // Keeps the reason non-empty whenever display is null.
        if (shared.reason.empty()) shared.reason = "no display path tried";
        return shared;
    }

private:
    // An unset or empty variable means no restriction. The match is exact, so "Device" with a
    // capital names no path: it is reported on stderr and all paths stay open.
    static std::optional<GLDisplay::Path> restrictedPath() {
        const char* value = std::getenv("ZELT_GL_DISPLAY_PATH");
        if (!value || !*value) return std::nullopt;
        for (GLDisplay::Path path :
             {GLDisplay::Path::Surfaceless, GLDisplay::Path::Device, GLDisplay::Path::Default})
            if (std::strcmp(value, GLDisplay::pathName(path)) == 0) return path;
        std::fprintf(stderr, "Zelt GL: ZELT_GL_DISPLAY_PATH=%s names no display path; trying all\n", value);
        return std::nullopt;
    }

    // Joins clauses with "; " but puts none in front of the first: "a" and then "b" give "a; b".
    static void addReason(Shared& shared, const std::string& clause) {
        if (!shared.reason.empty()) shared.reason += "; ";
        shared.reason += clause;
    }

    static const char* clientExtensions() noexcept {
        const char* list = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        eglGetError(); // a missing EGL_EXT_client_extensions leaves EGL_BAD_DISPLAY behind
        return list;
    }

    // The extension is checked before the lookup because eglGetProcAddress may return a non-null
    // pointer for a function the implementation does not support. Callers must test the result for
    // null.
    static PFNEGLGETPLATFORMDISPLAYEXTPROC platformDisplayEntry() noexcept {
        if (!hasEGLWord(clientExtensions(), "EGL_EXT_platform_base")) return nullptr;
        return reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
    }

    static bool trySurfaceless(Shared& shared) {
        const char* label = GLDisplay::pathName(GLDisplay::Path::Surfaceless);
        auto getPlatformDisplay = platformDisplayEntry();
        if (!getPlatformDisplay || !hasEGLWord(clientExtensions(), "EGL_MESA_platform_surfaceless")) {
            addReason(shared, std::string(label) + ": EGL_MESA_platform_surfaceless not offered");
            return false;
        }
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        return tryDisplay(shared, display, GLDisplay::Path::Surfaceless, label);
    }

    static bool tryDevices(Shared& shared) {
        const char* label = GLDisplay::pathName(GLDisplay::Path::Device);
        const char* client = clientExtensions();
        auto getPlatformDisplay = platformDisplayEntry();
        auto queryDevices =
            reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        auto queryDeviceString =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        // Non-null entry points alone do not prove support, so both extensions must be listed too.
        if (!getPlatformDisplay || !queryDevices || !queryDeviceString ||
            !hasEGLWord(client, "EGL_EXT_device_enumeration") ||
            !hasEGLWord(client, "EGL_EXT_platform_device")) {
            addReason(shared, std::string(label) + ": EGL device enumeration not offered");
            return false;
        }
        EGLint count = 0;
        // With a capacity of 0 and no array, the call only reports how many devices there are; the
        // second call below fetches them.
        if (!queryDevices(0, nullptr, &count) || count <= 0) {
            addReason(shared, std::string(label) + ": no EGL devices");
            return false;
        }
        std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
        // The second call overwrites count with the number it really delivered, which may be
        // smaller, and the resize drops the unfilled tail. A failed call gives an empty list, so
        // the loop below does not run. The clamp to 0 keeps a negative count from becoming a huge
        // size_t.
        if (!queryDevices(count, devices.data(), &count)) count = 0;
        devices.resize(static_cast<size_t>(std::max(count, 0)));
        // Hardware devices first; the software one is the fall-back.
        std::stable_partition(devices.begin(), devices.end(), [&](EGLDeviceEXT device) {
            // True sorts to the front, and the stable partition keeps EGL's order within both
            // groups: software, A, B becomes A, B, software.
            return !hasEGLWord(queryDeviceString(device, EGL_EXTENSIONS), "EGL_MESA_device_software");
        });
        for (size_t i = 0; i < devices.size(); ++i) {
            EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
            // The number is the position after the reordering above, not EGL's own device index.
            const std::string deviceLabel = std::string(label) + " " + std::to_string(i);
            if (tryDisplay(shared, display, GLDisplay::Path::Device, deviceLabel.c_str())) return true;
        }
        return false;
    }

    static bool tryDefault(Shared& shared) {
        return tryDisplay(shared, eglGetDisplay(EGL_DEFAULT_DISPLAY), GLDisplay::Path::Default,
                          GLDisplay::pathName(GLDisplay::Path::Default));
    }

    // The list is separated by spaces. "OpenGL_ES" begins with the letters of "OpenGL", so this
    // needs a whole-word match to tell a display with only OpenGL ES from one with desktop GL.
    static bool hasClientApi(EGLDisplay display, const char* api) noexcept {
        return hasEGLWord(eglQueryString(display, EGL_CLIENT_APIS), api);
    }

    // The display's own device, when EGL can tell it.
    static bool deviceIsSoftware(EGLDisplay display) noexcept {
        // False also stands for "cannot tell", which is why tryDisplay() looks at the renderer
        // name as well.
        if (!hasEGLWord(clientExtensions(), "EGL_EXT_device_query")) return false;
        auto queryDisplayAttrib =
            reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
        auto queryDeviceString =
            reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
        EGLAttrib device = 0;
        if (!queryDisplayAttrib || !queryDeviceString ||
            !queryDisplayAttrib(display, EGL_DEVICE_EXT, &device) || !device) {
            eglGetError();
            return false;
        }
        return hasEGLWord(queryDeviceString(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS),
                          "EGL_MESA_device_software");
    }

    // Searches for a part of the string, since drivers add details after the name, as in "llvmpipe
    // (256 bits)". The search is case-sensitive.
    static bool rendererIsSoftware(const std::string& renderer) noexcept {
        for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
            if (renderer.find(name) != std::string::npos) return true;
        return false;
    }

    // Holds copies of the GL strings, because the driver's own belong to a context that probe()
    // destroys before it returns. The version numbers start at 0, so a query that writes nothing
    // fails the version check.
    struct Probe {
        std::string renderer;
        std::string version;
        GLint major = 0;
        GLint minor = 0;
    };

    // Makes a GL 3.3 core context current once, to prove the path works and to learn the renderer.
    static bool probe(EGLDisplay display, bool surfaceless, Probe& out, std::string& failure) {
        // eglCreateContext makes a context for the client API bound to the thread, so OpenGL has
        // to be bound before anything below.
        ScopedOpenGLApi api;
        if (!api.isBound()) {
            failure = "cannot bind the OpenGL API";
            return false;
        }
        EGLConfig config = chooseEGLConfig(display, !surfaceless, 0);
        if (!config) {
            failure = "no RGBA8 desktop OpenGL config";
            return false;
        }
        // 3.3 is a minimum: the driver may give a newer compatible version, so the real one is
        // read back once the context is current.
        const EGLint contextAttributes[] = {
            EGL_CONTEXT_MAJOR_VERSION,
            3,
            EGL_CONTEXT_MINOR_VERSION,
            3,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
            EGL_NONE,
        };
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
        if (context == EGL_NO_CONTEXT) {
            failure = std::string("no OpenGL 3.3 core context (") + nameOfEGLError(eglGetError()) + ")";
            return false;
        }
        EGLSurface surface = EGL_NO_SURFACE;
        // Without surfaceless support a context needs some surface to become current. One pixel is
        // enough, as the probe draws nothing.
        if (!surfaceless) {
            const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
            if (surface == EGL_NO_SURFACE) {
                failure = std::string("no pbuffer surface (") + nameOfEGLError(eglGetError()) + ")";
                eglDestroyContext(display, context);
                return false;
            }
        }
        // Must come before eglMakeCurrent, or it would record the probe's own context as the one
        // to go back to.
        const EGLCurrentState previous = EGLCurrentState::capture();
        bool ok = eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
        if (ok) {
            const auto text = [](GLenum name) {
                const auto* value = reinterpret_cast<const char*>(glGetString(name));
                return std::string(value ? value : "");
            };
            out.renderer = text(GL_RENDERER);
            out.version = text(GL_VERSION);
            glGetIntegerv(GL_MAJOR_VERSION, &out.major);
            glGetIntegerv(GL_MINOR_VERSION, &out.minor);
            // The thread gets its former state back before the probe's surface and context are
            // destroyed; EGL puts off destroying objects that are still current.
            previous.restore(display);
            // Packs the version into one number: 3.2 gives 32 and is refused, 3.3 gives 33 and
            // passes, 4.0 gives 40.
            if (out.major * 10 + out.minor < 33) {
                failure = "OpenGL " + out.version + " is older than 3.3";
                ok = false;
            }
        } else {
            // The error is read before the clean-up below, whose EGL calls would replace it.
            failure = std::string("cannot make a context current (") + nameOfEGLError(eglGetError()) + ")";
        }
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
        eglDestroyContext(display, context);
        return ok;
    }

    // Failed displays stay initialised: terminating one could pull it from under another user of
    // the same EGLDisplay in this process.
    static bool tryDisplay(Shared& shared, EGLDisplay display, GLDisplay::Path path, const char* label) {
        if (display == EGL_NO_DISPLAY) {
            addReason(shared, std::string(label) + ": no display (" + nameOfEGLError(eglGetError()) + ")");
            return false;
        }
        EGLint major = 0;
        EGLint minor = 0;
        // Has to precede the queries on this display, which fail until it is initialised.
        // Initialising a display again is harmless and just reports its version.
        if (!eglInitialize(display, &major, &minor)) {
            addReason(shared,
                      std::string(label) + ": eglInitialize failed (" + nameOfEGLError(eglGetError()) + ")");
            return false;
        }
        if (!hasClientApi(display, "OpenGL")) {
            addReason(shared, std::string(label) + ": desktop OpenGL not offered");
            return false;
        }
        // The default display is the path of last resort, so it takes the plainest route: pbuffers.
        const bool surfaceless =
            path != GLDisplay::Path::Default &&
            hasEGLWord(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
        Probe found;
        std::string failure;
        if (!probe(display, surfaceless, found, failure)) {
            addReason(shared, std::string(label) + ": " + failure);
            return false;
        }

        // Reached only after every check has passed, so a published display has proved that it
        // works.
        auto* result = new GLDisplay();
        result->mDisplay = display;
        result->mPath = path;
        result->mSurfaceless = surfaceless;
        result->mRenderer = found.renderer;
        result->mVersion = found.version;
        // Either sign is enough: the device query may have no answer, and the renderer name may be
        // one the list does not know.
        result->mSoftware = deviceIsSoftware(display) || rendererIsSoftware(found.renderer);
        const char* vendor = eglQueryString(display, EGL_VENDOR);
        // Reads like "device 0: EGL 1.5 (vendor), OpenGL version, renderer name [hardware],
        // surfaceless contexts".
        result->mDescription = std::string(label) + ": EGL " + std::to_string(major) + "." +
                               std::to_string(minor) + " (" + (vendor ? vendor : "unknown vendor") +
                               "), OpenGL " + found.version + ", renderer " + found.renderer +
                               (result->mSoftware ? " [software]" : " [hardware]") +
                               (surfaceless ? ", surfaceless contexts" : ", pbuffer surfaces");
        shared.display = result;
        return true;
    }
};

namespace {

// Threads that arrive during the first call wait for it to finish. A failure is kept like a
// success, so there is no second attempt, and later changes to the environment variable have no
// effect.
const GLDisplayOpener::Shared& sharedDisplay() noexcept {
    // Never destroyed: contexts may be released during process exit.
    static const GLDisplayOpener::Shared* shared = new GLDisplayOpener::Shared(GLDisplayOpener::open());
    return *shared;
}

} // namespace

const GLDisplay* GLDisplay::shared() noexcept {
    return sharedDisplay().display;
}

// Both possible results live as long as the process, so the returned reference stays valid.
const std::string& GLDisplay::unavailableReason() noexcept {
    static const std::string none;
    const auto& shared = sharedDisplay();
    return shared.display ? none : shared.reason;
}

// These strings are both the accepted values of ZELT_GL_DISPLAY_PATH and the labels in reasons and
// descriptions, so changing one changes all of these.
const char* GLDisplay::pathName(Path path) noexcept {
    switch (path) {
    case Path::Surfaceless:
        return "surfaceless";
    case Path::Device:
        return "device";
    case Path::Default:
        return "default";
    }
    return "unknown";
}

} // namespace Zelt::Platform
