#pragma once
// The per-thread deferred-release scope. A value handed out without a reference for the caller
// (a snapshot of the render settings, say) is parked in the innermost scope of its thread and
// released when that scope closes, so the caller may use it until then and retain it to keep it.
// Values deferred while no scope is open wait for the thread's outermost pool, drained when the
// thread ends.

#include "Platform/Core/Ref.h"

#include <vector>

namespace Zelt::Platform {

class DeferredReleaseScope {
public:
    DeferredReleaseScope();
    ~DeferredReleaseScope();
    DeferredReleaseScope(const DeferredReleaseScope&) = delete;
    DeferredReleaseScope& operator=(const DeferredReleaseScope&) = delete;

    // Parks one reference to the object in the innermost scope of the calling thread.
    static void defer(const Object* object);
    // Number of references parked in the innermost scope (tests).
    static size_t pendingCount() noexcept;

private:
    std::vector<const Object*> mPending;
    DeferredReleaseScope* mOuter;
};

// Hands out the object without a reference for the caller.
template <class T>
T* deferRelease(Ref<T>&& object) {
    T* raw = object.detach();
    if (raw) DeferredReleaseScope::defer(raw);
    return raw;
}

} // namespace Zelt::Platform
