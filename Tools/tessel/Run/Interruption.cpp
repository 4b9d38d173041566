#include "Tools/tessel/Run/Interruption.h"

#include <atomic>
#include <csignal>

namespace Zelt::Tessel {

namespace {

// Read by every stage thread of a run, written by the handler: a lock-free atomic is both.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterruption(int) {
    gInterrupted.store(true, std::memory_order_relaxed);
}

} // namespace

void installInterruptionHandlers() {
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    // The handler runs once; the next signal takes its default course, so a run that does not
    // come to an end can still be stopped.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptionRequested() noexcept {
    return gInterrupted.load(std::memory_order_relaxed);
}

} // namespace Zelt::Tessel
