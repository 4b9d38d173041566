/*
 * The render callback counts its entry and then sleeps until the gate opens, while tests sleep on
 * that count; both share one condition variable, hence notify_all().
 */
#include "tests/Support/RenderGate.h"

namespace Zelt::Test {

void RenderGate::close() {
    std::lock_guard lock(mMutex);
    mOpen = false;
}

void RenderGate::release() {
    std::lock_guard lock(mMutex);
    mOpen = true;
    mChanged.notify_all();
}

bool RenderGate::waitEntered(int count, std::chrono::seconds timeout) {
    std::unique_lock lock(mMutex);
    return mChanged.wait_for(lock, timeout, [&] { return mEntered >= count; });
}

void RenderGate::preRender(Platform::CompositionRenderer*, Platform::PixelBuffer*, void* refCon) {
    auto* gate = static_cast<RenderGate*>(refCon);
    std::unique_lock lock(gate->mMutex);
    ++gate->mEntered;
    // Must come before the wait, or a closed gate would leave waitEntered() asleep until its
    // timeout.
    gate->mChanged.notify_all();
    gate->mChanged.wait(lock, [&] { return gate->mOpen; });
}

} // namespace Zelt::Test
