#pragma once
// Frames for the benchmarks: one video sample held as an image buffer, as a host's decoder or
// capture hands them over, filled with a fixed pattern.

#include "Platform/Media/SampleBuffer.h"

#include <cstdint>

namespace Zelt::Bench {

// pixelFormat: 'BGRA' or '2vuy'. Null when the media layer refuses the size.
Platform::Ref<Platform::SampleBuffer> makeImageSample(int32_t width, int32_t height, uint32_t pixelFormat);

// The process's resident memory in kilobytes.
int64_t residentKilobytes();

} // namespace Zelt::Bench
