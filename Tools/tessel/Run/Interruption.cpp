#include "Tools/tessel/Run/Interruption.h"

#include "Tools/tessel/Media/PendingFiles.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace Zelt::Tessel {

namespace {

// Read by every stage thread of a run, written by the handler: a lock-free atomic is both.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// The handler wakes the ending thread through this pipe with the signal's number.
int gEndingPipe[2] = {-1, -1};

extern "C" void onInterruption(int signal) {
    if (!gInterrupted.exchange(true, std::memory_order_relaxed)) return;
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    if (write(gEndingPipe[1], &number, 1) != 1) {
        // Without the pipe the program still ends, as the signal would without a handler.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    errno = saved;
}

// Waits for a second request; then removes the temporary output files (the handler cannot: they
// are held under a lock) and ends the program by the signal's default action.
void endOnSecondRequest() {
    unsigned char number = 0;
    while (read(gEndingPipe[0], &number, 1) != 1) {
        if (errno != EINTR) return;
    }
    removePendingFiles();
    std::signal(number, SIG_DFL);
    std::raise(number);
}

} // namespace

void installInterruptionHandlers() {
    if (gEndingPipe[0] < 0 && pipe(gEndingPipe) == 0) std::thread(endOnSecondRequest).detach();
    struct sigaction action {};
    action.sa_handler = onInterruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool interruptionRequested() noexcept {
    return gInterrupted.load(std::memory_order_relaxed);
}

} // namespace Zelt::Tessel
