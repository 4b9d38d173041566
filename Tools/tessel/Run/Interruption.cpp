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
    std::signal(SIGINT, onInterruption);
    std::signal(SIGTERM, onInterruption);
}

bool interruptionRequested() noexcept {
    return gInterrupted != 0;
}

} // namespace Zelt::Tessel
