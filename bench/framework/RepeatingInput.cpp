/*
 * Registers a static callback with the object's own address as context, so the object must neither
 * move nor die while the unit can pull.
 */
#include "bench/framework/RepeatingInput.h"

#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"

namespace Zelt::Bench {

bool RepeatingInput::attach(Test::UnitHarness& harness) {
    const Unit::InputCallback callback{pull, this};
    return harness.set(Unit::kZeltUnitProperty_InputCallback, callback, Unit::kZeltUnitScope_Input, 0) == 0;
}

// The detached reference is the receiver's to release; mSample keeps its own.
int32_t RepeatingInput::pull(void* refCon, uint32_t, uint32_t, uint32_t*, Platform::SampleBuffer** sample) {
    *sample = static_cast<RepeatingInput*>(refCon)->mSample.share().detach();
    return 0;
}

} // namespace Zelt::Bench
