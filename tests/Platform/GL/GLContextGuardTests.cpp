/*
 * Checks that a GLContextGuard makes a context current for its own scope and afterwards puts back
 * what the thread had: nothing, an outer guard's context, or a context made with plain EGL. The
 * fixture clears the thread before a test and expects nothing current after it, so a test that
 * makes a context current by hand must release it. EGL's answer and the guard's currentContext()
 * are checked side by side, since they differ when the current context is not a GLContext. The
 * threaded tests cover refusal, parallel rendering, and creation and destruction away from the
 * main thread.
 */
#include "Platform/GL/GLDisplay.h"
#include "tests/Platform/GL/GLTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <EGL/egl.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Zelt::Platform;
using Zelt::Test::AttachedContext;

namespace {

EGLContext eglOf(const Ref<GLContext>& context) {
    return static_cast<EGLContext>(context->nativeContext());
}

// A context of the test's own, made and made current with plain EGL, to stand for one that the
// host or another library has current on the thread.
struct ForeignContext {
    // Initialised before the constructor body runs, and it dereferences the shared display; SetUp
    // has asserted by then that there is one.
    EGLDisplay display = static_cast<EGLDisplay>(GLDisplay::shared()->nativeDisplay());
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;

    ForeignContext() {
        // eglCreateContext makes a context for the API bound on the calling thread, and EGL starts
        // out with OpenGL ES, so desktop GL is bound first.
        eglBindAPI(EGL_OPENGL_API);
        const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // On failure both handles keep their empty values; the test asserts on them, and the
        // destructor skips them.
        if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1) return;
        // The surface is there to be made current and compared later. Nothing is drawn into it, so
        // 4x4 is enough.
        const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, size);
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    }
    // EGL puts off destroying a context or surface that is still current, so the test calls
    // releaseCurrent() before this runs.
    ~ForeignContext() {
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    }
};

// Releases whatever is current on this thread, so a test starts from a bare thread.
void releaseCurrent() {
    // Also puts the thread back on desktop GL after a test that bound OpenGL ES.
    eglBindAPI(EGL_OPENGL_API);
    eglMakeCurrent(static_cast<EGLDisplay>(GLDisplay::shared()->nativeDisplay()), EGL_NO_SURFACE,
                   EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

} // namespace

class GLContextGuardTest : public Zelt::Test::BalancedTest {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the tests can use the shared
        // display without checking it.
        ASSERT_NE(GLDisplay::shared(), nullptr) << GLDisplay::unavailableReason();
        releaseCurrent();
    }
    // Runs after the test body's locals are destroyed, so guards declared at the outermost level
    // of a test have already ended when these checks are made.
    void TearDown() override {
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "a guard left a context current";
        EXPECT_EQ(GLContextGuard::currentContext(), nullptr);
        BalancedTest::TearDown();
    }
};

TEST_F(GLContextGuardTest, WithNothingCurrentBeforeNothingIsCurrentAfter) {
    auto a = AttachedContext::make(17, 17);
    ASSERT_TRUE(a.attached);
    // Making and attaching a context must itself leave the thread bare, or the check after the
    // guard would prove nothing.
    ASSERT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    {
        GLContextGuard guard(a.context.get());
        ASSERT_TRUE(guard.isCurrent());
        EXPECT_EQ(eglGetCurrentContext(), eglOf(a.context));
        EXPECT_EQ(GLContextGuard::currentContext(), a.context.get());
        // One reference is the test's and one the guard's; the count falls back to 1 when the
        // guard ends.
        EXPECT_EQ(a.context->retainCount(), 2) << "the guard holds the context";
    }
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(a.context->retainCount(), 1);
}

