#pragma once
// Host clocks: a monotonic uptime in nanoseconds and the timebase that turns host clock ticks
// into nanoseconds (our ticks are nanoseconds, so it is 1/1).

#include <cstdint>

namespace Zelt::Platform {

struct HostTimebase {
    uint32_t numerator;
    uint32_t denominator;
};

struct HostClock {
    static uint64_t uptimeNanoseconds() noexcept;
    // Host clock ticks, as carried by the host-time sample attachment.
    static uint64_t now() noexcept { return uptimeNanoseconds(); }
    static HostTimebase timebase() noexcept { return {1, 1}; }
};

} // namespace Zelt::Platform
