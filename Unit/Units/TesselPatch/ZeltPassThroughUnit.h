#pragma once
// A one-to-one unit that hands every input sample through unchanged.

#include "Units/ZeltUPublic/OtherBases/ZeltUOneToOneBase.h"

namespace Zelt::Unit {

class ZeltPassThroughUnit final : public ZeltUOneToOneBase {
public:
    using ZeltUOneToOneBase::ZeltUOneToOneBase;

    int32_t DoOneToOne(Platform::SampleBuffer* input, uint32_t renderFlags, uint32_t& flags,
                       Platform::Ref<Platform::SampleBuffer>& outSample) override;
};

} // namespace Zelt::Unit