TEST_F(GLContextGuardTest, NestedGuardsRestoreTheOuterContext) {
    auto a = AttachedContext::make(17, 17);
    auto b = AttachedContext::make(17, 17);
    ASSERT_TRUE(a.attached && b.attached);
    {
        GLContextGuard outer(a.context.get());
        ASSERT_TRUE(outer);
        {
            GLContextGuard inner(b.context.get());
            ASSERT_TRUE(inner);
            EXPECT_EQ(eglGetCurrentContext(), eglOf(b.context));
            EXPECT_EQ(GLContextGuard::currentContext(), b.context.get());
            {
                // Context a is now current twice over, with b between. Leaving the scopes has to
                // give b and then a, so a guard must restore what it found and not simply release
                // its own context.
                GLContextGuard again(a.context.get());
                EXPECT_EQ(eglGetCurrentContext(), eglOf(a.context));
            }
            EXPECT_EQ(eglGetCurrentContext(), eglOf(b.context));
        }
        EXPECT_EQ(eglGetCurrentContext(), eglOf(a.context));
        EXPECT_EQ(GLContextGuard::currentContext(), a.context.get());
        {
            // The same context again: it stays current when the inner guard ends.
            GLContextGuard same(a.context.get());
            ASSERT_TRUE(same);
            EXPECT_EQ(eglGetCurrentContext(), eglOf(a.context));
        }
        EXPECT_EQ(eglGetCurrentContext(), eglOf(a.context));
        // A real GL call shows that the context still works after the nesting, beyond EGL
        // reporting it as current.
        Zelt::Test::clearTo(1, 0, 0, 1);
        EXPECT_EQ(takeGLError(), 0u);
    }
}

TEST_F(GLContextGuardTest, RestoresAContextThatIsNotOurs) {
    ForeignContext foreign;
    ASSERT_NE(foreign.context, EGL_NO_CONTEXT);
    ASSERT_NE(foreign.surface, EGL_NO_SURFACE);
    ASSERT_TRUE(eglMakeCurrent(foreign.display, foreign.surface, foreign.surface, foreign.context));
    auto a = AttachedContext::make(17, 17);
    ASSERT_TRUE(a.attached);
    {
        GLContextGuard guard(a.context.get());
        ASSERT_TRUE(guard);
        EXPECT_EQ(eglGetCurrentContext(), eglOf(a.context));
    }
    EXPECT_EQ(eglGetCurrentContext(), foreign.context);
    // eglMakeCurrent sets display, draw surface, read surface and context together, so a guard
    // that restored the context alone would fail here.
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), foreign.surface);
    EXPECT_EQ(eglGetCurrentSurface(EGL_READ), foreign.surface);
    EXPECT_EQ(eglGetCurrentDisplay(), foreign.display);
    // The foreign context is current at this point, yet there is no GLContext object to report for
    // it.
    EXPECT_EQ(GLContextGuard::currentContext(), nullptr);
    releaseCurrent();
}

TEST_F(GLContextGuardTest, RestoresTheThreadsBoundApi) {
    auto a = AttachedContext::make(17, 17);
    ASSERT_TRUE(a.attached);
    // The thread is left on OpenGL ES with nothing current. The guard must switch to desktop GL
    // for its scope and switch back at the end, or later EGL calls by the host would act on the
    // wrong API.
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
    {
        GLContextGuard guard(a.context.get());
        ASSERT_TRUE(guard);
        EXPECT_EQ(eglQueryAPI(), EGLenum(EGL_OPENGL_API));
        Zelt::Test::clearTo(0, 1, 1, 1);
        EXPECT_EQ(takeGLError(), 0u);
    }
    EXPECT_EQ(eglQueryAPI(), EGLenum(EGL_OPENGL_ES_API));
    releaseCurrent();
}

TEST_F(GLContextGuardTest, NullContextGivesAGuardThatChangesNothing) {
    GLContextGuard guard(nullptr);
    EXPECT_FALSE(guard.isCurrent());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(GLContextGuard::currentContext(), nullptr);
}

