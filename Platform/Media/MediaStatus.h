#pragma once
// Statuses of the media services. 0 is success; every failure is a negative 32-bit value.

#include <cstdint>

namespace Zelt::Platform {

inline constexpr int32_t kMediaStatus_OK = 0;
// A required argument is missing (a null out slot, a null buffer) or out of its range.
inline constexpr int32_t kMediaError_InvalidParameter = -12900;
// Memory for a buffer could not be allocated.
inline constexpr int32_t kMediaError_AllocationFailed = -12901;
// A sample or byte index lies outside the object.
inline constexpr int32_t kMediaError_IndexOutOfRange = -12902;
// The sample has no timing entries.
inline constexpr int32_t kMediaError_NoTimingInfo = -12903;
// The sample has no size entries.
inline constexpr int32_t kMediaError_NoSampleSizes = -12904;
// The caller's array has room for fewer entries than the sample holds; the count out says how
// many it would need.
inline constexpr int32_t kMediaError_ArrayTooSmall = -12737;
// Counts or sizes that contradict each other (timing entries neither 0, 1 nor one per sample;
// sample sizes that reach past the data; rows too short for the pixel format).
inline constexpr int32_t kMediaError_InconsistentArguments = -12905;
// The data buffer is not contiguous over the asked range.
inline constexpr int32_t kMediaError_NotContiguous = -12906;

} // namespace Zelt::Platform
