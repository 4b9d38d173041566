/*
 * Joins the monotonic clock's seconds and nanoseconds into one count: 2 s and 5 ns give
 * 2000000005.
 */
#include "Platform/Host/HostClock.h"

#include <ctime>

namespace Zelt::Platform {

uint64_t HostClock::uptimeNanoseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec);
}

} // namespace Zelt::Platform
