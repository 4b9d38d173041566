#pragma once
// The composition effect unit's own properties, its render callbacks and the discontinuity flags
// it sets on its output samples. Hosts include this header; all properties live in the global
// scope, element 0.

#include <cstdint>

namespace Zelt::Platform {
class CompositionRenderer;
class PixelBuffer;
} // namespace Zelt::Platform

namespace Zelt::Unit {

// Boolean, 1 byte: fit the requested dimensions to the source's visible aspect.
inline constexpr uint32_t kZeltUnitProperty_MaintainSourcePixelAspectRatio = 6302;
// Width then height, signed 32-bit each: the render size; the input's own size unless both are
// greater than 0.
inline constexpr uint32_t kZeltUnitProperty_Dimensions = 6402;
// MediaTime, 24 bytes: the queue duration; a positive valid time selects the worker. Writable
// only while the unit is not initialised.
inline constexpr uint32_t kZeltUnitProperty_CoprocessingQueueDuration = 6403;
// Boolean, 1 byte: whether worker mode may drop frames (else the graph is held back). Writable
// only while the unit is not initialised.
inline constexpr uint32_t kZeltUnitProperty_CoprocessingAllowedToDropFrames = 6404;
// Unsigned 32-bit: the limit of the worker's queue; not 0 selects the worker. Writable only while
// the unit is not initialised.
inline constexpr uint32_t kZeltUnitProperty_CoprocessingQueueSize = 6405;
// String reference, 8 bytes: the composition file; none passes frames through.
inline constexpr uint32_t kZeltEffectUnitProperty_TesselPatchPath = 7211;
// Dictionary reference, 8 bytes: values for the composition's input keys.
inline constexpr uint32_t kZeltEffectUnitProperty_TesselPatchSettings = 7212;
// TesselCompositionCallbacks, 24 bytes.
inline constexpr uint32_t kZeltUnitProperty_TesselCompositionCallbacks = 7213;

// Called on the processing thread, before and after each render, with the unit's state lock held.
using TesselCompositionCallback = void (*)(Platform::CompositionRenderer* renderer, Platform::PixelBuffer* image,
                                           void* refCon);

struct TesselCompositionCallbacks {
    TesselCompositionCallback preRender;
    TesselCompositionCallback postRender;
    void* refCon;
    friend bool operator==(const TesselCompositionCallbacks&, const TesselCompositionCallbacks&) = default;
};
static_assert(sizeof(TesselCompositionCallbacks) == 24);

// Discontinuity flags of the unit's output samples.
inline constexpr uint32_t kDiscontinuityFlag_ProcessingError = 0x1;
inline constexpr uint32_t kDiscontinuityFlag_SampleWithoutData = 0x8;
inline constexpr uint32_t kDiscontinuityFlag_FramesMissing = 0x40;
inline constexpr uint32_t kDiscontinuityFlag_FormatChanged = 0x2000;
// The bits of a dropped frame's flags that count as hard: every bit but 0x2 and 0x8000.
inline constexpr uint32_t kHardDiscontinuityMask = 0xFFFF7FFD;

} // namespace Zelt::Unit
