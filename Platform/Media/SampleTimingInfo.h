#pragma once
// Timing of one sample (or of a run of samples that share it): duration, presentation time and
// decode time.

#include "Platform/Media/MediaTime.h"

namespace Zelt::Platform {

struct SampleTimingInfo {
    MediaTime duration;
    MediaTime presentationTimeStamp;
    MediaTime decodeTimeStamp;
};

static_assert(sizeof(SampleTimingInfo) == 72);

// All three times invalid.
inline constexpr SampleTimingInfo kSampleTimingInfoInvalid{kMediaTimeInvalid, kMediaTimeInvalid,
                                                           kMediaTimeInvalid};

} // namespace Zelt::Platform
