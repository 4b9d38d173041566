/*
 * Checks that the host clock does not run backwards and that it counts plain nanoseconds on the
 * monotonic clock.
 */
#include "Platform/Host/HostClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

using namespace Zelt::Platform;

namespace {
uint64_t steadyNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
} // namespace

TEST(HostClock, NeverGoesBackwards) {
    // The first reading comes from uptimeNanoseconds and the later ones from now, so both must
    // share one scale. Equal neighbours are allowed.
    uint64_t previous = HostClock::uptimeNanoseconds();
    for (int i = 0; i < 100000; ++i) {
        const uint64_t now = HostClock::now();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(HostClock, CountsNanosecondsOfTheMonotonicClock) {
    // The steady clock reads the same monotonic clock, so a host reading lies between two of its.
    const uint64_t before = steadyNanoseconds();
    const uint64_t host = HostClock::uptimeNanoseconds();
    const uint64_t after = steadyNanoseconds();
    EXPECT_LE(before, host);
    EXPECT_LE(host, after);

    const HostTimebase timebase = HostClock::timebase();
    // A ratio of 1/1 means that a tick is already a nanosecond and needs no conversion.
    EXPECT_EQ(timebase.numerator, 1u);
    EXPECT_EQ(timebase.denominator, 1u);
}