// A context is used by one thread at a time: a guard on a second thread while the first holds
// one is refused and leaves that thread as it was.
TEST_F(GLContextGuardTest, ContextCurrentOnAnotherThreadIsRefused) {
    auto a = AttachedContext::make(17, 17);
    ASSERT_TRUE(a.attached);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool done = false;
    // The worker keeps its guard alive while it waits for done. The wait gives up the mutex, which
    // lets the main thread see holding and try the same context.
    std::thread holder([&] {
        GLContextGuard guard(a.context.get());
        std::unique_lock lock(mutex);
        holding = guard.isCurrent();
        changed.notify_all();
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    {
        GLContextGuard guard(a.context.get());
        EXPECT_FALSE(guard.isCurrent());
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        EXPECT_EQ(GLContextGuard::currentContext(), nullptr);
    }
    {
        // done changes under the mutex so that the worker cannot miss it between testing the
        // condition and going to sleep.
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    // Once join returns, the worker's guard has been destroyed, so the next guard can take the
    // context.
    holder.join();
    // Free again once the other thread let go.
    GLContextGuard guard(a.context.get());
    EXPECT_TRUE(guard.isCurrent());
}

TEST_F(GLContextGuardTest, TwoThreadsRenderWithTheirOwnContexts) {
    struct Worker {
        AttachedContext made;
        float red = 0;
        int failures = 0;
    };
    Worker workers[2];
    workers[0].red = 0.2f;
    workers[1].red = 0.8f;
    // The contexts are made on this thread but used on the workers, which works because making
    // them leaves nothing current here.
    for (auto& w : workers) {
        w.made = AttachedContext::make(64, 32);
        ASSERT_TRUE(w.made.attached);
    }
    std::vector<std::thread> threads;
    for (auto& w : workers) {
        // A worker writes to its own Worker alone and the counts are read after the joins, so no
        // lock is needed.
        threads.emplace_back([&w] {
            for (int i = 0; i < 40; ++i) {
                GLContextGuard guard(w.made.context.get());
                if (!guard || GLContextGuard::currentContext() != w.made.context.get()) {
                    ++w.failures;
                    continue;
                }
                // Green steps through 0, 0.25, 0.5, 0.75 and 1, so pixels left from the previous
                // pass do not match. For 0.25 the expected byte is 63.75 rounded to 64; red 0.2
                // gives 51 and red 0.8 gives 204.
                const float green = float(i % 5) / 4.0f;
                Zelt::Test::clearTo(w.red, green, 0, 1);
                // 256 bytes is 64 pixels of 4 bytes, so these rows have no padding. Pixel (63, 31)
                // below is the last one read.
                const auto pixels = Zelt::Test::readBGRA(64, 32, 256);
                const std::array<uint8_t, 4> expected = {0, uint8_t(std::lround(green * 255)),
                                                         uint8_t(std::lround(w.red * 255)), 255};
                if (Zelt::Test::pixelAt(pixels, 256, 63, 31) != expected || takeGLError() != 0) ++w.failures;
            }
            if (eglGetCurrentContext() != EGL_NO_CONTEXT) ++w.failures;
        });
    }
    for (auto& t : threads)
        t.join();
    for (const auto& w : workers)
        EXPECT_EQ(w.failures, 0);
}

TEST_F(GLContextGuardTest, ContextsMadeAndDestroyedOnWorkerThreads) {
    int failures = 0;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            int mine = 0;
            for (int i = 0; i < 5; ++i) {
                auto made = AttachedContext::make(17, 17);
                if (!made.attached) {
                    ++mine;
                    continue;
                }
                // Declared after the context, so it is destroyed first and the context is no
                // longer current when its turn comes.
                GLContextGuard guard(made.context.get());
                Zelt::Test::clearTo(0, 0, 0, 1);
                if (takeGLError() != 0) ++mine;
            }
            if (eglGetCurrentContext() != EGL_NO_CONTEXT) ++mine;
            // Failures are counted locally and added once under the lock, since both threads share
            // the total.
            std::lock_guard lock(mutex);
            failures += mine;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
}
