#pragma once
// The timing a sample carries for its first (here: only) frame.

#include "Platform/Media/SampleBuffer.h"

#include <optional>

namespace Zelt::Hosts {

// None when the sample has no timing entry.
inline std::optional<Platform::SampleTimingInfo> firstSampleTiming(const Platform::SampleBuffer& sample) {
    Platform::SampleTimingInfo timing{};
    if (sample.getSampleTimingInfo(0, &timing) != 0) return std::nullopt;
    return timing;
}

} // namespace Zelt::Hosts
