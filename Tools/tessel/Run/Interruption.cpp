#include "Tools/tessel/Run/Interruption.h"

#include <csignal>

namespace Zelt::Tessel {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterruption(int) {
    gInterrupted = 1;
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
    return gInterrupted != 0;
}

} // namespace Zelt::Tessel
