/*
 * A single mutex and condition variable carry signals both ways: the worker announces that it has
 * entered, then sleeps until the gate opens.
 */
#include "bench/framework/WorkerGate.h"

#include <chrono>

namespace Zelt::Bench {

void WorkerGate::close() {
    std::lock_guard lock(mMutex);
    mOpen = false;
}

void WorkerGate::open() {
    std::lock_guard lock(mMutex);
    mOpen = true;
    mChanged.notify_all();
}

bool WorkerGate::waitEntered(int count) {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mEntered >= count; });
}

void WorkerGate::preRender(Platform::CompositionRenderer*, Platform::PixelBuffer*, void* refCon) {
    auto* gate = static_cast<WorkerGate*>(refCon);
    std::unique_lock lock(gate->mMutex);
    // Counted before the wait and never reset, so waitEntered can see a worker that is still held.
    ++gate->mEntered;
    gate->mChanged.notify_all();
    gate->mChanged.wait(lock, [&] { return gate->mOpen; });
}

} // namespace Zelt::Bench
