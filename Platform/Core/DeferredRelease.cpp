#include "Platform/Core/DeferredRelease.h"

namespace Zelt::Platform {
namespace {

// The pool for values deferred while no scope is open; drained when the thread ends.
struct ThreadPool {
    std::vector<const Object*> pending;
    ~ThreadPool() {
        for (const Object* object : pending) object->release();
    }
};

thread_local DeferredReleaseScope* tInnermost = nullptr;
thread_local ThreadPool tThreadPool;

} // namespace

DeferredReleaseScope::DeferredReleaseScope() : mOuter(tInnermost) { tInnermost = this; }

DeferredReleaseScope::~DeferredReleaseScope() {
    tInnermost = mOuter;
    // Releasing may defer further values (a destructor handing something out); they go to the
    // now innermost scope.
    for (const Object* object : mPending) object->release();
}

void DeferredReleaseScope::defer(const Object* object) {
    if (!object) return;
    if (tInnermost)
        tInnermost->mPending.push_back(object);
    else
        tThreadPool.pending.push_back(object);
}

size_t DeferredReleaseScope::pendingCount() noexcept { return tInnermost ? tInnermost->mPending.size() : 0; }

} // namespace Zelt::Platform
