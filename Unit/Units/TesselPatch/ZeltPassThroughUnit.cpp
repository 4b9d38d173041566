/*
 * Hands each input sample back as the output by taking another reference to it, so no pixels are
 * copied.
 */
#include "Unit/Units/TesselPatch/ZeltPassThroughUnit.h"

#include "Platform/Media/SampleBuffer.h"

namespace Zelt::Unit {

using namespace Zelt::Platform;

int32_t ZeltPassThroughUnit::DoOneToOne(SampleBuffer* input, uint32_t, uint32_t&,
                                        Ref<SampleBuffer>& outSample) {
    outSample = Ref<SampleBuffer>::retain(input);
    return 0;
}

} // namespace Zelt::Unit
